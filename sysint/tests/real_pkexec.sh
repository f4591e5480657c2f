#!/bin/bash
# "Run as Administrator" with the real pkexec and polkitd, as a desktop user
# meets it. In a private mount namespace: a system bus and polkitd of the
# test's own, the programs installed into a private prefix (the polkit
# actions into a private copy of polkit's folder), a user of the test's own in
# a login session of its own, an authentication agent for that session on a
# terminal the test answers, and a private X server. Proves: the right action
# is asked for; the elevated kdura runs as root for the user on the user's
# display; the first window closes only after the elevated one shows, also
# when the user's XDG_RUNTIME_DIR names another folder; a refused password
# leaves the first window as it was.
# Nothing of the machine's own polkit folders, PAM files, user database or
# system bus is touched: each is hidden by a private mount.
# Arguments: the build tree, the agent program, cmake. Exit 77: skipped, with
# the reason; in CI (environment CI set) a set-up that cannot start fails
# instead, with the same reason. Only missing root stays a skip there.
set -u
BUILD=$1 AGENT=$2 CMAKE=$3
USER_UID=4242 USER_GID=4343
PASSWORD="right horse"

skip() {
  if [ -n "${CI:-}" ]; then
    echo "FAILED: the set-up did not start (CI as root): $*"
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}
fail() {
  echo "FAILED: $*"
  for f in "$W"/*.log; do
    [ "${f##*/}" = xev.log ] && continue
    echo "--- $f"
    tail -n 30 "$f" | cat -v
  done
  exit 1
}

if [ -z "${KD_REAL_PKEXEC_SANDBOX:-}" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "skipped: needs root (a private mount namespace and a login session of its own)"
    exit 77
  fi
  [ -x "$AGENT" ] || skip "the agent program $AGENT is missing"
  [ -u /usr/bin/pkexec ] || skip "pkexec is not installed set-user-id at /usr/bin/pkexec"
  for f in /usr/lib/polkit-1/polkitd /usr/lib/polkit-1/polkit-agent-helper-1; do
    [ -x "$f" ] || skip "$f is missing"
  done
  for p in dbus-daemon Xvfb xdotool xev xhost setpriv script unshare pkaction; do
    command -v "$p" >/dev/null || skip "$p is not installed"
  done
  pam_exec=$(ls /lib/*/security/pam_exec.so /usr/lib/*/security/pam_exec.so 2>/dev/null | head -n 1)
  [ -n "$pam_exec" ] || skip "pam_exec.so (libpam-modules) is missing"
  KD_REAL_PKEXEC_SANDBOX=1 exec unshare -m --propagation private "$0" "$@"
  skip "no private mount namespace here"
fi

# --- The sandbox: private /tmp, /run and /root, the user, polkit's folders, PAM.
W=/tmp
exec 9</tmp
mount -t tmpfs -o mode=1777 tmpfs /tmp && mount -t tmpfs -o mode=755 tmpfs /run ||
  skip "cannot mount a tmpfs in the private namespace"
# A tree that lives under /tmp (a clone built there) stays where it was in the private /tmp.
for p in "$BUILD" "$AGENT" "$CMAKE" "$0"; do
  case "$p" in
    /tmp/?*)
      top=${p#/tmp/}
      top=${top%%/*}
      if [ ! -e "/tmp/$top" ]; then
        mkdir "/tmp/$top" && mount --no-canonicalize --bind "/proc/$$/fd/9/$top" "/tmp/$top" || fail "cannot keep /tmp/$top in view"
      fi
      ;;
  esac
done
exec 9<&-
W=$(mktemp -d /tmp/kdtest-pkexec.XXXXXX) && chmod 755 "$W"
mkdir -p /run/dbus /run/user/$USER_UID /run/systemd/sessions /run/systemd/seats /run/systemd/users "$W/root" \
  "$W/home" "$W/actions" "$W/rules" "$W/pam.d"
chown $USER_UID:$USER_GID /run/user/$USER_UID "$W/home" && chmod 700 /run/user/$USER_UID
mount --bind "$W/root" /root

cp /etc/passwd "$W/passwd" && echo "kdtest:x:$USER_UID:$USER_GID::$W/home:/bin/sh" >>"$W/passwd"
cp /etc/group "$W/group" && echo "kdtest:x:$USER_GID:" >>"$W/group"
mount --bind "$W/passwd" /etc/passwd && mount --bind "$W/group" /etc/group || fail "cannot hide the user database"

# Administrators are root alone; root's password is the test's own (PAM asks
# a small program of the test's, nothing else).
echo 'polkit.addAdminRule(function(action, subject) { return ["unix-user:0"]; });' >"$W/rules/50-kdtest.rules"
printf '#!/bin/sh\n[ "$(tr -d "\\000")" = "%s" ]\n' "$PASSWORD" >"$W/check_password" && chmod 755 "$W/check_password"
printf 'auth required pam_exec.so expose_authtok quiet %s\naccount required pam_permit.so\nsession required pam_permit.so\n' "$W/check_password" \
  >"$W/pam.d/polkit-1"
cp "$W/pam.d/polkit-1" "$W/pam.d/other"
for pair in "$W/actions:/usr/share/polkit-1/actions" "$W/rules:/usr/share/polkit-1/rules.d" \
  "$W/rules:/etc/polkit-1/rules.d" "$W/pam.d:/etc/pam.d"; do
  [ -d "${pair#*:}" ] || continue
  mount --bind "${pair%%:*}" "${pair#*:}" || fail "cannot hide ${pair#*:}"
done
mountpoint -q /usr/share/polkit-1/actions || fail "polkit's actions folder is not hidden"

# --- The install, as a user would do it, into a private prefix.
"$CMAKE" --install "$BUILD" --prefix "$W/prefix" >"$W/install.log" 2>&1 || fail "cmake --install failed"
[ -f "$W/actions/com.morrowfen.klendura.policy" ] || fail "the actions did not go where polkitd reads them"
chmod -R a+rX "$W/prefix"

# --- The login session: a cgroup named as logind names a session's, and the
# session's record in the private /run.
SESSION=kd$$
CGROUPS=()
for h in /sys/fs/cgroup/systemd /sys/fs/cgroup/unified /sys/fs/cgroup; do
  [ -f "$h/cgroup.procs" ] || continue
  mkdir -p "$h/kdtest$$.slice/session-$SESSION.scope" 2>/dev/null || continue
  CGROUPS+=("$h")
done
[ ${#CGROUPS[@]} -gt 0 ] || skip "no writable cgroup hierarchy for a login session"
printf 'UID=%s\nUSER=kdtest\nACTIVE=1\nSTATE=active\nREMOTE=0\nTYPE=x11\nCLASS=user\n' $USER_UID \
  >/run/systemd/sessions/$SESSION
in_session() {
  local join=""
  for h in "${CGROUPS[@]}"; do join+="echo \$\$ > $h/kdtest$$.slice/session-$SESSION.scope/cgroup.procs; "; done
  sh -c "$join exec \"\$@\"" sh "$@"
}

PIDS=()
cleanup() {
  # Every process of the session (the elevated kdura too), then the services.
  for round in 1 2 3 4 5 6 7 8 9 10; do
    left=0
    for h in "${CGROUPS[@]}"; do
      for p in $(cat "$h/kdtest$$.slice/session-$SESSION.scope/cgroup.procs" 2>/dev/null); do
        kill -9 "$p" 2>/dev/null && left=1
      done
    done
    [ $left = 0 ] && break
    sleep 0.2
  done
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  for h in "${CGROUPS[@]}"; do
    rmdir "$h/kdtest$$.slice/session-$SESSION.scope" "$h/kdtest$$.slice" 2>/dev/null
  done
}
trap cleanup EXIT

# --- The system bus and polkitd.
cat >"$W/bus.conf" <<EOF
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$W/bus.conf" --nofork >"$W/bus.log" 2>&1 &
PIDS+=($!)
for i in $(seq 100); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.1; done
/usr/lib/polkit-1/polkitd --no-debug >"$W/polkitd.log" 2>&1 &
PIDS+=($!)
for i in $(seq 100); do
  pkaction --action-id com.morrowfen.klendura.kdura >/dev/null 2>&1 && break
  kill -0 "${PIDS[1]}" 2>/dev/null || skip "polkitd cannot start here: $(tail -n 3 "$W/polkitd.log")"
  sleep 0.1
done
pkaction --action-id com.morrowfen.klendura.kdura >/dev/null 2>&1 || skip "polkitd did not answer: $(tail -n 3 "$W/polkitd.log")"

# --- The X server.
exec 4>"$W/display"
Xvfb -displayfd 4 -nolisten tcp -screen 0 1280x1024x24 >"$W/xvfb.log" 2>&1 &
PIDS+=($!)
exec 4>&-
for i in $(seq 100); do [ -s "$W/display" ] && break; sleep 0.1; done
[ -s "$W/display" ] || fail "Xvfb did not come up"
export DISPLAY=:$(head -n 1 "$W/display")

# --- The agent, on a terminal whose input the test writes.
mkfifo "$W/agent.in"
in_session script -qfc "$AGENT" /dev/null <"$W/agent.in" >"$W/agent.log" 2>&1 &
PIDS+=($!)
exec 5>"$W/agent.in"
for i in $(seq 100); do grep -q "registered" "$W/agent.log" && break; sleep 0.1; done
grep -q "registered" "$W/agent.log" || fail "the agent did not register"

# --- The user's kdura and its "Run as Administrator".
start_kdura() { # log file [the user's XDG_RUNTIME_DIR]
  in_session setpriv --reuid=$USER_UID --regid=$USER_GID --clear-groups \
    env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$W/home" XDG_RUNTIME_DIR="${2:-/run/user/$USER_UID}" \
    LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb "$W/prefix/bin/kdura" >"$1" 2>&1 &
  KDURA=$!
}
# xdotool as the test (root), or as the user once the display lets in no one else.
XAS=()
xdo() { "${XAS[@]}" xdotool "$@"; }
window() { # exact title -> the visible window's id, or nothing
  xdo search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1
}
wait_for_window() { # title
  for i in $(seq 200); do
    id=$(window "$1")
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
run_as_administrator() { # window
  # The first menu ("Klendura") from the menu bar's left end; "Run as
  # Administrator" is its fourth entry.
  xdo mousemove --window "$1" 20 8 click 1 && sleep 0.5
  xdo key --delay 150 Down Down Down Down Return
}
asked_count() { grep -c "Password:" "$W/agent.log"; }
wait_for_question() { # how many questions were seen before
  for i in $(seq 200); do
    [ "$(asked_count)" -gt "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# 1. Granted: the elevated window comes, and only then does the first go.
start_kdura "$W/kdura-user.log"
FIRST=$KDURA
first=$(wait_for_window "Klendura") || fail "the user's kdura showed no window"
run_as_administrator "$first"
wait_for_question 0 || fail "no authentication was asked for"
grep -q "AUTHENTICATING FOR com.morrowfen.klendura.kdura " "$W/agent.log" ||
  fail "another action than com.morrowfen.klendura.kdura was asked for"
[ -n "$(window "Klendura")" ] || fail "the first window closed before the password was given"
# The server's own record of what was shown and hidden, in order.
xev -root -event substructure >"$W/xev.log" 2>&1 &
PIDS+=($!)
sleep 0.5
echo "$PASSWORD" >&5
elevated=$(wait_for_window "Klendura - Administrator") || fail "no elevated window showed"
for i in $(seq 200); do [ -z "$(window "Klendura")" ] && break; sleep 0.1; done
[ -z "$(window "Klendura")" ] || fail "the first window stayed although the elevated one showed"
wait "$FIRST" || fail "the user's kdura did not end cleanly"
sleep 0.3
# The elevated window was mapped before the first one was unmapped (the X
# server may give the elevated window the first one's id once that is gone).
order=$(awk -v first="$(printf '0x%x' "$first")" -v elevated="$(printf '0x%x' "$elevated")" '
  /^(MapNotify|UnmapNotify) event/ { kind = $1; next }
  kind != "" { w = $4; sub(",", "", w)
               if (kind == "MapNotify" && w == elevated && !mapped) { mapped = 1; print "mapped" }
               if (kind == "UnmapNotify" && w == first && !unmapped) { unmapped = 1; print "unmapped" }
               kind = "" }' "$W/xev.log" | tr '\n' ' ')
[ "$order" = "mapped unmapped " ] || fail "the first window closed before the elevated one showed ($order)"
pid=$(xdotool getwindowpid "$elevated") || fail "the elevated window names no process"
grep -q "^Uid:[[:space:]]0[[:space:]]" "/proc/$pid/status" || fail "the elevated kdura does not run as root"
tr '\0' '\n' <"/proc/$pid/environ" | grep -qx "PKEXEC_UID=$USER_UID" || fail "the elevated kdura does not work for the user"
tr '\0' '\n' <"/proc/$pid/environ" | grep -qx "DISPLAY=$DISPLAY" || fail "the elevated kdura is not on the user's display"
ls /run/user/$USER_UID | grep -q kdura_elevated_ && fail "the elevated start left its file behind"
[ -e "$W/root/.dbus" ] && fail "the elevated kdura started a D-Bus session bus"
kill "$pid"

# 2. Refused: the first window stays as it was, and can ask again.
start_kdura "$W/kdura-refused.log"
REFUSED=$KDURA
first=$(wait_for_window "Klendura") || fail "the user's kdura showed no window"
asked=$(asked_count)
run_as_administrator "$first"
wait_for_question "$asked" || fail "no authentication was asked for"
echo "not the password" >&5
for i in $(seq 100); do grep -q "AUTHENTICATION FAILED" "$W/agent.log" && break; sleep 0.1; done
grep -q "AUTHENTICATION FAILED" "$W/agent.log" || fail "the wrong password was not refused"
sleep 1
[ "$(window "Klendura")" = "$first" ] || fail "the first window did not stay after the refusal"
[ -z "$(window "Klendura - Administrator")" ] || fail "an elevated window showed after the refusal"
kill -0 "$REFUSED" 2>/dev/null || fail "the user's kdura ended after the refusal"
asked=$(asked_count)
run_as_administrator "$first"
wait_for_question "$asked" || fail "after a refusal Run as Administrator asks no more"
echo "not the password either" >&5
for i in $(seq 100); do [ "$(grep -c "AUTHENTICATION FAILED" "$W/agent.log")" -ge 2 ] && break; sleep 0.1; done
# $! names the shell that starts kdura: the program itself by its window, so
# that its window is gone before the next one is looked for.
refused_pid=$(xdo getwindowpid "$first") || fail "the refused window names no process"
kill "$refused_pid" "$REFUSED" 2>/dev/null
for i in $(seq 100); do [ -z "$(window "Klendura")" ] && break; sleep 0.1; done
[ -z "$(window "Klendura")" ] || fail "the refused kdura's window stayed after it was ended"

# 3. The user's XDG_RUNTIME_DIR names another folder than the runtime folder
# (which the elevated kdura, without the user's environment, would take): the
# elevated kdura is told the first one's folder, so the first window still
# closes once the elevated one shows, and no ready file is left anywhere.
mkdir -m 700 "$W/home/elsewhere" && chown $USER_UID:$USER_GID "$W/home/elsewhere" || fail "cannot make the other folder"
start_kdura "$W/kdura-elsewhere.log" "$W/home/elsewhere"
ELSEWHERE=$KDURA
first=$(wait_for_window "Klendura") || fail "the user's kdura showed no window (private folder elsewhere)"
asked=$(asked_count)
run_as_administrator "$first"
wait_for_question "$asked" || fail "no authentication was asked for (private folder elsewhere)"
echo "$PASSWORD" >&5
elevated=$(wait_for_window "Klendura - Administrator") || fail "no elevated window showed (private folder elsewhere)"
for i in $(seq 200); do [ -z "$(window "Klendura")" ] && break; sleep 0.1; done
[ -z "$(window "Klendura")" ] || fail "the first window stayed although the elevated one showed (private folder elsewhere)"
wait "$ELSEWHERE" || fail "the user's kdura did not end cleanly (private folder elsewhere)"
ls "$W/home/elsewhere" /run/user/$USER_UID | grep -q kdura_elevated_ && fail "a ready file was left (private folder elsewhere)"
pid=$(xdotool getwindowpid "$elevated") || fail "the elevated window names no process (private folder elsewhere)"
kill "$pid"

# 4. Granted, but the elevated kdura cannot show its window (the display lets
# in the user alone): it ends at once, and the first window stays.
xhost +SI:localuser:kdtest >/dev/null && xhost -local: >/dev/null || fail "cannot restrict the display to the user"
XAS=(setpriv --reuid=$USER_UID --regid=$USER_GID --clear-groups env DISPLAY="$DISPLAY")
start_kdura "$W/kdura-no-display.log"
ENDED=$KDURA
first=$(wait_for_window "Klendura") || fail "the user's kdura showed no window"
asked=$(asked_count)
run_as_administrator "$first"
wait_for_question "$asked" || fail "no authentication was asked for"
echo "$PASSWORD" >&5
for i in $(seq 100); do [ "$(grep -c "AUTHENTICATION COMPLETE" "$W/agent.log")" -ge 2 ] && break; sleep 0.1; done
[ "$(grep -c "AUTHENTICATION COMPLETE" "$W/agent.log")" -ge 2 ] || fail "the password was not taken"
sleep 3
[ "$(window "Klendura")" = "$first" ] || fail "the first window closed although the elevated kdura showed nothing"
kill -0 "$ENDED" 2>/dev/null || fail "the user's kdura ended although the elevated kdura showed nothing"
kill "$ENDED"
echo "passed"
