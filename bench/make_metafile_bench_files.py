# Wraps one 24-bit BMP in the containers whose players draw it: a placeable WMF holding a
# StretchDIB record and an EMF holding an EMR_STRETCHDIBITS record, both at the bitmap's own
# size (no stretch), built from the published record layouts. decode_bench times each against the
# BMP itself. Run with /usr/bin/python3:
#   make_metafile_bench_files.py bitmap.bmp out_folder
import struct
import sys

bmp = open(sys.argv[1], "rb").read()
out = sys.argv[2]
assert bmp[:2] == b"BM"
bits_offset = struct.unpack_from("<I", bmp, 10)[0]
info_size, width, height, _, bpp = struct.unpack_from("<IiiHH", bmp, 14)
assert info_size == 40 and bpp == 24 and height > 0 and width < 32768 and height < 32768
info = bmp[14:14 + 40]
bits = bmp[bits_offset:]
dib = info + bits
if len(dib) % 2:
    dib += b"\0"

# WMF: placeable header (bounds 0, 0, width, height at 96 per inch), the standard header, one
# StretchDIB record (SRCCOPY, colours as RGB) and the end record; sizes in 16-bit words.
stretch = struct.pack("<IHhhhhhhhh", 0xCC0020, 0, height, width, 0, 0, height, width, 0, 0) + dib
records = struct.pack("<IH", (6 + len(stretch)) // 2, 0x0F43) + stretch + struct.pack("<IH", 3, 0)
words = (18 + len(records)) // 2
header = struct.pack("<HHHIHIH", 1, 9, 0x0300, words, 0, (6 + len(stretch)) // 2, 0)
placeable = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, 0, 0, width, height, 96, 0)
checksum = 0
for (word,) in struct.iter_unpack("<H", placeable[:20]):
    checksum ^= word
open(out + "/bitmap.wmf", "wb").write(placeable + struct.pack("<H", checksum) + header + records)


# EMF: the header record, one EMR_STRETCHDIBITS at 0, 0 and the end-of-file record.
def record(kind, fields):
    return struct.pack("<II", kind, 8 + len(fields)) + fields


emf_header = record(1, struct.pack("<4i", 0, 0, width, height) + bytes(16) + b" EMF" + bytes(28) +
                    struct.pack("<II", width, height) + bytes(8))
fixed = 80
bits_padded = bits + bytes((-len(bits)) % 4)
stretch = struct.pack("<4i", 0, 0, width, height) + struct.pack("<6i", 0, 0, 0, 0, width, height)
stretch += struct.pack("<6I", fixed, len(info), fixed + len(info), len(bits), 0, 0xCC0020)
stretch += struct.pack("<2i", width, height)
open(out + "/bitmap.emf", "wb").write(emf_header + record(81, stretch + info + bits_padded) + record(14, bytes(12)))
