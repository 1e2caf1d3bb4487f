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
# The prefix's services that a program starts (explorer, rpcss) inherit the outputs it has on
# this side, and keep them open until the prefix's last program has ended: a pipe that ctest
# read stayed open after its test had ended, and ctest waited for it while any other test of
# the prefix ran (or until the test's timeout). So the program writes into files, passed on
# once it has ended.
out=$(mktemp "${TMPDIR:-/tmp}/wine-run-out.XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/wine-run-err.XXXXXX")
trap 'rm -f "$out" "$err"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
code=0
wine "$@" >"$out" 2>"$err" || code=$?
cat "$out"
cat "$err" >&2
exit "$code"
