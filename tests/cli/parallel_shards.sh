#!/usr/bin/env bash
# Runs large-batch commands as the README shows them: GNU parallel on this machine's cores,
# GNU parallel over SSH hosts (a stand-in ssh runs each job here, as a host sharing the file
# system would), and the shards of a Slurm job array; then merges and checks the JSON lines.
# Usage: parallel_shards.sh UMBRAVEIL_REDACT SCRATCH_DIR
set -euo pipefail

redact=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/bin" "$scratch/in/one" "$scratch/in/two" "$scratch/results"
cd "$scratch"
ln -s "$(realpath "$redact")" bin/umbraveil-redact
export PATH=$scratch/bin:$PATH

# Twelve files, the same six names in two folders: their outputs meet in one output folder.
printf '%s\n' '%!PS' '/Helvetica findfont 12 scalefont setfont' \
  '72 700 moveto (Patient SSN 078-05-1120, mail jo.public@example.org) show' showpage >doc.ps
ps2pdf doc.ps doc.pdf
for folder in one two; do
  for name in a b c d e f; do cp doc.pdf "in/$folder/$name.pdf"; done
done
find "$PWD/in" -name '*.pdf' | sort >files.txt

cat >bin/ssh <<'STANDIN'
#!/bin/sh
# Stands in for ssh: drops the options and the host, and runs the command here.
while [ $# -gt 0 ]; do
  case $1 in
    -o | -l | -p | -S | -i) shift 2 ;;
    -*) shift ;;
    *) shift; break ;;
  esac
done
[ "${1-}" = -- ] && shift
echo ran >>"$SSH_RECORD"
# A login over ssh always has SHELL set, and parallel's remote side runs the job with it;
# CI may start us without one.
export SHELL="${SHELL:-/bin/sh}"
exec sh -c "$*"
STANDIN
chmod +x bin/ssh
export SSH_RECORD=$scratch/ssh-runs

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Every input once, every one a success, every output a distinct file in the output folder,
# and nothing else there.
check() { # NAME RESULTS OUTPUT_DIR
  local name=$1 results=$2 out=$3
  [ "$(wc -l <"$results")" -eq 12 ] || fail "$name: $(wc -l <"$results") lines"
  [ "$(grep -c '"success": true' "$results")" -eq 12 ] || fail "$name: not every file succeeded"
  sed -E 's/^\{"input": "([^"]*)".*/\1/' "$results" | sort | diff -q - files.txt >/dev/null ||
    fail "$name: the inputs reported are not the inputs given"
  local outputs
  outputs=$(sed -E 's/.*"result": "([^"]*)".*/\1/' "$results" | sort)
  [ "$(sort -u <<<"$outputs" | wc -l)" -eq 12 ] || fail "$name: two inputs reported the same output"
  while read -r output; do
    [ "$(dirname "$output")" = "$out" ] && [ -f "$output" ] || fail "$name: $output is not a file in $out"
  done <<<"$outputs"
  [ "$(find "$out" -type f | wc -l)" -eq 12 ] || fail "$name: $(find "$out" -type f | wc -l) files in $out"
  if pdftotext "$(head -1 <<<"$outputs")" - | grep -q '078-05-1120'; then fail "$name: the SSN is still there"; fi
}

# All cores of this machine, the outputs in one folder.
mkdir out-cores
find "$PWD/in" -name '*.pdf' -print0 |
  parallel -0 -X umbraveil-redact --jobs 1 --json --quiet --output-dir "$PWD/out-cores" >results-cores.jsonl
check cores results-cores.jsonl "$PWD/out-cores"

# Two hosts sharing the file system, four files per job.
mkdir out-hosts
find "$PWD/in" -name '*.pdf' -print0 |
  parallel -0 -n 4 -S 1/host-a,1/host-b umbraveil-redact --jobs 1 --json --quiet --output-dir "$PWD/out-hosts" \
    >results-hosts.jsonl
check hosts results-hosts.jsonl "$PWD/out-hosts"
[ "$(wc -l <"$SSH_RECORD")" -eq 3 ] || fail "hosts: $(wc -l <"$SSH_RECORD") jobs went through ssh, not 3"

# A job array of three tasks, each taking its share of the list; then the parts merged.
mkdir out-array
for task in 0 1 2; do
  SLURM_ARRAY_TASK_ID=$task SLURM_ARRAY_TASK_COUNT=3 bash -c '
    awk -v n="$SLURM_ARRAY_TASK_COUNT" -v i="$SLURM_ARRAY_TASK_ID" "NR % n == i" files.txt |
      umbraveil-redact --jobs 1 --json --quiet --output-dir "$PWD/out-array" - >"results/part-$SLURM_ARRAY_TASK_ID.jsonl"'
done
cat results/part-*.jsonl >results-array.jsonl
[ "$(wc -l <results/part-0.jsonl)" -eq 4 ] || fail "array: task 0 took $(wc -l <results/part-0.jsonl) files"
check array results-array.jsonl "$PWD/out-array"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "batches: all checks passed"
