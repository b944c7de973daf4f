#!/usr/bin/env bash
# Checks what the build installs, in one of two ways:
#   install_check.sh files BUILD_DIR    cmake --install into a fresh folder:
#       every file in its place, each icon the size its folder names, the
#       desktop entry and the AppStream metadata accepted by their validators,
#       the manual page free of formatter warnings and with its sections
#   install_check.sh package BUILD_DIR  cpack -G DEB: the package holds the
#       same files, and its control fields name the package, its version, the
#       shared libraries the program links, the fonts and the recommendations
set -euo pipefail

mode="$1"
build="$(cd "$2" && pwd)"
id=org.zephlorin.VersionChanger
sizes=(16 22 24 32 48 64 128 256 512)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The files under the prefix, one a line, sorted.
expected_files() {
  {
    echo bin/version_changer
    echo share/applications/$id.desktop
    echo share/metainfo/$id.metainfo.xml
    echo share/icons/hicolor/scalable/apps/$id.svg
    for s in "${sizes[@]}"; do echo "share/icons/hicolor/${s}x${s}/apps/$id.png"; done
    echo share/man/man1/version_changer.1.gz
    echo share/doc/zephlorin-version-changer/copyright
  } | sort
}

# Width and height from a PNG's header, as "W H".
png_size() {
  od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}'
}

check_files() {
  local usr="$work/usr"
  DESTDIR="$work" cmake --install "$build" --prefix /usr >/dev/null
  diff <(expected_files) <(cd "$usr" && find . -type f | sed 's|^\./||' | sort) ||
    fail "installed files differ from the list (< expected, > installed)"
  [ -x "$usr/bin/version_changer" ] || fail "bin/version_changer is not executable"
  for s in "${sizes[@]}"; do
    local png="$usr/share/icons/hicolor/${s}x${s}/apps/$id.png"
    [ -f "$png" ] && [ "$(png_size "$png")" = "$s $s" ] || fail "icon ${s}x${s} has size $(png_size "$png")"
  done
  grep -q "^MIT License" "$usr/share/doc/zephlorin-version-changer/copyright" || fail "the licence is not MIT"

  local out
  out="$(desktop-file-validate "$usr/share/applications/$id.desktop" 2>&1)" || fail "desktop-file-validate: $out"
  if grep -Eq "error|warning" <<<"$out"; then fail "desktop-file-validate: $out"; fi
  # validate-tree also checks that the metadata, its desktop entry and the
  # icon fit together.
  out="$(appstreamcli validate-tree --no-net "$usr" 2>&1)" || fail "appstreamcli validate-tree: $out"
  grep -q "<image>https://" "$usr/share/metainfo/$id.metainfo.xml" || fail "the metadata has no screenshot"

  local man="$usr/share/man/man1/version_changer.1.gz"
  out="$(zcat "$man" | groff -man -ww -z -Tutf8 2>&1)"
  [ -z "$out" ] || fail "groff warns about the manual page: $out"
  for section in NAME SYNOPSIS DESCRIPTION "WHERE VERSIONS GO" KEYS "INSTALL ONCE, LINK INTO EACH PROJECT" "EXIT STATUS"; do
    zcat "$man" | grep -qx ".SH $section" || fail "the manual page has no section $section"
  done
}

# The Debian packages that hold the shared libraries the program names
# itself (its NEEDED entries, not what those pull in).
linked_packages() {
  local needed
  needed="$(objdump -p "$1" | awk '$1 == "NEEDED" {print $2}')"
  ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}' | while read -r name lib; do
    grep -qx "$name" <<<"$needed" || continue
    local real
    real="$(readlink -f "$lib")"
    dpkg -S "$real" 2>/dev/null || dpkg -S "${real#/usr}" 2>/dev/null || dpkg -S "$lib"
  done | sed 's/:.*//' | sort -u
}

check_package() {
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; return; }
  local debs=("$work"/out/*.deb)
  [ ${#debs[@]} -eq 1 ] || { fail "cpack made ${#debs[@]} packages"; return; }
  local deb="${debs[0]}"
  local version
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"

  diff <(expected_files | sed 's|^|usr/|') \
       <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort) ||
    fail "the package's files differ from the list (< expected, > packaged)"

  [ "$(dpkg-deb -f "$deb" Package)" = zephlorin-version-changer ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb -f "$deb" Version), want $version"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
  [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no Description"
  [ "$(dpkg-deb -f "$deb" Recommends)" = "fonts-symbola, zenity | kdialog" ] ||
    fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"

  # Depends names each package alone or with a version: split at commas.
  local depends
  depends="$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')"
  local wanted
  wanted="$(linked_packages "$build/version_changer"; echo fonts-liberation; echo fonts-dejavu-core)"
  for p in $wanted; do
    grep -qx "$p" <<<"$depends" || fail "Depends lacks $p: $(dpkg-deb -f "$deb" Depends)"
  done
  for p in libsdl2-2.0-0 libsdl2-ttf-2.0-0 libfontconfig1 libc6; do
    grep -qx "$p" <<<"$wanted" || fail "the program does not seem to link $p (found: $wanted)"
  done

  # The packaged program finds every library it needs.
  dpkg-deb -x "$deb" "$work/unpacked"
  if ldd "$work/unpacked/usr/bin/version_changer" | grep -q "not found"; then
    fail "the packaged program lacks libraries: $(ldd "$work/unpacked/usr/bin/version_changer" | grep "not found")"
  fi
}

case "$mode" in
  files) check_files ;;
  package) check_package ;;
  *) echo "usage: $0 files|package BUILD_DIR" >&2; exit 2 ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all $mode checks passed"
