#!/usr/bin/env bash
# package-test.sh — builds the Debian package (scripts/package.sh) and tests it: its control
# fields and contents, lintian and hardening-check on it, then the game installed from it,
# started under Xvfb; then Debian's own test of the package (debian/tests/) as Debian runs it.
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

# autopkgtest installs the package and what its test depends on here, on this machine (its null
# runner), and runs debian/tests/ from the tree the package was built from, as Debian's CI runs
# it on every change of the package or of what it depends on.  A game this run installed is
# removed again afterwards.
if dpkg-query -W -f='${Status}' valmoro 2>/dev/null | grep -q 'install ok installed'; then
  installed=yes
else
  installed=no
fi
gain=()
[ "$(id -u)" -eq 0 ] || gain=(--gain-root=sudo)
status=0
autopkgtest "${gain[@]}" --no-built-binaries "$deb" "$build/deb/valmoro-$version" -- null ||
  status=$?
if [ "$installed" = no ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  "${sudo[@]}" dpkg -r valmoro >/dev/null 2>&1 || true
fi
exit "$status"
