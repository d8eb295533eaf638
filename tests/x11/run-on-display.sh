#!/usr/bin/env bash
# Runs tests that look at what an X display shows, on a virtual display of
# their own: once under a window manager (openbox), then once more with a
# compositor (xcompmgr) as well, as a teacher's desktop may have either. Those
# tests skip themselves on the offscreen platform the suites otherwise use; a
# skip here fails the run.
#   run-on-display.sh <test program> <gtest filter>
set -euo pipefail
program=$1
filter=$2
for tool in Xvfb openbox xcompmgr xprop; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display number and writes it once it is ready;
# NORVASH_X11_DISPLAY (":N") names one instead, on a machine shared by many.
if [ -n "${NORVASH_X11_DISPLAY:-}" ]; then
  Xvfb "$NORVASH_X11_DISPLAY" -screen 0 1280x860x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    [ -S "/tmp/.X11-unix/X${NORVASH_X11_DISPLAY#:}" ] && break
    sleep 0.1
  done
  echo "${NORVASH_X11_DISPLAY#:}" > "$work/display"
else
  Xvfb -displayfd 3 -screen 0 1280x860x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
fi
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
export QT_QPA_PLATFORM=xcb

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
# The window manager has taken the screen once it names itself on the root.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done

run() { # label
  echo "=== $1 on $DISPLAY"
  local status=0
  "$program" --gtest_filter="$filter" >"$work/run.log" 2>&1 || status=$?
  cat "$work/run.log"
  if grep -q "^\[  SKIPPED \]" "$work/run.log"; then
    echo "a test skipped itself on $DISPLAY" >&2
    return 1
  fi
  grep -q "^\[  PASSED  \] [1-9]" "$work/run.log" || { echo "no test ran" >&2; return 1; }
  return "$status"
}

run "a window manager"
xcompmgr >"$work/xcompmgr.log" 2>&1 &
pids+=($!)
sleep 1
kill -0 "${pids[-1]}" 2>/dev/null || { echo "xcompmgr did not start:" >&2; cat "$work/xcompmgr.log" >&2; exit 1; }
NORVASH_X11_COMPOSITOR=1 run "a window manager and a compositor"
