#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (one per fuzz/fuzz_*.cpp) for a few seconds, all at
# once: fuzz/run.sh BUILD_DIR [SECONDS]. One line per target; fails when one is missing or finds
# a crash, a leak or a hang, but for the findings fuzz/known_open names (reported, not failed).
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS]}" && pwd)
seconds=${2:-5}
bin=$build/fuzz
findings=$bin/findings
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The targets' own settings, whatever the caller's sanitizer options were.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Each starts from an empty corpus; what fails is kept in BUILD_DIR/fuzz/findings/, to replay
# with BUILD_DIR/fuzz/TARGET FILE.
targets=()
for cpp in "$src"/fuzz_*.cpp; do targets+=("$(basename "$cpp" .cpp)"); done

status=0
for t in "${targets[@]}"; do
  if [ ! -x "$bin/$t" ]; then
    echo "$t: not built"
    status=1
    continue
  fi
  mkdir -p "$work/$t"
  (cd "$work" && rc=0 && "$bin/$t" "$work/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -print_final_stats=1 -artifact_prefix="$findings/$t-" >"$work/$t.log" 2>&1 || rc=$?; echo $rc >"$work/$t.rc") &
done
wait

for t in "${targets[@]}"; do
  [ -x "$bin/$t" ] || continue
  rc=$(cat "$work/$t.rc" 2>/dev/null || echo "none")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$t.log")
  check=$(grep -m1 -o "check failed: .*" "$work/$t.log" || true)
  known=""
  if [ -n "$check" ] && ! grep -qE "ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error|ERROR: libFuzzer: (timeout|out-of-memory)" "$work/$t.log"; then
    known=$(awk -F'\t' -v t="$t" -v c="$check" '$1 == t && $2 == c' "$src/known_open")
  fi
  # The inputs of findings that were mended are run again each time: none may fail.
  replayed=""
  if [ -d "$src/regressions/$t" ]; then
    inputs=("$src/regressions/$t"/*)
    if ! "$bin/$t" "${inputs[@]}" >"$work/$t.replay" 2>&1; then
      echo "$t: FAILED replaying fuzz/regressions/$t"
      grep -E "check failed|ERROR: |SUMMARY: |runtime error|Running: " "$work/$t.replay" | tail -n 4 | sed 's/^/    /'
      status=1
      continue
    fi
    replayed=", ${#inputs[@]} mended findings replayed"
  fi
  if [ "$rc" = 0 ]; then
    echo "$t: ${runs:-0} runs (${rate:-0}/s), clean$replayed"
  elif [ -n "$known" ]; then
    echo "$t: known open after ${runs:-0} runs: $check (fuzz/known_open)$replayed"
    grep -E "Test unit written" "$work/$t.log" | head -n 1 | sed 's/^/    /'
  else
    echo "$t: FAILED after ${runs:-0} runs (exit $rc)"
    grep -E "check failed|ERROR: |SUMMARY: |runtime error|Test unit written" "$work/$t.log" | head -n 8 | sed 's/^/    /'
    status=1
  fi
done
exit $status
