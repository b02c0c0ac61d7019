// PDF objects in memory, the recursive-descent parser, indirect objects at a file offset,
// objects inside object streams and the per-document object cache behind every reference.
#pragma once

#include "tw_protocols/pdf/pdf_lexer.h"

enum PdfObjectType : u32 {
  PdfObj_Null = 0,
  PdfObj_Boolean = 1,
  PdfObj_Integer = 2,
  PdfObj_Real = 3,
  PdfObj_String = 4,
  PdfObj_Name = 5,
  PdfObj_Array = 6,
  PdfObj_Dict = 7,
  PdfObj_Stream = 8,
  PdfObj_Ref = 9,
};

struct PdfDictEntry {
  u8 *key;
  u64 key_length;
  PdfObject *value;
  PdfDictEntry *next;
};

// Dictionaries and streams share their first fields, so every dictionary operation reads a
// stream's dictionary.
struct PdfObject {
  u32 type;
  union {
    u32 boolean;
    i64 integer;
    f64 real;
    struct {
      u8 *bytes;
      u64 length;
    } str;  // strings and names
    struct {
      PdfObject **items;
      u64 count;
    } array;
    struct {
      PdfDictEntry *first;
      PdfDictEntry *last;
      u64 count;
      u8 *data;  // streams: the still-encoded (already decrypted) bytes
      u64 data_length;
    } dict;
    struct {
      u32 number;
      u16 generation;
    } ref;
  };
};

// Dictionary lookups stop after this many entries.
#define PDF_DICT_LOOKUP_MAX 100000

PdfObject *PDF_NewObject(Arena *arena, u32 type);
PdfObject *PDF_ParseObject(Arena *arena, PdfLexer *lexer, const PdfLimits *limits, u32 depth, PdfToken first,
                           u32 *ok);
PdfObject *PDF_ParseArray(Arena *arena, PdfLexer *lexer, const PdfLimits *limits, u32 depth, u32 *ok);
PdfObject *PDF_ParseDict(Arena *arena, PdfLexer *lexer, const PdfLimits *limits, u32 depth, u32 *ok);

PdfObject *PDF_ReadIndirectObject(PdfDocument *doc, u64 offset, u32 *number_out);
u64 PDF_ObjectExtent(PdfDocument *doc, Arena *scratch, u64 offset);
PdfObject *PDF_GetObject(PdfDocument *doc, u32 number, u16 generation);
PdfObject *PDF_LoadObjectFromStream(PdfDocument *doc, u32 stream_number, u32 index);
PdfObject *PDF_ResolveObject(PdfDocument *doc, PdfObject *object);
PdfObject *PDF_DictGet(PdfDocument *doc, PdfObject *dict, Str8 key);
PdfObject *PDF_DictGetRaw(PdfObject *dict, Str8 key);
// Follows references with PDF_GetObject for at most max reference chain + 1 steps; null when a
// step fails or the chain is longer.
PdfObject *PDF_FollowReferences(PdfDocument *doc, PdfObject *object);

// Appends an entry (the key bytes are not copied).
void PDF_DictAppend(Arena *arena, PdfObject *dict, Str8 key, PdfObject *value);
inline b32 PDF_IsDictLike(PdfObject *o) { return o && (o->type == PdfObj_Dict || o->type == PdfObj_Stream); }
inline b32 PDF_IsNumber(PdfObject *o) { return o && (o->type == PdfObj_Integer || o->type == PdfObj_Real); }
// A number as an integer, reals truncated toward zero (clamped to the i64 range); 0 otherwise.
i64 PDF_NumberI64(PdfObject *o);
f64 PDF_NumberF64(PdfObject *o);
b32 PDF_IsName(PdfObject *o, Str8 name);
inline Str8 PDF_Bytes(PdfObject *o) { return Str8Make(o->str.bytes, o->str.length); }
