#!/usr/bin/env bash
# package.sh — builds the Debian package from the debian/ folder with Debian's own tools
# (dpkg-buildpackage, debhelper), inside a build folder, and puts it at
# <build>/valmoro_<version>_<arch>.deb.
#   scripts/package.sh [build folder]
#
# dpkg-buildpackage writes its results beside the source tree, so the tree is first copied into
# <build>/deb/: nothing lands outside the build folder. Time stamps come from SOURCE_DATE_EPOCH,
# the time of the last commit unless it is given.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
project=$(sed -n 's/^project(Valmoro VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
if [ "$version" != "$project" ]; then
  echo "package.sh: debian/changelog is at $version, CMakeLists.txt at $project" >&2
  exit 1
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
  else
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l debian/changelog -S Timestamp)
  fi
fi
export SOURCE_DATE_EPOCH

mkdir -p "$build"
work=$(cd "$build" && pwd)/deb
tree=$work/valmoro-$version
rm -rf "$work"
mkdir -p "$tree"
# The files of the source tree as they stand, build folders left out.
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$root" ls-files -z --cached --others --exclude-standard |
    (cd "$root" && xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' _) |
    tar -C "$root" --null -T - -cf - | tar -C "$tree" -xf -
else
  tar -C "$root" --exclude='./build*' -cf - . | tar -C "$tree" -xf -
fi

# Every file of the copy gets the same time, so a clone's checkout time never reaches the package.
find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

arch=$(dpkg --print-architecture)
# The log is kept, so that the package test can check that the build prints no warning.
(cd "$tree" && dpkg-buildpackage -us -uc -b -J"$jobs") 2>&1 | tee "$work/build.log"
deb=valmoro_${version}_${arch}.deb
cp "$work/$deb" "$build/$deb"
echo "Debian package: $build/$deb"
