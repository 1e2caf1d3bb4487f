#!/bin/sh
# Runs a program of the Windows build under wine: `wine-run.sh <build folder> <program> ...`.
# The build keeps a wine prefix of its own, made on first use, so nothing outside the build
# folder is touched: no display, no wine debug output, no menu entries or browser and .NET
# installs in the home folder. Windows' temporary folder is the prefix's own, in the build
# folder too.
set -eu
build=$1
shift
export WINEPREFIX="$build/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/.made" ]; then
  # One set-up at a time: ctest and test discovery start many programs at once.
  flock "$build/wine.lock" sh -c '
    if [ ! -f "$WINEPREFIX/.made" ]; then
      rm -rf "$WINEPREFIX" && wineboot -i >/dev/null 2>&1 && wineserver -w && touch "$WINEPREFIX/.made"
    fi'
fi
exec wine "$@"
