#!/usr/bin/env bash
# install-deps.sh — installs the Debian packages Valmoro needs for a purpose, and only the missing ones.
#   scripts/install-deps.sh play      what building and running the game needs
#   scripts/install-deps.sh package   that, plus what building the Debian package needs
#   scripts/install-deps.sh check     all that, plus what the tests need
#   scripts/install-deps.sh art       what redrawing the pictures needs
#   scripts/install-deps.sh web       what building the web page needs (Debian's emscripten)
#   scripts/install-deps.sh windows   the cross toolchain and Wine for the Windows build
set -euo pipefail

play=(cmake make g++ pkg-config libsdl2-dev libjpeg62-turbo-dev libatk1.0-dev libatk-bridge2.0-dev
      libdbus-1-dev)
package=("${play[@]}" dpkg-dev debhelper)
check=("${package[@]}" libgtest-dev libgmock-dev googletest libbenchmark-dev
       xvfb openbox xdotool x11-utils xfonts-base imagemagick
       mutter xwayland libglib2.0-bin kwin-x11 kwin-wayland kwin-style-breeze xfwm4 metacity
       fluxbox dbus dbus-x11 at-spi2-core python3-gi gir1.2-atspi-2.0 orca
       pulseaudio pulseaudio-utils
       wmctrl tesseract-ocr tesseract-ocr-eng python3-pil python3-numpy
       clang libclang-rt-14-dev
       file desktop-file-utils appstream libxtst6 x11-xserver-utils xsettingsd
       lintian devscripts diffoscope-minimal unzip autopkgtest
       emscripten nodejs npm chromium)
art=(librsvg2-bin imagemagick python3-pil python3-numpy fonts-dejavu-core)
web=(cmake make emscripten nodejs dpkg-dev python3)
windows=(g++-mingw-w64-x86-64 mingw-w64-tools dpkg-dev zip nsis nasm wine64 wine cmake make)

case "${1:-play}" in
  play) wanted=("${play[@]}") ;;
  package) wanted=("${package[@]}") ;;
  check) wanted=("${check[@]}") ;;
  art) wanted=("${art[@]}") ;;
  web) wanted=("${web[@]}") ;;
  windows) wanted=("${windows[@]}") ;;
  *) echo "usage: $0 play|package|check|art|web|windows" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  # A Node.js from elsewhere (NodeSource's nodejs, say) brings its own npm and conflicts with
  # Debian's npm package: the command is what is needed.
  if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing: ${missing[*]}"
# Another install running at the same time (a second checkout's, the desktop's updater) holds
# dpkg's lock: wait for it rather than fail.
lock=(-o DPkg::Lock::Timeout=900)
"${sudo[@]}" apt-get "${lock[@]}" update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
