// The record of one opened PDF file: its arena, input segments, limits, error state, the
// cross-reference table, the decryption state, the trailer and catalog and the object caches;
// with the limits and the error codes that every stage of the PDF reader shares.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/base_core.h"
#include "tw_base/str8.h"
#include "tw_protocols/pdf/pdf_node_map.h"

struct PdfObject;

// Nine limits, in this order; the whole block is copied into every parse context.
struct PdfLimits {
  u64 max_file_bytes;
  u64 max_objects;
  u64 reserved0;
  u64 max_decoded_stream_bytes;
  u64 reserved1;
  u64 operator_budget;
  u32 max_nesting_depth;
  u32 max_reference_chain;
  u64 max_collection_entries;
};

PdfLimits PDF_DefaultLimits(void);

enum PdfErrorCode : u32 {
  PdfError_None = 0,
  PdfError_NotPdf = 1,
  PdfError_BadXref = 3,
  PdfError_NotStream = 4,
  PdfError_BadTrailer = 5,
  PdfError_BadFilter = 8,
  PdfError_Encrypted = 9,
  PdfError_Limit = 10,
};

// The constant message of an error code ("" for codes without one).
Str8 PDF_ErrorMessage(u32 code);

// One loaded piece of the file; the document keeps them sorted by file offset.
struct PdfSegment {
  u64 file_offset;
  u64 size;
  u8 *bytes;
};

// Where an object lives: type 0 free or undefined, 1 at a file offset, 2 inside an object
// stream (offset then holds the object stream's number, index the place in it).
struct PdfXrefEntry {
  u32 type;
  u64 offset;
  u32 index;
  u16 generation;
};

// Objects whose reading is under way (a read resolves Length, N, First, Filter and DecodeParms,
// which may lead back to the object being read); also the cap on nested reads.
#define PDF_MAX_READ_DEPTH 32
// Cross-reference sections read by one open, each offset at most once.
#define PDF_MAX_XREF_SECTIONS 4096

// Bytes the document's own decodes (cross-reference streams, object streams, font programs) may
// produce over the document's life; past it they fail and the document is marked spent.
#define PDF_DOCUMENT_DECODE_BUDGET (128ull << 20)

// The pair table of one object stream's header, read once: offsets[i] is the i-th object's
// offset from the start of the data (before First is added). state 1 read, 2 malformed.
struct PdfObjStmIndex {
  u64 *offsets;
  u64 count;
  u32 state;
  // Per index, made at the first parse: the parsed object, and 1 read / 2 failed, so object
  // numbers that the table points at one place parse it once, a failure included.
  PdfObject **parsed;
  u8 *parsed_state;
};

struct PdfDocument {
  Arena *arena;
  Str8 data;
  PdfLimits limits;
  u32 ok;
  u32 error_code;
  Str8 error_message;
  PdfXrefEntry *xref;
  u64 xref_capacity;
  u32 encrypted;
  u32 decryption_active;
  u32 aes128;
  u32 aes256;
  u8 file_key[32];
  u32 key_length;
  u32 revision;
  u32 encrypt_object_number;
  u32 identity_filter;  // V 4 with CFM Identity: authenticated, nothing decrypted
  Str8 password;
  PdfObject *trailer;
  PdfObject *catalog;
  PdfObject **object_cache;
  Str8 *objstm_cache;
  PdfObjStmIndex **objstm_index;  // one slot per object number, made when first needed
  u8 *object_failed;               // per object number: 1 once its outermost read failed
  u64 cache_slots;
  u64 file_size;
  PdfSegment *segments;
  u64 segment_count;
  // Bytes the object-extent search may still scan in this document; past them reads use the
  // fixed window, as when no "endobj" is found.
  u64 extent_scan_budget;
  u64 decode_budget;  // what the document's own decodes may still produce
  u32 budget_spent;   // a decode or parse was refused for the document budget
  u64 decoded_bytes;  // every stream decode's output, counted so a caller can charge a span of work
  u32 read_stack[PDF_MAX_READ_DEPTH];
  u32 read_depth;
  u64 visited_sections[PDF_MAX_XREF_SECTIONS];
  u32 visited_section_count;
  // Optional content of the default configuration, read at the first question.
  u32 oc_loaded;
  u32 oc_base_state_on;
  // The hidden groups: those listed by reference keyed by object number (odd keys, see
  // pdf_optional.cpp), those listed directly by node; every one by node, for a question about a
  // node whose reference is not at hand, made when first needed.
  PdfNodeMap oc_hidden;
  u32 oc_hidden_nodes_loaded;
  PdfNodeMap oc_hidden_nodes;
};

// A document over input bytes (one segment at offset 0, the bytes copied onto arena), with the
// default limits and the password; nothing is parsed yet.
PdfDocument *PDF_DocumentFromBytes(Arena *arena, Str8 bytes, Str8 password);
// Records the first error: ok drops to 0 and the code and its message are kept.
void PDF_SetError(PdfDocument *doc, u32 code);
// Wipes the file key and the password.
void PDF_WipeSecrets(PdfDocument *doc);
