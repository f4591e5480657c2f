#!/usr/bin/env bash
# ./run.sh looks for a graphical session before anything else: without one it
# says so at once and ends with 1, before the set-up and the build. The run
# happens on a copy of the script whose set-up and cmake only write down that
# they were reached (and then stop it), so no case installs or builds anything.
#   run_script_test.sh <source dir>
set -uo pipefail
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kdtest-run-script.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/scripts" "$work/bin"
cp "$source_dir/run.sh" "$work/tree/run.sh"
for tool in "$work/tree/scripts/setup.sh" "$work/bin/cmake"; do
  printf '#!/bin/sh\necho "$(basename "$0")" >> "%s/reached"\nexit 3\n' "$work" > "$tool"
  chmod +x "$tool"
done

failures=0
# case name | DISPLAY | WAYLAND_DISPLAY | QT_QPA_PLATFORM | arguments | exit code | output wanted | set-up reached
cases=(
  "no session||||-|1|needs a graphical session (X11 or Wayland): neither DISPLAY nor WAYLAND_DISPLAY is set|no"
  "X11 session|:97|||-|3||yes"
  "Wayland session||wayland-97||-|3||yes"
  "platform chosen in the environment|||offscreen|-|3||yes"
  "platform chosen on the command line||||-platform offscreen|3||yes"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name display wayland platform words want_code want_text want_reached <<< "$c"
  rm -f "$work/reached"
  args=()
  [ "$words" != "-" ] && read -r -a args <<< "$words"
  env_words=(-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PATH="$work/bin:$PATH")
  [ -n "$display" ] && env_words+=(DISPLAY="$display")
  [ -n "$wayland" ] && env_words+=(WAYLAND_DISPLAY="$wayland")
  [ -n "$platform" ] && env_words+=(QT_QPA_PLATFORM="$platform")
  output=$(env "${env_words[@]}" "$work/tree/run.sh" "${args[@]}" 2>&1)
  code=$?
  reached=no
  [ -s "$work/reached" ] && reached=yes
  if [ "$code" != "$want_code" ] || [ "$reached" != "$want_reached" ] ||
    { [ -n "$want_text" ] && [[ "$output" != *"$want_text"* ]]; }; then
    echo "FAIL: $name: exit $code (wanted $want_code), set-up reached: $reached (wanted $want_reached)"
    echo "  said: $output"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
done
exit $((failures > 0))
