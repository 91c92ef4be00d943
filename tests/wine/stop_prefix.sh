#!/usr/bin/env bash
# Ends the shared prefix's wineserver and whatever still runs in it.
export WINEPREFIX=$1
wineserver -k 2>/dev/null || true
exit 0
