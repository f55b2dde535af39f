# debian-source.sh — sourced by the ports' library builds, which build from Debian's own sources.

# source_of PACKAGE: prints "source-package version" of the Debian source behind a binary
# package: the installed one when the Linux build's package is there, otherwise the one apt
# would install, so that every port is built from the sources the Linux build links against.
source_of() {
  local pkg=$1 line
  if line=$(dpkg-query -W -f='${db:Status-Abbrev}|${source:Package} ${source:Version}\n' "$pkg" 2>/dev/null) &&
    [[ $line == ii* ]]; then
    echo "${line#*|}"
    return
  fi
  apt-cache show --no-all-versions "$pkg" | awk '
    /^Package:/ { name = $2 } /^Version:/ { version = $2 }
    /^Source:/ { name = $2; if ($3 ~ /^\(/) { version = $3; gsub(/[()]/, "", version); fixed = 1 } }
    END { if (name == "" || version == "") exit 1; print name, version }'
}
