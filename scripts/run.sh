#!/usr/bin/env bash
# Set-up, a build, the local development service on 127.0.0.1 and the program
# pointed at it. The service keeps its accounts in memory, so it stays running
# when the program ends and the next start reuses it (and stays signed in); it
# is restarted when its program was rebuilt or its options changed.
# NORVASH_JOBS sets the parallel build jobs (default: all cores).
# --phone as the first argument starts the phone edition (norvash-phone, a
# 390 × 844 window) instead of the desktop program; NORVASH_PHONE_AUDIO_FILE
# names a 16 kHz mono 16-bit WAV file it records from in place of a microphone.
set -euo pipefail
executable=norvash
if [ "${1:-}" = "--phone" ]; then
  executable=norvash-phone
  shift
fi
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${NORVASH_RUN_BUILD_DIR:-build/run}
port=${NORVASH_DEV_PORT:-47800}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVASH_BUILD_TESTS=OFF \
  -DNORVASH_API_BASE_URL="http://127.0.0.1:${port}" >/dev/null
cmake --build "$build" --parallel "${NORVASH_JOBS:-$(nproc)}"
# NORVASH_DEV_UPDATE=available or required: the service announces a release
# "99.0.0+1" (required: also as the oldest supported one) with a 4 MiB stand-in
# installer; corrupt: available, with a SHA-256 in the feed that the installer
# does not have.
# NORVASH_DEV_RECORD_SLOTS=off: the service keeps record slots off, so the
# program shows its own behaviour materials.
service_args=(--port "$port" --mail "${NORVASH_DEV_MAIL:-on}" --record-slots "${NORVASH_DEV_RECORD_SLOTS:-on}")
case "${NORVASH_DEV_UPDATE:-}" in
  "") ;;
  available|required|corrupt)
    feed_dir="$build/dev-update"
    mkdir -p "$feed_dir"
    head -c $((4 * 1024 * 1024)) /dev/zero | tr '\0' 'N' > "$feed_dir/norvash-setup-99.0.0.exe"
    minimum="0.0.0"
    [ "$NORVASH_DEV_UPDATE" = required ] && minimum="99.0.0+1"
    digest=""
    [ "$NORVASH_DEV_UPDATE" = corrupt ] && digest=', "sha256": "'"$(printf '0%.0s' $(seq 64))"'"'
    cat > "$feed_dir/feed.json" <<FEED
{"latest_version": "99.0.0+1", "min_supported_version": "$minimum",
 "release_notes": "개발용 서비스가 알리는 새 버전이에요.", "installer": "norvash-setup-99.0.0.exe"$digest}
FEED
    service_args+=(--update-feed "$feed_dir/feed.json")
    ;;
  *) echo "NORVASH_DEV_UPDATE takes available, required or corrupt" >&2; exit 1 ;;
esac
service_bin=$(realpath "$build/bin/norvash-dev-service")
service_state="$build/dev-service.state"
service_log="$build/dev-service.log"

# Whether something answers the service's health check on the port.
service_answers() {
  local reply
  reply=$( (exec 3<>"/dev/tcp/127.0.0.1/$port" \
            && printf 'GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3 \
            && timeout 2 head -c 12 <&3) 2>/dev/null) || return 1
  [[ $reply == "HTTP/1."?" 200"* ]]
}

# Whether pid $1 runs this build's service program (a rebuilt program shows
# as deleted and does not count).
runs_our_service() {
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null && [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$service_bin" ]
}

# The codes the service prints (sign-up, password reset) show on this console.
touch "$service_log"
tail -n 0 -F "$service_log" 2>/dev/null &
tailer=$!
trap 'kill $tailer 2>/dev/null || true' EXIT

wanted="${service_args[*]}"
service=""
if [ -s "$service_state" ]; then
  { read -r old_pid; read -r old_args; } < "$service_state" || true
  if runs_our_service "$old_pid" && [ "$old_args" = "$wanted" ] && service_answers; then
    service=$old_pid
    echo "Reusing the development service already running (pid $service)"
  elif [ -n "${old_pid:-}" ] && kill -0 "$old_pid" 2>/dev/null \
      && [[ $(readlink "/proc/$old_pid/exe" 2>/dev/null) == "$service_bin"* ]]; then
    echo "Restarting the development service (rebuilt or new options)"
    kill "$old_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$old_pid" 2>/dev/null || break; sleep 0.1; done
  fi
fi
if [ -z "$service" ]; then
  if service_answers; then
    echo "Port $port is taken by another program; set NORVASH_DEV_PORT to a free port" >&2
    exit 1
  fi
  setsid "$service_bin" "${service_args[@]}" >>"$service_log" 2>&1 </dev/null &
  service=$!
  printf '%s\n%s\n' "$service" "$wanted" > "$service_state"
  for _ in $(seq 100); do
    service_answers && break
    kill -0 "$service" 2>/dev/null || { echo "The development service did not start (see $service_log)" >&2; exit 1; }
    sleep 0.1
  done
fi
trap 'kill $tailer 2>/dev/null || true
      echo "The development service keeps running (pid $service, log $service_log); stop it with: kill $service"' EXIT

# Whether a Secret Service answers on the session bus (or can be started by it).
secret_service_running() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 1
  local ask=(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus)
  "${ask[@]}" org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' \
    || "${ask[@]}" org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -q '"org.freedesktop.secrets"'
}

# The development service speaks plain http on this machine; only a
# non-release build accepts that, and only when asked.
program=(env NORVASH_DEV_LOOPBACK_HTTP=1 "$build/bin/$executable" "$@")
if secret_service_running; then
  "${program[@]}"
else
  # No Secret Service (a bare machine, a remote shell): the program gets a
  # private D-Bus session with its own gnome-keyring, so a sign-in persists
  # across restarts as on a desktop. The keyring is kept, encrypted with a
  # password of its own, in an owner-only folder of the build.
  keyring="$PWD/$build/dev-keyring"
  mkdir -p "$keyring"
  chmod 700 "$keyring"
  if [ ! -s "$keyring/password" ]; then
    (umask 077; head -c 24 /dev/urandom | base64 > "$keyring/password")
  fi
  echo "No Secret Service is running: starting a private one with its keyring in $keyring"
  dbus-run-session -- bash -c '
    keyring=$1; shift
    XDG_DATA_HOME="$keyring" gnome-keyring-daemon --unlock --components=secrets < "$keyring/password" >/dev/null
    # The daemon takes its bus name a moment after it returns.
    for _ in $(seq 50); do
      dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
      sleep 0.1
    done
    exec "$@"' private-keyring "$keyring" "${program[@]}"
fi
