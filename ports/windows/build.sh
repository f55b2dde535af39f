#!/usr/bin/env bash
# build.sh — the Windows build of Valmoro: cross-compiles the game with MinGW-w64 and lays out
# build-windows/Valmoro/ (valmoro.exe, SDL2.dll, Datamappe, licences) and build-windows/Valmoro.zip.
#
# SDL2 and libjpeg-turbo are built once from Debian's source packages (deps.sh) and cached in
# build-windows/deps; later runs rebuild only the game.  BUILD_WINDOWS names another folder.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${BUILD_WINDOWS:-$root/build-windows}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
mingw=x86_64-w64-mingw32

bash "$root/scripts/install-deps.sh" windows
mkdir -p "$out"
out=$(cd "$out" && pwd)

JOBS=$jobs bash "$here/deps.sh" "$out"
prefix=$out/deps/prefix

cmake -S "$root" -B "$out/game" -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" \
  -DVALMORO_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DVALMORO_TESTS=OFF \
  -G "Unix Makefiles" >/dev/null
cmake --build "$out/game" -j "$jobs"

# The folder a player unpacks: everything the program reads sits beside it.
dist=$out/Valmoro
rm -rf "$dist" "$out/Valmoro.zip"
mkdir -p "$dist/licences"
"$mingw-strip" -o "$dist/valmoro.exe" "$out/game/valmoro.exe"
"$mingw-strip" -o "$dist/SDL2.dll" "$prefix/bin/SDL2.dll"
cp -r "$out/game/Datamappe" "$dist/Datamappe"
cp "$prefix/share/licenses/SDL2/LICENSE.txt" "$dist/licences/SDL2.txt"
cp "$prefix/share/doc/libjpeg-turbo/LICENSE.md" "$dist/licences/libjpeg-turbo.md"
cp "$prefix/share/doc/libjpeg-turbo/README.ijg" "$dist/licences/libjpeg-turbo-README.ijg"
cat >"$dist/licences/README.txt" <<'TEXT'
Valmoro for Windows uses SDL2 (SDL2.dll, zlib licence: SDL2.txt) and libjpeg-turbo (linked into
valmoro.exe: libjpeg-turbo.md). This software is based in part on the work of the Independent JPEG
Group (libjpeg-turbo-README.ijg).
TEXT

# Every DLL the program loads must be shipped or be part of Windows.
missing=$("$mingw-objdump" -p "$dist/valmoro.exe" "$dist/SDL2.dll" | awk '/DLL Name:/ { print $3 }' |
  sort -u | grep -v -i -x -E 'SDL2\.dll|(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|imm32|version|winmm|setupapi|msvcrt)\.dll' || true)
if [ -n "$missing" ]; then
  echo "build.sh: valmoro.exe needs DLLs that are not shipped: $missing" >&2
  exit 1
fi

(cd "$out" && zip -q -r -X Valmoro.zip Valmoro)
echo "Windows build: $dist and $out/Valmoro.zip"
