#!/usr/bin/env bash
# build.sh — the game as a web page: libjpeg and the program built with Debian's emscripten, and
# the folder of static files that any web host can serve as it is.
#
#   ports/web/build.sh [SITE_DIR]     default: build-web (the work itself goes to build-wasm)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
site=${1:-$root/build-web}
work=${VALMORO_WEB_WORK:-$root/build-wasm}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

bash "$root/scripts/install-deps.sh" web
# Debian's emscripten runs its optimiser with the node modules Debian ships.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
JOBS=$jobs bash "$here/deps.sh" "$work"
mkdir -p "$(dirname "$site")"
site=$(cd "$(dirname "$site")" && pwd)/$(basename "$site")
emcmake cmake -S "$root" -B "$work" -DVALMORO_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
  -DVALMORO_WEB_DEPS="$work/deps/prefix" -DVALMORO_WEB_SITE="$site" >/dev/null
cmake --build "$work" -j "$jobs"
echo "The page is in $site: serve it as it is, e.g. make serve-web"
