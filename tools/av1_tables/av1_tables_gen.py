#!/usr/bin/python3
"""Turns the constant tables of the AV1 bitstream standard (its markdown sources, from
github.com/AOMediaCodec/av1-spec at the revision below) into code/tw_protocols/av1/av1_tables.h
and av1_tables.cpp.

    av1_tables_gen.py SPEC_DIR OUT_DIR

SPEC_DIR holds 03.symbols.md, 06.bitstream.syntax.md, 07.bitstream.semantics.md,
08.decoding.process.md, 09.parsing.process.md and 10.additional.tables.md of that revision.
Standard library only. The output depends on nothing but those files, so a second run gives the
same bytes.

Default CDF tables are written in the decoder's inverted form: for N symbols the standard
lists N + 1 numbers (cumulative values ending in 32768, then the counter 0); the decoder keeps N:
32768 minus each of the first N - 1 values, then the counter."""
import os, re, sys

SPEC_REVISION = "5e04f3f75e73a5898d7616c47c52f032144b8f80"
SOURCES = ["03.symbols.md", "06.bitstream.syntax.md", "07.bitstream.semantics.md",
           "08.decoding.process.md", "09.parsing.process.md", "10.additional.tables.md"]

# Default CDFs the intra decoder reads, with those of intra block copy (vectors and the inter
# transform types of its blocks); the other inter ones are left out.
CDFS = """Intra_Frame_Y_Mode Uv_Mode_Cfl_Not_Allowed Uv_Mode_Cfl_Allowed Angle_Delta Intrabc
Partition_W8 Partition_W16 Partition_W32 Partition_W64 Partition_W128 Tx_8x8 Tx_16x16 Tx_32x32
Tx_64x64 Txfm_Split Filter_Intra_Mode Filter_Intra Segment_Id Segment_Id_Predicted Skip
Palette_Y_Size Palette_Uv_Size Palette_Size_2_Y_Color Palette_Size_3_Y_Color Palette_Size_4_Y_Color
Palette_Size_5_Y_Color Palette_Size_6_Y_Color Palette_Size_7_Y_Color Palette_Size_8_Y_Color
Palette_Size_2_Uv_Color Palette_Size_3_Uv_Color Palette_Size_4_Uv_Color Palette_Size_5_Uv_Color
Palette_Size_6_Uv_Color Palette_Size_7_Uv_Color Palette_Size_8_Uv_Color Palette_Y_Mode
Palette_Uv_Mode Delta_Q Delta_Lf Intra_Tx_Type_Set1 Intra_Tx_Type_Set2 Cfl_Sign Cfl_Alpha
Use_Wiener Use_Sgrproj Restoration_Type Txb_Skip Eob_Pt_16 Eob_Pt_32 Eob_Pt_64 Eob_Pt_128
Eob_Pt_256 Eob_Pt_512 Eob_Pt_1024 Eob_Extra Dc_Sign Coeff_Base_Eob Coeff_Base Coeff_Br
Mv_Joint Mv_Class Mv_Class0_Bit Mv_Bit Mv_Sign Inter_Tx_Type_Set1 Inter_Tx_Type_Set2
Inter_Tx_Type_Set3""".split()

# Other tables: scans, quantiser lookups, block and transform geometry, prediction and
# transform constants, context offsets. Inter prediction, loop filters, film grain synthesis and
# quantiser matrices are not decoded, so their tables are left out.
TABLES = """Default_Scan_4x4 Mcol_Scan_4x4 Mrow_Scan_4x4 Default_Scan_4x8 Mcol_Scan_4x8 Mrow_Scan_4x8
Default_Scan_8x4 Mcol_Scan_8x4 Mrow_Scan_8x4 Default_Scan_8x8 Mcol_Scan_8x8 Mrow_Scan_8x8
Default_Scan_8x16 Mcol_Scan_8x16 Mrow_Scan_8x16 Default_Scan_16x8 Mcol_Scan_16x8 Mrow_Scan_16x8
Default_Scan_16x16 Mcol_Scan_16x16 Mrow_Scan_16x16 Default_Scan_16x32 Default_Scan_32x16
Default_Scan_32x32 Default_Scan_4x16 Mcol_Scan_4x16 Mrow_Scan_4x16 Default_Scan_16x4 Mcol_Scan_16x4
Mrow_Scan_16x4 Default_Scan_8x32 Default_Scan_32x8
Mi_Width_Log2 Mi_Height_Log2 Num_4x4_Blocks_Wide Num_4x4_Blocks_High Size_Group Max_Tx_Size_Rect
Partition_Subsize Split_Tx_Size Mode_To_Txfm Palette_Color_Context Palette_Color_Hash_Multipliers
Sm_Weights_Tx_4x4 Sm_Weights_Tx_8x8 Sm_Weights_Tx_16x16 Sm_Weights_Tx_32x32 Sm_Weights_Tx_64x64
Mode_To_Angle Dr_Intra_Derivative Intra_Filter_Taps Tx_Size_Sqr Tx_Size_Sqr_Up Tx_Width Tx_Height
Tx_Width_Log2 Tx_Height_Log2 Sig_Ref_Diff_Offset Adjusted_Tx_Size
Segmentation_Feature_Bits Segmentation_Feature_Signed Segmentation_Feature_Max Remap_Lr_Type
Wiener_Taps_Mid Sgrproj_Xqd_Mid Wiener_Taps_Min Wiener_Taps_Max Wiener_Taps_K Sgrproj_Xqd_Min
Sgrproj_Xqd_Max Max_Tx_Depth Subsampled_Size Tx_Type_In_Set_Intra Tx_Type_Intra_Inv_Set1
Tx_Type_Intra_Inv_Set2 Intra_Edge_Kernel Dc_Qlookup Ac_Qlookup Cos128_Lookup Transform_Row_Shift
Intra_Mode_Context Coeff_Base_Ctx_Offset Coeff_Base_Pos_Ctx_Offset Mag_Ref_Offset_With_Tx_Class
Filter_Intra_Mode_To_Intra_Dir Sgr_Params Tx_Type_In_Set_Inter Tx_Type_Inter_Inv_Set1
Tx_Type_Inter_Inv_Set2 Tx_Type_Inter_Inv_Set3""".split()

def read_sources(spec_dir):
    return {name: open(os.path.join(spec_dir, name), encoding="utf-8").read() for name in SOURCES}

def symbols(texts):
    """NAME -> value from the symbol list (| `NAME` | value |), the constant tables
    (| NAME | value |) and the enumerations of the semantics (| value | NAME |)."""
    out = {}
    for text in texts.values():
        for m in re.finditer(r"^\|[ \t]*`?([A-Z][A-Z0-9_]+)`?[ \t]*\|[ \t]*(-?\d+)[ \t]*\|", text, re.M):
            out.setdefault(m.group(1), int(m.group(2)))
        for m in re.finditer(r"^\|[ \t]*(-?\d+)[ \t]*\|[ \t]*([A-Z][A-Z0-9_]+)\.?[ \t]*(\||$)", text, re.M):
            out.setdefault(m.group(2), int(m.group(1)))
        # lr_type | FrameRestorationType | Name
        for m in re.finditer(r"^\|[ \t]*-?\d+[ \t]*\|[ \t]*(-?\d+)[ \t]*\|[ \t]*([A-Z][A-Z0-9_]+)[ \t]*(\||$)", text, re.M):
            out.setdefault(m.group(2), int(m.group(1)))
    return out

def find_table(texts, name):
    """The declared dimensions and the braced initialiser of a table."""
    for text in texts.values():
        m = re.search(r"^" + re.escape(name) + r"\s*((?:\[[^\]]*\]\s*)+)=\s*\{", text, re.M)
        if m:
            depth, i, start = 0, m.end() - 1, m.end() - 1
            while True:
                if text[i] == "{": depth += 1
                elif text[i] == "}":
                    depth -= 1
                    if depth == 0: return re.findall(r"\[([^\]]*)\]", m.group(1)), text[start:i + 1]
                i += 1
    raise SystemExit("table not found: " + name)

def evaluate(expr, syms):
    """An element or a dimension: a number, a symbol or a sum/product of them."""
    expr = expr.strip()
    def sub(m):
        if m.group(0) not in syms: raise SystemExit("unknown symbol " + m.group(0))
        return str(syms[m.group(0)])
    expr = re.sub(r"[A-Za-z_][A-Za-z0-9_]*", sub, expr)
    if not re.fullmatch(r"[-+*/()<> 0-9]+", expr): raise SystemExit("bad expression " + expr)
    return int(eval(expr))

def parse_nested(body, syms):
    body = re.sub(r"//[^\n]*", "", body)
    body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
    tokens = re.findall(r"\{|\}|,|[^{},]+", body)
    pos = 0
    def value():
        nonlocal pos
        if tokens[pos] == "{":
            pos += 1
            items = []
            while tokens[pos] != "}":
                if tokens[pos] == ",": pos += 1; continue
                if not tokens[pos].strip(): pos += 1; continue
                if tokens[pos] != "{":
                    # One source row lacks its comma (Split_Tx_Size: "TX_32X32" then "TX_4X8"):
                    # values on separate lines are separate elements.
                    items.extend(evaluate(part, syms) for part in tokens[pos].split("\n") if part.strip())
                    pos += 1
                    continue
                items.append(value())
            pos += 1
            return items
        t = tokens[pos]; pos += 1
        return evaluate(t, syms)
    return value()

def dims_of(v):
    d = []
    while isinstance(v, list):
        d.append(len(v)); v = v[0]
    return d

def flatten(v):
    if not isinstance(v, list): return [v]
    return [x for item in v for x in flatten(item)]

def check_regular(v, dims):
    if not dims: return not isinstance(v, list)
    return isinstance(v, list) and len(v) == dims[0] and all(check_regular(x, dims[1:]) for x in v)

def invert_cdf(v):
    if isinstance(v[0], list): return [invert_cdf(x) for x in v]
    assert v[-1] == 0 and v[-2] == 32768, v
    return [32768 - x for x in v[:-2]] + [0]

def c_type(values):
    lo, hi = min(values), max(values)
    if lo >= 0 and hi <= 255: return "u8"
    if lo >= -128 and hi <= 127: return "i8"
    if lo >= 0 and hi <= 65535: return "u16"
    if lo >= -32768 and hi <= 32767: return "i16"
    return "i32"

def emit_values(v, indent=1):
    """The initialiser's body with one brace level per dimension, as the source nests them."""
    pad = "  " * indent
    if not isinstance(v[0], list):
        lines, line = [], pad
        for x in v:
            item = str(x) + ","
            if len(line) + len(item) + 1 > 100 and line.strip():
                lines.append(line.rstrip())
                line = pad
            line += item + " "
        lines.append(line.rstrip())
        return "\n".join(lines)
    rows = []
    for x in v:
        one_line = pad + "{" + ", ".join(str(y) for y in x) + "},"
        if not isinstance(x[0], list) and len(one_line) <= 100:
            rows.append(one_line)
        else:
            rows.append("%s{\n%s\n%s}," % (pad, emit_values(x, indent + 1), pad))
    return "\n".join(rows)

def main():
    spec_dir, out_dir = sys.argv[1], sys.argv[2]
    texts = read_sources(spec_dir)
    syms = symbols(texts)
    header = ["// AV1 constant tables and symbols, generated by tools/av1_tables/av1_tables_gen.py from the",
              "// AV1 Bitstream & Decoding Process Specification sources (github.com/AOMediaCodec/av1-spec",
              "// revision " + SPEC_REVISION + "). Do not edit; run the generator.",
              "// Default CDFs are inverted: N entries for N symbols, 32768 minus the cumulative value for",
              "// the first N - 1 and the adaptation counter last.",
              "#pragma once", "", '#include "tw_base/base_core.h"', ""]
    source = ["// Generated by tools/av1_tables/av1_tables_gen.py from the AV1 standard's sources at",
              "// revision " + SPEC_REVISION + ": the additional tables (scan orders,",
              "// default CDFs), the conversion tables, and the lookup tables of the syntax, decoding and",
              "// parsing processes. Do not edit.",
              '#include "tw_protocols/av1/av1_tables.h"', ""]
    header.append("// Symbols of the AV1 standard.")
    for name in sorted(syms):
        if re.fullmatch(r"[A-Z][A-Z0-9_]*", name):
            header.append("constexpr i32 AV1_%s = %d;" % (name, syms[name]))
    header.append("")
    entries = [("Default_" + n + "_Cdf", True) for n in CDFS] + [(n, False) for n in TABLES]
    for name, is_cdf in entries:
        declared, body = find_table(texts, name)
        v = parse_nested(body, syms)
        dims = dims_of(v)
        if not check_regular(v, dims): raise SystemExit("irregular table " + name)
        if [evaluate(d, syms) for d in declared] != dims:
            raise SystemExit("%s: declared %s, found %s" % (name, declared, dims))
        if is_cdf:
            v = invert_cdf(v); dims = dims_of(v); ctype = "u16"
        if not is_cdf: ctype = c_type(flatten(v))
        decl = "AV1_%s%s" % (name, "".join("[%d]" % d for d in dims))
        header.append("extern const %s %s;" % (ctype, decl))
        source.append("const %s %s = {\n%s\n};\n" % (ctype, decl, emit_values(v)))
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "av1_tables.h"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(header) + "\n")
    with open(os.path.join(out_dir, "av1_tables.cpp"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(source))

main()
