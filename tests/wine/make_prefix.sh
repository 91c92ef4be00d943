#!/usr/bin/env bash
# Makes the one Wine prefix that every Wine test of a run shares, then keeps a
# wineserver alive for it so the tests do not each pay for a server start.
# Mono and Gecko are skipped: their install prompts would wait for a click.
set -euo pipefail
prefix=$1
if [ -n "${WINESERVER:-}" ]; then server=$WINESERVER; else server=wineserver; fi
export WINEPREFIX="$prefix" WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
"$server" -k 2>/dev/null || true
rm -rf "$prefix"
# Made without a display: wineboot needs none, and its X connection would
# otherwise meet the window tests starting on the same server.
env -u DISPLAY -u WAYLAND_DISPLAY wineboot -i > "$prefix.log" 2>&1
"$server" -w
test -f "$prefix/system.reg" || { echo "wineboot made no prefix; see $prefix.log"; exit 1; }
# The server outlives this script: it must not hold ctest's output pipe, or
# ctest waits for it to close until the fixture times out.
"$server" -p </dev/null >/dev/null 2>&1
