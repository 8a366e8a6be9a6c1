#!/usr/bin/env bash
# Peak resident memory of a long text redaction, and instructions of a shorter one, of this
# build against a baseline built the same way, measured in turn in the same call so that a busy
# machine moves both alike.
#
#   bash bench/peak-memory.sh BUILD_DIR BASELINE_REDACT [WORK_DIR]
#
# RUNS=N (default 5) runs of each binary on the 1,000 dense pages, taken in turn; prints the
# smallest and the median peak (KiB, /usr/bin/time) of each and their ratios, then the
# instructions of one run on the 200 dense pages (callgrind, which a busy machine does not
# disturb). Both outputs of each input are compared byte for byte: a change that saves memory
# must not change the file.
set -euo pipefail

build=$(realpath "$1")
baseline=$(realpath "$2")
work=${3:-$(mktemp -d /tmp/umbraveil-memory.XXXXXX)}
runs=${RUNS:-5}
ours=$build/cli/umbraveil-redact
bench=$build/bench/bench_redact
mkdir -p "$work"
cd "$work"
[ -f dense200.pdf ] || "$bench" --dense dense200.pdf 200 >/dev/null
[ -f dense1000.pdf ] || "$bench" --dense dense1000.pdf 1000 >/dev/null

redact() { # redact BINARY INPUT OUT_DIR
  rm -rf "$3"
  mkdir -p "$3"
  "$1" -q --words "Acme Corp" -o "$3" "$2" >/dev/null
}
peak() { # peak KiB of one run
  rm -rf peak-out
  mkdir peak-out
  /usr/bin/time -f %M "$1" -q --words "Acme Corp" -o peak-out dense1000.pdf 2>&1 >/dev/null | tail -n1
}
instructions() {
  rm -rf cg-out
  mkdir cg-out
  valgrind --tool=callgrind --trace-children=yes --callgrind-out-file=/dev/null \
    "$1" -q --words "Acme Corp" -o cg-out dense200.pdf 2>&1 >/dev/null |
    awk '/Collected :/ { sum += $NF } END { printf "%.0f", sum }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
min_median() { sort -n | awk '{ v[NR] = $1 } END { printf "%d %d\n", v[1], v[int((NR + 1) / 2)] }'; }

for input in dense200.pdf dense1000.pdf; do
  redact "$ours" "$input" out-ours
  redact "$baseline" "$input" out-base
  cmp out-ours/*.pdf out-base/*.pdf >/dev/null || echo "$input: the outputs differ"
done

: >peaks-ours
: >peaks-base
for _ in $(seq "$runs"); do
  peak "$ours" >>peaks-ours
  peak "$baseline" >>peaks-base
done
read -r omin omed < <(min_median <peaks-ours)
read -r bmin bmed < <(min_median <peaks-base)
printf 'dense1000 peak KiB, %s runs each: ours min %s median %s; baseline min %s median %s; ratio min %s median %s\n' \
  "$runs" "$omin" "$omed" "$bmin" "$bmed" "$(ratio "$omin" "$bmin")" "$(ratio "$omed" "$bmed")"
io=$(instructions "$ours")
ib=$(instructions "$baseline")
printf 'dense200 instructions: ours %s baseline %s ratio %s\n' "$io" "$ib" "$(ratio "$io" "$ib")"
