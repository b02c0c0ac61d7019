#!/usr/bin/python3
"""Writes two letter-size pages for the PDF benchmark: OUT_photo.pdf, one large JPEG photo
(2400 x 1800, synthetic, quality 90) over the page, and OUT_patterns.pdf, a page of axial and
radial shading pattern fills and tiling pattern fills (no strokes).
Usage: make_pdf_photo_patterns.py OUT"""
import io
import math
import random
import sys

from PIL import Image, ImageDraw, ImageFilter

random.seed(59)
out = sys.argv[1]


def pdf_file(objects):
    data = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, o in enumerate(objects):
        offsets.append(len(data))
        data += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        data += b"%010d 00000 n \n" % o
    data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(data)


def stream(entries, body):
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(body) + body + b"\nendstream"


def page(resources, content, more):
    return pdf_file([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << " + resources +
                     b" >> /Contents 4 0 R >>", stream(b"", content)] + more)


# A photo-like picture: smooth gradients, blurred shapes and noise.
w, h = 2400, 1800
img = Image.new("RGB", (w, h))
d = ImageDraw.Draw(img)
for y in range(0, h, 4):
    d.rectangle([0, y, w, y + 4], fill=(int(80 + 100 * y / h), int(120 + 60 * math.sin(y / 300)), 200 - int(120 * y / h)))
for _ in range(300):
    x, y, r = random.uniform(0, w), random.uniform(0, h), random.uniform(20, 200)
    d.ellipse([x - r, y - r, x + r, y + r], fill=tuple(random.randrange(256) for _ in range(3)))
img = img.filter(ImageFilter.GaussianBlur(6))
jpeg = io.BytesIO()
img.save(jpeg, "JPEG", quality=90)
with open(out + "_photo.pdf", "wb") as f:
    f.write(page(b"/XObject << /Im 5 0 R >>", b"q 612 0 0 792 0 0 cm /Im Do Q",
                 [stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB"
                         b" /BitsPerComponent 8 /Filter /DCTDecode" % (w, h), jpeg.getvalue())]))

# Patterns: 24 shading fills (axial and radial) and 24 tiling fills over a grid of cells.
more = []
names = []
content = b""
for i in range(48):
    col, row = i % 6, i // 6
    x0, y0 = 20 + col * 98, 20 + row * 94
    n = 5 + i
    names.append(b"/P%d %d 0 R" % (i, n))
    if i % 2 == 0:
        c0 = [random.random() for _ in range(3)]
        c1 = [random.random() for _ in range(3)]
        fn = b"<< /FunctionType 2 /Domain [0 1] /C0 [%.3f %.3f %.3f] /C1 [%.3f %.3f %.3f] /N 1 >>" % (*c0, *c1)
        if i % 4 == 0:
            sh = b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [%d %d %d %d] /Function %s /Extend [true true] >>" % (
                x0, y0, x0 + 90, y0 + 86, fn)
        else:
            sh = b"<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [%d %d 0 %d %d 45] /Function %s /Extend [false true] >>" % (
                x0 + 45, y0 + 43, x0 + 45, y0 + 43, fn)
        more.append(b"<< /PatternType 2 /Shading " + sh + b" >>")
    else:
        cell = b"%.3f %.3f %.3f rg 0 0 8 8 re f %.3f %.3f %.3f rg 8 8 8 8 re f" % tuple(random.random() for _ in range(6))
        more.append(stream(b"/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 16 16] /XStep 16 /YStep 16 /Resources << >>", cell))
    content += b"/Pattern cs /P%d scn %d %d 90 86 re f\n" % (i, x0, y0)
with open(out + "_patterns.pdf", "wb") as f:
    f.write(page(b"/Pattern << " + b" ".join(names) + b" >>", content, more))
