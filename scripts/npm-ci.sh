#!/usr/bin/env bash
# npm-ci.sh — installs the node packages a folder's package-lock.json pins (the browser tests'
# driver in e2e/browser, Lighthouse in bench/lighthouse) into DIR/node_modules with npm ci, once
# per lock.  No install scripts run: nothing fetches a browser, or anything else behind the
# lock's back; the browser is Debian's chromium.
#
#   scripts/npm-ci.sh LOCK_FOLDER DIR
set -euo pipefail

lock=$(cd "$1" && pwd)
dir=$(mkdir -p "$2" && cd "$2" && pwd)
if [ -f "$dir/node_modules/.valmoro-lock" ] && cmp -s "$lock/package-lock.json" "$dir/node_modules/.valmoro-lock"; then
  exit 0
fi
cp "$lock/package.json" "$lock/package-lock.json" "$lock/.npmrc" "$dir/"
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
cp "$lock/package-lock.json" "$dir/node_modules/.valmoro-lock"
