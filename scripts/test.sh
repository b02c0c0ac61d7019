#!/usr/bin/env bash
# Sets up, builds and runs every test: the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded stress tests under ThreadSanitizer, and a short pass
# of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
jobs=$(nproc)

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLET_SANITIZE=thread >/dev/null
cmake --build build/tsan -j "$jobs" --target tsan_tests
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORLET_SANITIZE=address,undefined >/dev/null
cmake --build build/test -j "$jobs"

# Window and GPU tests need an X display: a pool of virtual displays, one for each test that runs
# at a time, which ctest hands out as the resource "displays" (each test process then has its
# display, pointer and screen to itself). Xvfb picks free display numbers itself (-displayfd).
# Without -noreset a server resets whenever its last client leaves, and a test connecting
# meanwhile has its connection closed under it.
pool_dir=$(mktemp -d)
display_pids=()
trap 'kill "${display_pids[@]}" 2>/dev/null || true; rm -rf "$pool_dir"' EXIT
for i in $(seq 1 "$jobs"); do
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$pool_dir/$i" >/dev/null 2>&1 &
  display_pids+=($!)
done
display_ids=()
for i in $(seq 1 "$jobs"); do
  for _ in $(seq 1 200); do grep -q . "$pool_dir/$i" 2>/dev/null && break; sleep 0.1; done
  display_number=$(head -n 1 "$pool_dir/$i")
  [ -n "$display_number" ] || { echo "Xvfb did not start" >&2; exit 1; }
  display_ids+=("$display_number")
done
resource_spec="$PWD/build/test/displays.json"
{
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"displays": ['
  sep=""
  for id in "${display_ids[@]}"; do printf '%s{"id": "%s", "slots": 1}' "$sep" "$id"; sep=", "; done
  printf ']}]}\n'
} >"$resource_spec"
# Tests run outside ctest's pool (a single test by hand) use the first display.
export DISPLAY=":${display_ids[0]}"

# The GPU's pipeline cache of the test runs stays in the build tree, not the user's cache folder.
export XDG_CACHE_HOME="$PWD/build/test/cache"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/tsan && ctest -L tsan --output-on-failure -j "$jobs")
(cd build/test && ctest --output-on-failure -j "$jobs" --resource-spec-file "$resource_spec")

# Every fuzz target over its seeds and then for a few seconds more (clang tree in build/fuzz);
# any finding fails the run.
ORLET_BUILD_JOBS=$jobs bash scripts/fuzz.sh --ci 10
