#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12. Safe to run again:
# apt-get is skipped when every package is already there, npm when node_modules is current.
set -euo pipefail
cd "$(dirname "$0")/.."

pkgs=(
  build-essential cmake pkg-config
  libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev
  nlohmann-json3-dev libbrotli-dev brotli
  libjpeg62-turbo-dev  # the photo decoder that scales while decoding
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev  # clip frames for thumbnails, decoded off the page
  libgtest-dev libgmock-dev
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-gl libgl1-mesa-dri
  xvfb xauth webkit2gtk-driver xdotool x11-utils imagemagick
  libx11-dev libxdamage-dev  # the screen watcher that app tests and benchmarks read painted frames with
  chromium
  ffmpeg libimage-exiftool-perl libheif-examples
  clang libclang-rt-14-dev
  clang-format clang-tidy  # make lint
  libvips-tools  # vipsthumbnail: the peer of the thumbnail benchmark
  nodejs  # npm comes with it (or with the machine's own Node.js build)
)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq "${missing[@]}"
fi

# Test tools from npm; browsers come from Debian, never from a download.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
  fi
fi
