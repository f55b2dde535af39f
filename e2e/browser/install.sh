#!/usr/bin/env bash
# install.sh — installs the browser tests' driver (playwright-core, as package-lock.json pins it)
# into DIR/node_modules with npm ci, once per lock: the browser itself is Debian's chromium.
#
#   e2e/browser/install.sh DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dir=$(mkdir -p "$1" && cd "$1" && pwd)
if [ -f "$dir/node_modules/.valmoro-lock" ] && cmp -s "$here/package-lock.json" "$dir/node_modules/.valmoro-lock"; then
  exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$here/.npmrc" "$dir/"
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
cp "$here/package-lock.json" "$dir/node_modules/.valmoro-lock"
