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
"$build/bin/norvash-dev-service" --port "$port" --mail "${NORVASH_DEV_MAIL:-on}" &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
# The development service speaks plain http on this machine; only a
# non-release build accepts that, and only when asked.
NORVASH_DEV_LOOPBACK_HTTP=1 "$build/bin/norvash" "$@"
