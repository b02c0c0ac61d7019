#!/bin/bash
# Times a 256 MiB https download over loopback from openssl s_server (TLS 1.2, the suite both
# sides pick: AES-128-GCM with AES-NI): curl -o against the HTTP client's streaming path
# (net_fetch). The keys and certificates are made on the spot. s_server runs with -HTTP, which
# serves a file that carries its own response head, so that the reply has a Content-Length (the
# client streams into a file only bodies with a length or chunked framing; -WWW sends neither).
# Best of three runs each; fails when the client is slower than curl.
#
#   bench/net_tls_download_bench.sh PATH/TO/net_fetch [MiB]
set -euo pipefail
fetch=${1:?usage: net_tls_download_bench.sh PATH/TO/net_fetch [MiB]}
fetch=$(cd "$(dirname "$fetch")" && pwd)/$(basename "$fetch")
mib=${2:-256}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
bash "$here/../tests/tw_net/net_make_pki.sh" "$work"
head -c $((mib * 1048576)) /dev/urandom > "$work/body.bin"
{ printf 'HTTP/1.0 200 ok\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n' $((mib * 1048576))
  cat "$work/body.bin"; } > "$work/page.bin"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work" && exec timeout 600 openssl s_server -HTTP -accept "127.0.0.1:$port" -cert good.pem -key good.key \
  -no_tls1_3 -naccept 6 > "$work/s_server.log" 2>&1) &
server_pid=$!
for _ in $(seq 300); do grep -q ACCEPT "$work/s_server.log" 2>/dev/null && break; sleep 0.01; done
url="https://localhost:$port/page.bin"

best() { sort -g | head -1; }
curl_times=()
fetch_times=()
for _ in 1 2 3; do
  curl_times+=("$(curl -s --cacert "$work/ca.pem" -o "$work/curl.bin" -w '%{time_total}' "$url")")
  fetch_times+=("$("$fetch" --ca "$work/ca.pem" "$url" "$work/fetch.bin" | awk '{print $4}')")
done
cmp -s "$work/body.bin" "$work/curl.bin" || { echo "curl's download differs"; exit 1; }
cmp -s "$work/body.bin" "$work/fetch.bin" || { echo "net_fetch's download differs"; exit 1; }
curl_best=$(printf '%s\n' "${curl_times[@]}" | best)
fetch_best=$(printf '%s\n' "${fetch_times[@]}" | best)
echo "$mib MiB over TLS 1.2: curl ${curl_best}s, net_fetch ${fetch_best}s (best of 3)"
awk -v c="$curl_best" -v f="$fetch_best" 'BEGIN { exit !(f <= c) }' || { echo "net_fetch is slower than curl"; exit 1; }
