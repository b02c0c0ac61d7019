#!/usr/bin/env bash
# Writes the inputs of jxl_bench into the folder given (default /tmp/orlet_bench): a 3072 x 2048
# photo-like picture (ImageMagick plasma, blurred, 8-bit RGB) coded by cjxl as VarDCT at
# distance 1 with Gaborish and EPF off, and losslessly at effort 3. jxl_bench runs this script
# itself when the files are missing. Needs Debian's imagemagick and libjxl-tools.
set -euo pipefail
out=${1:-/tmp/orlet_bench}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/convert -seed 7 -size 3072x2048 plasma:fractal -blur 0x1 -depth 8 "PNG24:$tmp/photo.png"
cjxl "$tmp/photo.png" "$out/jxl_3072x2048_vardct.jxl" -d 1 --gaborish=0 --epf=0 --num_threads=1 >/dev/null 2>&1
cjxl "$tmp/photo.png" "$out/jxl_3072x2048_lossless.jxl" -d 0 -e 3 --num_threads=1 >/dev/null 2>&1
