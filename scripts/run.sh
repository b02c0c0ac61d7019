#!/usr/bin/env bash
# Sets up, builds and runs the viewer; starts a virtual display when there is none.
set -euo pipefail
# Relative paths name files from the caller's folder: made absolute before the change of folder.
# Options and words that name nothing here (a command word such as "version") pass unchanged.
args=()
for arg in "$@"; do
  if [[ "$arg" != -* && "$arg" != /* && -e "$arg" ]]; then
    arg="$PWD/$arg"
  fi
  args+=("$arg")
done
set -- ${args[@]+"${args[@]}"}
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLET_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target orlet
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" build/release/code/orlet "$@"
fi
exec build/release/code/orlet "$@"
