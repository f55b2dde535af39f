#!/usr/bin/env bash
# deps.sh — builds libjpeg-turbo as WebAssembly with Debian's emscripten, from Debian's own source
# package, the same version the Linux build links against, into a prefix that later builds reuse.
#
#   ports/web/deps.sh BUILD_DIR     installs into BUILD_DIR/deps/prefix
#
# A stamp records the source version, the compiler and this recipe: while they match, nothing is
# rebuilt.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
deps=$build/deps
prefix=$deps/prefix
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# shellcheck source=../../scripts/debian-source.sh
. "$here/../../scripts/debian-source.sh"

read -r jpeg_pkg jpeg_version < <(source_of libjpeg62-turbo-dev)

stamp_text=$(printf '%s\n' "$jpeg_pkg=$jpeg_version" "$(emcc --version | head -1)"
  sha256sum "$here/deps.sh" | cut -d' ' -f1)
if [ -f "$deps/stamp" ] && [ "$(cat "$deps/stamp")" = "$stamp_text" ] &&
  [ -f "$prefix/lib/libjpeg.a" ]; then
  echo "Web libraries: cached in $prefix ($jpeg_pkg $jpeg_version)"
  exit 0
fi

echo "Web libraries: building $jpeg_pkg $jpeg_version from Debian's sources"
rm -rf "$deps"
mkdir -p "$deps/src" "$prefix"

bash "$here/../windows/deb-src.sh"
apt_opts=(-qq)
# As root, apt would otherwise warn that its download user cannot write here.
[ "$(id -u)" -eq 0 ] && apt_opts+=(-o APT::Sandbox::User=root)
(cd "$deps/src" && apt-get source "${apt_opts[@]}" "$jpeg_pkg=$jpeg_version" >/dev/null)
upstream=${jpeg_version#*:}
tree=$deps/src/$jpeg_pkg-${upstream%-*}

# The libjpeg 6.2 interface the game is written against, static; WebAssembly has no SIMD code of
# libjpeg-turbo's.  CMake cannot read type sizes out of a WebAssembly object, so they are given
# (wasm32).  Built paths stay out of the objects, so that two clones give the same bytes.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
emcmake cmake -S "$tree" -B "$deps/build-jpeg" -G "Unix Makefiles" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_C_FLAGS="-ffile-prefix-map=$deps=/deps" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF \
  -DWITH_JAVA=OFF -DHAVE_SIZE_T=TRUE -DSIZE_T=4 -DHAVE_UNSIGNED_LONG=TRUE -DUNSIGNED_LONG=4 \
  >"$deps/jpeg-configure.log"
cmake --build "$deps/build-jpeg" -j "$jobs" --target jpeg-static >"$deps/jpeg-build.log"
mkdir -p "$prefix/lib" "$prefix/include"
cp "$deps/build-jpeg/libjpeg.a" "$prefix/lib/"
cp "$deps/build-jpeg/jconfig.h" "$tree/jpeglib.h" "$tree/jmorecfg.h" "$tree/jerror.h" "$prefix/include/"

rm -rf "$deps/build-jpeg" "$deps/src"
printf '%s\n' "$stamp_text" >"$deps/stamp"
