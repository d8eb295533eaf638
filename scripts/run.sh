#!/usr/bin/env bash
# Set-up, a build, the local development service on 127.0.0.1 and the program
# pointed at it. Stops the service when the program ends. NORVASH_JOBS sets the
# parallel build jobs (default: all cores).
set -euo pipefail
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
service_args=(--port "$port" --mail "${NORVASH_DEV_MAIL:-on}")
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
"$build/bin/norvash-dev-service" "${service_args[@]}" &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT

# Whether a Secret Service answers on the session bus (or can be started by it).
secret_service_running() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 1
  local ask=(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus)
  "${ask[@]}" org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' \
    || "${ask[@]}" org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -q '"org.freedesktop.secrets"'
}

# The development service speaks plain http on this machine; only a
# non-release build accepts that, and only when asked.
program=(env NORVASH_DEV_LOOPBACK_HTTP=1 "$build/bin/norvash" "$@")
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
