#!/usr/bin/python3
# The photograph of the palette benchmarks' viewer-sized case: scipy's raccoon photo, cropped to
# 16:9 and enlarged with PIL to 1920 x 1080, written as a baseline JPEG (PIL's libjpeg, quality
# 90). Run it as bench/make_palette_photo.py [folder] (default build/bench_data); point
# JPEG_BENCH_FILE at the file for palette_bench and palette_driver_bench.
import sys
import warnings

from PIL import Image
from scipy import misc

warnings.filterwarnings("ignore", category=DeprecationWarning)

folder = sys.argv[1] if len(sys.argv) > 1 else "build/bench_data"
face = Image.fromarray(misc.face())
w, h = face.size
crop_h = w * 9 // 16
photo = face.crop((0, (h - crop_h) // 2, w, (h - crop_h) // 2 + crop_h)).resize((1920, 1080), Image.LANCZOS)
photo.save(f"{folder}/photo_raccoon_1920x1080.jpg", quality=90)
