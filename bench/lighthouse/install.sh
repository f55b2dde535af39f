#!/usr/bin/env bash
# install.sh — installs Lighthouse (as package-lock.json pins it) into DIR/node_modules with npm
# ci, once per lock.  It runs Debian's chromium: no browser is downloaded.
#
#   bench/lighthouse/install.sh DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dir=$(mkdir -p "$1" && cd "$1" && pwd)
if [ -f "$dir/node_modules/.valmoro-lock" ] && cmp -s "$here/package-lock.json" "$dir/node_modules/.valmoro-lock"; then
  exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$here/.npmrc" "$dir/"
# No install scripts: nothing fetches a browser or anything else behind the lock's back.
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
cp "$here/package-lock.json" "$dir/node_modules/.valmoro-lock"
