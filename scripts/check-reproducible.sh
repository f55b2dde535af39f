#!/usr/bin/env bash
# check-reproducible.sh — builds the shipped artifacts twice, from two fresh clones of HEAD, and
# checks that they come out byte for byte the same; diffoscope shows any difference.
#   scripts/check-reproducible.sh [deb] [windows] [web]    (none named: all of them)
#
# The two builds differ in everything a build must not depend on: the path of the tree, the
# time (the second starts at least a minute after the first), the umask (022, 077), the time
# zone, the locale and the number of build jobs. Both take their time stamps from
# SOURCE_DATE_EPOCH, which each takes from its last commit unless it is given.
# The Windows libraries are built once for both (VALMORO_WINDOWS_DEPS, by default the
# build-windows/deps of this tree). Everything lands in build-reproducible/, the report in
# build-reproducible/report.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
work=$root/build-reproducible

wanted=("$@")
[ ${#wanted[@]} -eq 0 ] && wanted=(deb windows web)
for w in "${wanted[@]}"; do
  case $w in
    deb | windows | web) ;;
    *) echo "usage: $0 [deb] [windows] [web]" >&2; exit 2 ;;
  esac
done
wants() { [[ " ${wanted[*]} " == *" $1 "* ]]; }
if wants web && ! grep -q '^web:' Makefile; then
  echo "check-reproducible: no web build here (make web): left out"
  kept=()
  for w in "${wanted[@]}"; do [ "$w" = web ] || kept+=("$w"); done
  wanted=("${kept[@]}")
fi
if wants windows; then
  export VALMORO_WINDOWS_DEPS=${VALMORO_WINDOWS_DEPS:-$root/build-windows/deps}
fi
# Both builds take this commit, even when the checkout moves on while they run.
commit=$(git rev-parse HEAD)
if ! git diff --quiet HEAD; then
  echo "check-reproducible: building HEAD; changes not committed are left out" >&2
fi

rm -rf "$work"
mkdir -p "$work"

# build NAME PATH UMASK TZ LOCALE JOBS: clones HEAD to PATH and builds the wanted artifacts in it,
# with that umask, time zone, locale and number of jobs; the log is NAME.log.
build() {
  local name=$1 tree=$2
  (
    umask "$3"
    export TZ=$4 LC_ALL=$5 LANG=$5 JOBS=$6
    set -x
    git clone --quiet --no-hardlinks --no-checkout "$root" "$tree"
    cd "$tree"
    git checkout --quiet --detach "$commit"
    if wants deb; then bash scripts/package.sh build; fi
    if wants web; then make web JOBS="$JOBS"; fi
    # The libraries' folder may be shared by builds at the same time: the first fills it.
    if wants windows; then BUILD_WINDOWS=$tree/build-windows bash ports/windows/build.sh; fi
  ) >"$work/$name.log" 2>&1
}

first=$work/first/valmoro
second=$work/second-build-elsewhere/src/valmoro-clone
start=$SECONDS
echo "check-reproducible: building ${wanted[*]} twice; logs in $work/{first,second}.log"
build first "$first" 022 UTC C.UTF-8 "$jobs" &
first_pid=$!
sleep 61
build second "$second" 077 Pacific/Kiritimati C "$(((jobs + 1) / 2))" &
second_pid=$!
failed=
wait "$first_pid" || failed="$failed first"
wait "$second_pid" || failed="$failed second"
if [ -n "$failed" ]; then
  for name in $failed; do
    echo "== the $name build failed; the end of $work/$name.log:" >&2
    tail -n 40 "$work/$name.log" >&2
  done
  exit 1
fi

# What is compared: the files of each artifact, by their path inside a tree.
artifacts=()
if wants deb; then
  version=$(dpkg-parsechangelog -l "$first/debian/changelog" -S Version)
  arch=$(dpkg --print-architecture)
  # The debug symbols too: they are where build paths would show first.
  artifacts+=("build/valmoro_${version}_$arch.deb" "build/deb/valmoro-dbgsym_${version}_$arch.deb")
fi
if wants windows; then
  artifacts+=(build-windows/Valmoro.zip)
  artifacts+=("$(cd "$first" && ls build-windows/Valmoro-*-setup.exe)")
fi
if wants web; then
  while IFS= read -r f; do artifacts+=("$f"); done < <(cd "$first" && find build-web -type f | sort)
fi

report=$work/report.txt
different=0
{
  echo "Reproducibility of ${commit:0:7}, built twice in $((SECONDS - start)) s:"
  echo "  first:  $first (umask 022, TZ=UTC, LC_ALL=C.UTF-8, $jobs jobs)"
  echo "  second: $second (umask 077, TZ=Pacific/Kiritimati, LC_ALL=C, $(((jobs + 1) / 2)) jobs),"
  echo "          started 61 s later"
  echo
} >"$report"
for a in "${artifacts[@]}"; do
  one=$(sha256sum <"$first/$a" | cut -d' ' -f1)
  two=missing
  [ -f "$second/$a" ] && two=$(sha256sum <"$second/$a" | cut -d' ' -f1)
  if [ "$one" = "$two" ]; then
    echo "same       $one  $a" >>"$report"
  else
    echo "DIFFERENT  $one  $a (first)" >>"$report"
    echo "           $two  $a (second)" >>"$report"
    different=$((different + 1))
  fi
done
cat "$report"
if [ "$different" -gt 0 ]; then
  for a in "${artifacts[@]}"; do
    cmp -s "$first/$a" "$second/$a" && continue
    echo
    echo "== diffoscope $a"
    diffoscope --no-progress "$first/$a" "$second/$a" |
      tee -a "$work/diffoscope.txt" | head -n 300 || true
  done
  echo "check-reproducible: $different artifact(s) differ (diffoscope's report: $work/diffoscope.txt)" >&2
  exit 1
fi
echo "check-reproducible: every artifact is the same in both builds"
