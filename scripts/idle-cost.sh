#!/usr/bin/env bash
# Measures what the tool costs in a real X window, side by side in one run
# with the minimal SDL program (build/bench/minimal_window: an 800 x 600
# window filled and presented 60 times a second, nothing else), and prints
# each figure as a ratio against that program's:
#
#   - start-up to the first frame shown;
#   - CPU at rest with a version selected (an ordinary 30-line file);
#   - CPU at rest with a version selected whose file is 1 GiB without a
#     line break;
#
# and the tool's peak resident memory.
#
# Run it after a build, from anywhere:
#
#   scripts/idle-cost.sh                 # measures build/version_changer
#   scripts/idle-cost.sh path/to/exe     # measures another build
#
# It uses the display named by XVFB_DISPLAY when that is set, otherwise it
# starts its own Xvfb on a free display number and stops it afterwards. It
# needs Xvfb and xdotool (./test installs both), and the minimal program and
# the first-frame probe that the build puts in build/bench/.
#
# Start-up: the wall-clock time from just before the program is executed to
# the return of its first SDL_UpdateWindowSurface (the probe, a preloaded
# library, notes it; SDL's X11 back end waits for the server there). CPU: the
# time all of the process's threads spent on a CPU (/proc/PID/task/*/schedstat)
# over the measured wall time, as a share of one core. The machine may be
# shared, so each figure is the median of ROUNDS runs (default 3 for CPU, 7
# for start-up) taken in turns; IDLE_SECONDS (default 6) sets each CPU
# measurement's length. MB here means 1024 x 1024 bytes.
#
# This is a measurement, not a test: it exits 0 whatever the figures are,
# and non-zero only when it cannot take them.
set -euo pipefail
export LC_ALL=C

repo="$(cd "$(dirname "$0")/.." && pwd)"
exe="${1:-$repo/build/version_changer}"
minimal="$repo/build/bench/minimal_window"
probe="$repo/build/bench/libfirst_frame_probe.so"
measure_s="${IDLE_SECONDS:-6}"
cpu_rounds="${ROUNDS:-3}"
startup_rounds="${ROUNDS:-7}"
tool_title='^Zephlorin Version Changer$'
minimal_title='^Minimal SDL window$'

for f in "$exe" "$minimal"; do
  [ -x "$f" ] || { echo "idle-cost: no executable at $f (build first)" >&2; exit 2; }
done
[ -f "$probe" ] || { echo "idle-cost: no probe at $probe (build first)" >&2; exit 2; }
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

# ---- a base folder with a target, three versions and a fourth of 1 GiB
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
mkdir -p "$work/versions/v004_2025-03-04_14-04"
head -c 1073741824 /dev/zero | tr '\0' x >"$work/versions/v004_2025-03-04_14-04/zephlorin.pyw"

# ---- starting and stopping a program
# launch NAME EXE: starts EXE in the base folder with the probe preloaded,
# noting the time just before it is executed in $work/NAME.t0; the probe
# writes the time of the first frame to $work/NAME.t1. Sets app_pid.
launch() {
  rm -f "$work/$1.t0" "$work/$1.t1"
  (cd "$work" && printf '%s\n' "$EPOCHREALTIME" >"$work/$1.t0" &&
    exec env -i DISPLAY="$display" PATH="/usr/bin:/bin" HOME="$work" SDL_VIDEODRIVER=x11 \
      LD_PRELOAD="$probe" FIRST_FRAME_FILE="$work/$1.t1" "$2" >"$work/$1.log" 2>&1) &
  app_pid=$!
}
stop() {
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}
# The window of the running program whose title matches $1.
find_window() {
  local window=""
  for _ in $(seq 150); do
    window="$(DISPLAY="$display" xdotool search --onlyvisible --pid "$app_pid" --name "$1" 2>/dev/null | head -n1 || true)"
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "idle-cost: no window appeared" >&2; cat "$work"/*.log >&2; exit 1; }
  echo "$window"
}

# Milliseconds from start to first frame of the program just launched as $1.
startup_ms() {
  for _ in $(seq 300); do [ -s "$work/$1.t1" ] && break; sleep 0.02; done
  [ -s "$work/$1.t1" ] || { echo "idle-cost: $1 showed no frame" >&2; cat "$work/$1.log" >&2; exit 1; }
  awk -v t0="$(cat "$work/$1.t0")" -v t1="$(cat "$work/$1.t1")" 'BEGIN { printf "%.2f\n", 1000 * (t1 - t0) }'
}

# Nanoseconds that all threads of the running program have spent on a CPU.
cpu_ns() { cat /proc/"$app_pid"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }'; }

# Share of one core, in percent, over measure_s seconds.
cpu_percent() {
  local t0 c0 t1 c1
  t0="$EPOCHREALTIME"; c0="$(cpu_ns)"
  sleep "$measure_s"
  t1="$EPOCHREALTIME"; c1="$(cpu_ns)"
  kill -0 "$app_pid" 2>/dev/null || { echo "idle-cost: the program ended during the measurement" >&2; exit 1; }
  awk -v c="$((c1 - c0))" -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.3f\n", 100 * c / 1e9 / (t1 - t0) }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# ---- start-up, in turns
: >"$work/startup.minimal"; : >"$work/startup.tool"
for _ in $(seq "$startup_rounds"); do
  launch minimal "$minimal"; startup_ms minimal >>"$work/startup.minimal"; stop
  launch tool "$work/version_changer"; startup_ms tool >>"$work/startup.tool"; stop
done

# ---- CPU at rest, in turns
# rest_tool CARD_Y: the tool with the card at that height selected, then the
# mouse parked over the empty foot of the details panel.
rest_tool() {
  launch tool "$work/version_changer"
  local window
  window="$(find_window "$tool_title")"
  sleep 0.5
  DISPLAY="$display" xdotool mousemove --window "$window" 100 "$1" click 1
  DISPLAY="$display" xdotool mousemove --window "$window" 790 400
  sleep 1.5  # hover fades and the start-up work settle
}
: >"$work/cpu.minimal"; : >"$work/cpu.tool"; : >"$work/cpu.huge"
hwm_kb=0
for _ in $(seq "$cpu_rounds"); do
  launch minimal "$minimal"; find_window "$minimal_title" >/dev/null; sleep 2
  cpu_percent >>"$work/cpu.minimal"; stop
  rest_tool 160  # the second card: v003, 30 lines
  cpu_percent >>"$work/cpu.tool"
  hwm_kb="$(awk '/^VmHWM/ { print $2 }' "/proc/$app_pid/status")"
  stop
  rest_tool 85  # the first card: v004, 1 GiB of one line
  cpu_percent >>"$work/cpu.huge"; stop
done

# ---- report
row() {  # label, minimal figure, tool figure, unit, limit
  awk -v l="$1" -v m="$2" -v t="$3" -v u="$4" -v lim="$5" 'BEGIN {
    r = t / m
    printf "%-40s %9.2f %-2s %9.2f %-2s %7.2f %7.2f  %s\n", l, m, u, t, u, r, lim, (r <= lim ? "ok" : "OVER")
  }'
}
m_start="$(median <"$work/startup.minimal")"; t_start="$(median <"$work/startup.tool")"
m_cpu="$(median <"$work/cpu.minimal")"
printf '%-40s %12s %12s %7s %7s\n' "median of runs, in turns" "minimal" "tool" "ratio" "limit"
row "start-up to first frame shown" "$m_start" "$t_start" ms 1.2
row "CPU at rest, version selected" "$m_cpu" "$(median <"$work/cpu.tool")" % 1.5
row "CPU at rest, 1 GiB one-line version" "$m_cpu" "$(median <"$work/cpu.huge")" % 1.5
awk -v kb="$hwm_kb" 'BEGIN { printf "peak RSS of the tool at rest: %.1f MB\n", kb / 1024 }'
printf '(start-up: %s runs each; CPU: %s runs of %s s each; CPU in %% of one core)\n' \
  "$startup_rounds" "$cpu_rounds" "$measure_s"
