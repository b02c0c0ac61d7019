#!/usr/bin/python3
# Writes the memory benchmark's two 6000 x 4000 photos (a JPEG at quality 90 and a PNG) into the
# folder given, by PIL: smooth shapes with a little noise, as a photograph has, so that neither
# the entropy coder nor the deflate stream is degenerate. Made at run time, never committed.
import os
import sys

import numpy as np
from PIL import Image

W, H = 6000, 4000


def photo(seed):
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:H, 0:W].astype(np.float32)
    base = 120 + 70 * np.sin(x * 0.004 + y * 0.003 + seed) * np.cos(y * 0.005 - x * 0.001)
    rgb = np.empty((H, W, 3), np.uint8)
    for c in range(3):
        channel = base + c * 25 + rng.integers(-3, 4, size=(H, W)).astype(np.float32)
        rgb[:, :, c] = np.clip(channel, 0, 255).astype(np.uint8)
    return Image.fromarray(rgb, "RGB")


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    photo(1).save(os.path.join(folder, "photo_6000x4000.jpg"), quality=90)
    photo(2).save(os.path.join(folder, "photo_6000x4000.png"), compress_level=6)


if __name__ == "__main__":
    main()
