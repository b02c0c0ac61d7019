#!/usr/bin/python3
"""Writes a letter-size fills-heavy page (thousands of overlapping filled curves and polygons,
no strokes) as OUT.pdf and the same shapes as OUT.paths, one page-space path per line:
"<rule> r g b" then operators "m x y", "l x y", "c x1 y1 x2 y2 x3 y3", "h"; rule is f or f*.
Usage: make_pdf_fills.py OUT"""
import math
import random
import sys
import zlib

random.seed(57)
out = sys.argv[1]
paths = []
for i in range(4000):
    rule = "f*" if i % 3 == 0 else "f"
    r, g, b = (round(random.random(), 3) for _ in range(3))
    cx, cy = random.uniform(0, 612), random.uniform(0, 792)
    ops = []
    if i % 2:
        # A blob of four curves.
        rad = random.uniform(5, 80)
        pts = [(cx + rad * math.cos(a) * random.uniform(0.6, 1.2), cy + rad * math.sin(a) * random.uniform(0.6, 1.2))
               for a in (0, math.pi / 2, math.pi, 3 * math.pi / 2)]
        ops.append("m %.2f %.2f" % pts[0])
        for k in range(4):
            p, q = pts[k], pts[(k + 1) % 4]
            ops.append("c %.2f %.2f %.2f %.2f %.2f %.2f" % (p[0] + (q[1] - p[1]) * 0.5, p[1] - (q[0] - p[0]) * 0.5,
                                                             q[0] + (q[1] - p[1]) * 0.5, q[1] - (q[0] - p[0]) * 0.5,
                                                             q[0], q[1]))
        ops.append("h")
    else:
        # A polygon of 3 to 12 vertices, often self-intersecting.
        n = random.randint(3, 12)
        for k in range(n):
            x, y = cx + random.uniform(-60, 60), cy + random.uniform(-60, 60)
            ops.append(("m" if k == 0 else "l") + " %.2f %.2f" % (x, y))
        ops.append("h")
    paths.append((rule, (r, g, b), ops))

with open(out + ".paths", "w") as fh:
    for rule, (r, g, b), ops in paths:
        fh.write("%s %s %s %s %s\n" % (rule, r, g, b, " ".join(ops)))

content = []
for rule, (r, g, b), ops in paths:
    content.append("%s %s %s rg" % (r, g, b))
    for op in ops:
        parts = op.split()
        content.append(" ".join(parts[1:] + [parts[0]]))
    content.append(rule)
data = zlib.compress("\n".join(content).encode())
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        b"<< /Filter /FlateDecode /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"]
pdf = b"%PDF-1.4\n"
offsets = []
for i, o in enumerate(objs):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
xref = len(pdf)
pdf += b"xref\n0 5\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets)
pdf += b"trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
with open(out + ".pdf", "wb") as fh:
    fh.write(pdf)
