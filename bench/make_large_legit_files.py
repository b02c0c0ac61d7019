#!/usr/bin/python3
# Writes the large legitimate files that the hostile-file budgets must still let through, into
# the folder given (default /tmp/orlet_large): an 8192 x 8192 deflate TIFF, a 100-frame
# 1920 x 1080 GIF, a 64-layer 4096 x 4096 XCF (RLE tiles, written here), and with --jxl an
# 8192 x 8192 JPEG XL of 30 frames (cjxl from an APNG; minutes). Then, for instance:
#   decode_bench --repeat=1 /tmp/orlet_large/*
# and compare each file's peak memory with its output bytes (width x height x 4 x frames).
import os
import struct
import subprocess
import sys
import zlib

import numpy as np
from PIL import Image, ImageDraw

args = [a for a in sys.argv[1:] if not a.startswith("--")]
out = args[0] if args else "/tmp/orlet_large"
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


# TIFF: an 8192 x 8192 RGB gradient, deflate in strips (TIFF's decodability rule caps an image
# at 64 Mi pixels, so 16384 x 16384 is refused by design).
side = 8192
x = np.arange(side, dtype=np.uint32)
rgb = np.empty((side, side, 3), dtype=np.uint8)
rgb[:, :, 0] = (x[None, :] >> 5).astype(np.uint8)
rgb[:, :, 1] = (x[:, None] >> 5).astype(np.uint8)
rgb[:, :, 2] = ((x[None, :] + x[:, None]) >> 6).astype(np.uint8)
Image.fromarray(rgb).save(path("tiff_8192_deflate.tif"), compression="tiff_deflate")
del rgb

# GIF: 100 frames of 1920 x 1080, a square moving over stripes.
frames = []
for k in range(100):
    f = Image.new("P", (1920, 1080), 0)
    f.putpalette([(i * 37) & 255 for i in range(768)])
    d = ImageDraw.Draw(f)
    for s in range(0, 1920, 64):
        d.rectangle((s, 0, s + 31, 1079), fill=(s // 64) % 200 + 1)
    d.rectangle((k * 16, 300, k * 16 + 200, 500), fill=255)
    frames.append(f)
frames[0].save(path("gif_100_frames_1080p.gif"), save_all=True, append_images=frames[1:], duration=40, loop=0)
del frames


# XCF: 64 layers of 4096 x 4096, each one colour at 50 % opacity, RLE tiles (version 10, 4-byte
# pointers), as GIMP lays them out: image header, layer pointers, then each layer's record,
# hierarchy, level and tiles.
def be32(*values):
    return struct.pack(">" + "I" * len(values), *values)


def rle_run(count, value):
    # Long runs: 127, count (16 bits), value.
    outb = bytearray()
    while count:
        n = min(count, 65535)
        outb += bytes([127]) + struct.pack(">H", n) + bytes([value])
        count -= n
    return bytes(outb)


xs, layers = 4096, 64
head = b"gimp xcf v010\x00" + be32(xs, xs, 0, 150) + be32(17, 1) + b"\x01" + be32(0, 0)
table_size = 4 * (layers + 2)
body = bytearray()
pointers = []
tiles_per_side = xs // 64
for n in range(layers):
    at = len(head) + table_size + len(body)
    pointers.append(at)
    record = be32(xs, xs, 1, 2) + b"L\x00" + be32(6, 4, 128) + be32(0, 0)
    hierarchy_at = at + len(record) + 8
    level_at = hierarchy_at + 20
    record += be32(hierarchy_at, 0)
    hierarchy = be32(xs, xs, 4, level_at, 0)
    colour = [(n * 4) & 255, (255 - n * 3) & 255, (n * 11) & 255, 255]
    tile = b"".join(rle_run(64 * 64, c) for c in colour)
    tiles_at = level_at + 8 + 4 * (tiles_per_side * tiles_per_side + 1)
    level = be32(xs, xs) + b"".join(be32(tiles_at + i * len(tile)) for i in range(tiles_per_side ** 2)) + be32(0)
    body += record + hierarchy + level + tile * (tiles_per_side ** 2)
with open(path("xcf_64_layers_4096.xcf"), "wb") as f:
    f.write(head + b"".join(be32(p) for p in reversed(pointers)) + be32(0, 0) + bytes(body))

if "--jxl" in sys.argv:
    # JPEG XL: 30 frames of 8192 x 8192, lossless, from an APNG of a moving square.
    side = 8192

    def chunk(kind, payload):
        b = kind + payload
        return struct.pack(">I", len(payload)) + b + struct.pack(">I", zlib.crc32(b) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
    png += chunk(b"acTL", struct.pack(">II", 30, 0))
    sequence = 0
    base = np.zeros((side, side, 3), dtype=np.uint8)
    base[:, :, 0] = (np.arange(side, dtype=np.uint32)[None, :] >> 5).astype(np.uint8)
    for k in range(30):
        frame = base.copy()
        frame[1000:3000, k * 200:k * 200 + 2000] = (250, 200, 0)
        rows = np.concatenate([np.zeros((side, 1), dtype=np.uint8), frame.reshape(side, side * 3)], axis=1)
        data = zlib.compress(rows.tobytes(), 1)
        png += chunk(b"fcTL", struct.pack(">IIIIIHHBB", sequence, side, side, 0, 0, 1, 10, 0, 0))
        sequence += 1
        if k == 0:
            png += chunk(b"IDAT", data)
        else:
            png += chunk(b"fdAT", struct.pack(">I", sequence) + data)
            sequence += 1
    png += chunk(b"IEND", b"")
    source = path("jxl_source.png")
    with open(source, "wb") as f:
        f.write(png)
    subprocess.run(["cjxl", "-d", "0", "-e", "1", "--quiet", source, path("jxl_30_frames_8192.jxl")], check=True)
    os.remove(source)
