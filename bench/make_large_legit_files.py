#!/usr/bin/python3
# Writes the large legitimate files that the hostile-file budgets must still let through, into
# the folder given (default /tmp/orlet_large): an 8192 x 8192 deflate TIFF, a 100-frame
# 1920 x 1080 GIF, a 64-layer 4096 x 4096 XCF (RLE tiles, written here) and a 64-layer
# 4096 x 4096 PSD (PackBits layers and merged image, written here). The 8192 x 8192 JPEG XL of
# 30 frames comes from make_large_jxl.py (cjxl runs out of this machine's 23 GB on such an
# animation). Then:
#   decode_bench --repeat=1 /tmp/orlet_large/*
# and compare each file's peak memory with its output bytes (width x height x 4 x frames).
import os
import struct
import sys

import numpy as np
from PIL import Image, ImageDraw

out = sys.argv[1] if len(sys.argv) > 1 else "/tmp/orlet_large"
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


# PSD: 64 RGBA layers of 4096 x 4096, each one colour, PackBits rows, then the merged RGB image,
# as Photoshop lays them out (the decoder reads the merged image and passes over the layers).
def packbits_row(width, value):
    out = bytearray()
    while width:
        n = min(width, 128)
        out += bytes([257 - n, value])
        width -= n
    return bytes(out)


def packbits_plane(side, value):
    row = packbits_row(side, value)
    return struct.pack(">" + "H" * side, *([len(row)] * side)), row * side


ps = 4096
records = bytearray()
channel_data = bytearray()
for n in range(layers):
    colour = [(n * 4) & 255, (255 - n * 3) & 255, (n * 11) & 255, 255]
    planes = []
    for c in colour:
        counts, rows = packbits_plane(ps, c)
        planes.append(struct.pack(">H", 1) + counts + rows)
    records += struct.pack(">iiiiH", 0, 0, ps, ps, 4)
    for cid, plane in zip((-1, 0, 1, 2), (planes[3], planes[0], planes[1], planes[2])):
        records += struct.pack(">hI", cid, len(plane))
    name = b"L%02d" % n
    extra = be32(0) + be32(0) + bytes([len(name)]) + name
    records += b"8BIMnorm" + bytes([128, 0, 0, 0]) + be32(len(extra)) + extra
    channel_data += planes[3] + planes[0] + planes[1] + planes[2]
layer_info = struct.pack(">h", layers) + bytes(records) + bytes(channel_data)
if len(layer_info) % 2:
    layer_info += b"\0"
layer_section = be32(len(layer_info)) + layer_info + be32(0)
merged_counts = b""
merged_rows = b""
for c in (128, 128, 128):
    counts, rows = packbits_plane(ps, c)
    merged_counts += counts
    merged_rows += rows
with open(path("psd_64_layers_4096.psd"), "wb") as f:
    f.write(b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, ps, ps, 8, 3) + be32(0) + be32(0) +
            be32(len(layer_section)) + layer_section + struct.pack(">H", 1) + merged_counts + merged_rows)
