#!/usr/bin/python3
# Writes code/tw_ui/theme/palette_tables.cpp: the 16 dark palettes as designed here and their
# light variants by the fixed pattern (surfaces from the dark inks, inks from the dark edge and
# surfaces, an edge of their own, accents and signals kept unless overridden).
import sys

SLOTS = ["surface_0", "surface_1", "surface_2", "edge", "ink_0", "ink_1", "ink_2", "standout",
         "core_1", "core_2", "core_3", "red", "orange", "yellow", "green", "purple"]

# name, id, 16 dark colours (RRGGBB), light edge, light overrides {slot: colour}
FAMILIES = [
    ("Nord", "nord",
     "2E3440 3B4252 434C5E 4C566A D8DEE9 E5E9F0 ECEFF4 8FBCBB 88C0D0 81A1C1 5E81AC BF616A D08770 EBCB8B A3BE8C B48EAD",
     "C8D1E1", {}),
    ("Pine", "pine",
     "1B2623 24322E 2D3E39 3B4F49 CFDDD6 DFEAE4 EEF5F1 7FC8A9 6DB89A 4F9C80 357A62 C8645E D98E5A E3C272 8CC07A A98BC2",
     "BDCDC6", {}),
    ("Forest", "forest",
     "1E2419 283020 323C29 425038 D6DDC8 E3E9D7 F0F4E8 B5C97A 9DBF6B 7EA354 5E8540 C65F4F D48A4B DFC060 8FBF5F A58AB0",
     "C7D1B6", {}),
    ("Royal", "royal",
     "1C1A2E 25223C 2E2A4A 3D385E D9D5EE E6E3F5 F2F0FB E0B860 9B8CE8 7F6FD6 5F50B8 D0616E DC8F5E E8C86A 8EC48A C08AD8",
     "C6C0E0", {"standout": "A8842E", "core_1": "6E5CD0", "core_2": "5A48BC", "core_3": "44349E"}),
    ("Gem", "gem",
     "161E2A 1E2938 263446 33435A D2DCEA E1E8F2 EFF3F9 5FD3C8 4FB6E0 3D96C8 2C74A6 E05D74 E88F5A F0CF5E 6ED39A C77BE0",
     "BBC8DA", {}),
    ("Factory", "factory",
     "222222 2C2C2C 363636 474747 D9D9D9 E6E6E6 F2F2F2 F0A030 D9A441 B88A36 93702C CC5B4E D98A3D E0C04A 8DB863 A98AB8",
     "C4C4C4", {"standout": "B06F10", "core_1": "A0701A", "core_2": "8A5E16", "core_3": "6E4A12", "yellow": "A88A10"}),
    ("Old", "old",
     "2A241C 352E24 40372C 52473A E2D7C3 ECE3D2 F6F0E4 C9A86A BFA36E A88B58 8A7046 B5604F C98650 D8B764 97AE6C 9F84A0",
     "D3C6AE", {"standout": "8E6C2C", "core_1": "876A36", "core_2": "755A2C", "core_3": "5E4722"}),
    ("Neon", "neon",
     "0F0F17 171723 1F1F2F 2C2C42 D4D4F0 E2E2F7 F0F0FF 39FF9F 00E5FF 00B8F0 0A84D0 FF4F6D FF8A3D FFE14F 5CFF7A D36BFF",
     "BEBEDC", {}),
    ("Dessert", "dessert",
     "2B201E 372A27 433330 574440 EBDAD2 F2E6E0 F9F2EE E8A87C E39A8A CC8070 A9645A D0605E E0905E E9C67A A6BE7E C08CB0",
     "D8C3B9", {}),
    ("Lapis", "lapis",
     "111A33 172345 1E2C56 2A3A6C CFD8F0 DEE5F6 EDF1FB F2C14E 5C8DF0 4473DC 2E57B8 DA5B6A E48B58 F2D15E 78C48E A687E0",
     "B8C4E4", {"standout": "B0821A", "core_1": "3F6FD8", "core_2": "2E5BC2", "core_3": "22479E", "yellow": "A8861E"}),
    ("Vamp", "vamp",
     "1F1418 2A1B21 35222A 472E38 E6D3D9 EEE0E5 F7EEF1 E36A8A C75A7A A94866 8A3852 D04A4A DC7F4E E2BD62 8FB877 A57CC6",
     "D4BEC6", {}),
    ("Pinky", "pinky",
     "2A1D26 362530 422E3B 573C4E F0D9E6 F5E5EE FBF2F7 FF8FC8 F27BB5 D9649D B34E82 E0586A EC8F63 F0C86E 9CCB85 B88AE0",
     "DFC4D3", {}),
    ("Palace", "palace",
     "1D1B16 27241D 312D25 423D32 E4DDCB EDE8DA F6F2E8 D8B45A C9A14A AE8838 8C6C2A B9574C CB8446 DDBC58 93AC66 9A80A8",
     "D1C8B2", {"standout": "94721E", "core_1": "8C6C1C", "core_2": "765A18", "core_3": "5E4814"}),
    ("Shade", "shade",
     "181A1C 202326 282C30 363B40 CDD2D6 DDE1E4 EDEFF1 A0B4C8 8FA3B6 74889C 5A6D80 C05C5C CC8656 D6B862 8EAE74 A088AC",
     "B9C0C6", {}),
    ("Oz", "oz",
     "142018 1B2B20 223528 2E4636 CDE6D4 DDEEE2 EEF7F0 7CE0A0 5CC98A 44AE72 30905C C85A5A D68A50 E2CA5C 6CCF7C A08ACA",
     "B7D4BF", {}),
    ("Myth", "myth",
     "1A1724 221E30 2A253C 38324F D8D2E8 E5E0F0 F2EFF8 C9A0F0 A98AE0 8C6FCC 6E54AE C85C78 D68C5C E0C46C 8CC08C B47EE0",
     "C3BBD8", {}),
]

def light_from_dark(dark, edge, overrides):
    light = list(dark)
    light[0], light[1], light[2] = dark[4], dark[5], dark[6]
    light[4], light[5], light[6] = dark[3], dark[2], dark[1]
    light[3] = edge
    for slot, colour in overrides.items():
        light[SLOTS.index(slot)] = colour
    return light

def main(out_path):
    lines = []
    lines.append("// The 32 built-in palettes: 16 families, each dark (even index) and light (odd index).")
    lines.append("// Written by scripts/make_palette_table.py; every colour is opaque 0xRRGGBBAA.")
    lines.append('#include "tw_ui/theme/theme.h"')
    lines.append("")
    lines.append("const UI_PaletteEntry UI_PaletteTable[UI_PALETTE_COUNT] = {")
    for name, pid, dark_text, light_edge, overrides in FAMILIES:
        dark = dark_text.split()
        assert len(dark) == 16, name
        light = light_from_dark(dark, light_edge, overrides)
        for display, ident, colours in ((name, pid, dark), (name + " Light", pid + "_light", light)):
            body = ", ".join("0x%sFFu" % c.upper() for c in colours)
            lines.append('    {{(u8 *)"%s", %d}, {(u8 *)"%s", %d}, {%s}},' % (display, len(display), ident, len(ident), body))
    lines.append("};")
    with open(out_path, "w") as f:
        f.write("\n".join(lines) + "\n")

if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "code/tw_ui/theme/palette_tables.cpp")
