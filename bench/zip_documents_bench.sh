#!/usr/bin/env bash
# The two speed figures of the zip documents and comic book archives, on files made here in a
# temporary folder:
#   - a Krita document holding a 3000 x 2000 merged PNG (deflated, as Krita stores its members)
#     against the plain decode of that PNG, both through decode_bench;
#   - opening and sorting a comic book archive of 2,000 pages (decode_bench) against Python's
#     zipfile.ZipFile(...).namelist() on the same file.
# Needs Debian's /usr/bin/python3 with python3-pil and python3-numpy and the benchmark tree
# (scripts/bench.sh builds it; or pass the decode_bench binary as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${1:-build/bench/bench/decode_bench}
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

$python - "$work" <<'PY'
import io, random, sys, zipfile
import numpy as np
from PIL import Image
work = sys.argv[1]
# A photograph-like 3000 x 2000 picture: smooth gradients with mild noise, so the PNG is
# neither trivially small nor pure noise.
h, w = 2000, 3000
y, x = np.mgrid[0:h, 0:w]
rng = np.random.default_rng(7)
rgb = np.stack([(x * 255 // w), (y * 255 // h), ((x + y) * 127 // (w + h) + 64)], axis=-1)
rgb = np.clip(rgb + rng.integers(-6, 7, size=rgb.shape), 0, 255).astype(np.uint8)
Image.fromarray(rgb, 'RGB').save(work + '/merged.png')
png = open(work + '/merged.png', 'rb').read()
for name, method in (('stored', zipfile.ZIP_STORED), ('deflated', zipfile.ZIP_DEFLATED)):
    with zipfile.ZipFile(f'{work}/merged_{name}.kra', 'w') as z:
        z.writestr(zipfile.ZipInfo('mimetype'), b'application/x-krita', compress_type=zipfile.ZIP_STORED)
        z.writestr('maindoc.xml', b'<DOC/>', compress_type=zipfile.ZIP_DEFLATED)
        z.writestr('mergedimage.png', png, compress_type=method)
# 2,000 pages in shuffled order (names with numbers the natural sort has to order), small
# stand-in page bytes, and a ComicInfo.xml.
names = [f'Chapter {c}/page {p}.jpg' for c in range(1, 21) for p in range(1, 101)]
random.Random(3).shuffle(names)
with zipfile.ZipFile(work + '/pages.cbz', 'w') as z:
    z.writestr('ComicInfo.xml', b'<ComicInfo><Title>Bench</Title><PageCount>2000</PageCount></ComicInfo>')
    for i, n in enumerate(names):
        z.writestr(n, bytes([i & 255]) * 512, compress_type=zipfile.ZIP_DEFLATED)
PY

"$bench" --repeat=15 "$work/merged.png" "$work/merged_stored.kra" "$work/merged_deflated.kra" "$work/pages.cbz"
$python - "$work/pages.cbz" <<'PY'
import sys, time, zipfile
times = []
for _ in range(15):
    start = time.perf_counter()
    names = zipfile.ZipFile(sys.argv[1]).namelist()
    times.append((time.perf_counter() - start) * 1000)
times.sort()
print(f"python zipfile namelist of {len(names)} names: median {times[len(times) // 2]:.4f} ms")
PY
