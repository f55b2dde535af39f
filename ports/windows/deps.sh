#!/usr/bin/env bash
# deps.sh — builds SDL2 and libjpeg-turbo for 64-bit Windows from Debian's own source packages,
# the same versions the Linux build links against, into a prefix that later builds reuse.
#
#   ports/windows/deps.sh DEPS_DIR     installs into DEPS_DIR/prefix
#
# SDL2 becomes SDL2.dll (shipped beside the game); libjpeg is static, linked into valmoro.exe.
# A stamp records the source versions and this recipe: while they match, nothing is rebuilt.
# Several builds may share one DEPS_DIR (two clones of the game, say), also at the same time:
# the first builds the libraries, the others wait for it and use them.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
deps=$(mkdir -p "$1" && cd "$1" && pwd)
prefix=$deps/prefix
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
toolchain=$here/mingw-w64.cmake

# shellcheck source=../../scripts/debian-source.sh
. "$here/../../scripts/debian-source.sh"

read -r sdl_pkg sdl_version < <(source_of libsdl2-dev)
read -r jpeg_pkg jpeg_version < <(source_of libjpeg62-turbo-dev)

# Held until this script ends; the game's build reads the prefix only after that.
exec 9>"$deps/lock"
if ! flock -n 9; then
  echo "Windows libraries: waiting for another build of them in $deps"
  flock 9
fi

stamp_text=$(printf '%s\n' "$sdl_pkg=$sdl_version" "$jpeg_pkg=$jpeg_version"
  sha256sum "$here/deps.sh" "$toolchain" | cut -d' ' -f1)
if [ -f "$deps/stamp" ] && [ "$(cat "$deps/stamp")" = "$stamp_text" ] &&
  [ -f "$prefix/bin/SDL2.dll" ] && [ -f "$prefix/lib/libjpeg.a" ]; then
  echo "Windows libraries: cached in $prefix ($sdl_pkg $sdl_version, $jpeg_pkg $jpeg_version)"
  exit 0
fi

echo "Windows libraries: building $sdl_pkg $sdl_version and $jpeg_pkg $jpeg_version from Debian's sources"
start=$SECONDS
rm -rf "$deps/stamp" "$deps/prefix" "$deps/src" "$deps/build-sdl2" "$deps/build-jpeg"
mkdir -p "$deps/src" "$prefix"

bash "$here/deb-src.sh"
apt_opts=(-qq)
# As root, apt would otherwise warn that its download user cannot write here.
[ "$(id -u)" -eq 0 ] && apt_opts+=(-o APT::Sandbox::User=root)
(cd "$deps/src" && apt-get source "${apt_opts[@]}" "$sdl_pkg=$sdl_version" "$jpeg_pkg=$jpeg_version" >/dev/null)

# The unpacked tree of a source package: PKG-UPSTREAMVERSION (no epoch, no Debian revision).
tree_of() {
  local upstream=${2#*:}
  echo "$deps/src/$1-${upstream%-*}"
}

cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVALMORO_WINDOWS_DEPS="$deps"
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -G "Unix Makefiles")

# Whatever a library's build dates (libjpeg-turbo's version string has a build date) is the date of
# its Debian release, as a Debian build of it would have it, whichever game build made the prefix.
released() { (cd "$1" && dpkg-parsechangelog -S Timestamp); }

# SDL2: video, events, timers, message boxes and sound are all the game uses.  Sound through
# Windows' own drivers as SDL has them (WASAPI, DirectSound, winmm: the first that opens the
# default device plays), none that writes to a file or into nothing.
sdl_tree=$(tree_of "$sdl_pkg" "$sdl_version")
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(released "$sdl_tree")
cmake -S "$sdl_tree" -B "$deps/build-sdl2" "${cross[@]}" \
  -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF -DSDL_TESTS=OFF \
  -DSDL_AUDIO=ON -DSDL_WASAPI=ON -DSDL_DIRECTX=ON -DSDL_DISKAUDIO=OFF -DSDL_DUMMYAUDIO=OFF \
  -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF \
  -DSDL_POWER=OFF >"$deps/sdl2-configure.log"
cmake --build "$deps/build-sdl2" -j "$jobs" >"$deps/sdl2-build.log"
cmake --install "$deps/build-sdl2" >/dev/null
# A cross compiler without one of the drivers' headers would have left that driver out unsaid.
for driver in WASAPI DSOUND WINMM; do
  if ! grep -q "^#define SDL_AUDIO_DRIVER_$driver 1" "$prefix/include/SDL2/SDL_config.h"; then
    echo "SDL2 for Windows: built without its $driver sound driver (see $deps/sdl2-configure.log)" >&2
    exit 1
  fi
done

# libjpeg-turbo: the libjpeg 6.2 interface the game is written against, static, with its SIMD code.
jpeg_tree=$(tree_of "$jpeg_pkg" "$jpeg_version")
SOURCE_DATE_EPOCH=$(released "$jpeg_tree")
cmake -S "$jpeg_tree" -B "$deps/build-jpeg" "${cross[@]}" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON \
  -DREQUIRE_SIMD=ON >"$deps/jpeg-configure.log"
cmake --build "$deps/build-jpeg" -j "$jobs" >"$deps/jpeg-build.log"
cmake --install "$deps/build-jpeg" >/dev/null

rm -rf "$deps/build-sdl2" "$deps/build-jpeg"
printf '%s\n' "$stamp_text" >"$deps/stamp"
echo "Windows libraries: built in $((SECONDS - start)) s into $prefix"
