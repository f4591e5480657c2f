#!/usr/bin/env bash
# Installs what is missing, builds Klendura and starts kdura.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
build=${KD_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the programs and the extension's libraries: the tests build in ./test.sh.
cmake --build "$build" -j"$(nproc)" --target programs
exec "$build/bin/kdura" "$@"
