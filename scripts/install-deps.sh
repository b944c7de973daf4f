#!/usr/bin/env bash
# Installs the Debian packages that are missing, for one of two purposes:
#   install-deps.sh run    building and running the tool (what ./run needs)
#   install-deps.sh test   that, plus everything the tests, the benchmarks, the
#                          checked builds (clang with the sanitizer and
#                          libFuzzer runtimes), the real-window and Wayland
#                          tests and the install and package checks need
# Packages already installed are skipped, so an ordinary user with everything
# in place needs no privileges; otherwise the install runs through sudo
# (directly when run as root).
set -euo pipefail

RUN_PACKAGES=(
  build-essential cmake pkg-config
  libsdl2-dev libsdl2-ttf-dev libfontconfig-dev libutf8proc-dev libharfbuzz-dev libx11-dev
  libpng-dev librsvg2-bin
  fonts-liberation fonts-dejavu-core fonts-symbola
)
TEST_PACKAGES=(
  libgtest-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev llvm-14
  fonts-noto-mono
  xvfb xdotool xclip x11-apps weston
  desktop-file-utils appstream groff-base dpkg-dev
  attr acl xfsprogs strace
)

case "${1:-test}" in
  run) packages=("${RUN_PACKAGES[@]}") ;;
  test) packages=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root (apt-get install ${missing[*]}), or install sudo." >&2
    exit 1
  fi
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
