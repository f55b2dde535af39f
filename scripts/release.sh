#!/usr/bin/env bash
# release.sh — builds every shipped form of the game and collects them in build-release/, with a
# SHA256SUMS file that a player checks a download against (sha256sum -c).
#   scripts/release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# A release is a commit, so that anybody can rebuild it from that commit and get its checksums.
if ! git diff --quiet HEAD; then
  echo "release.sh: the tree has changes that are not committed; commit them first" >&2
  git status --short >&2
  exit 1
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
release=build-release

bash scripts/package.sh build
bash ports/windows/build.sh
rm -rf "$release"
mkdir -p "$release"
cp "build/valmoro_${version}_$(dpkg --print-architecture).deb" "$release/"
cp "build-windows/Valmoro-$version-setup.exe" "$release/"
cp build-windows/Valmoro.zip "$release/Valmoro-$version-windows.zip"
if grep -q '^web:' Makefile; then
  make web
  # The web folder as one archive, with the licence and the libraries' notices beside the page
  # unless it has them; its entries in a fixed order with fixed times, owners and modes.
  web=$release/Valmoro-$version-web
  cp -r build-web "$web"
  [ -e "$web/LICENSE" ] || cp LICENSE "$web/LICENSE"
  [ -e "$web/NOTICE" ] || cp packaging/NOTICE "$web/NOTICE"
  tar -C "$release" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
    --numeric-owner --mode=u=rwX,go=rX -cf - "$(basename "$web")" |
    gzip -9n >"$web.tar.gz"
  rm -rf "$web"
fi
(cd "$release" && sha256sum -- * >SHA256SUMS)
echo "Release $version in $release/:"
cat "$release/SHA256SUMS"
