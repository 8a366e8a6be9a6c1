#!/usr/bin/env bash
# Whole runs of the command line against their yardsticks, each figure a ratio of two commands
# measured in the same call, so a busy machine moves both alike.
#
#   bash bench/whole-runs.sh BUILD_DIR [BASELINE_REDACT] [WORK_DIR]
#
# BUILD_DIR is a Release or RelWithDebInfo build of this tree; BASELINE_REDACT an
# umbraveil-redact built the same way from an earlier commit, to compare with (optional).
# Prints, for each case: instructions (callgrind, which a busy machine does not disturb: all
# threads, and the busiest, which bounds the wall time on two cores), wall seconds (median of
# RUNS runs, taken in turn with the yardstick) and peak memory
# (/usr/bin/time -v). Needs valgrind, tesseract, qpdf.
#
# The cases:
#   dense200   200 dense pages: ours / MuPDF alone reading every page's text and saving the file;
#              ours / the baseline
#   dense1000  1,000 dense pages: peak memory and time; ours / the baseline
#   scan6      6 pages scanned at 300 dpi: ours / the tesseract command run once per page, one
#              after another, with one thread each
#   batch20    20 files of 5 dense pages: --jobs 2 / --jobs 1
set -euo pipefail

build=$(realpath "$1")
baseline=${2:+$(realpath "$2")}
work=${3:-$(mktemp -d /tmp/umbraveil-bench.XXXXXX)}
runs=${RUNS:-5}
redact=$build/cli/umbraveil-redact
bench=$build/bench/bench_redact
mkdir -p "$work"
cd "$work"

# Inputs, made by MuPDF from text the benchmark program writes.
[ -f dense200.pdf ] || "$bench" --dense dense200.pdf 200
[ -f dense1000.pdf ] || "$bench" --dense dense1000.pdf 1000
[ -d batch ] || "$bench" --batch batch 20 5
[ -f scan6.pdf ] || "$bench" --scan scan6.pdf 6 png

# One redaction into a fresh folder, removed afterwards, so every run writes the same names.
cat >redact-once.sh <<'EOF'
#!/bin/sh
cli=$1; shift
out=$(mktemp -d "${TMPDIR:-/tmp}/umbraveil-bench-out.XXXXXX")
"$cli" -q --words "Acme Corp" -o "$out" "$@" >/dev/null
status=$?
rm -rf "$out"
exit $status
EOF
cat >tesseract-pages.sh <<'EOF'
#!/bin/sh
for page in png/page-*.png; do OMP_THREAD_LIMIT=1 tesseract "$page" - >/dev/null 2>&1 || exit 1; done
EOF
chmod +x redact-once.sh tesseract-pages.sh

instructions() { # "all busiest": instructions of every thread of the command and every process it
  # starts, and of the busiest thread, which on two cores bounds the wall time from below
  local files
  files=$(mktemp -d "${TMPDIR:-/tmp}/umbraveil-bench-cg.XXXXXX")
  valgrind --tool=callgrind --trace-children=yes --separate-threads=yes --callgrind-out-file="$files/cg.%p" \
    "$@" >/dev/null 2>&1
  cat "$files"/cg.* | awk '/^summary:/ { sum += $2; if ($2 > top) top = $2 } END { printf "%.0f %.0f", sum, top }'
  rm -rf "$files"
}
wall_and_peak() { # prints "seconds peak_kib" of one run
  /usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -n1
}
median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
compare() { # compare NAME "COMMAND A" "COMMAND B": A's figures over B's, the runs taken in turn
  local name=$1 a=$2 b=$3 ia ib wa wb
  ia=$(instructions $a)
  ib=$(instructions $b)
  : >wall-a
  : >wall-b
  for _ in $(seq "$runs"); do
    wall_and_peak $a >>wall-a
    wall_and_peak $b >>wall-b
  done
  wa=$(median <wall-a)
  wb=$(median <wall-b)
  printf '%-28s instructions %s / %s = %s (busiest thread %s / %s = %s); wall %s s / %s s = %s; peak %s KiB / %s KiB\n' \
    "$name" "${ia% *}" "${ib% *}" "$(ratio "${ia% *}" "${ib% *}")" "${ia#* }" "${ib#* }" \
    "$(ratio "${ia#* }" "${ib#* }")" "${wa% *}" "${wb% *}" "$(ratio "${wa% *}" "${wb% *}")" "${wa#* }" "${wb#* }"
}

ours="./redact-once.sh $redact"
compare "dense200 ours/MuPDF" "$ours dense200.pdf" "$bench --mupdf dense200.pdf alone.pdf"
[ -z "$baseline" ] || compare "dense200 ours/baseline" "$ours dense200.pdf" "./redact-once.sh $baseline dense200.pdf"
[ -z "$baseline" ] || compare "dense1000 ours/baseline" "$ours dense1000.pdf" \
  "./redact-once.sh $baseline dense1000.pdf"
# Instructions say nothing about two cores; wall time and memory do.
: >wall-a
: >wall-b
for _ in $(seq "$runs"); do
  wall_and_peak $ours scan6.pdf >>wall-a
  wall_and_peak ./tesseract-pages.sh >>wall-b
done
w=$(median <wall-a)
t=$(median <wall-b)
printf '%-28s wall %s s / %s s = %s; peak %s KiB / %s KiB\n' "scan6 ours/tesseract" "${w% *}" "${t% *}" \
  "$(ratio "${w% *}" "${t% *}")" "${w#* }" "${t#* }"
[ -z "$baseline" ] || {
  b=$(for _ in $(seq "$runs"); do wall_and_peak ./redact-once.sh "$baseline" scan6.pdf; done | median)
  printf '%-28s wall %s s / %s s = %s; peak %s KiB / %s KiB\n' "scan6 ours/baseline" "${w% *}" "${b% *}" \
    "$(ratio "${w% *}" "${b% *}")" "${w#* }" "${b#* }"
}
: >wall-a
: >wall-b
for _ in $(seq "$runs"); do
  wall_and_peak ./redact-once.sh "$redact" --jobs 2 batch/*.pdf >>wall-a
  wall_and_peak ./redact-once.sh "$redact" --jobs 1 batch/*.pdf >>wall-b
done
j2=$(median <wall-a)
j1=$(median <wall-b)
printf '%-28s wall %s s / %s s = %s; peak %s KiB / %s KiB\n' "batch20 jobs2/jobs1" "${j2% *}" "${j1% *}" \
  "$(ratio "${j2% *}" "${j1% *}")" "${j2#* }" "${j1#* }"
