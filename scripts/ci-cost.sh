#!/usr/bin/env bash
# Measures what CI pays for a run of .ci/run on a machine with two cores.
#
#   scripts/ci-cost.sh [--cold] [--warm] [--optimized] [--runs N] [--touch FILE] [--cores LIST]
#
# Clones the committed HEAD into a temporary folder (never builds in this
# checkout), runs .ci/run there pinned to two cores (taskset -c 0,1 by
# default, so nproc reports 2) and prints one line per phase with its wall and
# CPU seconds, then the ten slowest compile steps and the ten slowest tests.
#   --cold       empty compiler cache (the default when no mode is given runs
#                cold, then warm)
#   --warm       a new clone with the cache the last cold run filled
#   --optimized  the suites built with optimisation and without the
#                sanitizers (RelWithDebInfo), so timing assumptions that hold
#                only in a slow build show; --runs N repeats the tests
#   --touch FILE after the run, changes FILE (a path in the checkout) and
#                times the rebuild, as after an edit
#   --cores LIST the CPU list for taskset (default 0,1)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

modes=()
runs=1
touch_file=""
cores=0,1
while [ $# -gt 0 ]; do
  case "$1" in
    --cold) modes+=(cold) ;;
    --warm) modes+=(warm) ;;
    --optimized) modes+=(optimized) ;;
    --runs) runs=$2; shift ;;
    --touch) touch_file=$2; shift ;;
    --cores) cores=$2; shift ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
[ ${#modes[@]} -gt 0 ] || modes=(cold warm)
case "$runs" in ''|*[!0-9]*|0) echo "--runs takes a positive number" >&2; exit 2 ;; esac

state=${NORVASH_COST_STATE:-${XDG_CACHE_HOME:-$HOME/.cache}/norvash-ci-cost}
work=$(mktemp -d "${TMPDIR:-/tmp}/norvash-ci-cost.XXXXXX")
case "$work/" in
  "$top"/*) echo "refusing to measure inside the checkout ($work); set TMPDIR elsewhere" >&2
            rmdir "$work"; exit 2 ;;
esac
run_tmp=""
cleanup() { rm -rf "$work"; [ -z "$run_tmp" ] || rm -rf "$run_tmp"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$state"

# run_once <label> <clone folder> <extra env...>
run_once() {
  local label=$1 clone=$2
  shift 2
  local log="$work/$label.phases" status=0
  : > "$log"
  echo "== $label: $(git -C "$top" rev-parse --short HEAD) on cores $cores"
  ( cd "$clone" && env -u CCACHE_BASEDIR "$@" NORVASH_PHASE_LOG="$log" CCACHE_DIR="$state/ccache" \
      taskset -c "$cores" bash .ci/run ) > "$work/$label.out" 2>&1 || status=$?
  awk '{ wall += $2; cpu += $3; printf "%-10s wall %7.1f s  cpu %7.1f s\n", $1, $2, $3 }
       END { printf "%-10s wall %7.1f s  cpu %7.1f s\n", "total", wall, cpu }' "$log"
  if [ "$status" -ne 0 ]; then
    # The clone goes when the script ends; its whole output stays for reading.
    cp "$work/$label.out" "$state/$label-failed.out"
    echo "$label run failed (exit $status); its whole output is in $state/$label-failed.out; its last lines:"
    tail -n 40 "$work/$label.out"
  fi
  return "$status"
}

# report <build folder>: the ten slowest compile steps and tests.
report() {
  local build=$1
  if [ -f "$build/.ninja_log" ]; then
    echo "slowest build steps (s):"
    # One line per step (a step with several outputs is logged once per
    # output, with one start and end). awk, not head, cuts the list: head
    # would end the pipe early, and under pipefail that ends the script.
    awk 'NR > 1 && !seen[$1 " " $2 " " $5]++ { printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' "$build/.ninja_log" \
      | sort -rn | awk 'NR <= 10'
  fi
  local cost="$build/Testing/Temporary/CTestCostData.txt"
  if [ -f "$cost" ]; then
    echo "slowest tests (s):"
    awk '/^---/ { exit } { printf "%8.1f  %s\n", $3, $1 }' "$cost" | sort -rn | awk 'NR <= 10'
  fi
}

clone_to() {
  git clone --quiet --no-hardlinks "$top" "$1"
}

failed=0
for mode in "${modes[@]}"; do
  clone="$work/$mode/norvash"
  mkdir -p "$work/$mode"
  clone_to "$clone"
  env_extra=()
  build=build/test
  case "$mode" in
    cold) rm -rf "$state/ccache" ;;
    warm) [ -d "$state/ccache" ] || echo "note: no cache from a cold run yet; this warm run starts empty" ;;
    optimized) env_extra=(NORVASH_TEST_OPTIMIZED=1); build=build/test-optimized ;;
  esac
  run_once "$mode" "$clone" "${env_extra[@]}" || failed=1
  report "$clone/$build"
  if [ "$mode" = optimized ] && [ "$runs" -gt 1 ]; then
    for i in $(seq 2 "$runs"); do
      start=$(date +%s)
      # A temporary folder in memory, as the test command gives its run.
      run_tmp=$(mktemp -d /dev/shm/norvash-ci-cost-tests.XXXXXX 2>/dev/null || mktemp -d "$work/tests.XXXXXX")
      if ( cd "$clone/$build" && env TMPDIR="$run_tmp" QT_QPA_PLATFORM=offscreen NORVASH_DEV_LOOPBACK_HTTP=1 \
             taskset -c "$cores" ctest --output-on-failure --parallel "$(taskset -c "$cores" nproc)" \
             --timeout 300 ) > "$work/optimized-$i.out" 2>&1; then
        echo "optimized tests, run $i of $runs: passed in $(( $(date +%s) - start )) s"
      else
        echo "optimized tests, run $i of $runs: FAILED"
        grep -E '^\s*[0-9]+ - |tests failed' "$work/optimized-$i.out" | head -n 20
        failed=1
      fi
      rm -rf "$run_tmp"
    done
  fi
  if [ -n "$touch_file" ]; then
    [ -f "$clone/$touch_file" ] || { echo "no such file in the clone: $touch_file" >&2; exit 2; }
    # A changed line, so the compiler cache cannot answer for it.
    printf '\n// touched by ci-cost %s\n' "$(date +%s%N)" >> "$clone/$touch_file"
    t0=$(date +%s.%N)
    ( cd "$clone" && CCACHE_DIR="$state/ccache" CCACHE_BASEDIR="$clone" \
        taskset -c "$cores" cmake --build "$build" --parallel "$(taskset -c "$cores" nproc)" ) \
      > "$work/touch.out" 2>&1 || { tail -n 20 "$work/touch.out"; failed=1; }
    t1=$(date +%s.%N)
    awk -v f="$touch_file" -v t0="$t0" -v t1="$t1" 'BEGIN { printf "rebuild after touching %s: wall %.1f s\n", f, t1 - t0 }'
    grep -cE '^\[[0-9]+/[0-9]+\]' "$work/touch.out" | sed 's/^/build steps: /'
  fi
  rm -rf "$work/$mode"
done
exit "$failed"
