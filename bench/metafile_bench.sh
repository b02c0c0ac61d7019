#!/usr/bin/env bash
# The figures of the metafile players and the fax decoder, side by side in one run: the WMF and
# EMF players, the PICT and the EPS preview against decoding the same bitmap as a BMP, and the
# Group 4 page (decode_bench, TIFF to RGBA) against `tiffcp -c none` converting the same strip
# (libtiff's fax decoder, process start included). Rounds alternate ours and the references; each
# figure is the median over the rounds.
#   bench/metafile_bench.sh build/bench/bench/decode_bench [folder of make_decode_bench_files.sh]
set -euo pipefail
bench=$(readlink -f "$1")
dir=${2:-/tmp/orlet_bench}
rounds=${ROUNDS:-9}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
files="bitmap.bmp bitmap.wmf bitmap.emf photo.pict photo_tiff_preview.eps fax_g4_page.tif"
for f in $files; do [ -f "$dir/$f" ] || { echo "missing $dir/$f (run bench/make_decode_bench_files.sh)"; exit 2; }; done

now_ms() { date +%s.%N; }
for r in $(seq "$rounds"); do
  # One decode_bench run per round: each file's median of 5 decodes.
  (cd "$dir" && "$bench" --repeat=5 $files) | awk 'NR > 1 { print $1, $5 }' >> "$tmp/ours"
  start=$(now_ms)
  tiffcp -c none "$dir/fax_g4_page.tif" "$tmp/page.tif"
  end=$(now_ms)
  echo "tiffcp $(awk -v a="$start" -v b="$end" 'BEGIN { print (b - a) * 1000 }')" >> "$tmp/ours"
done

median() { grep "^$1 " "$tmp/ours" | awk '{ print $2 }' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
bmp=$(median bitmap.bmp)
printf "load %s, %s rounds\n" "$(cut -d' ' -f1-3 /proc/loadavg)" "$rounds"
printf "%-24s %10s %8s\n" file "median ms" ratio
printf "%-24s %10.2f %8s\n" bitmap.bmp "$bmp" "1.00"
for f in bitmap.wmf bitmap.emf photo.pict photo_tiff_preview.eps; do
  m=$(median "$f")
  printf "%-24s %10.2f %8.2f  (of BMP)\n" "$f" "$m" "$(awk -v a="$m" -v b="$bmp" 'BEGIN { print a / b }')"
done
g4=$(median fax_g4_page.tif)
t=$(median tiffcp)
printf "%-24s %10.2f\n" "tiffcp -c none (G4)" "$t"
printf "%-24s %10.2f %8.2f  (of tiffcp)\n" fax_g4_page.tif "$g4" "$(awk -v a="$g4" -v b="$t" 'BEGIN { print a / b }')"
