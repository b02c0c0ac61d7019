// Computer Graphics Metafiles (ISO/IEC 8632) in the clear-text or the binary encoding: the first
// picture's polygons, rectangles, circles and polylines are recorded into one state and drawn on
// the background colour, fills first, then one-pixel outlines, with the VDC y axis pointing up.
#include <math.h>

#include "tw_base/intrinsics.h"
#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/vector_raster.h"

#define CGM_MAX_PRIMITIVES 128
#define CGM_MAX_VERTICES 4096
#define CGM_MAX_POINTS 256
// Segments of a hollow circle's outline.
#define CGM_CIRCLE_SEGMENTS 48

struct CgmPrimitive {
  u32 kind;
  u32 first_vertex;
  u32 vertex_count;
  f32 x1, y1, x2, y2;
  f32 radius;
  u8 r, g, b;
};

struct CgmState {
  CgmPrimitive primitives[CGM_MAX_PRIMITIVES];
  u32 primitive_count;
  f32 vertices[CGM_MAX_VERTICES * 2];
  u32 vertex_count;
  b32 in_picture_body;
  b32 stop;
  u32 integer_precision, index_precision, vdc_width;
  b32 vdc_real;
  u32 colour_precision, colour_index_precision;
  b32 direct_colour;
  i64 interior_style;
  u8 line_colour[3], fill_colour[3], background_colour[3];
  b32 background_set;
  b32 extent_set;
  f32 extent[4];
  u8 colour_table[16][3];
  f64 text_colour_max;  // the clear text's COLRPREC; 0 when not given
};

namespace {

enum : u32 {
  CgmKind_Outline = 1,
  CgmKind_Polygon = 2,
  CgmKind_Rectangle = 3,
  CgmKind_Circle = 4,
};

// Interior styles: hollow and empty draw no interior; plotutils writes "empty" for shapes
// whose edge alone is visible.
enum : u32 {
  CgmStyle_Hollow = 0,
  CgmStyle_Solid = 1,
  CgmStyle_Empty = 4,
};

const u8 cgm_default_table[8][3] = {
    {255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 180, 0}, {0, 0, 255}, {255, 255, 0}, {255, 0, 255}, {0, 180, 180},
};

void CgmDefaults(CgmState *s) {
  MemoryZeroStruct(s);
  s->integer_precision = s->index_precision = s->vdc_width = 2;
  s->colour_precision = s->colour_index_precision = 1;
  memset(s->background_colour, 255, 3);
  for (u32 i = 0; i < 8; i++) MemoryCopy(s->colour_table[i], cgm_default_table[i], 3);
}

b32 CgmFills(const CgmState *s) { return s->interior_style != CgmStyle_Hollow && s->interior_style != CgmStyle_Empty; }

CgmPrimitive *CgmNewPrimitive(CgmState *s, u32 kind, const u8 colour[3]) {
  if (!s->in_picture_body || s->primitive_count >= CGM_MAX_PRIMITIVES) return 0;
  CgmPrimitive *p = s->primitives + s->primitive_count++;
  MemoryZeroStruct(p);
  p->kind = kind;
  p->r = colour[0], p->g = colour[1], p->b = colour[2];
  return p;
}

// Appends the points (and, with close, the first again) when the pool takes them all.
b32 CgmStorePoints(CgmState *s, CgmPrimitive *p, const f32 *points, u32 count, b32 close) {
  u32 needed = count + (close ? 1 : 0);
  if (count < 2 || needed > CGM_MAX_VERTICES - s->vertex_count) return 0;
  p->first_vertex = s->vertex_count;
  p->vertex_count = needed;
  MemoryCopy(s->vertices + s->vertex_count * 2, points, (u64)count * 2 * sizeof(f32));
  s->vertex_count += count;
  if (close) {
    s->vertices[s->vertex_count * 2] = points[0];
    s->vertices[s->vertex_count * 2 + 1] = points[1];
    s->vertex_count++;
  }
  return 1;
}

}  // namespace

void CGM_AddPolygon(CgmState *s, const f32 *points, u32 count) {
  b32 fill = CgmFills(s);
  CgmPrimitive *p = CgmNewPrimitive(s, fill ? CgmKind_Polygon : CgmKind_Outline, fill ? s->fill_colour : s->line_colour);
  // A polygon's outline is closed: its last edge runs back to the first point.
  if (p) CgmStorePoints(s, p, points, count, !fill);
}

void CGM_AddPolyline(CgmState *s, const f32 *points, u32 count) {
  if (!s->in_picture_body || s->primitive_count >= CGM_MAX_PRIMITIVES) return;
  if (count < 2 || count > CGM_MAX_VERTICES - s->vertex_count) return;
  CgmPrimitive *p = CgmNewPrimitive(s, CgmKind_Outline, s->line_colour);
  CgmStorePoints(s, p, points, count, 0);
}

namespace {

void CgmAddRectangle(CgmState *s, f32 x1, f32 y1, f32 x2, f32 y2) {
  b32 fill = CgmFills(s);
  CgmPrimitive *p = CgmNewPrimitive(s, fill ? CgmKind_Rectangle : CgmKind_Outline, fill ? s->fill_colour : s->line_colour);
  if (!p) return;
  p->x1 = x1, p->y1 = y1, p->x2 = x2, p->y2 = y2;
  if (!fill) {
    // A hollow rectangle is its outline in the line colour.
    const f32 corners[8] = {x1, y1, x2, y1, x2, y2, x1, y2};
    CgmStorePoints(s, p, corners, 4, 1);
  }
}

void CgmAddCircle(CgmState *s, f32 cx, f32 cy, f32 radius) {
  radius = fabsf(radius);
  b32 fill = CgmFills(s);
  CgmPrimitive *p = CgmNewPrimitive(s, fill ? CgmKind_Circle : CgmKind_Outline, fill ? s->fill_colour : s->line_colour);
  if (!p) return;
  p->x1 = cx, p->y1 = cy, p->radius = radius;
  if (!fill) {
    // A hollow circle is its outline in the line colour, flattened to a closed ring.
    f32 ring[CGM_CIRCLE_SEGMENTS * 2];
    for (u32 k = 0; k < CGM_CIRCLE_SEGMENTS; k++) {
      f64 angle = 2 * M_PI * k / CGM_CIRCLE_SEGMENTS;
      ring[k * 2] = cx + (f32)(radius * cos(angle));
      ring[k * 2 + 1] = cy + (f32)(radius * sin(angle));
    }
    CgmStorePoints(s, p, ring, CGM_CIRCLE_SEGMENTS, 1);
  }
}

////////////////////////////////
// Clear text

b32 CgmIsSpace(u8 c) { return c == ' ' || (c >= 9 && c <= 13); }
b32 CgmIsLetter(u8 c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
b32 CgmIsDigit(u8 c) { return c >= '0' && c <= '9'; }

}  // namespace

// A number after whitespace, commas, '/' and the parentheses around point pairs (plotutils
// writes "(x, y)"): optional sign, digits with an optional fraction, no exponent.
b32 CGM_ReadNumber(Str8 text, u64 *io_pos, f32 *out_value) {
  u64 pos = *io_pos;
  while (pos < text.size) {
    u8 c = text.str[pos];
    if (!(CgmIsSpace(c) || c == ',' || c == '/' || c == '(' || c == ')')) break;
    pos++;
  }
  *io_pos = pos;
  f64 sign = 1;
  if (pos < text.size && (text.str[pos] == '+' || text.str[pos] == '-')) sign = text.str[pos++] == '-' ? -1 : 1;
  if (pos >= text.size || !(CgmIsDigit(text.str[pos]) || text.str[pos] == '.')) return 0;
  f64 value = 0;
  while (pos < text.size && CgmIsDigit(text.str[pos])) value = value * 10 + (text.str[pos++] - '0');
  if (pos < text.size && text.str[pos] == '.') {
    pos++;
    f64 scale = 0.1;
    while (pos < text.size && CgmIsDigit(text.str[pos])) value += (text.str[pos++] - '0') * scale, scale *= 0.1;
  }
  f32 v = (f32)(sign * value);
  if (!isfinite(v)) return 0;
  *out_value = v;
  *io_pos = pos;
  return 1;
}

b32 CGM_MatchKeyword(Str8 word, const char *keyword) {
  u64 n = strlen(keyword);
  return word.size == n && MemoryCompareCaseInsensitive(word.str, keyword, n) == 0;
}

namespace {

// Reads up to `max` numbers; the position ends after the last one read.
u32 CgmReadNumbers(Str8 text, u64 *io_pos, f32 *out, u32 max) {
  u32 count = 0;
  while (count < max) {
    u64 q = *io_pos;
    if (!CGM_ReadNumber(text, &q, out + count)) break;
    *io_pos = q;
    count++;
  }
  return count;
}

u8 CgmTextComponent(const CgmState *s, f32 value) {
  f64 v = trunc((f64)value);
  // With COLRPREC the components run up to its maximum (plotutils writes 65535), reduced to
  // 8 bits as the binary encoding's wider precisions are (65535 -> 255, 32768 -> 128).
  if (s->text_colour_max > 255) v = trunc(v * 256 / (s->text_colour_max + 1));
  return (u8)Min(Max(v, 0.0), 255.0);
}

u64 CgmSkipToSemicolon(Str8 text, u64 pos) {
  while (pos < text.size && text.str[pos] != ';') pos++;
  return pos;
}

// The next word at pos (letters), the position after it.
Str8 CgmWordAt(Str8 text, u64 pos) {
  u64 end = pos;
  while (end < text.size && CgmIsLetter(text.str[end])) end++;
  return Str8Make(text.str + pos, end - pos);
}

}  // namespace

void CGM_ParseText(CgmState *s, Str8 text) {
  f32 numbers[CGM_MAX_POINTS * 2];
  u64 pos = 0;
  while (pos < text.size && !s->stop) {
    u8 c = text.str[pos];
    if (c == '"' || c == '\'') {
      u64 close = pos + 1;
      while (close < text.size && text.str[close] != c) close++;
      pos = Min(close + 1, text.size);
      continue;
    }
    if (!CgmIsLetter(c)) {
      pos++;
      continue;
    }
    Str8 word = CgmWordAt(text, pos);
    pos += word.size;
    b32 skip_rest = 0;
    if (CGM_MatchKeyword(word, "BEGPICBODY")) {
      s->in_picture_body = 1;
    } else if (CGM_MatchKeyword(word, "ENDPIC") || CGM_MatchKeyword(word, "ENDMF")) {
      s->stop = 1;
    } else if (CGM_MatchKeyword(word, "COLRMODE")) {
      u64 p = pos;
      while (p < text.size && CgmIsSpace(text.str[p])) p++;
      Str8 value = CgmWordAt(text, p);
      f32 number = 0;
      if (value.size > 0) {
        s->direct_colour = CGM_MatchKeyword(value, "DIRECT") || CGM_MatchKeyword(value, "DIRECTCOLOUR");
      } else if (CgmReadNumbers(text, &p, &number, 1)) {
        s->direct_colour = number != 0;
      }
      skip_rest = 1;
    } else if (CGM_MatchKeyword(word, "INTSTYLE")) {
      u64 p = pos;
      while (p < text.size && CgmIsSpace(text.str[p])) p++;
      Str8 value = CgmWordAt(text, p);
      f32 number = 0;
      if (CGM_MatchKeyword(value, "SOLID")) s->interior_style = CgmStyle_Solid;
      else if (CGM_MatchKeyword(value, "HOLLOW")) s->interior_style = CgmStyle_Hollow;
      else if (CGM_MatchKeyword(value, "EMPTY")) s->interior_style = CgmStyle_Empty;
      else if (value.size == 0 && CgmReadNumbers(text, &p, &number, 1)) s->interior_style = VectorRaster_TruncI64(number);
      skip_rest = 1;
    } else if (CGM_MatchKeyword(word, "COLRPREC")) {
      f32 number = 0;
      if (CgmReadNumbers(text, &pos, &number, 1) && number >= 1) s->text_colour_max = number;
    } else if (CGM_MatchKeyword(word, "VDCEXT")) {
      if (CgmReadNumbers(text, &pos, numbers, 4) == 4) {
        MemoryCopy(s->extent, numbers, sizeof(s->extent));
        s->extent_set = 1;
      }
    } else if (CGM_MatchKeyword(word, "FILLCOLR") || CGM_MatchKeyword(word, "LINECOLR") ||
               CGM_MatchKeyword(word, "BACKCOLR")) {
      if (CgmReadNumbers(text, &pos, numbers, 3) == 3) {
        u8 *target = (word.str[0] | 0x20) == 'f' ? s->fill_colour
                     : (word.str[0] | 0x20) == 'l' ? s->line_colour
                                                   : s->background_colour;
        for (u32 i = 0; i < 3; i++) target[i] = CgmTextComponent(s, numbers[i]);
        if (target == s->background_colour) s->background_set = 1;
      }
    } else if (CGM_MatchKeyword(word, "POLYGON")) {
      u32 count = CgmReadNumbers(text, &pos, numbers, CGM_MAX_POINTS * 2) / 2;
      CGM_AddPolygon(s, numbers, count);
    } else if (CGM_MatchKeyword(word, "LINE") || CGM_MatchKeyword(word, "INCRLINE")) {
      u32 count = CgmReadNumbers(text, &pos, numbers, CGM_MAX_POINTS * 2) / 2;
      // INCRLINE gives its first point, then each next one as a step from the one before.
      if (word.size == 8) {
        for (u32 i = 1; i < count; i++) numbers[i * 2] += numbers[i * 2 - 2], numbers[i * 2 + 1] += numbers[i * 2 - 1];
      }
      CGM_AddPolyline(s, numbers, count);
    } else if (CGM_MatchKeyword(word, "RECT")) {
      if (CgmReadNumbers(text, &pos, numbers, 4) == 4) CgmAddRectangle(s, numbers[0], numbers[1], numbers[2], numbers[3]);
    } else if (CGM_MatchKeyword(word, "CIRCLE")) {
      if (CgmReadNumbers(text, &pos, numbers, 3) == 3) CgmAddCircle(s, numbers[0], numbers[1], numbers[2]);
    } else {
      skip_rest = 1;
    }
    if (skip_rest) {
      pos = CgmSkipToSemicolon(text, pos);
      if (pos >= text.size) return;
    }
  }
}

////////////////////////////////
// Binary

i64 CGM_ReadInt(const u8 *p, u32 width) {
  switch (width) {
    case 1: return (i8)p[0];
    case 2: return (i16)LoadU16BE(p);
    case 4: return (i32)LoadU32BE(p);
    default: return 0;
  }
}

namespace {

// Parameters of one element: reads past its end fail and yield 0.
struct CgmParams {
  ByteReader reader;
};

i64 CgmInt(CgmParams *p, u32 width) {
  const u8 *b = ByteReader_Take(&p->reader, width);
  return b ? CGM_ReadInt(b, width) : 0;
}

f32 CgmVdc(const CgmState *s, CgmParams *p) {
  if (s->vdc_real) return (f32)((f64)CgmInt(p, 4) / 65536.0);
  return (f32)CgmInt(p, s->vdc_width);
}

void CgmColour(const CgmState *s, CgmParams *p, u8 out[3]) {
  if (s->direct_colour) {
    for (u32 i = 0; i < 3; i++) {
      const u8 *b = ByteReader_Take(&p->reader, s->colour_precision);
      u32 v = 0;
      if (b) {
        if (s->colour_precision == 1) v = b[0];
        else if (s->colour_precision == 2) v = LoadU16BE(b) >> 8;
        else if (s->colour_precision == 4) v = LoadU32BE(b) >> 24;
      }
      out[i] = (u8)v;
    }
    return;
  }
  u32 width = s->colour_index_precision;
  const u8 *b = ByteReader_Take(&p->reader, width);
  i64 index = 0;
  if (b) index = width == 1 ? (i8)b[0] : width == 3 ? 0 : CGM_ReadInt(b, width);
  index = Min(Max(index, (i64)0), (i64)15);
  MemoryCopy(out, s->colour_table[index], 3);
}

u32 CgmPrecisionBytes(i64 bits) { return bits == 8 ? 1 : bits == 16 ? 2 : bits == 32 ? 4 : 0; }

// Point list of an element: length / (2 x VDC width) points, at most 256.
u32 CgmReadPoints(const CgmState *s, CgmParams *p, f32 *points) {
  u32 width = s->vdc_real ? 4 : s->vdc_width;
  u64 count = Min(p->reader.size / (2 * (u64)width), (u64)CGM_MAX_POINTS);
  for (u64 i = 0; i < count * 2; i++) points[i] = CgmVdc(s, p);
  return (u32)count;
}

void CgmHandleElement(CgmState *s, u32 element_class, u32 id, Str8 data) {
  CgmParams p = {ByteReader_Make(data)};
  ByteReader *r = &p.reader;
  f32 points[CGM_MAX_POINTS * 2];
  switch (element_class << 8 | id) {
    case 0 << 8 | 4: s->in_picture_body = 1; break;
    case 0 << 8 | 5: s->stop = 1; break;
    case 1 << 8 | 3: {
      i64 type = CgmInt(&p, s->index_precision);
      if (r->failed) break;
      s->vdc_real = type != 0;
      if (s->vdc_real) s->vdc_width = 4;
    } break;
    case 1 << 8 | 4:
    case 1 << 8 | 6:
    case 1 << 8 | 7:
    case 1 << 8 | 8: {
      u32 bytes = CgmPrecisionBytes(CgmInt(&p, s->integer_precision));
      if (r->failed || !bytes) break;
      u32 *target = id == 4 ? &s->integer_precision
                    : id == 6 ? &s->index_precision
                    : id == 7 ? &s->colour_precision
                              : &s->colour_index_precision;
      *target = bytes;
    } break;
    case 2 << 8 | 2: {
      i64 mode = CgmInt(&p, s->index_precision);
      if (!r->failed) s->direct_colour = mode == 1;
    } break;
    case 2 << 8 | 6: {
      f32 e[4];
      for (u32 i = 0; i < 4; i++) e[i] = CgmVdc(s, &p);
      if (r->failed) break;
      MemoryCopy(s->extent, e, sizeof(e));
      s->extent_set = 1;
    } break;
    case 2 << 8 | 7: {
      u8 c[3];
      CgmColour(s, &p, c);
      if (r->failed) break;
      MemoryCopy(s->background_colour, c, 3);
      s->background_set = 1;
    } break;
    case 3 << 8 | 1: {
      i64 bits = CgmInt(&p, s->integer_precision);
      if (r->failed || (bits != 16 && bits != 32)) break;
      s->vdc_width = (u32)bits / 8;
      s->vdc_real = 0;
    } break;
    case 4 << 8 | 1: CGM_AddPolyline(s, points, CgmReadPoints(s, &p, points)); break;
    case 4 << 8 | 7: CGM_AddPolygon(s, points, CgmReadPoints(s, &p, points)); break;
    case 4 << 8 | 11: {
      for (u32 i = 0; i < 4; i++) points[i] = CgmVdc(s, &p);
      if (!r->failed) CgmAddRectangle(s, points[0], points[1], points[2], points[3]);
    } break;
    case 4 << 8 | 12: {
      for (u32 i = 0; i < 3; i++) points[i] = CgmVdc(s, &p);
      if (!r->failed) CgmAddCircle(s, points[0], points[1], points[2]);
    } break;
    case 5 << 8 | 4:
    case 5 << 8 | 23: {
      u8 c[3];
      CgmColour(s, &p, c);
      if (!r->failed) MemoryCopy(id == 4 ? s->line_colour : s->fill_colour, c, 3);
    } break;
    case 5 << 8 | 22: {
      i64 style = CgmInt(&p, s->index_precision);
      if (!r->failed) s->interior_style = Max(style, (i64)0);
    } break;
    default: break;
  }
}

}  // namespace

void CGM_ParseBinary(CgmState *s, Str8 data) {
  u64 pos = 0;
  while (Bytes_Has(data, pos, 2) && !s->stop) {
    u16 word = LoadU16BE(data.str + pos);
    u32 element_class = word >> 12, id = (word >> 5) & 0x7F;
    u64 length = word & 31;
    u64 at = pos + 2;
    b32 more = 0;
    if (length == 31) {
      if (!Bytes_Has(data, at, 2)) return;
      u16 long_word = LoadU16BE(data.str + at);
      length = long_word & 0x7FFF;
      more = long_word >> 15;
      at += 2;
    }
    if (!Bytes_Has(data, at, length)) return;
    Str8 parameters = Str8Make(data.str + at, length);
    u64 next = Min(at + length + (length & 1), data.size);
    while (more) {
      if (!Bytes_Has(data, next, 2)) return;
      u16 partition = LoadU16BE(data.str + next);
      u64 partition_length = partition & 0x7FFF;
      more = partition >> 15;
      next += 2;
      if (!Bytes_Has(data, next, partition_length)) return;
      next = Min(next + partition_length + (partition_length & 1), data.size);
    }
    CgmHandleElement(s, element_class, id, parameters);
    pos = next;
  }
}

////////////////////////////////
// Probe, render, decode

namespace {

// The offset of the BEGMF keyword of a clear-text file, or U64Max.
u64 CgmTextStart(Str8 bytes) {
  u64 pos = Bytes_MatchLit(bytes, 0, "\xEF\xBB\xBF") ? 3 : 0;
  while (pos < bytes.size && CgmIsSpace(bytes.str[pos]) && bytes.str[pos] != 0x0B && bytes.str[pos] != 0x0C) pos++;
  if (Bytes_Has(bytes, pos, 5) && MemoryCompareCaseInsensitive(bytes.str + pos, "BEGMF", 5) == 0 &&
      !(Bytes_Has(bytes, pos + 5, 1) && CgmIsLetter(bytes.str[pos + 5]))) {
    return pos;
  }
  return U64Max;
}

b32 CgmHit(const CgmPrimitive *p, f32 ux, f32 uy) {
  if (p->kind == CgmKind_Rectangle) {
    return ux >= Min(p->x1, p->x2) && ux < Max(p->x1, p->x2) && uy >= Min(p->y1, p->y2) && uy < Max(p->y1, p->y2);
  }
  f32 dx = ux - p->x1, dy = uy - p->y1;
  return dx * dx + dy * dy <= p->radius * p->radius;
}

void CgmFillRow(const CgmState *s, u8 *row, u32 width, const f32 *sample_x, f32 uy, VectorCrossing *crossings,
                VectorSpan *spans) {
  for (u32 i = 0; i < s->primitive_count; i++) {
    const CgmPrimitive *p = s->primitives + i;
    const u8 rgba[4] = {p->r, p->g, p->b, 255};
    if (p->kind == CgmKind_Polygon) {
      if (p->vertex_count < 1) continue;
      u32 n = VectorRaster_RingCrossings(s->vertices + p->first_vertex * 2, p->vertex_count, uy, crossings);
      if (n == 0) continue;
      u32 span_count = VectorRaster_RowSpans(crossings, n, sample_x, width, 0, spans);
      for (u32 k = 0; k < span_count; k++) VectorRaster_BlendRun(row, spans[k].start, spans[k].end, rgba);
    } else if (p->kind == CgmKind_Rectangle || p->kind == CgmKind_Circle) {
      // Rows outside the shape's vertical reach are passed over; on the others the shape
      // covers one run of samples.
      f32 low = p->kind == CgmKind_Rectangle ? Min(p->y1, p->y2) : p->y1 - p->radius;
      f32 high = p->kind == CgmKind_Rectangle ? Max(p->y1, p->y2) : p->y1 + p->radius;
      if (uy < low || uy > high) continue;
      f32 middle = p->kind == CgmKind_Rectangle ? (p->x1 + p->x2) / 2 : p->x1;
      u32 centre = VectorRaster_FirstSampleNotBelow(sample_x, width, middle);
      u32 from = 0, to = 0;
      if (VectorRaster_ConvexRun(width, centre, [&](u32 x) { return CgmHit(p, sample_x[x], uy); }, &from, &to)) {
        VectorRaster_BlendRun(row, from, to, rgba);
      }
    }
  }
}

}  // namespace

void CGM_Render(RasterImage *out, Arena *arena, const CgmState *s) {
  MemoryZeroStruct(out);
  if (s->primitive_count == 0) return;
  f64 min_x, max_x, min_y, max_y;
  if (s->extent_set) {
    min_x = Min(s->extent[0], s->extent[2]), max_x = Max(s->extent[0], s->extent[2]);
    min_y = Min(s->extent[1], s->extent[3]), max_y = Max(s->extent[1], s->extent[3]);
  } else {
    min_x = max_x = min_y = max_y = 0;
    auto take = [&](f64 x, f64 y) {
      min_x = Min(min_x, x), max_x = Max(max_x, x), min_y = Min(min_y, y), max_y = Max(max_y, y);
    };
    for (u32 i = 0; i < s->primitive_count; i++) {
      const CgmPrimitive *p = s->primitives + i;
      take(p->x1, p->y1);
      take(p->x2, p->y2);
      for (u32 v = 0; v < p->vertex_count; v++) {
        take(s->vertices[(p->first_vertex + v) * 2], s->vertices[(p->first_vertex + v) * 2 + 1]);
      }
    }
  }
  f64 w = Max(1.0, max_x - min_x), h = Max(1.0, max_y - min_y);
  RasterSize size = VectorRaster_FitExtent(w, h);
  if (size.width < 2 || size.height < 2) return;
  u64 byte_count = 0;
  u8 *pixels = Raster_AllocPixels(arena, size.width, size.height, 4, &byte_count);
  if (!pixels) return;
  const u8 *bg = s->background_set ? s->background_colour : (const u8 *)"\xFF\xFF\xFF";
  const u8 background[4] = {bg[0], bg[1], bg[2], 255};
  for (u64 i = 0; i < byte_count; i += 4) MemoryCopy(pixels + i, background, 4);

  TempArena scratch = ScratchBegin(&arena, 1);
  f32 *sample_x = PushArrayNoZero(scratch.arena, f32, size.width);
  VectorCrossing *crossings = PushArrayNoZero(scratch.arena, VectorCrossing, CGM_MAX_VERTICES);
  VectorSpan *spans = PushArrayNoZero(scratch.arena, VectorSpan, CGM_MAX_VERTICES + 1);
  for (u32 x = 0; x < size.width; x++) sample_x[x] = (f32)((x + 0.5) * w / size.width + min_x);
  for (u32 y = 0; y < size.height; y++) {
    f32 uy = (f32)(max_y - (y + 0.5) * h / size.height);
    CgmFillRow(s, pixels + (u64)y * size.width * 4, size.width, sample_x, uy, crossings, spans);
  }
  ScratchEnd(scratch);

  f64 sx = (f64)(size.width - 1) / w, sy = (f64)(size.height - 1) / h;
  for (u32 i = 0; i < s->primitive_count; i++) {
    const CgmPrimitive *p = s->primitives + i;
    if (p->kind != CgmKind_Outline || p->vertex_count < 2) continue;
    const u8 rgba[4] = {p->r, p->g, p->b, 255};
    const f32 *v = s->vertices + p->first_vertex * 2;
    for (u32 k = 0; k + 1 < p->vertex_count; k++) {
      VectorRaster_DrawLine(pixels, size.width, size.height, (v[k * 2] - min_x) * sx, (max_y - v[k * 2 + 1]) * sy,
                            (v[k * 2 + 2] - min_x) * sx, (max_y - v[k * 2 + 3]) * sy, rgba);
    }
  }
  Raster_SetStillImage(out, pixels, byte_count, size.width, size.height, 4, RasterFormat_Cgm);
  out->dpi_x = out->dpi_y = 96.0f;
}

b32 CGM_Probe(Str8 bytes) {
  if (bytes.size < 4) return 0;
  if (CgmTextStart(bytes) != U64Max) return 1;
  // Binary encoding: class 0, element 1 (BEGIN METAFILE).
  u16 word = LoadU16BE(bytes.str);
  if (word >= 4096 || ((word >> 5) & 0x7F) != 1) return 0;
  u64 length = word & 31;
  return length == 31 || (length >= 2 && length + 2 <= bytes.size);
}

void CGM_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!CGM_Probe(bytes)) return;
  TempArena scratch = ScratchBegin(&arena, 1);
  // About 50 KiB of fixed state: kept off the stack of the lane that decodes.
  CgmState *state = PushArrayNoZero(scratch.arena, CgmState, 1);
  CgmDefaults(state);
  u64 text_start = CgmTextStart(bytes);
  if (text_start != U64Max) {
    CGM_ParseText(state, Str8Skip(bytes, text_start));
  } else {
    CGM_ParseBinary(state, bytes);
  }
  CGM_Render(out, arena, state);
  ScratchEnd(scratch);
}
