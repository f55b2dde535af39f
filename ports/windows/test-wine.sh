#!/usr/bin/env bash
# test-wine.sh — end-to-end tests of the Windows build under Wine on Xvfb: the machine as on
# Linux, rolls and their pay, the pay table beside it, the messages for a missing data file, a
# clean exit, the installer (its licence page first) and uninstaller, the manifest as Windows reads
# it, and the protections the Windows binaries are built with.  Builds what is missing first;
# exits non-zero when anything fails.
#
#   ports/windows/test-wine.sh [--shots DIR]    DIR gets windows-wine.png, for the docs
#
# The Wine prefix is made afresh once per run in build-windows/wineprefix, never in $HOME.
# LINUX_EXE names the Linux build to compare with (default: a build of its own, without tests).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${BUILD_WINDOWS:-$root/build-windows}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

bash "$root/scripts/install-deps.sh" check
BUILD_WINDOWS=$out bash "$here/build.sh"
out=$(cd "$out" && pwd)

# The probe: a tiny program with the game's manifest and build flags (probe/).
cmake -S "$here/probe" -B "$out/probe" -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" \
  -DVALMORO_WINDOWS_DEPS="${VALMORO_WINDOWS_DEPS:-$out/deps}" \
  -DVALMORO_MANIFEST="$out/game/valmoro.manifest" -DCMAKE_BUILD_TYPE=Release \
  -G "Unix Makefiles" >/dev/null
cmake --build "$out/probe" -j "$jobs" >/dev/null

linux_exe=${LINUX_EXE:-}
if [ -z "$linux_exe" ]; then
  cmake -S "$root" -B "$out/linux" -DVALMORO_TESTS=OFF >/dev/null
  cmake --build "$out/linux" -j "$jobs" >/dev/null
  linux_exe=$out/linux/valmoro
fi

export WINEPREFIX=$out/wineprefix WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko: the game needs neither, and Wine would offer to download them.  No menu
# builder either: it would copy the installer's Start-menu shortcut into this desktop's menu.
# Entries are parted by ';' (after a ',' a name belongs to the entry before it, so
# "mshtml=,winemenubuilder.exe=d" left the menu builder running).  No sound drivers of Wine's
# either: this machine has no sound card, and Wine's ALSA driver would write ALSA's reasons
# on the game's error output while looking for one; without them Wine is a Windows without a
# sound device, where the game plays silent.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winealsa.drv,winepulse.drv,wineoss.drv="
# Every Wine program of the run starts with its address space laid out the same way each time.
# Debian's Wine has no preloader to reserve its fixed ranges (the shared user data at 0x7ffe0000
# among them) before anything else is mapped, and its loader's image sits at 0x7d000000.  Recent
# Linux starts a program's heap anywhere in the 1 GiB after its image, so now and then the heap
# lies in one of those ranges and the program ends at once ("failed to map the shared user
# data"), the explorer of a desktop with it.  Unrandomised, the heap starts right after the
# image.  setarch's setting is inherited, so it covers every program the tests start too.
fixed=(setarch "$(uname -m)" --addr-no-randomize)
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
start=$SECONDS
# Made without a display, so that nothing of it shows on anybody's screen.
env -u DISPLAY "${fixed[@]}" wineboot --init >"$out/wineboot.log" 2>&1
wineserver -w
# wineboot starts the menu builder for the first program of every run of a wineserver, to read
# each shortcut's program for its icon beside the program starting; disabled, it would only
# report that it could not run, in that program's output.  So it is not asked to.
env -u DISPLAY "${fixed[@]}" wine reg delete \
  'HKLM\Software\Microsoft\Windows\CurrentVersion\RunServices' /v winemenubuilder /f \
  >>"$out/wineboot.log" 2>&1
wineserver -w
echo "Wine prefix $WINEPREFIX made in $((SECONDS - start)) s"

# Debian's Python, which has numpy and PIL; another python3 earlier on PATH may lack them.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
setup=("$out"/Valmoro-*-setup.exe)
status=0
PYTHONPATH="$here/../../e2e${PYTHONPATH:+:$PYTHONPATH}" \
  "${fixed[@]}" "$python" "$here/test_wine.py" --windows-exe "$out/Valmoro/valmoro.exe" \
  --linux-exe "$linux_exe" --setup-exe "${setup[0]}" --game-exe "$out/game/valmoro.exe" \
  --probe-dir "$out/probe" "$@" ||
  status=$?
wineserver -k 2>/dev/null || true
exit $status
