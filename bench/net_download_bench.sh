#!/bin/bash
# Times a 256 MiB download from the loopback scenario server into a file: curl -o against the
# HTTP client's streaming path (net_fetch). Best of three runs each; fails when the client is
# slower than curl.
#
#   bench/net_download_bench.sh PATH/TO/net_fetch [MiB]
set -euo pipefail
fetch=${1:?usage: net_download_bench.sh PATH/TO/net_fetch [MiB]}
mib=${2:-256}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
NET_SCENARIO_LIFETIME=300 /usr/bin/python3 "$here/../tests/tw_net/net_scenario_server.py" > "$work/ports" &
server_pid=$!
for _ in $(seq 100); do grep -q PORTS "$work/ports" 2>/dev/null && break; sleep 0.05; done
port=$(awk '/PORTS/ {print $2}' "$work/ports")
url="http://127.0.0.1:$port/len/$((mib * 1048576))"

best() { sort -g | head -1; }
curl_times=()
fetch_times=()
for _ in 1 2 3; do
  curl_times+=("$(curl -s -o "$work/curl.bin" -w '%{time_total}' "$url")")
  fetch_times+=("$("$fetch" "$url" "$work/fetch.bin" | awk '{print $4}')")
done
cmp -s "$work/curl.bin" "$work/fetch.bin" || { echo "downloads differ"; exit 1; }
curl_best=$(printf '%s\n' "${curl_times[@]}" | best)
fetch_best=$(printf '%s\n' "${fetch_times[@]}" | best)
echo "$mib MiB: curl ${curl_best}s, net_fetch ${fetch_best}s (best of 3)"
awk -v c="$curl_best" -v f="$fetch_best" 'BEGIN { exit !(f <= c) }' || { echo "net_fetch is slower than curl"; exit 1; }
