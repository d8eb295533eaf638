#!/usr/bin/env bash
# Set-up, a sanitizer build and every test. Exits non-zero on any failure.
#
# NORVASH_JOBS sets the parallel build and test jobs (default: all cores).
# NORVASH_TEST_OPTIMIZED=1 builds the suites optimised without the sanitizers
# (RelWithDebInfo) instead, to show timing assumptions a slow build hides.
# NORVASH_PHASE_LOG names a file that receives one line per phase:
# "<phase> <wall seconds> <cpu seconds>" (scripts/ci-cost.sh reads it).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${NORVASH_JOBS:-$(nproc)}
phase_log=${NORVASH_PHASE_LOG:-}
cpu_probe=$(mktemp)
test_tmp=
trap 'rm -f "$cpu_probe"; [ -z "$test_tmp" ] || rm -rf "$test_tmp"' EXIT

# Sets cpu to the user plus system seconds of every finished child of this
# shell. `times` must run in this shell, not in a command substitution's
# subshell, for its second line to count the waited children.
children_cpu() {
  times > "$cpu_probe"
  cpu=$(awk 'NR == 2 {
    total = 0
    for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); total += p[1] * 60 + p[2] }
    printf "%.1f", total
  }' "$cpu_probe")
}

# phase <name> <command...>: runs the command and logs its wall and CPU time.
phase() {
  local name=$1 t0 c0 status=0 cpu
  shift
  t0=$(date +%s.%N)
  children_cpu
  c0=$cpu
  "$@" || status=$?
  if [ -n "$phase_log" ]; then
    local t1 c1
    t1=$(date +%s.%N)
    children_cpu
    c1=$cpu
    awk -v n="$name" -v t0="$t0" -v t1="$t1" -v c0="$c0" -v c1="$c1" \
      'BEGIN { printf "%s %.1f %.1f\n", n, t1 - t0, c1 - c0 }' >> "$phase_log"
  fi
  return "$status"
}

phase setup scripts/setup.sh

if [ "${NORVASH_TEST_OPTIMIZED:-0}" = 1 ]; then
  build=${NORVASH_TEST_BUILD_DIR:-build/test-optimized}
  flavour=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVASH_SANITIZE=OFF)
else
  build=${NORVASH_TEST_BUILD_DIR:-build/test}
  # Line tables only: the sanitizers' backtraces still name file and line,
  # and the build stays a fraction of the size (and link time) that full
  # debug information costs across a dozen sanitizer-linked programs.
  flavour=(-DCMAKE_BUILD_TYPE=Debug -DNORVASH_SANITIZE=ON "-DCMAKE_CXX_FLAGS_DEBUG=-g1")
fi
# Paths relative to the checkout, so a fresh clone elsewhere reuses the compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
# Shared layers: after an edit, only the layer that changed is linked again.
# The benchmarks are compiled too (not linked, not run), so that one that no
# longer compiles fails here rather than when someone next measures.
phase configure cmake -S . -B "$build" -G Ninja "${flavour[@]}" -DNORVASH_SHARED_LAYERS=ON \
  -DNORVASH_BUILD_TESTS=ON -DNORVASH_BUILD_BENCH=ON -DNORVASH_BENCH_COMPILE_ONLY=ON >/dev/null
phase build cmake --build "$build" --parallel "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export QT_QPA_PLATFORM=offscreen
# The tests' services listen on 127.0.0.1 over plain http.
export NORVASH_DEV_LOOPBACK_HTTP=1
# The suites' temporary folders live in memory where the machine has it: their
# account databases commit thousands of transactions, and waiting for each
# one's sync to a virtual disk left the cores idle for half of the run.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  test_tmp=$(mktemp -d /dev/shm/norvash-tests.XXXXXX)
  export TMPDIR=$test_tmp
fi
cd "$build"
phase tests ctest --output-on-failure --parallel "$jobs" --timeout 300
