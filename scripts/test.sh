#!/usr/bin/env bash
# Sets up, builds and runs every test: the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded stress tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLET_SANITIZE=thread >/dev/null
cmake --build build/tsan -j "$jobs" --target tsan_tests
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORLET_SANITIZE=address,undefined >/dev/null
cmake --build build/test -j "$jobs"

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/tsan && ctest -L tsan --output-on-failure -j "$jobs")
(cd build/test && ctest --output-on-failure -j "$jobs")
