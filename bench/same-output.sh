#!/usr/bin/env bash
# A change meant to make reading and matching cheaper must leave every output as it was. This
# runs the command line of this build and of a baseline over the same inputs, says whether each
# output is the same byte for byte, and prints the instructions of the 200-page run against the
# baseline and against MuPDF alone (callgrind, so a busy machine does not move the figures).
#
#   bash bench/same-output.sh BUILD_DIR BASELINE_REDACT [WORK_DIR]
#
# BASELINE_REDACT is an umbraveil-redact built the same way from an earlier commit (see
# README.md). The cases: 200 dense pages with a custom phrase, with every optional category, and
# as a --find plan; a 6-page scan; a letter with a pasted picture, default and with every
# category. A saved scan differs only in the second half of its trailer /ID, which is left out.
# Exits 1 when any output differs.
set -euo pipefail

build=$(realpath "$1")
baseline=$(realpath "$2")
work=${3:-$(mktemp -d /tmp/umbraveil-same.XXXXXX)}
bench=$build/bench/bench_redact
mkdir -p "$work"
cd "$work"

[ -f dense200.pdf ] || "$bench" --dense dense200.pdf 200
[ -f scan6.pdf ] || "$bench" --scan scan6.pdf 6 png
[ -f letter.pdf ] || "$bench" --letter letter.pdf 1

outputs() { # outputs CLI DIR: every output and log of the cases, the folder's name replaced
  local cli=$1 d=$2
  rm -rf "$d"
  mkdir -p "$d"/words "$d"/all "$d"/scan "$d"/letter "$d"/letter-all
  {
    "$cli" --jobs 1 --words "Acme Corp" -o "$d"/words dense200.pdf
    "$cli" --jobs 1 --with all --words Quist -o "$d"/all dense200.pdf
    "$cli" --jobs 1 --find --with all --words Quist dense200.pdf >"$d"/plan.jsonl
    "$cli" --jobs 1 -o "$d"/scan scan6.pdf
    "$cli" --jobs 1 -o "$d"/letter letter.pdf
    "$cli" --jobs 1 --with all -o "$d"/letter-all letter.pdf
  } >"$d"/log 2>&1 || true
  sed -i -e "s#$work/$d/#OUT/#g" -e "s#\b$d/#OUT/#g" "$d"/log
  # The /ID of a scanned file: its second half changes from run to run.
  LC_ALL=C sed -i -E 's#(/ID *\[ *<[0-9A-Fa-f]+> *<)[0-9A-Fa-f]+>#\1>#' "$d"/scan/scan6_anonymized.pdf
}

outputs "$build/cli/umbraveil-redact" ours
outputs "$baseline" base
status=0
for f in words/dense200_anonymized.pdf all/dense200_anonymized.pdf plan.jsonl scan/scan6_anonymized.pdf \
  letter/letter_anonymized.pdf letter-all/letter_anonymized.pdf log; do
  if cmp -s "ours/$f" "base/$f"; then echo "same       $f"; else echo "DIFFERENT  $f"; status=1; fi
done

instructions() { # instructions the command and every process it starts execute
  valgrind --tool=callgrind --trace-children=yes --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected :/ { sum += $NF } END { printf "%.0f", sum }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
rm -rf i1 i2 && mkdir i1 i2
ours=$(instructions "$build/cli/umbraveil-redact" -q --words "Acme Corp" -o i1 dense200.pdf)
base=$(instructions "$baseline" -q --words "Acme Corp" -o i2 dense200.pdf)
alone=$(instructions "$bench" --mupdf dense200.pdf alone.pdf)
printf 'dense200 instructions: ours %s, baseline %s, MuPDF alone %s\n' "$ours" "$base" "$alone"
printf 'ours/baseline %s; ours/MuPDF alone %s; baseline/MuPDF alone %s\n' "$(ratio "$ours" "$base")" \
  "$(ratio "$ours" "$alone")" "$(ratio "$base" "$alone")"
exit $status
