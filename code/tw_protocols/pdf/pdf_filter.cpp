/*
 * Turns a PDF stream's stored bytes into decoded data by running its filters in order.
 * PDF_DecodeStream collects the filter and parameter lists, feeds the output of one decoder to the
 * next and undoes the predictor after Flate or LZW. Intermediate results live on a scratch arena
 * and the final one on the caller's. Each decoder takes the same output limit: Flate fails beyond
 * it, while the others cut their output there. PDF_DecodeDocumentStream wraps the chain for
 * decodes that are charged to the document's overall budget.
 */
#include "tw_protocols/pdf/pdf_filter.h"

#include <string.h>
#include <zlib.h>

// Long and short names give the same id. The image codecs share one id, at which the chain stops
// instead of decoding. The numbers must agree with the PdfFilter_ values that PDF_DecodeStream
// switches on.
u32 PDF_FilterFromName(Str8 n) {
  struct NameId {
    const char *name;
    u32 id;
  };
  static const NameId table[] = {
      {"FlateDecode", 1}, {"Fl", 1}, {"LZWDecode", 2}, {"LZW", 2}, {"ASCIIHexDecode", 3}, {"AHx", 3},
      {"ASCII85Decode", 4}, {"A85", 4}, {"RunLengthDecode", 5}, {"RL", 5}, {"DCTDecode", 6}, {"DCT", 6},
      {"JPXDecode", 6}, {"JBIG2Decode", 6}, {"CCITTFaxDecode", 6}, {"CCF", 6},
  };
  for (const NameId &e : table) {
    if (Str8Match(n, Str8C(e.name), 0)) return e.id;
  }
  return PdfFilter_Unknown;
}

// A single filter name becomes a list of one with its parameters beside it. An array is not
// copied: the lists then point into the document's own objects and must not be changed.
void PDF_StreamFilterList(Arena *arena, PdfDocument *doc, PdfObject *dict, PdfObject ***filters, u64 *filter_count,
                          PdfObject ***params, u64 *param_count) {
  *filters = 0;
  *filter_count = 0;
  *params = 0;
  *param_count = 0;
  PdfObject *filter = 0;
  PdfObject *raw = PDF_DictGetRaw(dict, Str8Lit("Filter"));
  if (raw) filter = PDF_FollowReferences(doc, raw);
  // F and DP are the short keys of inline images, consulted when the long key gives nothing.
  if (!filter) filter = PDF_DictGet(doc, dict, Str8Lit("F"));
  PdfObject *parms = PDF_DictGet(doc, dict, Str8Lit("DecodeParms"));
  if (!parms) parms = PDF_FollowReferences(doc, PDF_DictGetRaw(dict, Str8Lit("DP")));
  if (filter && filter->type == PdfObj_Name) {
    *filters = PushArray(arena, PdfObject *, 1);
    (*filters)[0] = filter;
    *filter_count = 1;
    *params = PushArray(arena, PdfObject *, 1);
    (*params)[0] = parms;
    *param_count = 1;
  } else if (filter && filter->type == PdfObj_Array) {
    *filters = filter->array.items;
    *filter_count = filter->array.count;
    if (parms && parms->type == PdfObj_Array) {
      *params = parms->array.items;
      *param_count = parms->array.count;
    }
  }
}

// --- Flate ---

b32 PDF_FlateDecode(Arena *arena, Str8 input, u64 limit, Str8 *out) {
  *out = Str8Zero();
  // Succeeds just for a complete stream with 1 to limit bytes of output; on failure nothing stays
  // on the arena.
  if (!arena || !input.size) return 0;
  z_stream zs = {};
  if (inflateInit(&zs) != Z_OK) return 0;
  // One byte past the limit is room enough to see that the output is too long.
  u64 max_capacity = limit + 1;
  // The first guess is four times the input: 100 bytes give 400, 10 bytes give the minimum of 256,
  // and neither passes limit + 1.
  u64 capacity = Min(Max(input.size * 4, (u64)256), max_capacity);
  u64 pos_before = ArenaPos(arena);
  u8 *buffer = PushArrayNoZero(arena, u8, capacity);
  u64 produced = 0;
  u64 consumed = 0;
  b32 ok = 0;
  for (;;) {
    // zlib counts input in 32 bits, so a larger input is fed in pieces. What inflate left of the
    // piece tells how far consumed moves.
    u64 in_piece = Min(input.size - consumed, (u64)U32Max);
    zs.next_in = input.str + consumed;
    zs.avail_in = (uInt)in_piece;
    zs.next_out = buffer + produced;
    zs.avail_out = (uInt)(capacity - produced);
    int r = inflate(&zs, Z_NO_FLUSH);
    consumed += in_piece - zs.avail_in;
    produced = capacity - zs.avail_out;
    // This test comes before the end-of-stream test, so a stream that finishes one byte over the
    // limit still fails.
    if (produced > limit) break;
    if (r == Z_STREAM_END) {
      ok = 1;
      break;
    }
    // Z_BUF_ERROR just says that no progress was possible; the tests below find out whether room
    // or input was lacking.
    if (r != Z_OK && r != Z_BUF_ERROR) break;
    if (zs.avail_out == 0) {
      u64 grown = Min(capacity * 2, max_capacity);
      u8 *more = PushArrayNoZero(arena, u8, grown - capacity);
      // The arena usually hands out the bytes right behind the buffer, which then grows without a
      // copy. If they lie elsewhere, a full-size buffer is taken and the output so far moved over.
      if (more != buffer + capacity) {
        u8 *moved = PushArrayNoZero(arena, u8, grown);
        MemoryCopy(moved, buffer, produced);
        buffer = moved;
      }
      capacity = grown;
    } else if (consumed == input.size) {
      break;  // the input ended before the compressed stream did
    }
  }
  inflateEnd(&zs);
  if (!ok || produced == 0) {
    ArenaPopTo(arena, pos_before);
    return 0;
  }
  // The buffer ends at the top of the arena, so its unused tail can be given back: 400 reserved
  // and 150 produced pops 250.
  ArenaPopTo(arena, ArenaPos(arena) - (capacity - produced));
  *out = Str8Make(buffer, produced);
  return 1;
}

// --- Output buffer of the other filters: doubling on a scratch arena, cut at the limit ---

struct PdfSink {
  // Holds the outgrown buffers as well, which are dropped together when the scratch ends.
  Arena *arena;
  u8 *bytes;
  u64 size;
  u64 capacity;
  u64 limit;
  // Set once size reaches limit; later writes are ignored and the decoding loops stop on it.
  b32 full;
};

// The minimum of 16 gives the doubling a nonzero start, even for a limit of 0.
static PdfSink PdfSink_Make(Arena *scratch, u64 first, u64 limit) {
  u64 capacity = Max(Min(first, limit), (u64)16);
  return PdfSink{scratch, PushArrayNoZero(scratch, u8, capacity), 0, capacity, limit, 0};
}

// Appends count bytes, or as many as the limit allows. The short path asks for count to be
// strictly below the room left, so that a write landing exactly on the limit takes the long path,
// which sets full.
static void PdfSink_Put(PdfSink *s, const u8 *bytes, u64 count) {
  if (s->full) return;
  // The common short write (an ASCII85 group, a run) when it fits: no call out.
  if (count <= 8 && count < s->limit - s->size && count <= s->capacity - s->size) {
    for (u64 i = 0; i < count; i += 1) s->bytes[s->size + i] = bytes[i];
    s->size += count;
    return;
  }
  // With a limit of 10 and 8 bytes held, a write of 5 stores 2 and marks the sink full.
  if (count > s->limit - s->size) {
    count = s->limit - s->size;
    s->full = 1;
  }
  if (count > s->capacity - s->size) {
    u64 capacity = s->capacity;
    while (capacity - s->size < count) capacity *= 2;
    u8 *grown = PushArrayNoZero(s->arena, u8, capacity);
    MemoryCopy(grown, s->bytes, s->size);
    s->bytes = grown;
    s->capacity = capacity;
  }
  MemoryCopy(s->bytes + s->size, bytes, count);
  s->size += count;
  if (s->size == s->limit) s->full = 1;
}

// Copies the result off the scratch arena, so it has to run before ScratchEnd. An empty result
// still gets one byte of storage and with it a valid pointer.
static Str8 PdfSink_Finish(Arena *arena, PdfSink *s) {
  u8 *out = PushArrayNoZero(arena, u8, Max(s->size, 1));
  MemoryCopy(out, s->bytes, s->size);
  return Str8Make(out, s->size);
}

// --- LZW ---

Str8 PDF_LzwDecode(Arena *arena, Str8 input, u64 limit, i64 early_change) {
  // Naming the result arena as a conflict makes the scratch a different one; otherwise ScratchEnd
  // would take the result away.
  TempArena scratch = ScratchBegin(&arena, 1);
  PdfSink sink = PdfSink_Make(scratch.arena, input.size * 3 + 64, limit);
  // Zeroed: a code past the next free one leaves an undefined entry as the previous code, which
  // then reads as an empty string.
  u16 *prefix = PushArray(scratch.arena, u16, 4096);
  u8 *suffix = PushArray(scratch.arena, u8, 4096);
  u16 *length = PushArray(scratch.arena, u16, 4096);
  u8 *first_byte = PushArray(scratch.arena, u8, 4096);
  u8 *string = PushArrayNoZero(scratch.arena, u8, 4096);
  for (u32 i = 0; i < 256; i += 1) {
    prefix[i] = 0;
    suffix[i] = (u8)i;
    length[i] = 1;
    first_byte[i] = (u8)i;
  }
  // Codes 256 and 257 mean clear and end, so new entries start at 258. A previous of -1 says that
  // no code has been read since the start or the last clear.
  u32 next = 258, width = 9;
  i32 previous = -1;
  u64 bit_pos = 0, bit_count = input.size * 8;
  u32 early = early_change != 0 ? 1 : 0;
  // Leftover bits too few for a whole code are padding and end the loop.
  while (!sink.full && bit_pos + width <= bit_count) {
    u32 code = 0;
    for (u32 k = 0; k < width; k += 1, bit_pos += 1) {
      code = (code << 1) | ((input.str[bit_pos >> 3] >> (7 - (bit_pos & 7))) & 1);
    }
    if (code == 256) {
      next = 258;
      width = 9;
      previous = -1;
      continue;
    }
    if (code == 257) break;
    u8 added_byte;
    if (code < next) {
      u32 n = length[code];
      u32 c = code;
      // The chain runs from the last byte to the first, so string is filled from its end. The walk
      // is counted by length and does not depend on meeting an end marker.
      for (u32 k = n; k > 0; k -= 1) {
        string[k - 1] = suffix[c];
        c = prefix[c];
      }
      PdfSink_Put(&sink, string, n);
      added_byte = first_byte[code];
    } else {
      // The code is not in the table yet: it stands for the previous string plus that string's own
      // first byte. Codes 65, 258 give "A", then "AA", and 258 is entered as "AA" below. Without a
      // previous code there is nothing to build on, so decoding stops.
      if (previous < 0) break;
      u32 n = length[previous];
      u32 c = (u32)previous;
      for (u32 k = n; k > 0; k -= 1) {
        string[k - 1] = suffix[c];
        c = prefix[c];
      }
      PdfSink_Put(&sink, string, n);
      u8 fb = first_byte[previous];
      PdfSink_Put(&sink, &fb, 1);
      added_byte = fb;
    }
    // The new entry is the previous string plus the first byte of the current one, so the first
    // code after a clear adds none. A full table stays as it is until the next clear.
    if (previous >= 0 && next < 4096) {
      prefix[next] = (u16)previous;
      suffix[next] = added_byte;
      // The cap keeps any string within the 4096 bytes of the string buffer.
      length[next] = (u16)Min((u32)length[previous] + 1, 4095u);
      first_byte[next] = first_byte[previous];
      next += 1;
      // With early change the codes widen one entry sooner: to 10 bits when next reaches 511
      // instead of 512. A wrong setting misreads the codes from there on.
      u32 at = next + early;
      if (at == 512) width = 10;
      if (at == 1024) width = 11;
      if (at == 2048) width = 12;
    }
    previous = (i32)code;
  }
  Str8 result = PdfSink_Finish(arena, &sink);
  ScratchEnd(scratch);
  return result;
}

// --- ASCIIHex, ASCII85, RunLength ---

Str8 PDF_DecodeAsciiHex(Arena *arena, Str8 input, u64 limit) {
  // Two digits make a byte, and the extra one leaves room for an odd last digit.
  u64 capacity = Min(input.size / 2 + 1, limit);
  u8 *out = PushArrayNoZero(arena, u8, Max(capacity, 1));
  u64 n = 0;
  i32 high = -1;
  for (u64 i = 0; i < input.size && n < capacity; i += 1) {
    u8 c = input.str[i];
    if (c == '>') break;
    i32 v = PDF_HexValue(c);
    // White space and other characters that are no hex digits are skipped, even between the two
    // digits of a byte.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out[n++] = (u8)(high * 16 + v);
      high = -1;
    }
  }
  // A lone last digit counts as the high half: "4A7>" gives 4A 70.
  if (high >= 0 && n < capacity) out[n++] = (u8)(high * 16);
  return Str8Make(out, n);
}

Str8 PDF_DecodeAscii85(Arena *arena, Str8 input, u64 limit) {
  TempArena scratch = ScratchBegin(&arena, 1);
  // Four bytes per input byte at most ("z"), so this size never grows.
  PdfSink sink = PdfSink_Make(scratch.arena, input.size * 4 + 16, limit);
  u64 i = 0;
  if (input.size >= 2 && input.str[0] == '<' && input.str[1] == '~') i = 2;
  u32 group[5];
  u32 n = 0;
  for (; i < input.size && !sink.full; i += 1) {
    u8 c = input.str[i];
    if (c == '~') break;
    if (PDF_IsWhite(c)) continue;
    // Between groups "z" stands for four zero bytes; inside a group it is skipped.
    if (c == 'z') {
      if (n == 0) {
        // A run of "z" groups at once.
        u64 run = 1;
        while (i + run < input.size && input.str[i + run] == 'z') run += 1;
        u64 bytes = Min(run * 4, sink.limit - sink.size);
        // The zeros are written straight into the buffer, past the checks of PdfSink_Put, so both
        // the limit and the capacity have to be applied here.
        if (bytes > sink.capacity - sink.size) bytes = sink.capacity - sink.size;
        MemoryZero(sink.bytes + sink.size, bytes);
        sink.size += bytes;
        if (sink.size == sink.limit) sink.full = 1;
        // The loop's own step takes the last "z" of the run.
        i += run - 1;
      }
      continue;
    }
    if (c < '!' || c > 'u') continue;
    group[n++] = (u32)(c - '!');
    if (n == 5) {
      u32 value = 0;
      for (u32 k = 0; k < 5; k += 1) value = value * 85 + group[k];
      u8 bytes[4] = {(u8)(value >> 24), (u8)(value >> 16), (u8)(value >> 8), (u8)value};
      PdfSink_Put(&sink, bytes, 4);
      n = 0;
    }
  }
  // A short last group of n characters gives n - 1 bytes, filled up with the highest digit, 84, so
  // that the bytes kept come out right. "5l" has digits 20 and 75, makes 1090685999, and its top
  // byte is 65, "A". A single leftover character gives nothing.
  if (n >= 2 && !sink.full) {
    u32 value = 0;
    for (u32 k = 0; k < 5; k += 1) value = value * 85 + (k < n ? group[k] : 84);
    u8 bytes[4] = {(u8)(value >> 24), (u8)(value >> 16), (u8)(value >> 8), (u8)value};
    PdfSink_Put(&sink, bytes, n - 1);
  }
  Str8 result = PdfSink_Finish(arena, &sink);
  ScratchEnd(scratch);
  return result;
}

// A length byte below 128 is followed by that many bytes plus one to copy: 2 copies 3. Above 128
// the next byte is repeated 257 minus the length times: 254 gives 3. 128 ends the data.
Str8 PDF_RunLengthDecode(Arena *arena, Str8 input, u64 limit) {
  TempArena scratch = ScratchBegin(&arena, 1);
  PdfSink sink = PdfSink_Make(scratch.arena, input.size * 2 + 16, limit);
  u64 i = 0;
  while (i < input.size && !sink.full) {
    u8 l = input.str[i++];
    if (l == 128) break;
    if (l < 128) {
      // A literal run that is cut off by the end of the input yields the bytes that are there.
      u64 n = Min((u64)l + 1, input.size - i);
      PdfSink_Put(&sink, input.str + i, n);
      i += n;
    } else {
      if (i >= input.size) break;
      // 129, the smallest repeat code, asks for 128 copies, so the array covers the longest run.
      u8 run[128];
      memset(run, input.str[i++], sizeof(run));
      PdfSink_Put(&sink, run, 257 - (u64)l);
    }
  }
  Str8 result = PdfSink_Finish(arena, &sink);
  ScratchEnd(scratch);
  return result;
}

// --- Predictors ---

static i64 PdfClamp(i64 v, i64 lo, i64 hi) { return v < lo ? lo : (v > hi ? hi : v); }

static i64 PdfParamInt(PdfDocument *doc, PdfObject *params, Str8 key, i64 fallback) {
  PdfObject *v = PDF_DictGet(doc, params, key);
  return PDF_IsNumber(v) ? PDF_NumberI64(v) : fallback;
}

// cur = in + up byte by byte, eight bytes at a time: the low seven bits of each byte add without
// reaching the next byte, and the top bits join by exclusive or. The tail goes a byte at a time.
static void PDF_AddRowBytes(u8 *cur, const u8 *in, const u8 *up, u64 n) {
  const u64 low7 = 0x7F7F7F7F7F7F7F7Full, high = 0x8080808080808080ull;
  u64 i = 0;
  for (; i + 8 <= n; i += 8) {
    u64 a, b;
    memcpy(&a, in + i, 8);
    memcpy(&b, up + i, 8);
    // For FF + 01 the low parts give 80 and the top bits differ, which flips it to 00, the sum
    // modulo 256.
    u64 sum = ((a & low7) + (b & low7)) ^ ((a ^ b) & high);
    memcpy(cur + i, &sum, 8);
  }
  for (; i < n; i += 1) cur[i] = (u8)(in[i] + up[i]);
}

// Undoes the row prediction and returns 1, also when there is none to undo; 0 means an unsupported
// bit depth. Predictor 2 changes the data in place, so it must be writable; higher values build
// new rows on arena and repoint data.
b32 PDF_ApplyPredictor(Arena *arena, PdfDocument *doc, PdfObject *params, Str8 *data) {
  if (!PDF_IsDictLike(params)) return 1;
  i64 predictor = PdfParamInt(doc, params, Str8Lit("Predictor"), 1);
  // The clamps keep the row size small: 32 colors of 16 bits in 65536 columns are 4 MB, so the
  // products below cannot overflow.
  i64 colors = PdfClamp(PdfParamInt(doc, params, Str8Lit("Colors"), 1), 1, 32);
  i64 bpc = PdfParamInt(doc, params, Str8Lit("BitsPerComponent"), 8);
  if (bpc < 1) bpc = 8;
  i64 columns = PdfClamp(PdfParamInt(doc, params, Str8Lit("Columns"), 1), 1, 65536);
  if (predictor <= 1) return 1;
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) return 0;
  // The distance in bytes to the same component of the pixel on the left: 3 for three 8-bit
  // colors, and 1 where a pixel is smaller than a byte.
  u64 bpp = Max((u64)1, (u64)(colors * bpc + 7) / 8);
  u64 row = (u64)(colors * bpc * columns + 7) / 8;
  if (predictor == 2) {
    if (bpc != 8) return 1;
    u64 rows = data->size / row;
    for (u64 r = 0; r < rows; r += 1) {
      u8 *p = data->str + r * row;
      // The left neighbour has to be decoded already, so bytes go left to right. The first pixel
      // of a row has no neighbour and stays as it is.
      for (u64 i = bpp; i < row; i += 1) p[i] = (u8)(p[i] + p[i - bpp]);
    }
    return 1;
  }
  // Each row is preceded by a byte naming its filter, and an incomplete last row is dropped: 1000
  // bytes with rows of 300 give 3 rows, 900 bytes out.
  u64 rows = data->size / (row + 1);
  u8 *out = PushArrayNoZero(arena, u8, Max(rows * row, (u64)1));
  for (u64 r = 0; r < rows; r += 1) {
    const u8 *in = data->str + r * (row + 1);
    // The row's own byte chooses the filter; the exact Predictor value above 2 plays no part.
    u8 kind = in[0];
    in += 1;
    u8 *cur = out + r * row;
    const u8 *up = r ? cur - row : 0;
    // None and Up, most rows of cross-reference streams and images, without the general loop.
    if (kind == 0 || (kind == 2 && !up)) {
      memcpy(cur, in, row);
      continue;
    }
    if (kind == 2) {
      PDF_AddRowBytes(cur, in, up, row);
      continue;
    }
    for (u64 i = 0; i < row; i += 1) {
      // Left, above and above-left are taken from decoded output, not from the input; outside the
      // image they count as 0. Sums are cut to a byte when stored.
      u32 a = i >= bpp ? cur[i - bpp] : 0;
      u32 b = up ? up[i] : 0;
      u32 c = (up && i >= bpp) ? up[i - bpp] : 0;
      u32 x = in[i];
      switch (kind) {
        case 1: x += a; break;
        case 2: x += b; break;
        case 3: x += (a + b) / 2; break;
        case 4: {
          // Paeth: takes the neighbour closest to left + above - corner, with ties going to left,
          // then above. For 10, 20 and 10 the estimate is 20, so above is added.
          i32 p = (i32)a + (i32)b - (i32)c;
          i32 pa = abs(p - (i32)a), pb = abs(p - (i32)b), pc = abs(p - (i32)c);
          x += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default: break;
      }
      cur[i] = (u8)x;
    }
  }
  *data = Str8Make(out, rows * row);
  return 1;
}

// --- The chain ---

Str8 PDF_DecodeStream(Arena *arena, PdfDocument *doc, PdfObject *stream, PdfDecodeStatus *status_out) {
  PdfDecodeStatus status = {1, 0, Str8Zero()};
  Str8 data = Str8Zero();
  if (!stream || stream->type != PdfObj_Stream) {
    status = PdfDecodeStatus{0, PdfError_NotStream, Str8Zero()};
    if (status_out) *status_out = status;
    return data;
  }
  data = Str8Make(stream->dict.data, stream->dict.data_length);
  // Neither the result arena nor the document's may serve as scratch, or ScratchEnd would pop what
  // was pushed there in the meantime.
  Arena *conflicts[2] = {arena, doc->arena};
  TempArena scratch = ScratchBegin(conflicts, 2);
  PdfObject **filters, **params;
  u64 filter_count, param_count;
  PDF_StreamFilterList(scratch.arena, doc, stream, &filters, &filter_count, &params, &param_count);
  u64 limit = doc->limits.max_decoded_stream_bytes ? doc->limits.max_decoded_stream_bytes : MB(256);
  // Tells whether data may be returned without a copy. With no filters the result is the stream's
  // own bytes, which the caller then shares with the document.
  b32 on_result = filter_count == 0;
  // A chain that is too long is not started: the stored bytes come back with a failed status.
  if (filter_count > PDF_MAX_FILTER_CHAIN) {
    status = PdfDecodeStatus{0, PdfError_BadFilter, Str8Zero()};
    filter_count = 0;
  }
  for (u64 i = 0; i < filter_count; i += 1) {
    PdfObject *f = filters[i];
    u32 id = (f && f->type == PdfObj_Name) ? PDF_FilterFromName(PDF_Bytes(f)) : PdfFilter_Unknown;
    if (id == PdfFilter_Unknown) {
      status = PdfDecodeStatus{0, PdfError_BadFilter, Str8Zero()};
      break;
    }
    PdfObject *p = i < param_count ? PDF_FollowReferences(doc, params[i]) : 0;
    // An image codec ends the chain with a good status, and the caller gets the bytes still in
    // that codec's format.
    if (id == PdfFilter_Image) break;
    // Intermediate outputs stay on the scratch arena; the last one goes to the result arena.
    b32 last = i + 1 == filter_count;
    Arena *out_arena = last ? arena : scratch.arena;
    Str8 out = Str8Zero();
    switch (id) {
      case PdfFilter_Flate:
        if (!PDF_FlateDecode(out_arena, data, limit, &out)) status = PdfDecodeStatus{0, PdfError_Limit, Str8Zero()};
        break;
      case PdfFilter_Lzw: {
        PdfObject *ec = PDF_DictGet(doc, p, Str8Lit("EarlyChange"));
        out = PDF_LzwDecode(out_arena, data, limit, PDF_IsNumber(ec) ? PDF_NumberI64(ec) : 1);
        break;
      }
      case PdfFilter_AsciiHex: out = PDF_DecodeAsciiHex(out_arena, data, limit); break;
      case PdfFilter_Ascii85: out = PDF_DecodeAscii85(out_arena, data, limit); break;
      case PdfFilter_RunLength: out = PDF_RunLengthDecode(out_arena, data, limit); break;
      default: break;
    }
    // data has not been replaced yet, so a failure returns the output of the last stage that
    // worked, beside the failed status.
    if (!status.ok) break;
    if ((id == PdfFilter_Flate || id == PdfFilter_Lzw) && p) {
      if (!PDF_ApplyPredictor(out_arena, doc, p, &out)) {
        status = PdfDecodeStatus{0, PdfError_BadFilter, Str8Zero()};
        break;
      }
    }
    data = out;
    on_result = last;
  }
  // A chain that stopped early can leave data on the scratch arena, which is about to be released,
  // so it is copied out first. The stream's own bytes outlast the scratch and need no copy.
  if (!on_result && data.size && data.str != stream->dict.data) data = PushStr8Copy(arena, data);
  ScratchEnd(scratch);
  doc->decoded_bytes += data.size;
  if (status_out) *status_out = status;
  return data;
}

// Decodes like PDF_DecodeStream and takes the output size off the document's budget. With 10 MB
// left, a stream of 4 MB leaves 6 MB. Once the budget is used up, this and later calls fail with
// PdfError_Limit and return no data.
Str8 PDF_DecodeDocumentStream(Arena *arena, PdfDocument *doc, PdfObject *stream, PdfDecodeStatus *status_out) {
  PdfDecodeStatus status = {};
  Str8 data = Str8Zero();
  if (doc->decode_budget) {
    // The chain's limit lowered to what the budget has left, so a bomb stops there.
    u64 saved = doc->limits.max_decoded_stream_bytes;
    u64 limit = saved ? saved : MB(256);
    b32 capped = doc->decode_budget < limit;
    if (capped) doc->limits.max_decoded_stream_bytes = doc->decode_budget;
    data = PDF_DecodeStream(arena, doc, stream, &status);
    // The limit is shared by the whole document, so it has to be put back before anything else
    // decodes.
    doc->limits.max_decoded_stream_bytes = saved;
    // Most decoders cut at the limit without an error, so reaching the budget is seen from the
    // size. A limit error counts against the budget just when the budget had lowered the limit.
    b32 past = data.size >= doc->decode_budget || (capped && status.error == PdfError_Limit);
    if (!past) {
      doc->decode_budget -= data.size;
      if (status_out) *status_out = status;
      return data;
    }
  }
  doc->decode_budget = 0;
  doc->budget_spent = 1;
  if (status_out) *status_out = PdfDecodeStatus{0, PdfError_Limit, Str8Zero()};
  return Str8Zero();
}
