#!/usr/bin/env bash
# usage: fuzz/run.sh <build dir> <seconds per fuzzer>
#
# Runs every fuzz target of a build configured with -DTANDREL_FUZZ=ON for the given time, one after the
# other in a single process each, and prints per target the executions and the coverage reached.
# Exits non-zero if any target found a crash, a sanitizer report, a leak, a timeout or an out-of-memory.
#
# Each target starts from its committed seeds in fuzz/corpus/<name>/ and from what earlier runs in the
# same build dir found, and writes new inputs and crash files only below <build dir>/fuzz-work/<name>/.
# To take new inputs into the committed corpus, merge them on purpose (only inputs that add coverage
# are copied):
#   <build dir>/fuzz/tandrel_fuzz_<name> -merge=1 fuzz/corpus/<name> <build dir>/fuzz-work/<name>/corpus
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 <build dir> <seconds per fuzzer>" >&2
  exit 64
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd)
seconds=$2

# Leaks are findings; stop at the first report of either sanitizer.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=0
summary=()
for corpus in "$here"/corpus/*/; do
  name=$(basename "$corpus")
  fuzzer=$build/fuzz/tandrel_fuzz_$name
  if [ ! -x "$fuzzer" ]; then
    echo "$name: $fuzzer is not built (configure with -DTANDREL_FUZZ=ON)" >&2
    exit 1
  fi
  work=$build/fuzz-work/$name
  mkdir -p "$work/corpus" "$work/artifacts"
  log=$work/fuzz.log
  options=(
    -max_total_time="$seconds"
    -timeout=10        # seconds for one input: any input of ours takes milliseconds, so this is a hang
    -rss_limit_mb=2048 # CI machines are small; an input that needs this much is a finding
    -print_final_stats=1
    -artifact_prefix="$work/artifacts/"
  )
  if [ -f "$here/$name.dict" ]; then
    options+=(-dict="$here/$name.dict")
  fi

  echo "== $name: fuzzing for $seconds s"
  if "$fuzzer" "${options[@]}" "$work/corpus" "$corpus" >"$log" 2>&1; then
    result=ok
  else
    result="FINDING (exit $?)"
    failed=1
    tail -n 60 "$log"
  fi
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$last")
  line=$(printf '%-14s %12s %8s %6s %7s %6s  %s' "$name" "${executions:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$result")
  echo "$line"
  summary+=("$line")
done

echo
printf '%-14s %12s %8s %6s %7s %6s  %s\n' target executions exec/s cov ft corpus result
printf '%s\n' "${summary[@]}"
if [ "$failed" -ne 0 ]; then
  echo "Findings: the inputs are in $build/fuzz-work/<name>/artifacts/; add each to fuzz/corpus/<name>/ as a regression case." >&2
fi
exit "$failed"
