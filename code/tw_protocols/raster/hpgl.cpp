// HP-GL plotter files: the pen commands become a list of pen-down segments, whose bounding box
// is mapped onto a raster of at most 2048 pixels a side (plotter y pointing up) and drawn as
// one-pixel lines on white. Fills, labels, line types and widths are not drawn.
#include <math.h>

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/vector_raster.h"

#define HPGL_MAX_SEGMENTS 8192
#define HPGL_MAX_PARAMETERS 64

// A number at *io_pos after whitespace and commas: optional sign, digits with an optional
// fraction, no exponent; on failure *io_pos stays after the skipped separators.
b32 HPGL_ParseNumber(Str8 text, u64 *io_pos, f32 *out_value);

namespace {

struct HpglSegment {
  f32 x0, y0, x1, y1;
  u8 r, g, b;
};

const u8 HPGL_PenColors[8][3] = {
    {0, 0, 0}, {255, 0, 0}, {0, 180, 0}, {220, 180, 0}, {0, 0, 255}, {200, 0, 200}, {0, 180, 180}, {0, 0, 0},
};

b32 HpglIsSpace(u8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
b32 HpglIsLetter(u8 c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
b32 HpglIsDigit(u8 c) { return c >= '0' && c <= '9'; }

struct HpglState {
  HpglSegment *segments;
  u32 segment_count;
  f32 x, y;
  b32 pen_down;
  b32 relative;
  i64 pen;  // 0: no pen, nothing drawn
  const u8 *color;
};

void HpglReset(HpglState *s) {
  s->color = HPGL_PenColors[0];
  s->x = s->y = 0;
  s->pen_down = 0;
  s->relative = 0;
  s->pen = 1;
}

// 0 once the buffer is full; the segment is dropped.
b32 HpglAddSegment(HpglState *s, f32 x0, f32 y0, f32 x1, f32 y1) {
  if (s->segment_count >= HPGL_MAX_SEGMENTS) return 0;
  // A coordinate that overflowed f32 has no place on the drawing.
  if (!isfinite(x0) || !isfinite(y0) || !isfinite(x1) || !isfinite(y1)) return 1;
  s->segments[s->segment_count++] = HpglSegment{x0, y0, x1, y1, s->color[0], s->color[1], s->color[2]};
  return 1;
}

// Moves through each complete pair, drawing while the pen is down and a pen is selected.
void HpglFollowPairs(HpglState *s, const f32 *parameters, u32 count) {
  for (u32 i = 0; i + 1 < count; i += 2) {
    if (s->segment_count >= HPGL_MAX_SEGMENTS) return;
    f32 tx = parameters[i], ty = parameters[i + 1];
    if (s->relative) tx += s->x, ty += s->y;
    if (s->pen_down && s->pen != 0) HpglAddSegment(s, s->x, s->y, tx, ty);
    s->x = tx, s->y = ty;
  }
}

// Skips separators and device-control sequences (ESC up to the next letter or ';').
u64 HpglSkipSeparators(Str8 text, u64 pos) {
  while (pos < text.size) {
    u8 c = text.str[pos];
    if (HpglIsSpace(c) || c == ';') {
      pos++;
    } else if (c == 0x1B) {
      pos++;
      while (pos < text.size && !HpglIsLetter(text.str[pos]) && text.str[pos] != ';') pos++;
    } else {
      break;
    }
  }
  return pos;
}

// The parameter list after a mnemonic, by the rules of HPGL_ParseNumber's callers.
u32 HpglReadParameters(Str8 text, u64 *io_pos, f32 *parameters) {
  u64 pos = *io_pos;
  u32 count = 0;
  for (;;) {
    u64 p = pos;
    while (p < text.size && (HpglIsSpace(text.str[p]) || text.str[p] == ',')) p++;
    if (p < text.size && text.str[p] == ';') {
      pos = p + 1;
      break;
    }
    if (p + 1 < text.size && HpglIsLetter(text.str[p]) && HpglIsLetter(text.str[p + 1])) break;
    if (count == HPGL_MAX_PARAMETERS) break;
    u64 q = pos;
    f32 value = 0;
    if (!HPGL_ParseNumber(text, &q, &value)) {
      if (pos < text.size && text.str[pos] == ';') pos++;
      break;
    }
    parameters[count++] = value;
    pos = q;
  }
  *io_pos = pos;
  return count;
}

void HpglInterpret(HpglState *s, Str8 text) {
  f32 parameters[HPGL_MAX_PARAMETERS];
  u64 pos = HpglSkipSeparators(text, 0);
  while (pos + 2 <= text.size) {
    u8 a = text.str[pos], b = text.str[pos + 1];
    if (!HpglIsLetter(a) || !HpglIsLetter(b)) {
      pos++;
      continue;
    }
    char m0 = (char)(a & ~0x20), m1 = (char)(b & ~0x20);
    pos += 2;
    if (m0 == 'L' && m1 == 'B') {
      while (pos < text.size && text.str[pos] != 0x03) pos++;
      pos = Min(pos + 1, text.size);
      pos = HpglSkipSeparators(text, pos);
      continue;
    }
    u32 count = HpglReadParameters(text, &pos, parameters);
    if ((m0 == 'I' && m1 == 'N') || (m0 == 'D' && m1 == 'F') || (m0 == 'B' && m1 == 'P')) {
      HpglReset(s);
    } else if (m0 == 'P' && (m1 == 'A' || m1 == 'R' || m1 == 'U' || m1 == 'D')) {
      // PA and PR also follow their pairs with the pen as it is: "PD;PA x,y,..." is how most
      // plotter files draw.
      if (m1 == 'A') s->relative = 0;
      if (m1 == 'R') s->relative = 1;
      if (m1 == 'U') s->pen_down = 0;
      if (m1 == 'D') s->pen_down = 1;
      HpglFollowPairs(s, parameters, count);
    } else if (m0 == 'S' && m1 == 'P') {
      if (count == 0) {
        s->pen = 0;
        s->pen_down = 0;
        s->color = HPGL_PenColors[0];
      } else {
        i64 n = VectorRaster_TruncI64(parameters[0]);
        s->pen = n;
        if (n == 0) s->pen_down = 0;
        s->color = (n >= 1 && n <= 7) ? HPGL_PenColors[n - 1] : HPGL_PenColors[0];
      }
    } else if (m0 == 'C' && m1 == 'I') {
      // The circle is drawn whatever the pen state: CI is a drawing command of its own.
      if (count >= 1 && s->pen != 0) {
        f32 r = fabsf(parameters[0]);
        f32 px = s->x + r, py = s->y;
        for (u32 k = 1; k <= 48; k++) {
          f64 angle = 2 * M_PI * k / 48;
          f32 qx = s->x + (f32)(r * cos(angle)), qy = s->y + (f32)(r * sin(angle));
          if (!HpglAddSegment(s, px, py, qx, qy)) break;
          px = qx, py = qy;
        }
      }
    }
    pos = HpglSkipSeparators(text, pos);
  }
}

}  // namespace

b32 HPGL_ParseNumber(Str8 text, u64 *io_pos, f32 *out_value) {
  u64 pos = *io_pos;
  while (pos < text.size && (HpglIsSpace(text.str[pos]) || text.str[pos] == ',')) pos++;
  *io_pos = pos;
  f64 sign = 1;
  if (pos < text.size && (text.str[pos] == '+' || text.str[pos] == '-')) sign = text.str[pos++] == '-' ? -1 : 1;
  if (pos >= text.size || !(HpglIsDigit(text.str[pos]) || text.str[pos] == '.')) return 0;
  f64 value = 0;
  while (pos < text.size && HpglIsDigit(text.str[pos])) value = value * 10 + (text.str[pos++] - '0');
  if (pos < text.size && text.str[pos] == '.') {
    pos++;
    f64 scale = 0.1;
    while (pos < text.size && HpglIsDigit(text.str[pos])) value += (text.str[pos++] - '0') * scale, scale *= 0.1;
  }
  *out_value = (f32)(sign * value);
  *io_pos = pos;
  return 1;
}

b32 HPGL_Probe(Str8 bytes) {
  if (bytes.size < 4 || bytes.str[0] == '<') return 0;
  u64 window = Min(bytes.size, (u64)64);
  const u8 *s = bytes.str;
  u64 pos = 0;
  while (pos < window && (HpglIsSpace(s[pos]) || s[pos] == 0x1B)) pos++;
  if (pos + 4 > window || !HpglIsLetter(s[pos]) || !HpglIsLetter(s[pos + 1])) return 0;
  static const char commands[][3] = {"IN", "IP", "IW", "DF", "PA", "PD", "PG", "PR", "PS", "PU", "SP", "SC", "CI", "BP"};
  char command[2] = {(char)(s[pos] & ~0x20), (char)(s[pos + 1] & ~0x20)};
  b32 known = 0;
  for (u64 i = 0; i < ArrayCount(commands); i++) known |= commands[i][0] == command[0] && commands[i][1] == command[1];
  if (!known) return 0;
  // A ';' among the 46 bytes after the two letters, inside the window.
  u64 end = Min(pos + 48, window);
  for (u64 p = pos + 2; p < end; p++) {
    if (s[p] == ';') return 1;
  }
  return 0;
}

void HPGL_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!HPGL_Probe(bytes)) return;
  TempArena scratch = ScratchBegin(&arena, 1);
  HpglState state = {};
  state.segments = PushArrayNoZero(scratch.arena, HpglSegment, HPGL_MAX_SEGMENTS);
  HpglReset(&state);
  HpglInterpret(&state, bytes);
  if (state.segment_count > 0) {
    // The extent in f64: the difference of two f32 coordinates can overflow f32.
    f64 min_x = state.segments[0].x0, max_x = min_x, min_y = state.segments[0].y0, max_y = min_y;
    for (u32 i = 0; i < state.segment_count; i++) {
      const HpglSegment *g = state.segments + i;
      min_x = Min(min_x, (f64)Min(g->x0, g->x1)), max_x = Max(max_x, (f64)Max(g->x0, g->x1));
      min_y = Min(min_y, (f64)Min(g->y0, g->y1)), max_y = Max(max_y, (f64)Max(g->y0, g->y1));
    }
    f64 w = Max(1.0, max_x - min_x), h = Max(1.0, max_y - min_y);
    RasterSize size = VectorRaster_FitExtent(w, h);
    u64 byte_count = 0;
    u8 *pixels = 0;
    if (size.width >= 2 && size.height >= 2) pixels = Raster_AllocPixels(arena, size.width, size.height, 4, &byte_count);
    if (pixels) {
      memset(pixels, 255, byte_count);
      f64 sx = (f64)(size.width - 1) / w, sy = (f64)(size.height - 1) / h;
      f64 bottom = (f64)(size.height - 1);
      for (u32 i = 0; i < state.segment_count; i++) {
        const HpglSegment *g = state.segments + i;
        const u8 rgba[4] = {g->r, g->g, g->b, 255};
        VectorRaster_DrawLine(pixels, size.width, size.height, (g->x0 - min_x) * sx, bottom - (g->y0 - min_y) * sy,
                              (g->x1 - min_x) * sx, bottom - (g->y1 - min_y) * sy, rgba);
      }
      Raster_SetStillImage(out, pixels, byte_count, size.width, size.height, 4, RasterFormat_Hpgl);
      out->dpi_x = out->dpi_y = 96.0f;
    }
  }
  ScratchEnd(scratch);
}
