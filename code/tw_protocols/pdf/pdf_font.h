// PDF font records: a font dictionary read once into widths, code-to-CID map, Unicode map and,
// for Type3 fonts, glyph procedures and matrices; the per-character look-ups that text showing
// needs (codes of a string, CIDs, widths, advances) and the glyph forms of Type3 fonts. Outline
// fonts are measured, never drawn.
#pragma once

#include "tw_protocols/pdf/pdf_cmap.h"
#include "tw_protocols/pdf/pdf_node_map.h"

// One W entry: the list form (one width per CID from first to last) or the range form.
struct PdfCidWidthRange {
  u32 first;
  u32 last;
  f64 *widths;  // the list form; null for the range form
  f64 width;    // the range form
};

// A run of CIDs whose first containing W range is `range` (an index into the ranges).
struct PdfCidWidthSpan {
  u32 first;
  u32 last;
  u32 range;
};

struct PdfType3GlyphBitmap {
  u32 rendered;
  u8 *pixels;  // null: the glyph has no ink
  u32 width;
  u32 height;
  f64 placement[6];
  f64 glyph_matrix[6];
  f32 rgb[3];
};

// A CIDToGIDMap stream holds at most this many entries.
#define PDF_CID_TO_GID_MAX 262144

struct PdfType3Glyphs {
  Str8 names[256];  // from the Encoding's Differences
  // Each code's CharProc, looked up in CharProcs on first use (state 1 done).
  PdfObject *char_proc_of_code[256];
  u8 char_proc_state[256];
  // Each code's glyph form, made once on the font's arena by text showing (state 1 done), so
  // the page's decoded-stream cache sees one form per glyph, not one per occurrence.
  PdfObject *form_of_code[256];
  u8 form_state[256];
  u8 form_shape_only[256];  // the procedure starts with d1: painted in the fill colour
};

struct PdfFont {
  PdfFont *next;
  PdfObject *dict;
  PdfUnicodeMap unicode;
  u32 two_byte;
  u32 type0;
  u32 type3;
  u32 cid_font_type2;
  u32 cid_font_type0;
  u32 has_cmap;
  u32 cid_to_gid_identity;
  u16 *cid_to_gid;
  u64 cid_to_gid_count;
  u32 *cmap_codes;
  u32 *cmap_cids;
  u64 cmap_count;
  u64 cmap_capacity;
  f64 default_width;
  f64 widths[256];
  u8 has_width[256];
  PdfCidWidthRange *cid_widths;
  u64 cid_width_count;
  PdfObject *char_procs;
  PdfObject *resources;
  f64 font_matrix[6];
  f64 font_bbox[4];
  // Indexes built once at the end of the load (same results as the first-match linear
  // searches): the CMap pairs sorted by code with the first CID of each code kept, and the W
  // ranges as disjoint CID spans naming the first range that holds each CID.
  u32 *cmap_sorted_codes;
  u32 *cmap_sorted_cids;
  u64 cmap_sorted_count;
  PdfCidWidthSpan *cid_width_spans;
  u64 cid_width_span_count;
  // Type3 only: the glyph names and per-code records, kept apart so that the other fonts' records
  // stay small (a page may load thousands).
  PdfType3Glyphs *glyphs;
  // Type3: each code's last rendered bitmap (pixels on the interpreter's output arena) with its
  // glyph matrix and colour; a glyph drawn again through the same matrix apart from
  // translation (and, for d1 shapes, in the same colour) reuses the pixels.
  PdfType3GlyphBitmap *glyph_bitmaps;
  // The embedded CMap stream (Encoding) this record's pairs were parsed from, or null.
  PdfObject *cmap_stream;
};

// Reads a font dictionary into a record on arena, or returns the record already in the cache
// list for the same dictionary node; the new record goes to the head of the list (cache may be
// null). Null when the arena or document is null or the font is not a dictionary.
PdfFont *PDF_LoadFont(Arena *arena, PdfDocument *doc, PdfObject *font, PdfFont **cache);
// Reads a font dictionary into a new record on arena, like PDF_LoadFont without the list. An
// embedded CMap already parsed for a record in cmaps (by its stream) is shared rather than
// parsed and sorted again, and a CMap this load parses is added (cmaps may be null).
PdfFont *PDF_LoadFontSharing(Arena *arena, PdfDocument *doc, PdfObject *font, PdfNodeMap *cmaps);
// The descendant CIDFont of a Type0 font, otherwise the font dictionary itself; null when the
// font is not a dictionary.
PdfObject *PDF_FontLeaf(PdfDocument *doc, PdfObject *font);
void PDF_ReadCidWidths(Arena *arena, PdfDocument *doc, PdfObject *w, PdfFont *font);
void PDF_ReadCidToGidMap(Arena *arena, PdfDocument *doc, PdfObject *cid_font, PdfFont *font);

// The next character code of a string at *at: a big-endian pair for two-byte fonts (0 when
// fewer than two bytes remain: a last odd byte is no code), else one byte. A null font reads
// bytes.
b32 PDF_FontNextCode(const PdfFont *font, Str8 text, u64 *at, u32 *code);
// The CID of a Type0 font's code: the first CMap pair for it, 0 when it has none; the code
// itself when the font has no pairs.
u32 PDF_FontCodeToCid(const PdfFont *font, u32 code);
// A code's width in thousandths of text space (500 without a font). Type3 widths were brought
// from glyph space through the FontMatrix when the font was loaded.
f64 PDF_FontCodeWidth(const PdfFont *font, u32 code);
// The horizontal displacement of a string in text space (before Tm): per code
// (w / 1000 · Tfs + Tc + Tw for byte 32 of one-byte fonts) · Th.
f64 PDF_FontTextAdvance(const PdfFont *font, Str8 text, f64 tfs, f64 tc, f64 tw, f64 th);
// The Unicode value of a code through the font's Unicode map (0 for none).
u32 PDF_FontCodeToUnicode(const PdfFont *font, u32 code);
// A shown string read through the font's Unicode map as UTF-8 on arena; codes without a value
// (and values that are not characters) are left out.
Str8 PDF_FontTextUnicode(Arena *arena, const PdfFont *font, Str8 text);

// Text rendering matrix [Tfs·Th 0 0 Tfs 0 Ts] × Tm × CTM.
void PDF_TextRenderingMatrix(f64 out[6], f64 tfs, f64 th, f64 ts, const f64 tm[6], const f64 ctm[6]);
// A Type3 glyph's matrix: FontMatrix × Trm.
void PDF_Type3GlyphMatrix(f64 out[6], const PdfFont *font, const f64 trm[6]);
// The CharProc of a Type3 code: the CharProcs entry named by the glyph name (exact match),
// resolved; null when the code has no name or no procedure.
PdfObject *PDF_Type3CharProc(PdfDocument *doc, PdfFont *font, u8 code);
// A form stream sharing the CharProc's data, with BBox, the font's Resources and the CharProc's
// other entries; null when the CharProc is not a stream.
PdfObject *PDF_Type3GlyphForm(Arena *arena, PdfDocument *doc, PdfObject *char_proc, const f64 bbox[4],
                              PdfObject *resources);
