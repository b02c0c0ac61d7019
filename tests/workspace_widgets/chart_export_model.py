#!/usr/bin/python3
"""An independent model of the chart export picture: the fixed plot mapping, the blended fill and
the 3 x 3 line stamps, in numpy float32 as the product computes them.

Usage: chart_export_model.py case.json out.rgba
The case holds "ops" (fills and lines in picture pixels) and or a chart: kind, line style, the
zoom arguments, palette shares and colours or the histogram counts, and the linear colour of every bin as
the product's colour helpers give it (the colour science is tested on its own)."""
import json
import sys

import numpy as np

W, H = 640, 360
F = np.float32


def encode(c):
    c = F(c)
    if c < F(0.00313066844250063):
        return F(c * F(12.92))
    # powf is correctly rounded: the power in double precision, rounded once.
    p = F(np.power(np.float64(c), np.float64(F(0.41666666))))
    return F(F(1.055) * p - F(0.055))


def blend_values(colour):
    a = F(min(max(F(colour[3]), F(0)), F(1)))
    return a, [encode(colour[i]) for i in range(3)]


def fill(img, x0, y0, x1, y1, colour):
    ax, bx = max(min(x0, x1), 0), min(max(x0, x1), W)
    ay, by = max(min(y0, y1), 0), min(max(y0, y1), H)
    if ax >= bx or ay >= by:
        return
    a, e = blend_values(colour)
    block = img[ay:by, ax:bx, :3].astype(F)
    for c in range(3):
        v = block[:, :, c] * (F(1) - a) + e[c] * F(255) * a + F(0.5)
        img[ay:by, ax:bx, c] = np.clip(v, 0, 255).astype(np.uint8)
    img[ay:by, ax:bx, 3] = 255


def tdiv(p, n):
    q = abs(p) // n
    return q if p >= 0 else -q


def line(img, x0, y0, x1, y1, colour):
    dx, dy = x1 - x0, y1 - y0
    n = max(abs(dx), abs(dy), 1)
    if n <= 4000000:
        steps = range(n + 1)
    else:
        # Along the major axis every step moves one pixel: only the steps near the picture matter.
        start, d, size = (x0, dx, W) if abs(dx) >= abs(dy) else (y0, dy, H)
        sign = 1 if d >= 0 else -1
        steps = [(v - start) * sign for v in range(-2, size + 2)]
        steps = [i for i in steps if 0 <= i <= n]
    for i in steps:
        px, py = x0 + tdiv(i * dx, n), y0 + tdiv(i * dy, n)
        fill(img, px - 1, py - 1, px + 2, py + 2, colour)


def to_int(v):
    if v != v:
        return 0
    limit = 4503599627370496.0
    return int(max(-limit, min(limit, v)))


def render(case):
    img = np.zeros((H, W, 4), np.uint8)
    bg = case["background"]
    fill(img, 0, 0, W, H, bg)
    for op in case.get("ops", []):
        if op[0] == "fill":
            fill(img, *op[1:5], op[5])
        else:
            line(img, *op[1:5], op[5])
    if "kind" not in case:
        return img
    kind = case["kind"]
    if "shares" in case:
        n = len(case["shares"])
        xs, xe, ys, ye = 0.0, float(n), 0.0, max([0.01] + case["shares"]) * 1.1
    elif kind in ("hue_lightness", "hue_chroma"):
        xs, xe, ys, ye = 0.0, 1.0, 0.0, 0.4 if kind == "hue_chroma" else 1.0
    else:
        counts = case["channels"] if kind == "rgb" else [case["counts"]]
        top = max(max(c) for c in counts)
        xs, xe, ys, ye = 0.0, 0.4 if kind == "chroma" else 1.0, 0.0, float(top if top else 1)
    if not case["full"]:
        zx, zxs, zxe, zy, zys, zye = case["zoom"]
        if zx and zxe > zxs:
            xs, xe = zxs, zxe
        if zy and zye > zys:
            ys, ye = zys, zye

    def X(v):
        return 16.0 if xe - xs == 0 else (v - xs) / (xe - xs) * 608.0 + 16.0

    def Y(v):
        return 344.0 if ye - ys == 0 else 344.0 - (v - ys) / (ye - ys) * 328.0

    def F_(x0, y0, x1, y1, c):
        fill(img, to_int(x0), to_int(y0), to_int(x1), to_int(y1), c)

    def L_(x0, y0, x1, y1, c):
        line(img, to_int(x0), to_int(y0), to_int(x1), to_int(y1), c)

    lines = case["line"]
    if "shares" in case:
        shares, colours = case["shares"], case["colours"]
        for i in range(len(shares)):
            c = colours[i][:3] + [1.0]
            if lines or kind == "line":
                if i:
                    L_(X(i - 0.5), Y(shares[i - 1]), X(i + 0.5), Y(shares[i]), c)
            else:
                F_(X(i + 0.1), Y(shares[i]), X(i + 0.9), 344.0, c)
    elif kind == "rgb":
        for ch, (counts, c) in enumerate(zip(case["channels"], case["channel_colours"])):
            for i in range(32):
                if lines:
                    if i:
                        L_(X((i - 0.5) / 32), Y(counts[i - 1]), X((i + 0.5) / 32), Y(counts[i]), c)
                else:
                    b0, b1 = X(i / 32), X((i + 1) / 32)
                    s = (b1 - b0) / 3
                    F_(b0 + ch * s, Y(counts[i]), b0 + (ch + 1) * s, 344.0, c)
    elif kind in ("hue_lightness", "hue_chroma"):
        grid, cells = case["grid"], case["cell_colours"]
        gmax = max(1, max(grid))
        ymax = 0.4 if kind == "hue_chroma" else 1.0
        for h in range(36):
            for r in range(24):
                k = grid[h * 24 + r]
                if k == 0:
                    continue
                c = list(cells[h * 24 + r])
                c[3] = float(F(c[3]) * max(F(0.2), F(k) / F(gmax)))
                F_(X(h / 36), Y(r / 24 * ymax), X((h + 1) / 36), Y((r + 1) / 24 * ymax), c)
    else:
        counts, colours = case["counts"], case["bin_colours"]
        bins = len(counts)
        xmax = 0.4 if kind == "chroma" else 1.0
        for i in range(bins):
            c = colours[i][:3] + [1.0]
            if lines:
                if i:
                    L_(X((i - 0.5) / bins * xmax), Y(counts[i - 1]), X((i + 0.5) / bins * xmax), Y(counts[i]), c)
            else:
                F_(X(i / bins * xmax), Y(counts[i]), X((i + 1) / bins * xmax), 344.0, c)
    return img


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        case = json.load(f)
    with open(sys.argv[2], "wb") as f:
        f.write(render(case).tobytes())
