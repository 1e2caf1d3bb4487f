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
# A program that opens a console or a window makes wine start its desktop process, which
# inherits the program's output and lives as long as the wine session: ctest, which reads
# that output to its end, would then wait for every other test under wine. The output goes
# through files instead, relayed while the program runs and up to its end.
out=$(mktemp "$build/wine-run.out.XXXXXX")
err=$(mktemp "$build/wine-run.err.XXXXXX")
trap 'rm -f "$out" "$err"' EXIT
tail -q -n +1 -f --pid=$$ "$out" &
tail -q -n +1 -f --pid=$$ "$err" >&2 &
status=0
wine "$@" >"$out" 2>"$err" || status=$?
exit $status
