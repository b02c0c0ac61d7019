#!/usr/bin/python3
# Writes an 8192 x 8192 JPEG XL of 30 full frames into the folder given (default
# /tmp/orlet_large) for decode_bench's peak-memory column. cjxl runs out of this machine's memory
# on an animation of 30 such frames, so cjxl codes one frame (lossless, effort 1: about 1.5 min
# and 4 GB) and this script repeats it: the codestream keeps cjxl's image header, and each frame
# but the last gets a frame header that differs from cjxl's only in is_last = 0 (then
# save_as_reference = 0 and save_before_colour_transform = 0, the fields that follow it). The
# frames are layers that replace the whole canvas, so djxl shows the last. The script checks
# that cjxl's header bits are the ones it expects before it edits them.
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

out = sys.argv[1] if len(sys.argv) > 1 else "/tmp/orlet_large"
os.makedirs(out, exist_ok=True)
SIDE, FRAMES = 8192, 30


class Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        self.bits += [(value >> i) & 1 for i in range(n)]

    def pad(self):
        while len(self.bits) % 8:
            self.bits.append(0)
        return bytes(sum(b << i for i, b in enumerate(self.bits[k:k + 8])) for k in range(0, len(self.bits), 8))


def image_header():
    # SizeHeader: not small, height U32 selector 1 (1 + 13 bits), ratio 1 (square).
    w = Bits()
    w.put(0, 1), w.put(1, 2), w.put(SIDE - 1, 13), w.put(1, 3)
    # ImageMetadata: not all default, no extra fields, 8-bit integers, 16-bit buffers, no extra
    # channels, not XYB; colour: not all default, no ICC, RGB, D65, sRGB primaries, no gamma,
    # the sRGB transfer function (enum 13: selector 2, 11), perceptual intent; no extensions.
    w.put(0, 1), w.put(0, 1), w.put(0, 1), w.put(0, 2), w.put(1, 1), w.put(0, 2), w.put(0, 1)
    w.put(0, 1), w.put(0, 1), w.put(0, 2), w.put(1, 2), w.put(1, 2), w.put(0, 1), w.put(2, 2), w.put(11, 4)
    w.put(0, 2), w.put(0, 2)
    # Default transform data.
    w.put(1, 1)
    return b"\xff\x0a" + w.pad()


def frame_header(is_last):
    # Not all default, a regular modular frame, no flags, no YCbCr, no upsampling, groups of
    # 256, one pass, no crop, replace blending; is_last; for other frames save_as_reference 0
    # and save_before_colour_transform 0; no name; restoration filter without Gabor or EPF; no
    # extensions; an unpermuted TOC.
    w = Bits()
    w.put(0, 1), w.put(0, 2), w.put(1, 1), w.put(0, 2), w.put(0, 1), w.put(0, 2), w.put(1, 2), w.put(0, 2)
    w.put(0, 1), w.put(0, 2), w.put(is_last, 1)
    if not is_last:
        w.put(0, 2), w.put(0, 1)
    w.put(0, 2), w.put(0, 1), w.put(0, 1), w.put(0, 2), w.put(0, 2), w.put(0, 2)
    w.put(0, 1)  # TOC not permuted
    return w.pad()


with tempfile.TemporaryDirectory() as tmp:
    x = np.arange(SIDE, dtype=np.uint32)
    rgb = np.empty((SIDE, SIDE, 3), dtype=np.uint8)
    rgb[:, :, 0] = (x[None, :] >> 5).astype(np.uint8)
    rgb[:, :, 1] = (x[:, None] >> 5).astype(np.uint8)
    rgb[:, :, 2] = ((x[None, :] + x[:, None]) >> 6).astype(np.uint8)
    png = os.path.join(tmp, "frame.png")
    Image.fromarray(rgb).save(png, compress_level=1)
    del rgb
    one = os.path.join(tmp, "frame.jxl")
    subprocess.run(["cjxl", "-d", "0", "-e", "1", "--quiet", png, one], check=True)
    with open(one, "rb") as f:
        cs = f.read()

head, last = image_header(), frame_header(1)
assert cs.startswith(head + last), "cjxl wrote other header fields than this script edits"
body = cs[len(head) + len(last):]  # the TOC entries and the sections
data = head + b"".join(frame_header(0) + body for _ in range(FRAMES - 1)) + last + body
with open(os.path.join(out, "jxl_8192_30_frames.jxl"), "wb") as f:
    f.write(data)
