// PDF functions (ISO 32000-1, 7.10): sampled (type 0, nearest sample), exponential (type 2) and
// stitching (type 3). Each function object is parsed, and its samples decoded, once into a
// per-page cache that the caller owns; evaluation reads the parsed records, and parses a stitching
// function's sub-function the first time it is chosen.
#pragma once

#include "tw_protocols/pdf/pdf_node_map.h"

#include "tw_protocols/pdf/pdf_object.h"

#define PDF_FUNCTION_MAX_IO 8
// Stitching functions nest at most this deep; deeper or self-listing functions fail.
#define PDF_FUNCTION_MAX_DEPTH 8

struct PdfFunction {
  u32 type;  // 0, 2 or 3
  u32 inputs;
  f64 domain[2 * PDF_FUNCTION_MAX_IO];
  // Range (type 0), kept whole; used when it covers every output asked for.
  u32 range_count;
  f64 range[2 * PDF_FUNCTION_MAX_IO];
  // Type 0.
  u32 size[PDF_FUNCTION_MAX_IO];
  u64 sample_count;  // product of the sizes, overflow-checked
  u32 bytes_per_sample;
  Str8 samples;
  // Type 2.
  f64 exponent;
  u32 c0_count, c1_count;
  f64 c0[PDF_FUNCTION_MAX_IO], c1[PDF_FUNCTION_MAX_IO];
  // Type 3. functions[i] is parsed from function_objects[i] when first chosen (functions_tried).
  PdfObject **function_objects;
  struct PdfFunction **functions;
  u8 *functions_tried;
  u64 function_count;
  f64 *bounds;
  // bound_max[i] is the largest of bounds[0..i]: the first bound above an input is found by a
  // binary search over it, even when the file's bounds are out of order.
  f64 *bound_max;
  u64 bound_count;
  f64 *encode;
  u64 encode_count;
};

struct PdfFunctionCacheEntry {
  PdfObject *object;
  u32 inputs;
  u32 state;  // 0 being parsed, 1 parsed, 2 failed
  PdfFunction *function;
  PdfFunctionCacheEntry *next;
};

// Lives for one page on the page's arena; parsed records and decoded samples go there too.
struct PdfFunctionCache {
  Arena *arena;
  PdfNodeMap entries;  // by object node: that node's entries (one per input count), chained
};

PdfFunctionCache PDF_FunctionCacheMake(Arena *arena);

// The parsed function for the object taken with the given number of inputs, or null when it
// fails to parse (also remembered).
PdfFunction *PDF_ParseFunction(PdfFunctionCache *cache, PdfDocument *doc, PdfObject *object, u32 inputs);

// Evaluates the function; fails when it does not resolve or parse, or either count is outside
// 1..8. On failure the outputs may be partly written. A NaN input counts as 0.
b32 PDF_EvalFunction(PdfFunctionCache *cache, PdfDocument *doc, PdfObject *function, const f64 *in, u32 in_count,
                     f64 *out, u32 out_count);
// Evaluates a parsed function; a stitching function's sub-function is parsed into the cache when
// first chosen.
b32 PDF_EvalParsedFunction(PdfFunctionCache *cache, PdfDocument *doc, PdfFunction *fn, const f64 *in, u32 in_count,
                           f64 *out, u32 out_count);

// The first Domain entry as n pairs when it holds at least 2n elements (the caller's value stays
// for a non-number); otherwise every pair [0, 1].
void PDF_ReadDomain(PdfDocument *doc, PdfObject *function, u32 n, f64 *domain);
// Each value raised to its lower bound, then lowered to its upper bound.
void PDF_ClampToDomain(const f64 *domain, u32 n, f64 *values);
