#!/usr/bin/env bash
# Runs each fuzz target of a VMHARBOR_FUZZ build for a bounded time, starting
# from its seed corpus in fuzz/corpus/<target>/ (read, never written).
#   fuzz/run.sh <build-dir> [seconds per target] [target...]
# Without seconds (or with an empty word) the targets share a budget of
# VMHARBOR_FUZZ_BUDGET target-seconds (default 300), at least 5 s each, so the
# stage takes about the same time however many targets there are.
# A crash, a sanitizer report, a leak, a time-out or a property check fails
# the run; the failing input is kept and printed. Prints executions per second
# and coverage (edges and features) per target.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-}
shift $(( $# >= 2 ? 2 : 1 ))
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 0 ]; then targets=("$@"); else mapfile -t targets < "$build/fuzz/targets.txt"; fi
if [ -z "$seconds" ]; then
  seconds=$(( ${VMHARBOR_FUZZ_BUDGET:-300} / ${#targets[@]} ))
  [ "$seconds" -ge 5 ] || seconds=5
fi
jobs=${FUZZ_JOBS:-$(nproc)}
work=$(mktemp -d "${TMPDIR:-/tmp}/vmharbor-fuzz-run.XXXXXX")

run_one() {
  local target=$1 dir="$work/$1"
  mkdir -p "$dir/corpus"
  local status=0
  # The target's own output is dropped (close_fd_mask=2); libFuzzer's and the
  # sanitizers' reports still reach the log.
  "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$dir/" \
      "$dir/corpus" "$source_dir/fuzz/corpus/$target" > "$dir/log" 2>&1 || status=$?
  echo "$status" > "$dir/status"
}

running=0
for target in "${targets[@]}"; do
  [ -x "$build/fuzz/${target}_fuzzer" ] || { echo "no fuzz target $target in $build/fuzz"; exit 1; }
  run_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true

failed=0
printf '%-22s %10s %8s %8s %8s\n' target execs exec/s cov ft
for target in "${targets[@]}"; do
  dir="$work/$target"
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$dir/log" | tail -1 || true)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log")
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<< "$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<< "$done_line")
  printf '%-22s %10s %8s %8s %8s\n' "$target" "${execs:--}" "${rate:--}" "${cov:--}" "${ft:--}"
  if [ "$(cat "$dir/status")" != 0 ] || [ -z "$done_line" ]; then
    failed=$((failed + 1))
    echo "---- $target failed (exit status $(cat "$dir/status")); last lines of its log:"
    tail -n 60 "$dir/log"
    for artifact in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*; do
      [ -e "$artifact" ] || continue
      echo "---- failing input $artifact (kept):"
      od -A d -c "$artifact" | head -n 40
    done
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: $failed of ${#targets[@]} targets failed; their work is kept in $work"
  exit 1
fi
rm -rf "$work"
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a finding"
