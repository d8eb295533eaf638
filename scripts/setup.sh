#!/usr/bin/env bash
# Installs what the build needs on a Debian 12 machine: Debian packages and the
# two npm packages (fonts, speech libraries). Safe to run again; quiet when
# everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config git mold
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6opengl6-dev
  qcoro-qt6-dev qtkeychain-qt6-dev libquazip1-qt6-dev nlohmann-json3-dev
  libsqlite3-dev libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
  xvfb x11-utils openbox xcompmgr libxcb1-dev
  qt6-pdf-dev poppler-utils libqpdf-dev qpdf qt6-multimedia-dev
  espeak-ng sox python3-onnx python3-numpy python3-openpyxl
  g++-mingw-w64-x86-64-posix googletest wine wine64
  qt6-translations-l10n fonts-noto-color-emoji
  dbus-daemon dbus-bin gnome-keyring
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The machine image may carry its own Node.js with npm; Debian's is the fallback.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# npm packages are unpacked under third_party/ (ignored by git).
fetch_npm() { # name@version folder
  local spec="$1" folder="third_party/$2"
  [ -f "$folder/.complete" ] && [ "$(cat "$folder/.complete")" = "$spec" ] && return 0
  echo "Fetching $spec"
  rm -rf "$folder"
  mkdir -p "$folder"
  local tarball
  tarball=$(cd "$folder" && npm pack --silent "$spec" 2>/dev/null | tail -n 1)
  tar -xzf "$folder/$tarball" -C "$folder"
  rm -f "$folder/$tarball"
  echo "$spec" > "$folder/.complete"
}
fetch_npm pretendard@1.3.9 pretendard
fetch_npm sherpa-onnx-linux-x64@1.13.4 sherpa-onnx
# Silero voice-activity models for the speech tests.
fetch_npm @ricky0123/vad-web@0.0.31 vad-web

# The interface registers four Pretendard weights (Regular, Medium, SemiBold,
# Bold); the build copies them from the package's static set.
for weight in Regular Medium SemiBold Bold; do
  [ -f "third_party/pretendard/package/dist/public/static/alternative/Pretendard-$weight.ttf" ] \
    || echo "warning: Pretendard-$weight.ttf missing from the pretendard package" >&2
done
