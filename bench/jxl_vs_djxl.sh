#!/usr/bin/env bash
# JPEG XL decode time against djxl on one thread: lossless, a 2048 x 1536 photo-like image
# (ImageMagick plasma, re-saved by Pillow without a gAMA chunk) coded by cjxl -d 0 at efforts 1
# and 7; lossy, the same kind of picture at 3072 x 2048 coded as VarDCT by cjxl -d 1 with
# Gaborish and the edge-preserving filter off. Prints decode_bench's median, djxl's time per
# decode and their ratio.
#   bench/jxl_vs_djxl.sh BUILD_DIR [REPEAT]    (a Release build of the decode_bench target)
# Needs Debian's imagemagick, python3-pil and libjxl-tools.
set -euo pipefail
build=${1:?usage: jxl_vs_djxl.sh BUILD_DIR [REPEAT]}
n=${2:-5}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
picture() {  # WIDTH HEIGHT OUT
  /usr/bin/convert -seed 7 -size "$1x$2" plasma:fractal -blur 0x1 -depth 8 "PNG24:$tmp/plasma.png"
  /usr/bin/python3 -c "from PIL import Image; Image.open('$tmp/plasma.png').convert('RGB').save('$3')"
}
picture 2048 1536 "$tmp/photo.png"
picture 3072 2048 "$tmp/large.png"
cjxl "$tmp/photo.png" "$tmp/e1.jxl" -d 0 -e 1 >/dev/null 2>&1
cjxl "$tmp/photo.png" "$tmp/e7.jxl" -d 0 -e 7 >/dev/null 2>&1
cjxl "$tmp/large.png" "$tmp/vardct.jxl" -d 1 --gaborish=0 --epf=0 >/dev/null 2>&1
printf '%-14s %12s %12s %8s\n' file 'orlet ms' 'djxl ms' ratio
for f in e1 e7 vardct; do
  ours=$("$build/bench/decode_bench" --repeat="$n" "$tmp/$f.jxl" | awk 'NR == 2 { print $5 }')
  # djxl prints "W x H, geomean: S MP/s [min, max], N reps, T threads."
  line=$(djxl "$tmp/$f.jxl" --num_threads=1 --num_reps="$n" 2>&1 | grep 'MP/s' | tail -1)
  theirs=$(echo "$line" | awk '{ mp = $1 * $3 / 1e6; for (i = 1; i <= NF; i++) if ($i == "MP/s") s = $(i - 1);
                               printf "%.1f", mp / s * 1000 }')
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
  printf '%-14s %12s %12s %8s\n' "$f" "$ours" "$theirs" "$ratio"
done
