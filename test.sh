#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice:
# once as built for use and once under the address and UB sanitizers (the
# desktop and its tests included).
set -uo pipefail
cd "$(dirname "$(readlink -f "$0")")"
. tools/setup.sh
mivo_setup || exit 1

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Leaks inside libraries that are not ours (named and explained in the file).
export LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp:print_suppressions=0

status=0

cmake -S . -B build -G Ninja >/dev/null || exit 1
cmake --build build -j "$jobs" || exit 1
(cd build && ctest -j "$jobs" --output-on-failure --timeout 600) || status=1

cmake -S . -B build-asan -G Ninja -DMIVO_SANITIZE=ON -DMIVO_WITH_UI=ON -DMIVO_WITH_BENCH=OFF >/dev/null || exit 1
cmake --build build-asan -j "$jobs" || exit 1
(cd build-asan && ctest -j "$jobs" --output-on-failure --timeout 900) || status=1

if [ $status -ne 0 ]; then
  echo "Some tests failed."
fi
exit $status
