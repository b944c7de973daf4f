#!/usr/bin/env bash
# Measures what the tool costs at rest in a real X window: its share of one
# CPU core over 10 seconds and its peak resident memory.
#
# Run it after a build, from anywhere:
#
#   scripts/idle-cost.sh                 # measures build/version_changer
#   scripts/idle-cost.sh path/to/exe     # measures another build
#
# It uses the display named by XVFB_DISPLAY when that is set, otherwise it
# starts its own Xvfb on a free display number and stops it afterwards. It
# needs Xvfb and xdotool (./test installs both). The executable runs from a
# temporary copy in a fresh folder that holds a target and three versions,
# with the first version selected so the preview is drawn; the mouse then
# rests where nothing reacts to it.
#
# CPU share: the change of utime + stime in /proc/PID/stat (all threads)
# over the measured wall time. Peak memory: VmHWM from /proc/PID/status;
# MB here means 1024 x 1024 bytes. The voluntary context switches of the
# main thread per second are printed too: a frame loop that sleeps between
# frames switches about once per frame, one that spins hardly ever.
#
# This is a measurement, not a test: it exits 0 whatever the figures are,
# and non-zero only when it cannot take them.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
exe="${1:-$repo/build/version_changer}"
measure_s=10
title='^Zephlorin Version Changer$'

[ -x "$exe" ] || { echo "idle-cost: no executable at $exe (build first)" >&2; exit 2; }
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "idle-cost: $tool is not installed" >&2; exit 2; }
done

work="$(mktemp -d /tmp/idle-cost.XXXXXX)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap 'cleanup || true' EXIT

# ---- display
if [ -n "${XVFB_DISPLAY:-}" ]; then
  display="$XVFB_DISPLAY"
else
  n=90
  while [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ]; do n=$((n + 1)); done
  display=":$n"
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${n}" ] && break; sleep 0.1; done
  [ -e "/tmp/.X11-unix/X${n}" ] || { echo "idle-cost: Xvfb did not start on $display" >&2; exit 1; }
fi

# ---- a base folder with a target and a few versions
cp "$exe" "$work/version_changer"
make_script() {
  for i in $(seq 1 "$2"); do printf 'print("line %d of %s")\n' "$i" "$1"; done
}
make_script current 40 >"$work/zephlorin.pyw"
for v in 1 2 3; do
  dir="$work/versions/v00${v}_2025-03-0${v}_14-0${v}"
  mkdir -p "$dir"
  make_script "version $v" $((10 * v)) >"$dir/zephlorin.pyw"
done

# ---- start it and wait for its window
(cd "$work" && exec env -i DISPLAY="$display" PATH="/usr/bin:/bin" HOME="$work" \
  SDL_VIDEODRIVER=x11 ./version_changer >"$work/app.log" 2>&1) &
app_pid=$!
window=""
for _ in $(seq 150); do
  window="$(DISPLAY="$display" xdotool search --onlyvisible --pid "$app_pid" --name "$title" 2>/dev/null | head -n1 || true)"
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "idle-cost: no window appeared; program output:" >&2
  cat "$work/app.log" >&2
  exit 1
fi
sleep 0.5
# Select the first card (its left part, away from the Load and Delete
# buttons), then park the mouse over the empty foot of the details panel.
DISPLAY="$display" xdotool mousemove --window "$window" 100 85 click 1
DISPLAY="$display" xdotool mousemove --window "$window" 790 400
sleep 1.5  # hover fades and the start-up work settle

# ---- measure
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app_pid/stat"; }
switches() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$app_pid/status"; }
hz="$(getconf CLK_TCK)"
t0="$(date +%s.%N)"; c0="$(cpu_ticks)"; s0="$(switches)"
sleep "$measure_s"
t1="$(date +%s.%N)"; c1="$(cpu_ticks)"; s1="$(switches)"
hwm_kb="$(awk '/^VmHWM/ { print $2 }' "/proc/$app_pid/status")"
kill -0 "$app_pid" 2>/dev/null || { echo "idle-cost: the program ended during the measurement" >&2; exit 1; }

awk -v c="$((c1 - c0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v kb="$hwm_kb" \
    -v sw="$((s1 - s0))" 'BEGIN {
  wall = t1 - t0
  printf "idle CPU: %.1f %% of one core, peak RSS: %.1f MB\n", 100 * c / hz / wall, kb / 1024
  printf "(%.2f s measured, %d CPU ticks at %d Hz, %.0f voluntary context switches a second)\n", wall, c, hz, sw / wall
}'
