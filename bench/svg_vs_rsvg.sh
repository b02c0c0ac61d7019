#!/usr/bin/env bash
# SVG rendering against librsvg: writes an SVG of 2,000 filled paths (random quadrilaterals,
# cubic blobs and triangles in random colours) on a 1024 x 1024 picture, times decode_bench on it
# and rsvg-convert of it to PNG, and takes off rsvg-convert's time for an empty SVG of the same
# size, which is mostly PNG writing and start-up. The viewer keeps the first 128 shapes and 4096
# edges of a document; rsvg-convert draws all 2,000, anti-aliased.
#   bench/svg_vs_rsvg.sh [decode_bench binary] [repetitions]
# Needs Debian's librsvg2-bin.
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${1:-build/bench/bench/decode_bench}
repeat=${2:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" <<'PY'
import random, sys
random.seed(7)
out = sys.argv[1]
parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024">']
for i in range(2000):
    x, y = random.uniform(0, 960), random.uniform(0, 960)
    color = "#%06x" % random.randrange(1 << 24)
    k = i % 3
    if k == 0:
        d = "M%.1f,%.1f l%.1f,%.1f l%.1f,%.1f l%.1f,%.1f Z" % (x, y, random.uniform(5, 60), random.uniform(-20, 20),
                                                              random.uniform(-20, 20), random.uniform(5, 60),
                                                              random.uniform(-60, -5), random.uniform(-20, 20))
    elif k == 1:
        d = "M%.1f,%.1f c20,-30 50,-10 40,20 s-40,30 -40,-20 Z" % (x, y)
    else:
        d = "M%.1f,%.1f L%.1f,%.1f L%.1f,%.1f Z" % (x, y, x + random.uniform(-60, 60), y + random.uniform(10, 60),
                                                    x + random.uniform(-60, 60), y + random.uniform(-60, -10))
    parts.append('<path d="%s" fill="%s"/>' % (d, color))
parts.append('</svg>')
open(out + "/paths2000.svg", "w").write("\n".join(parts))
open(out + "/empty.svg", "w").write('<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024"></svg>')
PY
median_ms() {  # command... : the median wall time of $repeat runs, in milliseconds
  local times=()
  for _ in $(seq "$repeat"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v n="$repeat" 'NR == int((n + 1) / 2) { printf "%.2f", $1 / 1000 }'
}
rsvg_full=$(median_ms rsvg-convert -o "$work/out.png" "$work/paths2000.svg")
rsvg_empty=$(median_ms rsvg-convert -o "$work/out.png" "$work/empty.svg")
ours=$("$bench" --repeat="$repeat" "$work/paths2000.svg" | awk 'NR == 2 { print $5 }')
echo "rsvg-convert, 2000 paths: $rsvg_full ms; empty SVG: $rsvg_empty ms; drawing alone: $(awk -v a="$rsvg_full" -v b="$rsvg_empty" 'BEGIN { printf "%.2f", a - b }') ms"
echo "decode_bench, 2000 paths (first 128 drawn): $ours ms"
