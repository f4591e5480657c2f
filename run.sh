#!/usr/bin/env bash
# Installs what is missing, builds Klendura and starts kdura.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
build=${KD_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
if [ -x "$build/bin/kdura" ]; then
  exec "$build/bin/kdura" "$@"
fi
echo "run: the libraries and tests are built; the program kdura is not built yet."
