// Function parsing into a per-page cache and evaluation from the parsed records. A stitching
// function's children are parsed as evaluation reaches them, one level deeper each time, so a
// function that lists itself, directly or through others, fails at the depth limit.
#include "tw_protocols/pdf/pdf_function.h"

#include <math.h>

#include "tw_protocols/pdf/pdf_filter.h"

// Parses PDF function objects into records and computes output values from them. PDF_EvalFunction
// looks the object up, parsing it if needed, and then evaluates; PDF_EvalParsedFunction starts
// from a record the caller already holds. Sampled, exponential and stitching functions each have a
// parser and a matching case in PDF_EvalParsedDepth, and a stitching function sends its re-encoded
// input on to one sub-function. Records, samples and bounds sit on the cache's arena, so a
// PdfFunction pointer must not be used after that arena is released.
PdfFunctionCache PDF_FunctionCacheMake(Arena *arena) {
  PdfFunctionCache cache = {};
  cache.arena = arena;
  cache.entries.arena = arena;
  return cache;
}

void PDF_ReadDomain(PdfDocument *doc, PdfObject *function, u32 n, f64 *domain) {
  PdfObject *d = PDF_IsDictLike(function) ? PDF_DictGet(doc, function, Str8C("Domain")) : 0;
  // n counts inputs, each with a lower and an upper bound; elements past the first 2n are ignored.
  if (d && d->type == PdfObj_Array && d->array.count >= 2 * (u64)n) {
    for (u32 i = 0; i < 2 * n; i += 1) {
      PdfObject *v = PDF_ResolveObject(doc, d->array.items[i]);
      if (PDF_IsNumber(v)) domain[i] = PDF_NumberF64(v);
    }
    return;
  }
  for (u32 i = 0; i < n; i += 1) domain[2 * i] = 0, domain[2 * i + 1] = 1;
}

void PDF_ClampToDomain(const f64 *domain, u32 n, f64 *values) {
  for (u32 i = 0; i < n; i += 1) {
    // With reversed bounds the upper one wins: for [1 0], 0.5 is raised to 1 and then lowered to
    // 0. A NaN value fails both comparisons and stays as it is.
    if (values[i] < domain[2 * i]) values[i] = domain[2 * i];
    if (values[i] > domain[2 * i + 1]) values[i] = domain[2 * i + 1];
  }
}

// Up to max numbers of an array entry; non-numbers take the fallback. Returns the array length.
static u64 PDF_ReadNumbers(PdfDocument *doc, PdfObject *array, f64 *out, u64 max, f64 fallback) {
  if (!array || array->type != PdfObj_Array) return 0;
  for (u64 i = 0; i < array->array.count && i < max; i += 1) {
    PdfObject *v = PDF_ResolveObject(doc, array->array.items[i]);
    out[i] = PDF_IsNumber(v) ? PDF_NumberF64(v) : fallback;
  }
  // This is the full length, even beyond max, so callers must cap it before using it as a count of
  // stored values.
  return array->array.count;
}

static b32 PDF_ParseSampled(PdfFunctionCache *cache, PdfDocument *doc, PdfObject *o, PdfFunction *fn) {
  PdfObject *size = PDF_DictGet(doc, o, Str8C("Size"));
  PdfObject *bps = PDF_DictGet(doc, o, Str8C("BitsPerSample"));
  if (!size || size->type != PdfObj_Array || !bps) return 0;
  // A missing BitsPerSample has already failed; one that is present but not a number is read as 8.
  i64 bits = PDF_IsNumber(bps) ? PDF_NumberI64(bps) : 8;
  if (bits != 8 && bits != 16) return 0;
  fn->bytes_per_sample = (u32)(bits / 8);
  // One size per input is required, since evaluation walks size and domain together by input.
  if (size->array.count < 1 || size->array.count > PDF_FUNCTION_MAX_IO || size->array.count != fn->inputs) return 0;
  u64 product = 1;
  for (u32 i = 0; i < fn->inputs; i += 1) {
    PdfObject *v = PDF_ResolveObject(doc, size->array.items[i]);
    i64 s = PDF_IsNumber(v) ? PDF_NumberI64(v) : 1;
    if (s < 1 || s > (i64)U32Max) return 0;
    fn->size[i] = (u32)s;
    // Later index arithmetic relies on this check: strides multiply the same sizes, so they cannot
    // overflow once the whole product fits.
    if (__builtin_mul_overflow(product, (u64)s, &product)) return 0;
  }
  fn->sample_count = product;
  if (o->type != PdfObj_Stream) return 0;
  PdfDecodeStatus status = {};
  fn->samples = PDF_DecodeStream(cache->arena, doc, o, &status);
  if (!status.ok || fn->samples.size == 0) return 0;
  // At least one output's worth; the full check needs the output count and is made per call.
  if (product > fn->samples.size / fn->bytes_per_sample) return 0;
  // These zeros are what a non-number Domain element keeps, because PDF_ReadDomain leaves such
  // slots alone.
  for (u32 i = 0; i < fn->inputs; i += 1) fn->domain[2 * i] = fn->domain[2 * i + 1] = 0;
  PDF_ReadDomain(doc, o, fn->inputs, fn->domain);
  PdfObject *range = PDF_DictGet(doc, o, Str8C("Range"));
  if (range && range->type == PdfObj_Array) {
    f64 values[2 * PDF_FUNCTION_MAX_IO] = {};
    u64 count = range->array.count;
    for (u64 i = 0; i < count && i < 2 * PDF_FUNCTION_MAX_IO; i += 1) {
      PdfObject *v = PDF_ResolveObject(doc, range->array.items[i]);
      values[i] = PDF_IsNumber(v) ? PDF_NumberF64(v) : (i % 2 ? 1 : 0);
    }
    // Counts single numbers, not pairs, so evaluation compares it with twice the output count.
    fn->range_count = (u32)Min(count, (u64)2 * PDF_FUNCTION_MAX_IO);
    for (u32 i = 0; i < 2 * PDF_FUNCTION_MAX_IO; i += 1) fn->range[i] = values[i];
  }
  return 1;
}

static b32 PDF_ParseExponential(PdfDocument *doc, PdfObject *o, PdfFunction *fn) {
  fn->domain[0] = fn->domain[1] = 0;
  PDF_ReadDomain(doc, o, 1, fn->domain);
  PdfObject *n = PDF_DictGet(doc, o, Str8C("N"));
  // An exponent of 1 makes the function a straight line from C0 to C1.
  fn->exponent = PDF_IsNumber(n) ? PDF_NumberF64(n) : 1;
  u64 c0 = PDF_ReadNumbers(doc, PDF_DictGet(doc, o, Str8C("C0")), fn->c0, PDF_FUNCTION_MAX_IO, 0);
  u64 c1 = PDF_ReadNumbers(doc, PDF_DictGet(doc, o, Str8C("C1")), fn->c1, PDF_FUNCTION_MAX_IO, 0);
  // The counts are capped to what was stored; evaluation supplies 0 for a missing C0 value and 1
  // for a missing C1 value.
  fn->c0_count = (u32)Min(c0, (u64)PDF_FUNCTION_MAX_IO);
  fn->c1_count = (u32)Min(c1, (u64)PDF_FUNCTION_MAX_IO);
  return 1;
}

static b32 PDF_ParseStitching(PdfFunctionCache *cache, PdfDocument *doc, PdfObject *o, PdfFunction *fn) {
  PdfObject *functions = PDF_DictGet(doc, o, Str8C("Functions"));
  if (!functions || functions->type != PdfObj_Array || functions->array.count == 0) return 0;
  fn->domain[0] = 0, fn->domain[1] = 1;
  PDF_ReadDomain(doc, o, 1, fn->domain);
  u64 count = functions->array.count;
  // Sub-functions are parsed when first chosen: a tint table asks for at most 256 of them,
  // however many the function lists. One that fails fails the evaluation that chose it.
  fn->function_objects = functions->array.items;
  // The object list above is borrowed from the document's array, so the document must outlive this
  // record. The two arrays here must start zeroed: a zero in functions_tried means the
  // sub-function has not been parsed yet.
  fn->functions = PushArray(cache->arena, PdfFunction *, count);
  fn->functions_tried = PushArray(cache->arena, u8, count);
  fn->function_count = count;
  PdfObject *bounds = PDF_DictGet(doc, o, Str8C("Bounds"));
  if (bounds && bounds->type == PdfObj_Array) {
    fn->bound_count = Min(bounds->array.count, count);
    // The extra element keeps the allocation non-empty when Bounds is an empty array.
    fn->bounds = PushArrayNoZero(cache->arena, f64, fn->bound_count + 1);
    PDF_ReadNumbers(doc, bounds, fn->bounds, fn->bound_count, 0);
    fn->bound_max = PushArrayNoZero(cache->arena, f64, fn->bound_count + 1);
    // A NaN bound is above no input, like minus infinity.
    f64 running = -INFINITY;
    // The running maximum never falls, which is what makes a binary search valid. Bounds {0.5,
    // 0.2, 0.8} give {0.5, 0.5, 0.8}; for input 0.6 both arrays first exceed it at index 2.
    for (u64 i = 0; i < fn->bound_count; i += 1) {
      if (fn->bounds[i] > running) running = fn->bounds[i];
      fn->bound_max[i] = running;
    }
  }
  PdfObject *encode = PDF_DictGet(doc, o, Str8C("Encode"));
  if (encode && encode->type == PdfObj_Array) {
    // Two numbers per sub-function; any beyond that are dropped, and a sub-function without a full
    // pair gets 0 and 1 during evaluation.
    fn->encode_count = Min(encode->array.count, 2 * count);
    fn->encode = PushArrayNoZero(cache->arena, f64, fn->encode_count + 1);
    for (u64 i = 0; i < fn->encode_count; i += 1) {
      PdfObject *v = PDF_ResolveObject(doc, encode->array.items[i]);
      fn->encode[i] = PDF_IsNumber(v) ? PDF_NumberF64(v) : (i % 2 ? 1 : 0);
    }
  }
  return 1;
}

static PdfFunction *PDF_ParseFunctionDepth(PdfFunctionCache *cache, PdfDocument *doc, PdfObject *object, u32 inputs,
                                           u32 depth) {
  PdfObject *o = PDF_ResolveObject(doc, object);
  // A refusal here leaves no cache entry, so an object refused for depth can still be parsed when
  // it is reached by a shorter path.
  if (!o || inputs < 1 || inputs > PDF_FUNCTION_MAX_IO || depth > PDF_FUNCTION_MAX_DEPTH) return 0;
  PdfFunctionCacheEntry *first = (PdfFunctionCacheEntry *)PDF_NodeMapGet(&cache->entries, o);
  for (PdfFunctionCacheEntry *e = first; e; e = e->next) {
    // An entry that failed, or is still being parsed, yields null without another attempt.
    if (e->inputs == inputs) return e->state == 1 ? e->function : 0;
  }
  PdfFunctionCacheEntry *entry = PushStruct(cache->arena, PdfFunctionCacheEntry);
  entry->object = o;
  entry->inputs = inputs;
  entry->next = first;
  if (!cache->entries.arena) cache->entries.arena = cache->arena;
  // The new entry becomes the head of this node's chain, with the entries for other input counts
  // behind it. It is stored before parsing so that a failure is remembered too.
  PDF_NodeMapPut(&cache->entries, o, entry);
  // Marked failed in advance, so the early returns below need no clean-up.
  entry->state = 2;
  if (!PDF_IsDictLike(o)) return 0;
  PdfObject *type = PDF_DictGet(doc, o, Str8C("FunctionType"));
  if (!PDF_IsNumber(type)) return 0;
  PdfFunction *fn = PushStruct(cache->arena, PdfFunction);
  fn->inputs = inputs;
  i64 kind = PDF_NumberI64(type);
  entry->state = 0;
  b32 ok = 0;
  if (kind == 0) ok = PDF_ParseSampled(cache, doc, o, fn);
  else if (kind == 2) ok = PDF_ParseExponential(doc, o, fn);
  else if (kind == 3) ok = PDF_ParseStitching(cache, doc, o, fn);
  fn->type = (u32)kind;
  entry->state = ok ? 1 : 2;
  entry->function = ok ? fn : 0;
  return entry->function;
}

PdfFunction *PDF_ParseFunction(PdfFunctionCache *cache, PdfDocument *doc, PdfObject *object, u32 inputs) {
  return PDF_ParseFunctionDepth(cache, doc, object, inputs, 1);
}

// floor(v) clamped to 0..max before it becomes an integer; NaN gives 0.
static u64 PDF_IndexFrom(f64 v, u64 max) {
  // fmax returns its other operand when one is NaN, which is how NaN becomes 0. The clamp has to
  // come before the cast, because converting an out-of-range floating value to an integer is
  // undefined.
  v = fmin(fmax(floor(v), 0.0), (f64)max);
  return (u64)v;
}

static b32 PDF_EvalParsedDepth(PdfFunctionCache *cache, PdfDocument *doc, PdfFunction *fn, const f64 *in,
                               u32 in_count, f64 *out, u32 out_count, u32 depth) {
  if (!fn || in_count < 1 || in_count > PDF_FUNCTION_MAX_IO || out_count < 1 || out_count > PDF_FUNCTION_MAX_IO) {
    return 0;
  }
  if (depth > PDF_FUNCTION_MAX_DEPTH) return 0;
  f64 x[PDF_FUNCTION_MAX_IO];
  // Working on a copy lets the domain clamp below leave the caller's inputs unchanged.
  for (u32 i = 0; i < in_count; i += 1) x[i] = isnan(in[i]) ? 0 : in[i];
  switch (fn->type) {
    case 0: {
      if (in_count != fn->inputs) return 0;
      u64 needed;
      // The output count belongs to the call, not to the record, so the sample data is checked
      // against it each time. Passing this check keeps the reads below inside the samples.
      if (__builtin_mul_overflow(fn->sample_count, (u64)out_count * fn->bytes_per_sample, &needed)) return 0;
      if (needed > fn->samples.size) return 0;
      PDF_ClampToDomain(fn->domain, in_count, x);
      u64 index = 0, stride = 1;
      for (u32 i = 0; i < in_count; i += 1) {
        f64 lo = fn->domain[2 * i], hi = fn->domain[2 * i + 1];
        f64 frac = hi != lo ? (x[i] - lo) / (hi - lo) : 0;
        // Adding 0.5 before the floor picks the nearest sample: size 5 with the input at 0.4 of
        // its domain gives 4 × 0.4 + 0.5 = 2.1, so sample 2.
        u64 k = PDF_IndexFrom((fn->size[i] - 1.0) * frac + 0.5, fn->size[i] - 1);
        // The first input varies fastest: sizes {2, 3} with sample positions {1, 2} give 1 + 2 × 2
        // = 5.
        index += k * stride;
        stride *= fn->size[i];
      }
      const u8 *s = fn->samples.str + index * out_count * fn->bytes_per_sample;
      b32 ranged = fn->range_count >= 2 * out_count;
      for (u32 j = 0; j < out_count; j += 1) {
        f64 v = fn->bytes_per_sample == 1 ? s[j] / 255.0 : ((s[2 * j] << 8) | s[2 * j + 1]) / 65535.0;
        // The sample, scaled to 0..1, is spread over the output's Range pair: byte 51 is 0.2,
        // which becomes -0.6 in [-1 1]. Without enough pairs the 0..1 value is returned.
        out[j] = ranged ? fn->range[2 * j] + v * (fn->range[2 * j + 1] - fn->range[2 * j]) : v;
      }
      return 1;
    }
    case 2: {
      f64 lo = fn->domain[0], hi = fn->domain[1];
      f64 v = x[0] < lo ? lo : x[0];
      f64 t = hi != lo ? ((v < hi ? v : hi) - lo) / (hi - lo) : 0;
      // With domain [0 1], exponent 2 and input 0.5, p is 0.25; C0 0.2 and C1 1 then give 0.2 +
      // 0.25 × 0.8 = 0.4.
      f64 p = pow(t, fn->exponent);
      for (u32 j = 0; j < out_count; j += 1) {
        f64 c0 = j < fn->c0_count ? fn->c0[j] : 0;
        f64 c1 = j < fn->c1_count ? fn->c1[j] : 1;
        out[j] = c0 + p * (c1 - c0);
      }
      return 1;
    }
    case 3: {
      f64 lo = fn->domain[0], hi = fn->domain[1];
      f64 v = x[0];
      PDF_ClampToDomain(fn->domain, 1, &v);
      // The sub-function is the first bound above v (the last one when none is); the first
      // bound above v is the first place the running maximum rises above it.
      u64 n = Min(fn->function_count ? fn->function_count - 1 : 0, fn->bound_count);
      u64 a = 0, b = n;
      while (a < b) {
        u64 mid = a + (b - a) / 2;
        // The comparison is strict, so an input equal to a bound belongs to the sub-function after
        // it.
        if (fn->bound_max[mid] > v) b = mid;
        else a = mid + 1;
      }
      u64 k = a;
      f64 left = k > 0 ? fn->bounds[k - 1] : lo, right = k < n ? fn->bounds[k] : hi;
      if (k + 1 == fn->function_count) right = hi;
      f64 e0 = 0, e1 = 1;
      // Encode maps the chosen interval onto the sub-function's input. With domain [0 1], one
      // bound at 0.5 and input 0.6, k is 1 and t is 0.2; an Encode pair of 1 and 0 turns that into
      // 0.8, running the sub-function backwards.
      if (fn->encode_count >= 2 * k + 2) e0 = fn->encode[2 * k], e1 = fn->encode[2 * k + 1];
      f64 t = right != left ? (v - left) / (right - left) : 0;
      f64 sub = e0 + t * (e1 - e0);
      if (!fn->functions_tried[k]) {
        // Set whether or not parsing succeeds, so a failed sub-function stays null and is not
        // tried again; the recursive call below then returns 0 for it.
        fn->functions_tried[k] = 1;
        fn->functions[k] = PDF_ParseFunctionDepth(cache, doc, fn->function_objects[k], 1, depth + 1);
      }
      // A function that lists itself gets its own finished record back from the cache, so the
      // rising depth is what stops the recursion.
      return PDF_EvalParsedDepth(cache, doc, fn->functions[k], &sub, 1, out, out_count, depth + 1);
    }
    default: return 0;
  }
}

b32 PDF_EvalParsedFunction(PdfFunctionCache *cache, PdfDocument *doc, PdfFunction *fn, const f64 *in, u32 in_count,
                           f64 *out, u32 out_count) {
  return PDF_EvalParsedDepth(cache, doc, fn, in, in_count, out, out_count, 1);
}

b32 PDF_EvalFunction(PdfFunctionCache *cache, PdfDocument *doc, PdfObject *function, const f64 *in, u32 in_count,
                     f64 *out, u32 out_count) {
  // Bad counts are refused before parsing, so they cause no decoding and add no cache entry. A
  // null from the parser needs no test here, since evaluation rejects a null record.
  if (in_count < 1 || in_count > PDF_FUNCTION_MAX_IO || out_count < 1 || out_count > PDF_FUNCTION_MAX_IO) return 0;
  return PDF_EvalParsedFunction(cache, doc, PDF_ParseFunction(cache, doc, function, in_count), in, in_count, out,
                                out_count);
}
