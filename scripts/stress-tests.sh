#!/usr/bin/env bash
# Runs the normal build's tests N times at -j(2 x cores) while a CPU load of the
# same size runs beside them, and prints each test that failed with the number
# of runs it failed in, and each test that was skipped with the number of runs
# it was skipped in. A test that fails even once here is a fault to mend (a
# race in the program, or a test that assumes timing), not one to retry.
#
#   scripts/stress-tests.sh [N] [build dir]     (defaults: 5, build)
#
# The build must be done already (./test.sh or cmake --build). Each run's ctest
# output is kept in <build dir>/stress/run-<k>.log. Exit status 1 when any test
# failed. Not run by ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
build=${2:-build}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "stress-tests: N must be a positive number: $runs" >&2; exit 2; }
[ -f "$build/CTestTestfile.cmake" ] || { echo "stress-tests: no built tests in $build" >&2; exit 2; }

cores=$(nproc)
jobs=$((2 * cores))
# The load ends by itself after this many seconds even if this script is
# killed without its exit trap running; and each burner also stops once this
# script has gone.
limit=${KD_STRESS_LOAD_SECONDS:-$((runs * 3600))}

logs=$build/stress
rm -rf "$logs"
mkdir -p "$logs"

burners=()
stop_load() {
  local pid
  for pid in "${burners[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${burners[@]}"; do wait "$pid" 2>/dev/null || true; done
  burners=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM

me=$$
for ((i = 0; i < jobs; i++)); do
  timeout "$limit" bash -c 'while kill -0 '"$me"' 2>/dev/null; do :; done' &
  burners+=($!)
done

echo "stress-tests: $runs runs of ctest -j$jobs in $build beside $jobs busy processes (at most ${limit}s)"
declare -A failed=() skipped=()
list=$build/Testing/Temporary/LastTestsFailed.log
for ((k = 1; k <= runs; k++)); do
  log=$logs/run-$k.log
  start=$SECONDS
  # ctest leaves the list of an earlier run when this one fails before any test.
  rm -f "$list"
  if ctest --test-dir "$build" -j"$jobs" --output-on-failure >"$log" 2>&1; then
    result="all passed"
  else
    result="failures"
  fi
  names=()
  if [ "$result" = failures ] && [ -f "$list" ]; then
    # Lines are "<number>:<name>".
    while IFS= read -r line; do names+=("${line#*:}"); done <"$list"
  fi
  if [ "$result" = failures ] && [ ${#names[@]} -eq 0 ]; then
    names=("(ctest itself failed, see $log)")
  fi
  for n in "${names[@]}"; do failed[$n]=$((${failed[$n]:-0} + 1)); done
  # ctest lists them as "<tab>  <number> - <name> (Skipped)".
  while IFS= read -r n; do
    skipped[$n]=$((${skipped[$n]:-0} + 1))
  done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
  echo "run $k/$runs: $result in $((SECONDS - start))s, load $(cut -d' ' -f1-3 /proc/loadavg)${names:+: ${names[*]}}"
done
stop_load

if [ ${#skipped[@]} -gt 0 ]; then
  echo "stress-tests: skipped tests (runs skipped of $runs):"
  for n in "${!skipped[@]}"; do printf '%5d  %s\n' "${skipped[$n]}" "$n"; done | sort -rn
fi
if [ ${#failed[@]} -eq 0 ]; then
  echo "stress-tests: no test failed in $runs runs"
  exit 0
fi
echo "stress-tests: failed tests (runs failed of $runs):"
for n in "${!failed[@]}"; do printf '%5d  %s\n' "${failed[$n]}" "$n"; done | sort -rn
exit 1
