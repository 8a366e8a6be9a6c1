#!/usr/bin/env bash
# Pictures on typed pages, against a baseline build, each pair of runs taken in turn:
#   - 200 letter pages with the same 80 x 60 pt logo on each, against the same letter without it
#     (the logo is read once, so the two should cost nearly the same);
#   - a 35 x 28 inch poster of vector charts with outlined labels and nothing to redact.
# Prints the median wall and CPU seconds and the median peak resident size of each, and ratios.
#
#   bash bench/pictured-pages.sh build BASELINE_REDACT [WORK_DIR]
# BASELINE_LIBRARY_PATH, when set, is the library path the baseline alone runs with (a copy of an
# earlier build's engine library).
set -euo pipefail
build=$1
base=$2
work=${3:-$(mktemp -d)}
runs=${RUNS:-3}
ours=$build/cli/umbraveil-redact
mkdir -p "$work"
"$build/bench/bench_redact" --letterhead "$work/logo.pdf" 200 1
"$build/bench/bench_redact" --letterhead "$work/plain.pdf" 200 0
"$build/bench/bench_redact" --poster "$work/poster.pdf"

# One run: wall seconds, CPU seconds, peak KB.
measure() {
    local bin=$1 input=$2 out
    out=$(mktemp -d -p "$work")
    local env=()
    [[ $bin == "$base" && -n ${BASELINE_LIBRARY_PATH:-} ]] && env=(env "LD_LIBRARY_PATH=$BASELINE_LIBRARY_PATH")
    /usr/bin/time -f '%e %U %S %M' -o "$out/time" "${env[@]}" "$bin" -q -o "$out" "$input" >/dev/null 2>&1 || true
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$out/time"
    rm -rf "$out"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A wall cpu peak
for input in logo plain poster; do
    for who in ours base; do : >"$work/$who-$input"; done
    for ((i = 0; i < runs; i++)); do
        measure "$ours" "$work/$input.pdf" >>"$work/ours-$input"
        measure "$base" "$work/$input.pdf" >>"$work/base-$input"
    done
    for who in ours base; do
        wall[$who-$input]=$(cut -d' ' -f1 "$work/$who-$input" | median)
        cpu[$who-$input]=$(cut -d' ' -f2 "$work/$who-$input" | median)
        peak[$who-$input]=$(cut -d' ' -f3 "$work/$who-$input" | median)
        printf '%-5s %-7s wall %7.2f s  cpu %7.2f s  peak %8.1f MB\n' "$who" "$input" "${wall[$who-$input]}" \
            "${cpu[$who-$input]}" "$(echo "${peak[$who-$input]} / 1024" | bc -l)"
    done
done
ratio() { echo "scale=2; $1 / $2" | bc -l; }
for who in ours base; do
    echo "$who: letter with logo / without: cpu $(ratio "${cpu[$who-logo]}" "${cpu[$who-plain]}")," \
        "peak $(ratio "${peak[$who-logo]}" "${peak[$who-plain]}")"
done
echo "poster ours / base: wall $(ratio "${wall[ours-poster]}" "${wall[base-poster]}")," \
    "cpu $(ratio "${cpu[ours-poster]}" "${cpu[base-poster]}"), peak $(ratio "${peak[ours-poster]}" "${peak[base-poster]}")"
echo "poster ours / letter without logo (ours): peak $(ratio "${peak[ours-poster]}" "${peak[ours-plain]}")"
