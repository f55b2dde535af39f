#!/usr/bin/env bash
# package-test.sh — builds the Debian package (scripts/package.sh) and tests it: its control
# fields and contents, lintian and hardening-check on it, then the game installed from it,
# started under Xvfb.
#   scripts/package-test.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

bash scripts/package.sh "$build"
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
deb="$build/valmoro_${version}_$(dpkg --print-architecture).deb"
# Built with Debian's flags, the game compiles and links without a warning.
if grep -n ': warning:' "$build/deb/build.log"; then
  echo "package-test: the package build printed warnings (above; log: $build/deb/build.log)" >&2
  exit 1
fi
dpkg-deb -I "$deb"
PYTHONPATH="$(pwd)/e2e${PYTHONPATH:+:$PYTHONPATH}" \
  /usr/bin/python3 packaging/test_package.py --deb "$deb" --resources resources --version "$version"
