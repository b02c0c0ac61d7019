/*
 * Hands out byte ranges of a document that may be only partly loaded, and cuts a byte buffer into
 * PDF tokens. The range functions find segments by binary search, so doc->segments must be sorted
 * by file_offset, and PDF_SourceRead checks the whole range before it touches bytes. The lexer
 * works on one contiguous buffer and knows nothing of segments: PDF_NextToken picks the token kind
 * from the first byte and lets helpers read strings and names from just past the opening byte. Its
 * only progress is the position field, so a caller can look ahead by saving and restoring it.
 */
#include "tw_protocols/pdf/pdf_lexer.h"

#include "tw_base/cmdline.h"

u64 PDF_SourceFileSize(PdfDocument *doc) { return doc->file_size ? doc->file_size : doc->data.size; }

// Finds the last segment that starts at or before offset, or -1 when none does. That segment may
// end before offset, so callers check its end themselves: with starts 0, 100 and 300, offset 250
// gives index 1 even if that segment holds only 50 bytes.
i64 PDF_SourceFindSegment(PdfDocument *doc, u64 offset) {
  i64 lo = 0, hi = (i64)doc->segment_count - 1, found = -1;
  while (lo <= hi) {
    i64 mid = lo + (hi - lo) / 2;
    if (doc->segments[mid].file_offset <= offset) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

u64 PDF_SourceBytesAvailable(PdfDocument *doc, u64 offset) {
  u64 file_size = PDF_SourceFileSize(doc);
  if (offset >= file_size) return 0;
  i64 index = PDF_SourceFindSegment(doc, offset);
  if (index < 0) return 0;
  PdfSegment *seg = &doc->segments[index];
  u64 end = seg->file_offset + seg->size;
  if (end <= offset) return 0;
  // Segments that touch or overlap extend the run, and the first gap ends it. Max keeps a short
  // segment lying inside an earlier one from pulling the end back. Segments 0..100 and 100..150
  // give 110 bytes from offset 40.
  for (u64 i = (u64)index + 1; i < doc->segment_count && doc->segments[i].file_offset <= end; i += 1) {
    end = Max(end, doc->segments[i].file_offset + doc->segments[i].size);
  }
  return Min(end, file_size) - offset;
}

b32 PDF_SourceEnsureRange(PdfDocument *doc, u64 offset, u64 length) {
  if (length == 0) return 1;
  // Unsigned addition wraps, so a sum below offset means the range runs past the largest u64.
  if (offset + length < offset) return 0;
  return PDF_SourceBytesAvailable(doc, offset) >= length;
}

Str8 PDF_SourceRead(Arena *arena, PdfDocument *doc, u64 offset, u64 length) {
  if (length == 0 || !PDF_SourceEnsureRange(doc, offset, length)) return Str8Zero();
  i64 index = PDF_SourceFindSegment(doc, offset);
  PdfSegment *seg = &doc->segments[index];
  // The span points into the segment's own memory, so it lives only as long as that memory does.
  // Offset 120 and length 30 fit a segment at 100 of size 50, since 20 + 30 <= 50.
  if (offset - seg->file_offset + length <= seg->size) {
    return Str8Make(seg->bytes + (offset - seg->file_offset), length);
  }
  u8 *copy = PushArrayNoZero(arena, u8, length);
  u64 done = 0;
  // Each round looks up the segment holding the next missing byte and takes as much from it as the
  // range still needs.
  while (done < length) {
    u64 at = offset + done;
    i64 i = PDF_SourceFindSegment(doc, at);
    if (i < 0) return Str8Zero();
    PdfSegment *s = &doc->segments[i];
    if (s->file_offset + s->size <= at) return Str8Zero();
    u64 piece = Min(s->file_offset + s->size - at, length - done);
    MemoryCopy(copy + done, s->bytes + (at - s->file_offset), piece);
    done += piece;
  }
  return Str8Make(copy, length);
}

// Each byte's class, read by the loops over white space and regular runs: 1 white space, 2 a
// delimiter, 0 regular (PDF_IsWhite and PDF_IsDelimiter as one look-up).
static const u8 *PDF_ByteClasses(void) {
  static u8 classes[256];
  // The initializer of a function-local static runs once, even when several threads get here
  // together, so the table is full before it is returned.
  static const b32 ready = [] {
    for (u32 c = 0; c < 256; c += 1) classes[c] = PDF_IsWhite((u8)c) ? 1 : (PDF_IsDelimiter((u8)c) ? 2 : 0);
    return 1;
  }();
  (void)ready;
  return classes;
}

// The end of the run of regular bytes from position.
static u64 PDF_RegularRunEnd(const PdfLexer *lx, u64 position) {
  const u8 *classes = PDF_ByteClasses();
  while (position < lx->size && classes[lx->data[position]] == 0) position += 1;
  return position;
}

void PDF_SkipWhitespace(PdfLexer *lexer) {
  const u8 *classes = PDF_ByteClasses();
  while (lexer->position < lexer->size) {
    u8 c = lexer->data[lexer->position];
    if (classes[c] == 1) {
      lexer->position += 1;
    } else if (c == '%') {
      // Stops on the line end without consuming it; the outer loop then skips that byte as white
      // space.
      while (lexer->position < lexer->size && lexer->data[lexer->position] != 10 &&
             lexer->data[lexer->position] != 13) {
        lexer->position += 1;
      }
    } else {
      break;
    }
  }
}

// A byte buffer on a scratch arena that doubles when full.
struct PdfByteBuffer {
  Arena *arena;
  u8 *bytes;
  u64 size;
  u64 capacity;
};

static void PdfBuffer_Push(PdfByteBuffer *b, u8 byte) {
  if (b->size == b->capacity) {
    // Doubling needs a capacity above zero, so each buffer is created with storage. The old block
    // is left to the scratch arena.
    u64 capacity = b->capacity * 2;
    u8 *grown = PushArrayNoZero(b->arena, u8, capacity);
    MemoryCopy(grown, b->bytes, b->size);
    b->bytes = grown;
    b->capacity = capacity;
  }
  b->bytes[b->size++] = byte;
}

// Moves the result off the scratch arena, which the callers release right afterwards. One byte is
// allocated even for an empty string.
static Str8 PdfBuffer_Finish(Arena *arena, PdfByteBuffer *b) {
  u8 *out = PushArrayNoZero(arena, u8, Max(b->size, 1));
  MemoryCopy(out, b->bytes, b->size);
  return Str8Make(out, b->size);
}

// Starts just past the '<' and skips bytes that are not hex digits, so white space may split the
// digits. A missing '>' ends the string at the end of the buffer.
static Str8 PdfLexHexString(Arena *arena, PdfLexer *lx) {
  TempArena scratch = ScratchBegin(&arena, 1);
  PdfByteBuffer buf = {scratch.arena, PushArrayNoZero(scratch.arena, u8, 64), 0, 64};
  i32 high = -1;
  while (lx->position < lx->size) {
    u8 c = lx->data[lx->position++];
    if (c == '>') break;
    i32 v = PDF_HexValue(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      PdfBuffer_Push(&buf, (u8)(high * 16 + v));
      high = -1;
    }
  }
  // An odd last digit counts as the high half of a byte: "<48 7>" gives 0x48 and 0x70.
  if (high >= 0) PdfBuffer_Push(&buf, (u8)(high * 16));
  Str8 result = PdfBuffer_Finish(arena, &buf);
  ScratchEnd(scratch);
  return result;
}

static Str8 PdfLexLiteralString(Arena *arena, PdfLexer *lx) {
  TempArena scratch = ScratchBegin(&arena, 1);
  PdfByteBuffer buf = {scratch.arena, PushArrayNoZero(scratch.arena, u8, 64), 0, 64};
  // Counts unescaped parentheses, the opening one included, so balanced inner pairs stay in the
  // text and only the matching ')' ends the string.
  u64 depth = 1;
  while (lx->position < lx->size) {
    u8 c = lx->data[lx->position++];
    if (c == '\\') {
      if (lx->position >= lx->size) break;
      u8 e = lx->data[lx->position++];
      switch (e) {
        // A backslash before a line end joins the two lines: nothing is stored, and CR LF is taken
        // as one line end.
        case 10: break;
        case 13:
          if (lx->position < lx->size && lx->data[lx->position] == 10) lx->position += 1;
          break;
        case 'n': PdfBuffer_Push(&buf, 10); break;
        case 'r': PdfBuffer_Push(&buf, 13); break;
        case 't': PdfBuffer_Push(&buf, 9); break;
        case 'b': PdfBuffer_Push(&buf, 8); break;
        case 'f': PdfBuffer_Push(&buf, 12); break;
        default:
          if (e >= '0' && e <= '7') {
            u32 value = (u32)(e - '0');
            // Takes up to two more octal digits: "\101" gives 65, and "\53x" gives 43 and leaves
            // the x. Values over 255 keep their low byte.
            for (u32 k = 0; k < 2 && lx->position < lx->size; k += 1) {
              u8 d = lx->data[lx->position];
              if (d < '0' || d > '7') break;
              value = value * 8 + (u32)(d - '0');
              lx->position += 1;
            }
            PdfBuffer_Push(&buf, (u8)(value & 255));
          } else {
            // The backslash is dropped and the byte kept. Escaped parentheses and backslashes come
            // through here too, so they never change depth.
            PdfBuffer_Push(&buf, e);
          }
          break;
      }
    } else if (c == '(') {
      depth += 1;
      PdfBuffer_Push(&buf, c);
    } else if (c == ')') {
      depth -= 1;
      if (depth == 0) break;
      PdfBuffer_Push(&buf, c);
    } else {
      PdfBuffer_Push(&buf, c);
    }
  }
  Str8 result = PdfBuffer_Finish(arena, &buf);
  ScratchEnd(scratch);
  return result;
}

static Str8 PdfLexName(Arena *arena, PdfLexer *lx) {
  // Most names have no "#" escape: their bytes are the run itself, copied once.
  u64 end = PDF_RegularRunEnd(lx, lx->position);
  b32 escaped = memchr(lx->data + lx->position, '#', end - lx->position) != 0;
  if (!escaped) {
    u64 n = end - lx->position;
    u8 *out = PushArrayNoZero(arena, u8, Max(n, (u64)1));
    MemoryCopy(out, lx->data + lx->position, n);
    lx->position = end;
    return Str8Make(out, n);
  }
  TempArena scratch = ScratchBegin(&arena, 1);
  PdfByteBuffer buf = {scratch.arena, PushArrayNoZero(scratch.arena, u8, 32), 0, 32};
  while (lx->position < lx->size && PDF_IsRegular(lx->data[lx->position])) {
    u8 c = lx->data[lx->position];
    // "A#20B" becomes "A B". A '#' without two hex digits after it in the buffer is kept as an
    // ordinary byte.
    if (c == '#' && lx->position + 2 < lx->size) {
      i32 h = PDF_HexValue(lx->data[lx->position + 1]);
      i32 l = PDF_HexValue(lx->data[lx->position + 2]);
      if (h >= 0 && l >= 0) {
        PdfBuffer_Push(&buf, (u8)(h * 16 + l));
        lx->position += 3;
        continue;
      }
    }
    PdfBuffer_Push(&buf, c);
    lx->position += 1;
  }
  Str8 result = PdfBuffer_Finish(arena, &buf);
  ScratchEnd(scratch);
  return result;
}

PdfToken PDF_NextToken(Arena *arena, PdfLexer *lx) {
  PdfToken t = {};
  PDF_SkipWhitespace(lx);
  // The zeroed token already has the kind PdfToken_End.
  if (lx->position >= lx->size) return t;
  u8 c = lx->data[lx->position];
  u64 start = lx->position;
  if (c == '[' || c == ']') {
    lx->position += 1;
    t.kind = c == '[' ? PdfToken_ArrayOpen : PdfToken_ArrayClose;
    return t;
  }
  if (c == '<') {
    lx->position += 1;
    if (lx->position < lx->size && lx->data[lx->position] == '<') {
      lx->position += 1;
      t.kind = PdfToken_DictOpen;
      return t;
    }
    t.kind = PdfToken_String;
    t.text = PdfLexHexString(arena, lx);
    return t;
  }
  if (c == '>') {
    lx->position += 1;
    if (lx->position < lx->size && lx->data[lx->position] == '>') {
      lx->position += 1;
      t.kind = PdfToken_DictClose;
      return t;
    }
    t.kind = PdfToken_Keyword;
    t.text = Str8Lit(">");
    return t;
  }
  if (c == '(') {
    lx->position += 1;
    t.kind = PdfToken_String;
    t.text = PdfLexLiteralString(arena, lx);
    return t;
  }
  if (c == '/') {
    lx->position += 1;
    t.kind = PdfToken_Name;
    t.text = PdfLexName(arena, lx);
    return t;
  }
  if (c == '{' || c == '}') {
    lx->position += 1;
    t.kind = PdfToken_Keyword;
    t.text = Str8Make(lx->data + start, 1);
    return t;
  }
  b32 numeric_start = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  if (!numeric_start) {
    lx->position = PDF_RegularRunEnd(lx, lx->position);
    // Only ')' gets here with an empty run, as the other delimiters were dealt with above.
    // Stepping over it ensures that every call before the end of the buffer moves forward.
    if (lx->position == start) lx->position += 1;
    t.kind = PdfToken_Keyword;
    // Keyword and number text points into the lexer's buffer, unlike strings and names, which are
    // copied to arena.
    t.text = Str8Make(lx->data + start, lx->position - start);
    return t;
  }
  if (c == '+' || c == '-') lx->position += 1;
  b32 has_dot = 0;
  // Takes digits and dots alike, so "1.2.3" is one token, while "12abc" gives the integer 12 and
  // then the keyword abc.
  while (lx->position < lx->size) {
    u8 d = lx->data[lx->position];
    if (d == '.') {
      has_dot = 1;
    } else if (d < '0' || d > '9') {
      break;
    }
    lx->position += 1;
  }
  Str8 text = Str8Make(lx->data + start, lx->position - start);
  t.text = text;
  if (has_dot) {
    t.kind = PdfToken_Real;
    // The base parser reads one fraction; a second '.' ends the number there.
    t.real = F64FromStr8(text);
  } else {
    t.kind = PdfToken_Integer;
    u64 digits_at = (c == '+' || c == '-') ? 1 : 0;
    // A sign with no digits after it becomes the integer 0.
    t.integer = text.size > digits_at ? S64FromStr8(text, 10) : 0;
  }
  return t;
}
