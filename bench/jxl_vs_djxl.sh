#!/usr/bin/env bash
# Lossless JPEG XL decode time against djxl on one thread: a 2048 x 1536 photo-like image
# (ImageMagick plasma, re-saved by Pillow without a gAMA chunk) coded by cjxl -d 0 at efforts 1
# and 7. Prints decode_bench's median, djxl's time per decode and their ratio.
#   bench/jxl_vs_djxl.sh BUILD_DIR [REPEAT]    (a Release build of the decode_bench target)
# Needs Debian's imagemagick, python3-pil and libjxl-tools.
set -euo pipefail
build=${1:?usage: jxl_vs_djxl.sh BUILD_DIR [REPEAT]}
n=${2:-5}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/convert -seed 7 -size 2048x1536 plasma:fractal -blur 0x1 -depth 8 "PNG24:$tmp/plasma.png"
/usr/bin/python3 -c "from PIL import Image; Image.open('$tmp/plasma.png').convert('RGB').save('$tmp/photo.png')"
printf '%-8s %12s %12s %8s\n' effort 'orlet ms' 'djxl ms' ratio
for e in 1 7; do
  cjxl "$tmp/photo.png" "$tmp/e$e.jxl" -d 0 -e "$e" >/dev/null 2>&1
  ours=$("$build/bench/decode_bench" --repeat="$n" "$tmp/e$e.jxl" | awk 'NR == 2 { print $5 }')
  # djxl prints "W x H, geomean: S MP/s [min, max], N reps, T threads."
  mps=$(djxl "$tmp/e$e.jxl" --num_threads=1 --num_reps="$n" 2>&1 | sed -n 's/.* \([0-9.]*\) MP\/s.*/\1/p' | tail -1)
  theirs=$(awk -v m="$mps" 'BEGIN { printf "%.1f", 2048 * 1536 / 1e6 / m * 1000 }')
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
  printf '%-8s %12s %12s %8s\n' "$e" "$ours" "$theirs" "$ratio"
done
