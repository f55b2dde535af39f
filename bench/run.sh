#!/usr/bin/env bash
# run.sh — Valmoro's benchmarks on a private X server with openbox; prints a table of figures.
#   bench/run.sh <build dir> [start-up pairs, default 25] [rolls, default 20]
# Needs the game and the benchmark programs built in <build dir> (tests on: make bench does it).
set -euo pipefail

usage() { echo "usage: $0 <build dir> [pairs] [rolls]" >&2; exit 2; }
[ $# -ge 1 ] || usage
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$1" && pwd) || usage
reps=${2:-25}
rolls=${3:-20}

for tool in Xvfb openbox dbus-daemon pulseaudio pactl; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (make bench installs it)" >&2; exit 1; }
done
[ -x "$build/valmoro" ] || { echo "$0: no game in $build (build it first)" >&2; exit 1; }
for program in roll_bench mixer_bench bare_sdl frame_probe; do
  [ -x "$build/$program" ] || { echo "$0: no $program in $build (configure with -DVALMORO_TESTS=ON)" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=
wm_pid=
bus_pid=
pulse_pid=
cleanup() {
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A display of our own: Xvfb picks a free number and writes it to fd 3.
# Large enough for the machine, centred, and the pay table beside it at scale 3.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$work/display" ] || { echo "$0: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
# Scale 1 unless asked for: nothing on this private screen publishes a scale.
unset WAYLAND_DISPLAY SDL_VIDEODRIVER GDK_SCALE
# A session bus of our own, ended with the run: without one, SDL has dbus-launch start a bus
# that outlives it.
dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus" 4>"$work/bus.pid"
bus_pid=$(cat "$work/bus.pid")
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
"$build/frame_probe" wm
# The player's settings are the run's own: sound on, whatever the caller chose.
export XDG_CONFIG_HOME="$work/config"

# A sound server of the run's own with one sink that plays into nothing, for the figures with
# sound; the other figures are taken without it, where the game finds no sound device.
mkdir -m 700 "$work/pulse"
HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" XDG_CONFIG_HOME="$work/pulse" DISPLAY= \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
  --log-target=stderr --load="module-null-sink sink_name=valmoro rate=48000 channels=2" \
  --load="module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
  >"$work/pulse.log" 2>&1 &
pulse_pid=$!
sound_server="unix:$work/pulse/native"
for _ in $(seq 100); do
  PULSE_SERVER=$sound_server pactl info >/dev/null 2>&1 && break
  kill -0 "$pulse_pid" 2>/dev/null || { cat "$work/pulse.log" >&2; exit 1; }
  sleep 0.1
done
PULSE_SERVER=$sound_server pactl info >/dev/null || { echo "$0: the sound server did not start" >&2; exit 1; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan";
  else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p"; }

echo "== Roll timing ($rolls rolls through Game->Roll on the real window)"
"$build/roll_bench" "$rolls" | tee "$work/roll.txt"
roll_line=$(grep '^ROLL ' "$work/roll.txt")

echo
echo "== The mixer and its true-peak limiter (a minute of busy play, rendered as fast as it goes)"
"$build/mixer_bench"

echo
echo "== Roll timing at scale 3 (GDK_SCALE=3: every pixel a 3 x 3 block)"
GDK_SCALE=3 "$build/roll_bench" "$rolls" | tee "$work/roll3.txt"
roll3_line=$(grep '^ROLL ' "$work/roll3.txt")
[ "$(echo "$roll3_line" | field scale)" = 3 ] || { echo "$0: the roll ran at scale $(echo "$roll3_line" | field scale), not 3" >&2; exit 1; }

echo
echo "== Start-up and memory at scale 1 ($reps pairs, alternating)"
probe() { # name program [args]
  local name=$1 out
  shift
  out=$("$build/frame_probe" -- "$@")
  echo "$name: $out"
  echo "$out" >>"$work/$name.txt"
}
# pairs CASE [VAR=value ...] [-- BARE_ARG ...]: $reps starts of the game and of the bare window
# in alternation, both with the same settings, into $work/gameCASE.txt and $work/bareCASE.txt.
pairs() {
  local case=$1 i
  shift
  local settings=() bare=("$build/bare_sdl")
  while [ $# -gt 0 ] && [ "$1" != -- ]; do settings+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  bare+=("$@")
  local with=()
  [ ${#settings[@]} -gt 0 ] && with=(/usr/bin/env "${settings[@]}")
  : >"$work/game$case.txt"
  : >"$work/bare$case.txt"
  for i in $(seq "$reps"); do
    if [ $((i % 2)) -eq 1 ]; then
      probe "game$case" "${with[@]}" "$build/valmoro"; probe "bare$case" "${with[@]}" "${bare[@]}"
    else
      probe "bare$case" "${with[@]}" "${bare[@]}"; probe "game$case" "${with[@]}" "$build/valmoro"
    fi
  done
}
pairs ""

# The game with the player's sound stored off: it never looks for a sound device, so this is
# the game alone against the bare window, without what its search for a device touches.
echo
echo "== Start-up and memory with sound stored off ($reps pairs, alternating)"
mkdir -p "$work/config-off/valmoro"
printf off >"$work/config-off/valmoro/sound"
pairs _off XDG_CONFIG_HOME="$work/config-off"

echo
echo "== Idle CPU (window open, 3 s)"
idle_game=$("$build/frame_probe" -i 3000 -- "$build/valmoro" | field idle_cpu_ms)
idle_bare=$("$build/frame_probe" -i 3000 -- "$build/bare_sdl" | field idle_cpu_ms)
echo "game: $idle_game ms, bare: $idle_bare ms"

# With sound: the rolls heard, and the game against a bare SDL window that opens the same
# sound device after its first frame (bare_sdl --audio), as the game gets its sound ready.
echo
echo "== Roll timing with sound (into the null sink of a PulseAudio of the run's own)"
PULSE_SERVER=$sound_server "$build/roll_bench" --sound "$rolls" 2>"$work/roll_sound.err" |
  tee "$work/roll_sound.txt"
cat "$work/roll_sound.err" >&2
roll_sound_line=$(grep '^ROLL ' "$work/roll_sound.txt")
# Heard: the game found its sound device (it says so when it does not).
if [ "$(echo "$roll_sound_line" | field sound)" != 1 ] || grep -q 'no sound' "$work/roll_sound.err"; then
  echo "$0: the rolls were not heard" >&2
  exit 1
fi

echo
echo "== Start-up and memory with sound ($reps pairs, alternating; bare_sdl --audio)"
pairs _sound PULSE_SERVER="$sound_server" -- --audio

echo
echo "== Idle CPU with sound (window open, 5 s from a second after the first frame)"
# The second leaves out the sound device's getting ready, which both programs do once after
# their first frame (the first opening of a device in a process takes 75 to 130 ms).
idle_game_sound=$(PULSE_SERVER=$sound_server "$build/frame_probe" -i 5000 -s 1000 -- \
  "$build/valmoro" | field idle_cpu_ms)
idle_bare_sound=$(PULSE_SERVER=$sound_server "$build/frame_probe" -i 5000 -s 1000 -- \
  "$build/bare_sdl" --audio | field idle_cpu_ms)
echo "game: $idle_game_sound ms, bare --audio: $idle_bare_sound ms"

start_game=$(field start_ms <"$work/game.txt" | median)
start_bare=$(field start_ms <"$work/bare.txt" | median)
# Each pair's own ratio as well: the load of a shared machine drifts during a run, and the two
# runs of a pair share their moment of it.
pair_ratio=$(paste -d ' ' <(field start_ms <"$work/game.txt") <(field start_ms <"$work/bare.txt") |
  awk '{ print $1 / $2 }' | median)
hwm_game=$(field hwm_kb <"$work/game.txt" | median)
hwm_bare=$(field hwm_kb <"$work/bare.txt" | median)
pss_game=$(field pss_kb <"$work/game.txt" | median)
pss_bare=$(field pss_kb <"$work/bare.txt" | median)
unique_game=$(field unique_kb <"$work/game.txt" | median)
unique_bare=$(field unique_kb <"$work/bare.txt" | median)
of() { field "$1" <"$work/$2.txt" | median; } # figure case
start_game_sound=$(of start_ms game_sound)
start_bare_sound=$(of start_ms bare_sound)
pair_ratio_sound=$(paste -d ' ' <(field start_ms <"$work/game_sound.txt") \
  <(field start_ms <"$work/bare_sound.txt") | awk '{ print $1 / $2 }' | median)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

r() { echo "$roll_line" | field "$1"; }
row() { printf '%-44s %14s %12s %7s  %s\n' "$@"; }
echo
echo "== Valmoro benchmarks, $(date +%F), $(nproc) CPUs, $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n1)"
row "figure" "game" "bare SDL" "ratio" "goal"
row "roll: wall / sum of waits, median" "$(r ratio_median)" "" "" "<= 1.02"
row "roll: wall / sum of waits, range" "$(r ratio_min)-$(r ratio_max)" "" "" ""
r3() { echo "$roll3_line" | field "$1"; }
row "roll at scale 3: wall / sum of waits, median" "$(r3 ratio_median)" "" "" "<= 1.02"
row "roll at scale 3: wall / sum of waits, range" "$(r3 ratio_min)-$(r3 ratio_max)" "" "" ""
row "roll step at scale 3: repaint after a wait" "$(r3 repaint_after_wait_us) us" "" "" ""
row "roll step: drawing, in a roll" "$(r step_draw_us) us" "" "" ""
row "roll step: repaint right after a 5 ms wait" "$(r repaint_after_wait_us) us" "" "" ""
row "roll step: repaint, back to back" "$(r step_repaint_us) us" "" "" ""
row "roll step: 5 ms wait's overrun" "$(r overshoot_us) us" "" "" ""
row "window's paint of a roll's leftovers, after it" "$(r after_roll_paint_ms) ms" "" "" ""
row "roll, waits paced from the last deadline" "$(r paced_ratio_median)" "" "" "(what-if)"
row "start-up to first complete frame, median" "$start_game ms" "$start_bare ms" \
  "$(ratio "$start_game" "$start_bare")" "<= 1.05"
row "start-up, median of each pair's ratio" "" "" "$(printf '%.3f' "$pair_ratio")" ""
row "peak resident memory (VmHWM), median" "$hwm_game kB" "$hwm_bare kB" \
  "$(ratio "$hwm_game" "$hwm_bare")" "<= 1.3"
row "proportional memory (Pss), median" "$pss_game kB" "$pss_bare kB" \
  "$(ratio "$pss_game" "$pss_bare")" ""
row "unique memory (Private_Clean + _Dirty)" "$unique_game kB" "$unique_bare kB" \
  "$(ratio "$unique_game" "$unique_bare")" "<= 1.20"
row "sound stored off: start-up, median" "$(of start_ms game_off) ms" "$(of start_ms bare_off) ms" \
  "$(ratio "$(of start_ms game_off)" "$(of start_ms bare_off)")" "<= 1.05"
row "sound stored off: unique memory" "$(of unique_kb game_off) kB" "$(of unique_kb bare_off) kB" \
  "$(ratio "$(of unique_kb game_off)" "$(of unique_kb bare_off)")" "<= 1.20"
row "CPU time while idle for 3 s" "$idle_game ms" "$idle_bare ms" "" "0"
rs() { echo "$roll_sound_line" | field "$1"; }
row "with sound: roll, wall / sum of waits, median" "$(rs ratio_median)" "" "" "<= 1.02"
row "with sound: roll, wall / sum of waits, range" "$(rs ratio_min)-$(rs ratio_max)" "" "" ""
row "with sound: start-up, median (bare: --audio)" "$start_game_sound ms" "$start_bare_sound ms" \
  "$(ratio "$start_game_sound" "$start_bare_sound")" "<= 1.05"
row "with sound: start-up, median of pair ratios" "" "" "$(printf '%.3f' "$pair_ratio_sound")" ""
row "with sound: peak resident memory (VmHWM)" "$(of hwm_kb game_sound) kB" \
  "$(of hwm_kb bare_sound) kB" "$(ratio "$(of hwm_kb game_sound)" "$(of hwm_kb bare_sound)")" ""
row "with sound: proportional memory (Pss)" "$(of pss_kb game_sound) kB" \
  "$(of pss_kb bare_sound) kB" "$(ratio "$(of pss_kb game_sound)" "$(of pss_kb bare_sound)")" ""
row "with sound: unique memory (Private_*)" "$(of unique_kb game_sound) kB" \
  "$(of unique_kb bare_sound) kB" \
  "$(ratio "$(of unique_kb game_sound)" "$(of unique_kb bare_sound)")" "<= 1.20"
row "with sound: CPU time while idle for 5 s" "$idle_game_sound ms" "$idle_bare_sound ms" "" "0"
