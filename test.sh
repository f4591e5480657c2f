#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with ctest;
# then the threaded code's tests under ThreadSanitizer and every test under
# AddressSanitizer with UndefinedBehaviorSanitizer, each in a build of its own
# that compiles only those tests and what they run (no benchmarks).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
jobs=$(nproc)
# Many tests wait on servers, child programs and the disk rather than on the
# processor: twice as many at once as there are cores.
test_jobs=$((2 * jobs))
# One compiler cache for every clone of the tree: paths below the tree are
# hashed relative to it, and the build folder's own place is left out.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

build=${KD_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$test_jobs"

# Under ThreadSanitizer: the engine's tests (its worker thread) and those of
# the user-file identity code. Not the window tests: Qt's own code is not
# instrumented, so every result a thread posts to a window through Qt's event
# queue is reported as a race (see the README). The install and the real pkexec
# tests, and the test of their skips, start no threads of ours and are left to
# the other two passes.
tsan=${KD_TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKD_TSAN=ON >/dev/null
cmake --build "$tsan" -j"$jobs" --target engine_core_tests engine_job_tests sysint_request_tests sysint_shellext_tests
# A label that selects nothing (renamed away) is an error, not a green pass.
for label in engine sysint; do
  ctest --test-dir "$tsan" -N -L "^$label\$" | grep -q '^Total Tests: [1-9]' ||
    { echo "test.sh: no test has the label $label" >&2; exit 1; }
done
ctest --test-dir "$tsan" --output-on-failure --no-tests=error -j"$test_jobs" -L '^(engine|sysint)$' \
  -E '^sysint_(polkit_policy_valid|real_pkexec|fixtures_fail_in_ci)$'

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer, leaks included.
asan=${KD_ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKD_ASAN=ON >/dev/null
cmake --build "$asan" -j"$jobs" --target tests
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$asan" --output-on-failure --no-tests=error -j"$test_jobs"
