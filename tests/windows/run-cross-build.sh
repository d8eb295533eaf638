#!/usr/bin/env bash
# Configures, builds and tests the Windows cross build (tests/windows) under
# wine: run by the main build's CTest as the test "norvash_win32_cross".
#   run-cross-build.sh <build folder> <version> <build number>
# The wine prefix lives inside the build folder; window tests get a virtual
# display from xvfb-run.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$source_dir/../.." && pwd)
build=$1
version=$2
build_number=$3
jobs=${NORVASH_JOBS:-$(nproc)}

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DNORVASH_VERSION="$version" -DNORVASH_BUILD_NUMBER="$build_number" "${launcher[@]}" >/dev/null
cmake --build "$build" --parallel "$jobs"

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The wine server of this prefix ends with the run.
trap 'wineserver -k 2>/dev/null || true' EXIT
# The prefix is made once per build folder. Its wine server is waited out:
# the desktop it started has no display, and windows asked of it later
# would not be made.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi
xvfb-run -a -s "-screen 0 1280x800x24" ctest --test-dir "$build" --output-on-failure
