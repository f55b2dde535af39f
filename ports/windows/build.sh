#!/usr/bin/env bash
# build.sh — the Windows build of Valmoro: cross-compiles the game with MinGW-w64, lays out
# build-windows/Valmoro/ (valmoro.exe, SDL2.dll, Datamappe, LICENSE.txt, README.txt), zips it
# into build-windows/Valmoro.zip and makes the installer build-windows/Valmoro-<version>-setup.exe.
#
#   BUILD_WINDOWS=DIR            builds into DIR instead of build-windows
#   VALMORO_WINDOWS_DEPS=DIR     where SDL2 and libjpeg-turbo for Windows are built once, from
#                                Debian's source packages (deps.sh), and reused; several clones
#                                may share it.  Default: the build folder's deps/
#   SOURCE_DATE_EPOCH=SECONDS    the time of every file in the zip and the installer; default:
#                                the time of the last commit
#
# Two builds of one commit give the same bytes, wherever and whenever they run.
set -euo pipefail
# One order of file names, whatever the builder's language.
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${BUILD_WINDOWS:-$root/build-windows}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
mingw=x86_64-w64-mingw32

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || true)
  if [ -z "$SOURCE_DATE_EPOCH" ]; then
    echo "build.sh: $root is no git checkout: set SOURCE_DATE_EPOCH to the time of the sources" >&2
    exit 1
  fi
fi
if ! [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]]; then
  echo "build.sh: SOURCE_DATE_EPOCH must be seconds since 1970 (got '$SOURCE_DATE_EPOCH')" >&2
  exit 1
fi
export SOURCE_DATE_EPOCH

bash "$root/scripts/install-deps.sh" windows
mkdir -p "$out"
out=$(cd "$out" && pwd)

deps=${VALMORO_WINDOWS_DEPS:-$out/deps}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
JOBS=$jobs bash "$here/deps.sh" "$deps"
prefix=$deps/prefix

cmake -S "$root" -B "$out/game" -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" \
  -DVALMORO_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release -DVALMORO_TESTS=OFF \
  -G "Unix Makefiles" >/dev/null
cmake --build "$out/game" -j "$jobs"

# The folder a player unpacks: everything the program reads sits beside it.
dist=$out/Valmoro
rm -rf "$dist" "$out/Valmoro.zip"
mkdir -p "$dist"
# strip writes the time of its run into the PE header, or SOURCE_DATE_EPOCH when that is set
# (Debian's binutils): 0 keeps the header as the linker made it, without a time stamp.
SOURCE_DATE_EPOCH=0 "$mingw-strip" -o "$dist/valmoro.exe" "$out/game/valmoro.exe"
SOURCE_DATE_EPOCH=0 "$mingw-strip" -o "$dist/SDL2.dll" "$prefix/bin/SDL2.dll"
cp -r "$out/game/Datamappe" "$dist/Datamappe"

# Standard input as a text file that every Notepad reads: UTF-8 with a byte order mark and
# CRLF line ends.
for_notepad() {
  { printf '\xef\xbb\xbf'; cat; } | sed 's/\r$//; s/$/\r/' >"$1"
}

# The game's own licence, then the notices of the libraries it ships: SDL2 (zlib licence) and
# libjpeg-turbo (the IJG licence and the modified BSD licence, whose acknowledgement a binary's
# documentation must carry).  One file, which the installer shows as well.
notice() {
  printf '\n\n==== %s ====\n\n' "$1"
  cat "$2"
}
{
  cat "$root/LICENSE"
  printf '\n\n%s\n%s\n%s\n' \
    "Valmoro for Windows ships SDL2 as SDL2.dll, under the zlib licence, and has libjpeg-turbo" \
    "linked into valmoro.exe, under the IJG licence and the modified (3-clause) BSD licence." \
    "This software is based in part on the work of the Independent JPEG Group."
  notice "SDL2" "$prefix/share/licenses/SDL2/LICENSE.txt"
  notice "libjpeg-turbo" "$prefix/share/doc/libjpeg-turbo/LICENSE.md"
  notice "libjpeg-turbo: README.ijg, with the IJG licence" \
    "$prefix/share/doc/libjpeg-turbo/README.ijg"
} | for_notepad "$dist/LICENSE.txt"

# What a player reads beside the game: its keys and its sound, in Danish and English.
for_notepad "$dist/README.txt" <"$here/README.txt"

# Fixed times and permissions: the zip and the installer store both.
find "$dist" -type d -exec chmod 0755 {} +
find "$dist" -type f -exec chmod 0644 {} +
find "$dist" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# Every DLL the program loads must be shipped or be part of Windows.
missing=$("$mingw-objdump" -p "$dist/valmoro.exe" "$dist/SDL2.dll" | awk '/DLL Name:/ { print $3 }' |
  sort -u | grep -v -i -x -E 'SDL2\.dll|(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|oleacc|imm32|version|winmm|setupapi|msvcrt)\.dll' || true)
if [ -n "$missing" ]; then
  echo "build.sh: valmoro.exe needs DLLs that are not shipped: $missing" >&2
  exit 1
fi

# Entries in a fixed order, with their times in UTC (zip keeps local times) and no extra fields
# (-X: no owner, no second time stamp).
(cd "$out" && find Valmoro | sort | TZ=UTC zip -q -X -@ Valmoro.zip)

# The installer, of the project's version as CMake has it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/game/CMakeCache.txt")
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "build.sh: no four-part project version in $out/game/CMakeCache.txt (got '$version')" >&2
  exit 1
fi
setup=$out/Valmoro-$version-setup.exe
# Paths reach the script inside NSIS strings, where $ and quotes mean something.
for path in "$root" "$out"; do
  if [[ $path == *[\$\"\`]* ]]; then
    echo "build.sh: no installer from a folder whose path holds \$, \" or \`: $path" >&2
    exit 1
  fi
done
nsis=$out/nsis
rm -rf "$nsis" "$out"/Valmoro-*-setup.exe
mkdir -p "$nsis"
# One listing of the folder gives both what the installer copies and what the uninstaller
# deletes, so the two cannot drift apart.  Names are plain, so they need no quoting.
inside() { local p=${1#.}; p=${p#/}; printf '$INSTDIR%s' "${p:+\\${p//\//\\}}"; }
(
  cd "$dist"
  if find . -name '*[!A-Za-z0-9._+-]*' | grep -q .; then
    echo "build.sh: a file in $dist has a name the installer script would need to quote" >&2
    exit 1
  fi
  for d in $(find . -type d | sort); do
    echo "SetOutPath \"$(inside "$d")\""
    for f in $(find "$d" -maxdepth 1 -type f | sort); do echo "File \"$dist/${f#./}\""; done
  done >"$nsis/files.nsh"
  for f in $(find . -type f | sort); do echo "Delete \"$(inside "$f")\""; done
  for d in $(find . -mindepth 1 -type d | sort -r); do echo "RMDir \"$(inside "$d")\""; done
) >"$nsis/unfiles.nsh"
# Windows lists the installed size in KiB: that of the files, rounded up.
bytes=$(find "$dist" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
size_kb=$(((bytes + 1023) / 1024))
makensis -V2 -WX -INPUTCHARSET UTF8 -DVERSION="$version" -DFILES="$nsis/files.nsh" \
  -DUNFILES="$nsis/unfiles.nsh" -DSIZE_KB="$size_kb" -DICON="$root/resources/valmoro.ico" \
  -DLICENSE="$dist/LICENSE.txt" -DOUTFILE="$setup" "$here/valmoro.nsi"
echo "Windows build: $dist, $out/Valmoro.zip and $setup ($(stat -c %s "$setup") bytes)"
