#!/usr/bin/env bash
# deb-src.sh — makes Debian's source packages reachable: adds a deb-src entry beside every
# configured Debian "deb" entry that has none, then refreshes the package lists.
#
# Only sources whose Release file names Debian as its origin get one; third-party repositories
# are left alone.  The added entries go into one file of their own, so removing it undoes this.
set -euo pipefail

added=/etc/apt/sources.list.d/valmoro-deb-src.sources

# The repository URIs (without a trailing slash) whose Release says "Origin: Debian".
debian_uris=$(apt-cache policy | awk '
  /^ *-?[0-9]+ [a-z+]+:\/\// { uri = $2; sub(/\/+$/, "", uri) }
  /^ *release / && /(^|[ ,])o=Debian(,|$)/ { print uri }' | sort -u)
if [ -z "$debian_uris" ]; then
  echo "deb-src.sh: no Debian repository is configured (see apt-cache policy)" >&2
  exit 1
fi

# What deb-src already covers, as "uri suite" pairs.
have_src=$(apt-get indextargets --format '$(CREATED_BY) $(REPO_URI) $(RELEASE)' |
  awk '$1 == "Sources" { uri = $2; sub(/\/+$/, "", uri); print uri, $3 }' | sort -u)

# Every enabled deb822 stanza of type deb on a Debian URI, re-emitted as deb-src for the suites
# that have no source entry yet.  One-line sources.list entries are handled the same way.
stanzas=$(
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] && [ "$f" != "$added" ] && { cat "$f"; echo; }
    done
    if [ -f /etc/apt/sources.list ]; then
      # "deb [options] uri suite components..." becomes a stanza of its own.
      awk '$1 == "deb" {
        opts = ""; i = 2
        if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
        signed = ""
        if (match(opts, /signed-by=[^] ]+/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
        comps = ""; for (j = i + 2; j <= NF; j++) comps = comps " " $j
        print "Types: deb"; print "URIs: " $i; print "Suites: " $(i + 1)
        print "Components:" comps; if (signed != "") print "Signed-By: " signed; print ""
      }' /etc/apt/sources.list
    fi
  } | awk -v uris="$debian_uris" -v have="$have_src" '
    BEGIN {
      n = split(uris, u, "\n"); for (i = 1; i <= n; i++) debian[u[i]] = 1
      n = split(have, h, "\n"); for (i = 1; i <= n; i++) covered[h[i]] = 1
      RS = ""; FS = "\n"
    }
    {
      delete f; types = ""
      for (i = 1; i <= NF; i++) {
        line = $i
        if (line ~ /^#/ || line !~ /^[A-Za-z-]+:/) continue
        key = tolower(substr(line, 1, index(line, ":") - 1))
        val = substr(line, index(line, ":") + 1); gsub(/^[ \t]+|[ \t]+$/, "", val)
        f[key] = val
      }
      if (f["enabled"] == "no") next
      if ((" " f["types"] " ") !~ / deb /) next
      nu = split(f["uris"], us, /[ \t]+/); uris_out = ""
      for (i = 1; i <= nu; i++) { x = us[i]; sub(/\/+$/, "", x); if (x in debian) uris_out = uris_out " " us[i] }
      if (uris_out == "") next
      ns = split(f["suites"], ss, /[ \t]+/); suites_out = ""
      for (i = 1; i <= ns; i++) {
        missing = 0
        for (j = 1; j <= nu; j++) { x = us[j]; sub(/\/+$/, "", x); if ((x in debian) && !((x " " ss[i]) in covered)) missing = 1 }
        if (missing) suites_out = suites_out " " ss[i]
      }
      if (suites_out == "") next
      print "Types: deb-src"; print "URIs:" uris_out; print "Suites:" suites_out
      if (f["components"] != "") print "Components: " f["components"]
      if (f["signed-by"] != "") print "Signed-By: " f["signed-by"]
      print ""
    }'
)

if [ -z "$stanzas" ]; then
  exit 0
fi

echo "deb-src.sh: adding source entries for the configured Debian repositories to $added:"
printf '%s\n' "$stanzas" | sed 's/^/  /'
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
{
  [ -e "$added" ] || echo "# Debian's source packages, for Valmoro's Windows build (ports/windows/deb-src.sh)."
  printf '%s\n' "$stanzas"
} | "${sudo[@]}" tee -a "$added" >/dev/null
"${sudo[@]}" apt-get update -qq
