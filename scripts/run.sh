#!/usr/bin/env bash
# Sets up the machine, builds Vexilor and starts it on the Wine prefix named by
# WINEPREFIX (~/.wine when unset).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXILOR_TESTS=OFF -DVEXILOR_BENCH=OFF
cmake --build build/release -j"$(nproc)" --target vexilor
exec build/release/app/vexilor "$@"
