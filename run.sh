#!/usr/bin/env bash
# Installs what is missing, builds Klendura and starts kdura.
set -euo pipefail
cd "$(dirname "$0")"
# kdura opens a window: without a graphical session the set-up and the build
# would be waited for in vain. A platform chosen by QT_QPA_PLATFORM or
# -platform (offscreen, say) needs no display.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  chosen=
  for word in "$@"; do
    case "$word" in -platform | --platform) chosen=yes ;; esac
  done
  if [ -z "$chosen" ]; then
    echo "run.sh: kdura needs a graphical session (X11 or Wayland): neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
    exit 1
  fi
fi
./scripts/setup.sh
build=${KD_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the programs and the extension's libraries: the tests build in ./test.sh.
cmake --build "$build" -j"$(nproc)" --target programs
exec "$build/bin/kdura" "$@"
