#!/usr/bin/env bash
# Installs the Debian packages the tool, its tests, its benchmarks and its
# checked builds (clang with the sanitizer and libFuzzer runtimes) need,
# skipping those already installed. Must run as root (or with sudo available).
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libsdl2-dev libsdl2-ttf-dev libfontconfig-dev libutf8proc-dev libharfbuzz-dev libx11-dev
  libgtest-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev llvm-14
  fonts-liberation fonts-noto-mono fonts-dejavu-core fonts-symbola
  xvfb xdotool xclip x11-apps
  attr acl xfsprogs strace
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
