#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, in build/fuzz) and runs them.
#
#   scripts/fuzz.sh [target|all] [seconds]   long pass: each target in turn for the budget
#                                            (default 600 s) on ORLET_FUZZ_WORKERS processes
#                                            (default: all cores), the grown corpus kept in
#                                            ORLET_FUZZ_DIR (default ~/.cache/orlet/fuzz)
#   scripts/fuzz.sh --ci [seconds]           short pass: every target over its seeds plus the
#                                            budget (default 10 s) on one process, the targets
#                                            side by side (ORLET_FUZZ_WORKERS, default: one a
#                                            core), fresh corpus; fails on any finding
#   scripts/fuzz.sh --list                   the target names
#
# ORLET_FUZZ_BUILD_DIR picks another build folder (default build/fuzz), so a long pass can run
# from binaries that a rebuild does not replace under it.
#
# Prints per target the executions, the coverage (edges reached) and the findings, which are
# kept under the work folder's findings/ (long pass) or printed (short pass).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=long
case "${1:-}" in
  --ci) mode=ci; shift ;;
  --list) mode=list; shift ;;
esac
if [ "$mode" = ci ]; then
  which=all
  seconds=${1:-10}
else
  which=${1:-all}
  seconds=${2:-600}
fi

bash scripts/setup.sh --tests
build=${ORLET_FUZZ_BUILD_DIR:-build/fuzz}
build_jobs=${ORLET_BUILD_JOBS:-$(nproc)}
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLET_FUZZ=ON \
    -DORLET_TESTS=OFF -DORLET_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
fi
cmake --build "$build" -j "$build_jobs" --target fuzz_targets
manifest="$build/fuzz_targets.tsv"

if [ "$mode" = list ]; then
  cut -f1 "$manifest"
  exit 0
fi

# Decoders refuse more than their pixel limits allow (2 GiB of pixels), so needing more memory
# than that, or more than 10 s for one input, is a finding.
common=(-rss_limit_mb=2048 -timeout=10 -print_final_stats=1)

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [ "$mode" = ci ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
else
  work=${ORLET_FUZZ_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orlet/fuzz}
  workers=${ORLET_FUZZ_WORKERS:-$(nproc)}
fi

# The fixture folders' input files (not the reference pixels, scripts and notes beside them)
# into one seed folder, and the target's dictionaries joined into one file.
prepare() {
  local name=$1 seeds=$2 dicts=$3 dir=$4
  rm -rf "$dir/seeds"
  mkdir -p "$dir/seeds" "$dir/corpus" "$dir/findings"
  local folder
  IFS=: read -ra folders <<<"$seeds"
  for folder in "${folders[@]}"; do
    [ -d "$folder" ] || continue
    find "$folder" -maxdepth 1 -type f ! -name '*.rgba' ! -name '*.sh' ! -name '*.py' ! -name '*.txt' \
      -exec cp -t "$dir/seeds" {} +
  done
  : >"$dir/dict"
  if [ -n "$dicts" ]; then
    IFS=: read -ra files <<<"$dicts"
    cat "${files[@]}" >"$dir/dict"
  fi
}

# One target: its run, then its report (its lines as printed) and its summary line in its work
# folder, and a "failed" file there on an error or a finding.
run_target() {
  local name=$1 binary=$2 seeds=$3 dicts=$4 extra=$5
  local dir="$work/$name"
  prepare "$name" "$seeds" "$dicts" "$dir"
  local args=("${common[@]}" -max_total_time="$seconds" -artifact_prefix="$dir/findings/")
  [ -s "$dir/dict" ] && args+=(-dict="$dir/dict")
  # The target's own flags, space-separated in the manifest.
  local extra_args=()
  [ -n "$extra" ] && read -ra extra_args <<<"$extra" && args+=("${extra_args[@]}")
  local log="$dir/log.txt" report="$dir/report.txt"
  local before after findings execs cov status=0 line
  before=$(find "$dir/findings" -type f | wc -l)
  echo "== $name: ${seconds}s" >"$report"
  if [ "$mode" = ci ]; then
    "$binary" "${args[@]}" "$dir/corpus" "$dir/seeds" >"$log" 2>&1 || status=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    # A run that stops on its seeds prints no coverage line.
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  else
    "$binary" "${args[@]}" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      "$dir/corpus" "$dir/seeds" >"$log" 2>&1 || status=$?
    execs=$(grep -o '^#[0-9]*: cov' "$log" | tail -1 | tr -dc 0-9 || true)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  fi
  after=$(find "$dir/findings" -type f | wc -l)
  findings=$((after - before))
  if [ "$status" -ne 0 ] || [ "$findings" -gt 0 ]; then
    : >"$dir/failed"
    grep -E -A40 '^==[0-9]+==ERROR|runtime error|Assert|ALARM|out-of-memory|deadly signal|libFuzzer: ' "$log" | head -80 >>"$report" || true
  fi
  line="$name: ${execs:-0} executions, coverage ${cov:-0} edges, $findings finding(s)"
  [ "$mode" = long ] && line="$line (corpus $(find "$dir/corpus" -type f | wc -l) files, findings in $dir/findings)"
  echo "$line" >>"$report"
  echo "$line" >"$dir/summary.txt"
}

# The short pass runs the targets side by side, one a core (ORLET_FUZZ_WORKERS sets how many);
# the long pass runs each in turn on all its workers.
side_by_side=1
[ "$mode" = ci ] && side_by_side=${ORLET_FUZZ_WORKERS:-$(nproc)}
names=()
# Fields are read at each tab (a tab as the separator would let empty fields collapse).
while IFS= read -r line; do
  IFS=$'\x1f' read -r name binary seeds dicts extra <<<"${line//$'\t'/$'\x1f'}"
  [ "$which" = all ] || [ "$which" = "$name" ] || continue
  names+=("$name")
  rm -f "$work/$name/failed"
  if [ "$side_by_side" -gt 1 ]; then
    while [ "$(jobs -rp | wc -l)" -ge "$side_by_side" ]; do wait -n || true; done
    run_target "$name" "$binary" "$seeds" "$dicts" "$extra" </dev/null &
  else
    run_target "$name" "$binary" "$seeds" "$dicts" "$extra"
    cat "$work/$name/report.txt"
  fi
done <"$manifest"
wait

failed=0
summary=()
for name in "${names[@]}"; do
  [ "$side_by_side" -gt 1 ] && cat "$work/$name/report.txt"
  [ -e "$work/$name/failed" ] && failed=1
  summary+=("$(cat "$work/$name/summary.txt" 2>/dev/null || echo "$name: did not run")")
done

echo "== summary"
printf '%s\n' "${summary[@]}"
exit $failed
