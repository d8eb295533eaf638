#!/usr/bin/env bash
# Runs a built program against the development service on a virtual display
# and saves the screen as a PNG, to look at the running program by eye.
#   scripts/xvfb-screenshot.sh BUILD_DIR OUT.png [--phone] [program arguments...]
# --phone shoots the phone edition (norvash-phone) instead of the desktop.
# The build's API base URL must point at 127.0.0.1:$NORVASH_DEV_PORT (47800).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build folder}
out=${2:?output png}
shift 2
executable=norvash
if [ "${1:-}" = "--phone" ]; then
  executable=norvash-phone
  shift
fi
display=":${NORVASH_XVFB_DISPLAY:-97}"
port=${NORVASH_DEV_PORT:-47800}
work=$(mktemp -d)
program=""
service=""
Xvfb "$display" -screen 0 1280x860x24 -fbdir "$work" -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $program $service $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
"$build/bin/norvash-dev-service" --port "$port" >"$work/service.log" 2>&1 &
service=$!
# The display is ready once its socket exists.
for _ in $(seq 40); do
  [ -S "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.25
done
sleep 1
# Its own runtime folder, so a program already running for this user is not
# the one asked to show itself.
mkdir -m 700 "$work/runtime"
DISPLAY="$display" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb NORVASH_DEV_LOOPBACK_HTTP=1 "$build/bin/$executable" "$@" >"$work/program.log" 2>&1 &
program=$!
state="no window"
for _ in $(seq 40); do
  if info=$(DISPLAY="$display" xwininfo -name "노르바시" 2>/dev/null); then
    state=$(sed -n 's/.*Map State: //p' <<<"$info")
    [ "$state" = "IsViewable" ] && break
  fi
  sleep 0.5
done
sleep 2 # the first frames
python3 scripts/xwd_to_png.py "$work/Xvfb_screen0" "$out"
echo "window \"노르바시\": $state"
echo "--- program output"
cat "$work/program.log"
