// The text-level maps of a PDF font: the embedded CMap of a Type0 font (character code to CID,
// one- or two-byte codes), the simple encodings (base tables and Differences) and the
// ToUnicode CMap, read into the font's Unicode map. CMaps are searched as text, not run as
// PostScript: predefined CMaps other than Identity-H/V, usecmap, notdef ranges and Unicode
// values of several characters are not read.
#pragma once

#include "tw_protocols/pdf/pdf_filter.h"

struct PdfFont;

// Both the Unicode map's pairs and the CMap's (code, CID) pairs stop at this many.
#define PDF_CMAP_MAX_PAIRS 262144
// A bfrange or cidrange entry covers at most this many codes.
#define PDF_CMAP_MAX_RANGE 65536

// Code to Unicode: one-byte codes in the table, larger codes as pairs in the order stored.
struct PdfUnicodeMap {
  u32 table[256];
  u32 has_mapping;
  u32 two_byte;  // the font's Encoding is Identity-H or Identity-V
  u32 *codes;
  u32 *unicodes;
  u64 count;
  u64 capacity;
  // The pairs sorted by code once the font is loaded, the first stored value of each code
  // kept (PDF_UnicodeMapIndex); lookups search these.
  u32 *sorted_codes;
  u32 *sorted_unicodes;
  u64 sorted_count;
};

// Zeroes the map, then fills it from the font's encoding and its ToUnicode CMap. Status (0, 4)
// with "null font" or "font is not a dict" when there is no font dictionary, else (1, 0).
void PDF_FontUnicodeSetup(PdfDecodeStatus *status, Arena *arena, PdfDocument *doc, PdfObject *font,
                          PdfUnicodeMap *map);
// Base tables for PDF_SimpleEncodingToUnicode and PDF_FillBaseEncoding.
enum PdfBaseEncoding : u32 {
  PdfBaseEncoding_WinAnsi = 0,
  PdfBaseEncoding_MacRoman = 1,
};
// A simple font's Encoding entry (name, dictionary with BaseEncoding and Differences, or
// null) into table; the default base stands for a missing or unknown name.
void PDF_SimpleEncodingToUnicode(PdfDocument *doc, PdfObject *encoding, u32 table[256], u32 default_base);
// Stores every non-zero entry of the base table; other entries keep their values.
void PDF_FillBaseEncoding(u32 table[256], u32 base);
u32 PDF_WinAnsiToUnicode(u8 code);
u32 PDF_MacRomanToUnicode(u8 code);

// A code up to 255 sets the table; a larger code appends a pair (refused at the pair limit).
b32 PDF_UnicodeMapAdd(PdfUnicodeMap *map, Arena *arena, u32 code, u32 unicode);
// Sorts the pairs by code once (stable, so the first stored value of a code wins).
void PDF_UnicodeMapIndex(PdfUnicodeMap *map, Arena *arena);
// The Unicode value of a code, 0 for none: the table for one-byte codes, else the first stored
// pair (through the index when it is built).
u32 PDF_UnicodeMapLookup(const PdfUnicodeMap *map, u32 code);

// The bfchar and bfrange blocks of a ToUnicode CMap, in the order they appear.
void PDF_ParseToUnicode(Arena *arena, Str8 text, PdfUnicodeMap *map);
// The codespacerange, cidchar and cidrange blocks of an embedded CMap into the font.
void PDF_ParseCMap(Arena *arena, Str8 text, PdfFont *font);
// Appends a (code, CID) pair to the font's CMap; refused at the pair limit.
b32 PDF_CMapAddCid(PdfFont *font, Arena *arena, u32 code, u32 cid);

// Pairs (codes[i], values[i]) sorted by code into new arrays on arena, keeping only the first
// pair of each code in the original order. Returns the count kept.
u64 PDF_SortPairsFirstWins(Arena *arena, const u32 *codes, const u32 *values, u64 count, u32 **sorted_codes,
                           u32 **sorted_values);
// Binary search of sorted pairs; 1 and the value when the code is present.
b32 PDF_SortedPairsFind(const u32 *codes, const u32 *values, u64 count, u32 code, u32 *value);

// Hex digits to bytes: white space, '<' and '>' are skipped, a digit pairs with a following
// digit (high half first) or alone makes a byte of its own value, anything else ends the scan;
// at most n bytes. Returns the byte count.
u64 PDF_HexToBytes(const u8 *text, u64 length, u8 *out, u64 n);
// The big-endian value of at most 4 such bytes (0 for none).
u32 PDF_HexToU32(const u8 *text, u64 length);
