#!/usr/bin/env bash
# Sets up the machine, builds Vexilor and runs every test: the normal build,
# then the same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
# Window tests run on a private Xvfb display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j"$jobs"
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" ${CTEST_ARGS:-}
}

run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "${VEXILOR_SKIP_SANITIZE:-0}" != 1 ]; then
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVEXILOR_SANITIZE=ON -DVEXILOR_BENCH=OFF
fi
