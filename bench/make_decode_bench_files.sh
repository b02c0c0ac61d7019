#!/usr/bin/env bash
# Writes 2048 x 1536 inputs for decode_bench into the folder given (default /tmp/orlet_bench):
# OpenEXR (half RGBA, ZIP and ZIPS; float RGB ZIP) with oiiotool, a four-layer XCF with GIMP's
# batch mode, an 8-plane ByteRun1 ILBM with ppmtoilbm; the same picture as a 24-bit BMP, wrapped
# in a WMF and an EMF (make_metafile_bench_files.py), as an ImageMagick PICT and as the TIFF
# preview of a DOS EPS; and a 2480 x 3508 text page in one Group 4 strip with its uncompressed
# twin (bench/metafile_bench.sh times these against their references). Then, for instance:
#   decode_bench --repeat=10 /tmp/orlet_bench/*
# Needs Debian's imagemagick, openimageio-tools, gimp, netpbm, libtiff-tools, python3-pil and
# fonts-dejavu-core.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
out=${1:-/tmp/orlet_bench}
mkdir -p "$out"
cd "$out"
convert=/usr/bin/convert
$convert -seed 7 -size 2048x1536 plasma:fractal -blur 0x1 photo.png
$convert photo.png -alpha set -channel A -fx 'i < 64 ? 0.5 : 1' +channel photo_rgba.png

oiiotool photo_rgba.png -d half --compression zip -o exr_half_rgba_zip.exr
oiiotool photo_rgba.png -d half --compression zips -o exr_half_rgba_zips.exr
oiiotool photo.png -d float --compression zip -o exr_float_rgb_zip.exr

# Four full-size layers: the picture, flipped, rotated and negated, at 100, 80, 60 and 40 %.
$convert photo_rgba.png -flip layer2.png
$convert photo_rgba.png -rotate 180 layer3.png
$convert photo_rgba.png -channel RGB -negate +channel layer4.png
gimp-console -i -d -f -b '
(let* ((img (car (gimp-image-new 2048 1536 RGB))))
  (for-each (lambda (spec)
              (let ((l (car (gimp-file-load-layer RUN-NONINTERACTIVE img (car spec)))))
                (gimp-image-insert-layer img l 0 0)
                (gimp-layer-set-opacity l (cadr spec))))
            (list (list "photo_rgba.png" 100) (list "layer2.png" 80) (list "layer3.png" 60) (list "layer4.png" 40)))
  (gimp-xcf-save 0 img (car (gimp-image-get-active-drawable img)) "xcf_four_layers.xcf" "xcf_four_layers.xcf"))
' -b '(gimp-quit 0)' >/dev/null 2>&1

$convert photo.png -colors 256 ppm:- | ppmtoilbm -cmethod byterun1 -maxplanes 8 > ilbm_8planes_rle.iff 2>/dev/null

# The metafile players draw the bitmap the BMP holds; PICT and EPS carry the same picture.
$convert photo.png -type TrueColor BMP3:bitmap.bmp
/usr/bin/python3 "$here/make_metafile_bench_files.py" bitmap.bmp .
$convert photo.png pict:photo.pict
$convert photo.png -depth 8 -compress none -type TrueColor eps_preview.tif
/usr/bin/python3 - <<'PY'
import struct
ps = b"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 2048 1536\n%%EOF\n"
tif = open("eps_preview.tif", "rb").read()
header = b"\xC5\xD0\xD3\xC6" + struct.pack("<6I", 30, len(ps), 0, 0, 30 + len(ps), len(tif)) + b"\xFF\xFF"
open("photo_tiff_preview.eps", "wb").write(header + ps + tif)
PY
rm -f eps_preview.tif

# An A4 page at 300 dpi of DejaVu text lines, one strip, Group 4 and uncompressed.
/usr/bin/python3 - <<'PY'
import random
from PIL import Image, ImageDraw, ImageFont
random.seed(7)
page = Image.new("1", (2480, 3508), 1)
draw = ImageDraw.Draw(page)
font = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 42)
words = "the quick brown fox jumps over lazy dog fax group four page decode strip image".split()
for y in range(200, 3300, 60):
    line = " ".join(random.choice(words) for _ in range(14))
    draw.text((200, y), line, font=font, fill=0)
page.save("page.tif")
PY
tiffcp -c g4 -r 4000 page.tif fax_g4_page.tif
tiffcp -c none -r 4000 page.tif fax_none_page.tif
rm -f page.tif
rm -f photo.png photo_rgba.png layer2.png layer3.png layer4.png
ls -l "$out"

# A 4000 x 2000 4:2:0 HEIC at heif-enc's default x265 settings, quality 50 (heic_bench and
# decode_bench). Needs libheif-examples.
# 8-bit input: a 16-bit PNG would give a 10-bit HEIC, which is refused.
$convert -seed 7 -size 4000x2000 plasma:fractal -blur 0x1 -depth 8 PNG24:heic_source.png
heif-enc -q 50 -o heic_4000x2000_q50.heic heic_source.png > /dev/null
rm -f heic_source.png

# Lossless JPEG XL at cjxl efforts 1 and 7 from a 2048 x 1536 photo-like image, re-saved by
# Pillow so that no gAMA chunk reaches cjxl (decode_bench; bench/jxl_vs_djxl.sh compares with
# djxl). Needs libjxl-tools and python3-pil.
$convert -seed 7 -size 2048x1536 plasma:fractal -blur 0x1 -depth 8 PNG24:jxl_source.png
/usr/bin/python3 -c "from PIL import Image; Image.open('jxl_source.png').convert('RGB').save('jxl_source.png')"
cjxl jxl_source.png jxl_lossless_e1.jxl -d 0 -e 1 > /dev/null 2>&1
cjxl jxl_source.png jxl_lossless_e7.jxl -d 0 -e 7 > /dev/null 2>&1
rm -f jxl_source.png
# AVIF (avif_bench and decode_bench): a 4000 x 2000 4:2:0 photo at quantiser 24, and a 4:4:4
# screen-content picture (text and flat areas, libaom's screen tuning with palettes and intra
# block copy). Needs libavif-bin.
$convert -seed 7 -size 4000x2000 plasma:fractal -blur 0x1 -depth 8 PNG24:avif_source.png
avifenc -j 1 -s 6 --min 24 --max 24 -y 420 avif_source.png avif_4000x2000_q24.avif > /dev/null
$convert -size 1920x1080 xc:white -fill navy -draw "rectangle 0,0 1920,40" -fill gray90 -draw "rectangle 0,40 300,1080" \
  -fill black -pointsize 18 -annotate +320+80 "$(printf 'A screen of text %.0s' $(seq 1 8))" \
  -fill black -pointsize 14 -draw "text 320,120 '$(printf 'line of smaller text 0123456789 %.0s' $(seq 1 6))'" \
  -depth 8 PNG24:avif_screen.png
avifenc -j 1 -s 6 --min 24 --max 24 -y 444 -a tune-content=screen avif_screen.png avif_screen_444.avif > /dev/null
# A tiled picture for the lanes (avif_bench): 4096 x 1952 4:2:0 in 2 x 2 tiles, with CDEF, loop
# restoration and the deblocking filter off as neither decoder applies them in the comparison.
# 1952 rows rather than 2160: the AVIF decoder refuses pictures above 8,000,000 pixels.
$convert -seed 7 -size 4096x1952 plasma:fractal -blur 0x1 -depth 8 PNG24:avif_source.png
avifenc -c aom -j 1 -s 6 --min 24 --max 24 -y 420 --tilerowslog2 1 --tilecolslog2 1 -a enable-cdef=0 \
  -a enable-restoration=0 -a loopfilter-control=0 avif_source.png avif_4096x1952_tiles.avif > /dev/null
rm -f avif_source.png avif_screen.png
# Lossy JPEG XL (VarDCT) at distance 1 of a 2048 x 1536 photo, with the restoration filters off
# and at cjxl's defaults (decode_bench; compare with `djxl FILE --num_threads=1 --num_reps=N`).
# Needs libjxl-tools.
$convert -seed 7 -size 2048x1536 plasma:fractal -blur 0x1 -depth 8 PNG24:jxl_source.png
cjxl jxl_source.png jxl_vardct_d1_nofilters.jxl -d 1 --gaborish=0 --epf=0 > /dev/null 2>&1
cjxl jxl_source.png jxl_vardct_d1.jxl -d 1 > /dev/null 2>&1
rm -f jxl_source.png
