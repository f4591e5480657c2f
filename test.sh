#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
jobs=$(nproc)
build=${KD_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"

# The engine's tests once more under ThreadSanitizer, in a build of their own.
tsan=${KD_TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKD_TSAN=ON >/dev/null
cmake --build "$tsan" -j"$jobs" --target engine_core_tests engine_job_tests
ctest --test-dir "$tsan" --output-on-failure -j"$jobs" -L engine

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer,
# leaks included, in a build of its own.
asan=${KD_ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKD_ASAN=ON >/dev/null
cmake --build "$asan" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$asan" --output-on-failure -j"$jobs"
