#!/usr/bin/env bash
# Sets up, builds and runs every test: the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded stress tests under ThreadSanitizer, and a short pass
# of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLET_SANITIZE=thread >/dev/null
cmake --build build/tsan -j "$jobs" --target tsan_tests
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORLET_SANITIZE=address,undefined >/dev/null
cmake --build build/test -j "$jobs"

# Window and GPU tests need an X display: start a virtual one when there is none. Without
# -noreset the server resets whenever its last client leaves, and a test connecting meanwhile
# has its connection closed under it; parallel tests hold many connections at once.
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display_number=$n; break; }
  done
  Xvfb ":$display_number" -screen 0 1600x1000x24 -nolisten tcp -noreset -maxclients 512 >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=":$display_number"
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$display_number" ] && break; sleep 0.1; done
fi

# The GPU's pipeline cache of the test runs stays in the build tree, not the user's cache folder.
export XDG_CACHE_HOME="$PWD/build/test/cache"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/tsan && ctest -L tsan --output-on-failure -j "$jobs")
(cd build/test && ctest --output-on-failure -j "$jobs")

# Every fuzz target over its seeds and then for a few seconds more (clang tree in build/fuzz);
# any finding fails the run.
ORLET_BUILD_JOBS=$jobs bash scripts/fuzz.sh --ci 10
