#!/usr/bin/env bash
# Set-up, a sanitizer build and every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${NORVASH_TEST_BUILD_DIR:-build/test}
# Paths relative to the checkout, so a fresh clone elsewhere reuses the compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNORVASH_SANITIZE=ON -DNORVASH_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export QT_QPA_PLATFORM=offscreen
# The tests' services listen on 127.0.0.1 over plain http.
export NORVASH_DEV_LOOPBACK_HTTP=1
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
