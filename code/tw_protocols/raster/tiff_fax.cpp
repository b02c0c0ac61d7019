// CCITT fax decoding: the bit reader, one-dimensional (modified Huffman) rows, two-dimensional
// rows against the previous row's runs, and the run painting both share.
#include "tw_protocols/raster/tiff_fax.h"

#include <string.h>

#include "tw_base/arena.h"
#include "tw_protocols/raster/tiff_fax_internal.h"

namespace {

void TiffFaxAddCode(TiffFaxEntry *table, u32 index_bits, const char *bits, u16 kind, i16 value) {
  u32 length = (u32)strlen(bits);
  u32 base = 0;
  for (u32 i = 0; i < length; i++) {
    if (bits[i] == '1') base |= 1u << i;
  }
  for (u32 high = 0; high < (1u << (index_bits - length)); high++) {
    table[base | (high << length)] = TiffFaxEntry{kind, (u16)length, value};
  }
}

void TiffFaxAddRunCodes(TiffFaxEntry *table, u32 index_bits, const TiffFaxCode *codes, u32 count, u16 kind) {
  for (u32 i = 0; i < count; i++) TiffFaxAddCode(table, index_bits, codes[i].bits, kind, (i16)codes[i].run);
}

TiffFaxTables *TiffFaxBuildTables(void) {
  static TiffFaxTables tables;
  for (const TiffFaxModeCode &code : tiff_fax_mode_codes) {
    TiffFaxAddCode(tables.mode, TIFF_FAX_MODE_BITS, code.bits, code.kind, code.value);
  }
  TiffFaxAddRunCodes(tables.white, TIFF_FAX_WHITE_BITS, tiff_fax_white_terminating, 64, TiffFaxKind_WhiteTerminating);
  TiffFaxAddRunCodes(tables.white, TIFF_FAX_WHITE_BITS, tiff_fax_white_makeup, 27, TiffFaxKind_WhiteMakeup);
  TiffFaxAddRunCodes(tables.white, TIFF_FAX_WHITE_BITS, tiff_fax_shared_makeup, 13, TiffFaxKind_SharedMakeup);
  TiffFaxAddCode(tables.white, TIFF_FAX_WHITE_BITS, "000000000001", TiffFaxKind_Eol, 0);
  TiffFaxAddRunCodes(tables.black, TIFF_FAX_BLACK_BITS, tiff_fax_black_terminating, 64, TiffFaxKind_BlackTerminating);
  TiffFaxAddRunCodes(tables.black, TIFF_FAX_BLACK_BITS, tiff_fax_black_makeup, 27, TiffFaxKind_BlackMakeup);
  TiffFaxAddRunCodes(tables.black, TIFF_FAX_BLACK_BITS, tiff_fax_shared_makeup, 13, TiffFaxKind_SharedMakeup);
  TiffFaxAddCode(tables.black, TIFF_FAX_BLACK_BITS, "000000000001", TiffFaxKind_Eol, 0);
  for (u32 b = 0; b < 256; b++) {
    u32 r = 0;
    for (u32 i = 0; i < 8; i++) r |= ((b >> i) & 1) << (7 - i);
    tables.reverse[b] = (u8)r;
  }
  return &tables;
}

// Tops the bit buffer up to at least 25 bits while source bytes remain.
inline void TiffFaxFill(TIFF_FaxReader *r, const u8 *reverse) {
  while (r->bit_count <= 24 && r->position < r->source_length) {
    u8 byte = r->source[r->position++];
    if (r->reverse) byte = reverse[byte];
    r->bit_buffer |= (u32)byte << r->bit_count;
    r->bit_count += 8;
  }
}

inline void TiffFaxConsume(TIFF_FaxReader *r, u32 n) {
  r->bit_buffer >>= n;
  r->bit_count -= n;
}

// The next code of a colour's run table: its entry, or null when no code of that colour (or
// shared make-up) matches the bits that are left.
const TiffFaxEntry *TiffFaxNextRunCode(TIFF_FaxReader *r, const TiffFaxTables *tables, b32 white) {
  u32 index_bits = white ? TIFF_FAX_WHITE_BITS : TIFF_FAX_BLACK_BITS;
  if (r->bit_count < index_bits) TiffFaxFill(r, tables->reverse);
  if (r->bit_count == 0) return 0;
  const TiffFaxEntry *e = (white ? tables->white : tables->black) + (r->bit_buffer & ((1u << index_bits) - 1));
  // Missing bits read as 0; a code longer than what is held did not really match.
  if (e->length == 0 || e->length > r->bit_count) return 0;
  return e;
}

// One horizontal-mode run: make-up codes of the colour or shared, then one terminating code.
b32 TiffFaxReadRun(TIFF_FaxReader *r, const TiffFaxTables *tables, b32 white, u64 *out_run) {
  u64 run = 0;
  for (;;) {
    const TiffFaxEntry *e = TiffFaxNextRunCode(r, tables, white);
    if (!e) return 0;
    u16 terminating = white ? TiffFaxKind_WhiteTerminating : TiffFaxKind_BlackTerminating;
    u16 makeup = white ? TiffFaxKind_WhiteMakeup : TiffFaxKind_BlackMakeup;
    if (e->kind != terminating && e->kind != makeup && e->kind != TiffFaxKind_SharedMakeup) return 0;
    TiffFaxConsume(r, e->length);
    run += (u64)e->value;
    if (e->kind == terminating) {
      *out_run = run;
      return 1;
    }
  }
}

u64 TiffFaxRowBytes(u32 width) { return ((u64)width + 7) / 8; }

b32 TiffFaxCheckDestination(u64 destination_size, u32 width, u32 rows) {
  u64 row_bytes = TiffFaxRowBytes(width), total = 0;
  if (row_bytes == 0 || rows == 0 || MulU64Overflow(row_bytes, rows, &total)) return 0;
  return destination_size >= total;
}

// The first position at or after `position` whose pixel differs from `colour` (1 black).
u32 TiffFaxNextChange(const u8 *row, u32 position, u32 width, u32 colour) {
  u8 flip = colour ? 0xFF : 0x00;
  while (position < width) {
    u32 byte_index = position >> 3;
    u32 x = (u32)(u8)(row[byte_index] ^ flip) & (0xFFu >> (position & 7));
    if (x) return Min(byte_index * 8 + (u32)(__builtin_clz(x) - 24), width);
    position = (byte_index + 1) * 8;
  }
  return width;
}

// Paints the decoded runs into the row (as TIFF_FaxPaintRuns) and writes the runs the painted
// row shows (as TIFF_FaxRowRuns of it) in the same pass: clipped to the width, zero-length
// runs merged away, the uncovered rest white.
u32 TiffFaxPaintCanonical(u8 *row, u32 width, const u32 *runs, u32 count, u32 *out, u32 capacity) {
  memset(row, 0, TiffFaxRowBytes(width));
  u32 n = 0;
  b32 cut = 0;
  u64 position = 0;
  for (u32 i = 0; i < count && position < width; i++) {
    u64 end = Min(position + runs[i], (u64)width);
    if (end == position) continue;
    u32 colour = i & 1;
    if (colour) {
      u64 first = position >> 3, last = (end - 1) >> 3;
      u8 head = (u8)(0xFF >> (position & 7)), tail = (u8)(0xFF << (7 - ((end - 1) & 7)));
      if (first == last) {
        row[first] |= (u8)(head & tail);
      } else {
        row[first] |= head;
        for (u64 b = first + 1; b < last; b++) row[b] = 0xFF;
        row[last] |= tail;
      }
      if (n == 0 && capacity) out[n++] = 0;
    }
    if (cut) {
      // A reference of more runs than the list holds is cut, as TIFF_FaxRowRuns cuts it.
    } else if (n > 0 && ((n - 1) & 1) == colour) {
      out[n - 1] += (u32)(end - position);
    } else if (n < capacity) {
      out[n++] = (u32)(end - position);
    } else {
      cut = 1;
    }
    position = end;
  }
  if (position < width && !cut) {
    if (n > 0 && ((n - 1) & 1) == 0) {
      out[n - 1] += (u32)(width - position);
    } else if (n < capacity) {
      out[n++] = (u32)(width - position);
    }
  }
  return n;
}

}  // namespace

const TiffFaxTables *TIFF_FaxTables(void) {
  static const TiffFaxTables *tables = TiffFaxBuildTables();
  return tables;
}

TIFF_FaxReader TIFF_FaxReaderMake(const u8 *source, u64 source_length, u32 fill_order) {
  return TIFF_FaxReader{source, source_length, 0, 0, 0, fill_order != 2};
}

b32 TIFF_FaxFillBits(TIFF_FaxReader *reader, u32 n) {
  TiffFaxFill(reader, TIFF_FaxTables()->reverse);
  return reader->bit_count >= n;
}

void TIFF_FaxSkipEol(TIFF_FaxReader *reader) {
  for (;;) {
    if (!TIFF_FaxFillBits(reader, 11)) return;
    if ((reader->bit_buffer & 0x7FF) == 0) break;
    TiffFaxConsume(reader, 1);
  }
  TiffFaxConsume(reader, 11);
  // Fill bits: whole zero bytes, then zeros up to the EOL's closing 1.
  while (TIFF_FaxFillBits(reader, 8) && (reader->bit_buffer & 0xFF) == 0) TiffFaxConsume(reader, 8);
  for (;;) {
    if (!TIFF_FaxFillBits(reader, 1)) return;
    u32 bit = reader->bit_buffer & 1;
    TiffFaxConsume(reader, 1);
    if (bit) return;
  }
}

void TIFF_FaxPaintRun(u8 *row, u32 width, u32 start, u32 length, b32 white) {
  u64 end = Min((u64)start + length, (u64)width);
  if (start >= end) return;
  u64 first = start >> 3, last = (end - 1) >> 3;
  u8 head = (u8)(0xFF >> (start & 7)), tail = (u8)(0xFF << (7 - ((end - 1) & 7)));
  if (first == last) head &= tail;
  row[first] = white ? (u8)(row[first] & ~head) : (u8)(row[first] | head);
  if (first == last) return;
  if (last > first + 1) memset(row + first + 1, white ? 0x00 : 0xFF, last - first - 1);
  row[last] = white ? (u8)(row[last] & ~tail) : (u8)(row[last] | tail);
}

void TIFF_FaxPaintRuns(u8 *row, u32 width, const u32 *runs, u32 count) {
  memset(row, 0, TiffFaxRowBytes(width));
  u64 position = 0;
  for (u32 i = 0; i < count && position < width; i++) {
    u64 end = Min(position + runs[i], (u64)width);
    if ((i & 1) && end > position) {
      // The row is white already: set the black run's bits.
      u64 first = position >> 3, last = (end - 1) >> 3;
      u8 head = (u8)(0xFF >> (position & 7)), tail = (u8)(0xFF << (7 - ((end - 1) & 7)));
      if (first == last) {
        row[first] |= (u8)(head & tail);
      } else {
        row[first] |= head;
        for (u64 b = first + 1; b < last; b++) row[b] = 0xFF;
        row[last] |= tail;
      }
    }
    position = end;
  }
}

u32 TIFF_FaxRowRuns(const u8 *row, u32 width, u32 *out_runs, u32 capacity) {
  u32 count = 0, position = 0, colour = 0;
  while (position < width && count < capacity) {
    u32 next = TiffFaxNextChange(row, position, width, colour);
    out_runs[count++] = next - position;
    position = next;
    colour ^= 1;
  }
  return count;
}

u32 TIFF_FaxNormaliseRuns(u32 *runs, u32 count, u32 width) {
  if (count == 0) {
    runs[0] = width;
    runs[1] = 0;
    count = 2;
  }
  if (count & 1) runs[count++] = 0;
  if (count < TIFF_FAX_REFERENCE_RUNS) runs[count++] = 0;
  return count;
}

b32 TIFF_FaxDecodeRow1D(TIFF_FaxReader *reader, u8 *row, u32 width, b32 eol_mode) {
  memset(row, 0, TiffFaxRowBytes(width));
  if (eol_mode) TIFF_FaxSkipEol(reader);
  if (width == 0) return 1;
  const TiffFaxTables *tables = TIFF_FaxTables();
  b32 white = 1;
  u64 a = 0, pending = 0;
  for (;;) {
    const TiffFaxEntry *e = TiffFaxNextRunCode(reader, tables, white);
    if (!e || e->kind == TiffFaxKind_Eol) return a > 0;  // the rest of a started row stays white
    TiffFaxConsume(reader, e->length);
    pending += (u64)e->value;
    if (e->kind == TiffFaxKind_WhiteTerminating || e->kind == TiffFaxKind_BlackTerminating) {
      if (!white && a < width) TIFF_FaxPaintRun(row, width, (u32)a, (u32)Min(pending, (u64)width), 0);
      a += pending;
      pending = 0;
      white = !white;
      if (a >= width) return 1;
    }
  }
}

namespace {

// One two-dimensional row; its runs are left in `runs` (room for TIFF_FAX_MAX_RUNS + 6).
b32 TiffFaxRow2D(TIFF_FaxReader *caller_reader, u8 *row, const u32 *reference_runs, u32 reference_count, u32 width,
             u32 *runs, u32 *out_run_count, b32 paint) {
  // A local copy of the reader, written back on every return, so that the writes to the run
  // list and the row (which could alias it) do not keep it out of registers.
  struct ReaderCopy {
    TIFF_FaxReader local;
    TIFF_FaxReader *caller;
    ~ReaderCopy() { *caller = local; }
  } copy = {*caller_reader, caller_reader};
  TIFF_FaxReader *reader = &copy.local;
  const TiffFaxTables *tables = TIFF_FaxTables();
  u32 run_count = 0, ri = 1;
  *out_run_count = 0;
  u64 a0 = 0, pending = 0;
  u64 b1 = reference_count ? reference_runs[0] : width;
  auto write_run = [&](u64 length) {
    runs[run_count++] = (u32)Min(pending + length, (u64)U32Max);
    pending = 0;
  };
  // b1 moves to the first changing element of the reference line right of a0 with the colour
  // the coding line changes to next.
  auto advance_b1 = [&]() {
    if (run_count == 0) return;
    while (b1 <= a0 && b1 < width) {
      if (ri + 1 >= reference_count) {
        b1 = width;
        return;
      }
      b1 += (u64)reference_runs[ri] + reference_runs[ri + 1];
      ri += 2;
    }
  };
  b32 done = 0;
  while (a0 < width && !done) {
    if (run_count >= TIFF_FAX_MAX_RUNS) return 0;
    if (reader->bit_count < TIFF_FAX_MODE_BITS) TiffFaxFill(reader, tables->reverse);
    if (reader->bit_count == 0) break;
    if (reader->bit_buffer & 1) {
      // Vertical 0, the one-bit code "1" and the commonest, without the table or the switch.
      TiffFaxConsume(reader, 1);
      advance_b1();
      u64 a1 = Max(b1, a0);
      write_run(a1 - a0);
      a0 = a1;
      // A change at the row's last reference element leaves b1 at the row's end.
      b1 = ri < reference_count ? b1 + reference_runs[ri++] : width;
      continue;
    }
    const TiffFaxEntry *mode = tables->mode + (reader->bit_buffer & ((1u << TIFF_FAX_MODE_BITS) - 1));
    if (mode->length == 0 || mode->length > reader->bit_count) break;
    if (mode->kind == TiffFaxKind_Eol) {
      // The EOL stays unread for the next row's EOL skip (or the end-of-block test); the bits
      // after these seven must continue it.
      TIFF_FaxFillBits(reader, 11);
      if (reader->bit_count >= 11 && (reader->bit_buffer & 0x7FF) != 0) return 0;
      write_run(a0 < width ? width - a0 : 0);
      if (paint) TIFF_FaxPaintRuns(row, width, runs, run_count);
      *out_run_count = run_count;
      return 1;
    }
    TiffFaxConsume(reader, mode->length);
    switch (mode->kind) {
      case TiffFaxKind_Pass: {
        advance_b1();
        if (ri >= reference_count) return 0;
        u64 b2 = b1 + reference_runs[ri++];
        if (b2 < a0) return 0;
        pending += b2 - a0;
        a0 = b2;
        if (ri >= reference_count) return 0;
        b1 = b2 + reference_runs[ri++];
      } break;
      case TiffFaxKind_Horizontal: {
        b32 first_white = (run_count & 1) == 0;
        u64 first = 0, second = 0;
        if (!TiffFaxReadRun(reader, tables, first_white, &first)) return 0;
        if (!TiffFaxReadRun(reader, tables, !first_white, &second)) return 0;
        write_run(first);
        a0 += first;
        if (a0 >= width) {
          done = 1;
          break;
        }
        write_run(second);
        a0 += second;
        advance_b1();
      } break;
      case TiffFaxKind_Vertical0:
      case TiffFaxKind_VerticalRight: {
        advance_b1();
        u64 a1 = Max(b1 + (u64)mode->value, a0);
        write_run(a1 - a0);
        a0 = a1;
        b1 = ri < reference_count ? b1 + reference_runs[ri++] : width;
      } break;
      case TiffFaxKind_VerticalLeft: {
        advance_b1();
        if (b1 < a0 + (u64)mode->value) return 0;
        u64 a1 = b1 - (u64)mode->value;
        write_run(a1 - a0);
        a0 = a1;
        if (ri > 0) b1 -= reference_runs[--ri];
      } break;
      case TiffFaxKind_Extension: {
        write_run(width - a0);
        a0 = width;
        done = 1;
      } break;
      default: done = 1; break;
    }
  }
  if (a0 == 0 && run_count == 0 && pending == 0) return 0;
  if (pending) {
    if (pending + a0 < width) {
      if (!TIFF_FaxFillBits(reader, 1) || (reader->bit_buffer & 1) == 0) return 0;
      TiffFaxConsume(reader, 1);
    }
    write_run(0);
  }
  if (a0 < width) {
    if ((run_count & 1) == 0) runs[run_count++] = 0;
    runs[run_count++] = (u32)(width - a0);
  }
  if (paint) TIFF_FaxPaintRuns(row, width, runs, run_count);
  *out_run_count = run_count;
  return 1;
}

}  // namespace

b32 TIFF_FaxDecodeRow2D(TIFF_FaxReader *reader, u8 *row, const u32 *reference_runs, u32 reference_count, u32 width) {
  u32 runs[TIFF_FAX_MAX_RUNS + 6];
  u32 run_count = 0;
  return TiffFaxRow2D(reader, row, reference_runs, reference_count, width, runs, &run_count, 1);
}

b32 TIFF_FaxDecode1D(const u8 *source, u64 source_length, u8 *destination, u64 destination_size, u32 width, u32 rows,
                     b32 eol_mode, b32 byte_align, u32 fill_order) {
  if (!TiffFaxCheckDestination(destination_size, width, rows)) return 0;
  TIFF_FaxReader reader = TIFF_FaxReaderMake(source, source_length, fill_order);
  u64 row_bytes = TiffFaxRowBytes(width);
  for (u32 y = 0; y < rows; y++) {
    if (!TIFF_FaxDecodeRow1D(&reader, destination + y * row_bytes, width, eol_mode)) return 0;
    if (byte_align) TiffFaxConsume(&reader, reader.bit_count % 8);
  }
  return 1;
}

b32 TIFF_FaxDecode(const u8 *source, u64 source_length, u8 *destination, u64 destination_size, u32 width, u32 rows,
                   u32 fill_order, b32 t4_mode, b32 eol_flag) {
  if (!TiffFaxCheckDestination(destination_size, width, rows)) return 0;
  TIFF_FaxReader reader = TIFF_FaxReaderMake(source, source_length, fill_order);
  u64 row_bytes = TiffFaxRowBytes(width);
  TempArena scratch = ScratchBegin(0, 0);
  u32 *reference = PushArrayNoZero(scratch.arena, u32, TIFF_FAX_REFERENCE_RUNS);
  u32 *runs = PushArrayNoZero(scratch.arena, u32, TIFF_FAX_MAX_RUNS + 6);
  u32 reference_count = TIFF_FaxNormaliseRuns(reference, 0, width);
  u32 decoded = 0;
  for (u32 y = 0; y < rows; y++) {
    u8 *row = destination + y * row_bytes;
    b32 ok = 0, two_dimensional = 1;
    u32 run_count = 0;
    if (t4_mode) {
      if (eol_flag) TIFF_FaxSkipEol(&reader);
      b32 one_dimensional = 0;
      if (TIFF_FaxFillBits(&reader, 1)) {
        one_dimensional = reader.bit_buffer & 1;
        TiffFaxConsume(&reader, 1);
      }
      two_dimensional = !one_dimensional;
      ok = one_dimensional ? TIFF_FaxDecodeRow1D(&reader, row, width, 0)
                           : TiffFaxRow2D(&reader, row, reference, reference_count, width, runs, &run_count, 0);
    } else {
      ok = TiffFaxRow2D(&reader, row, reference, reference_count, width, runs, &run_count, 0);
    }
    if (ok) {
      decoded++;
    } else {
      memset(row, 0, row_bytes);
    }
    // The next reference is the row's runs as painted; a decoded two-dimensional row has them
    // already, in a form that only needs clipping and merging, done while painting them.
    if (ok && two_dimensional) {
      reference_count = TiffFaxPaintCanonical(row, width, runs, run_count, reference, TIFF_FAX_REFERENCE_RUNS - 2);
    } else {
      reference_count = TIFF_FaxRowRuns(row, width, reference, TIFF_FAX_REFERENCE_RUNS - 2);
    }
    reference_count = TIFF_FaxNormaliseRuns(reference, reference_count, width);
    // T.6 data ends with EOFB, two EOL codes.
    if (!t4_mode) {
      if (reader.bit_count < 24) TiffFaxFill(&reader, TIFF_FaxTables()->reverse);
      if (reader.bit_count >= 24 && (reader.bit_buffer & 0xFFFFFF) == 0x800800) break;
    }
  }
  TempArenaEnd(scratch);
  return decoded > 0;
}
