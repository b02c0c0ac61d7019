// TinyVG version 1 documents: the command stream is read into a fixed record of shapes and
// vertices, then filled shapes are sampled at pixel centres (even-odd polygons, rectangles;
// flat, linear and radial styles) and all outlines drawn as one-pixel lines on top. Curves are
// flattened, arcs become lines to their end points, line widths are read and not used.
#include <math.h>

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/vector_raster.h"

// These limits act in two ways: too many colours or vertices clear the ok flag and the document
// yields no image, while shapes past the limit are dropped and the rest still draws.
#define TVG_MAX_COLORS 64
#define TVG_MAX_SHAPES 64
#define TVG_MAX_VERTICES 2048

namespace {

enum : u32 {
  TvgShape_Rectangle = 1,
  TvgShape_Polygon = 2,
  TvgShape_Polyline = 3,
};

// The two points and color1 count only when gradient is set; a flat style uses color0 alone.
// Colours are copied out of the document's table, so a style stays valid by itself.
struct TvgStyle {
  u8 color0[4];
  b32 gradient;
  b32 radial;
  f32 x0, y0, x1, y1;
  u8 color1[4];
};

// Rectangles use x, y, width and height. Polygons and polylines use a run in the document's vertex
// array instead, and a filled outline's two shapes can share one run.
struct TvgShape {
  u32 kind;
  f32 x, y, width, height;
  u32 first_vertex, vertex_count;
  TvgStyle style;
};

// State shared by the parser and the renderer. The ok flag is sticky: nothing sets it again after
// TVG_Parse starts, so a reader can fail deep in a command and callers need not test each value.
struct TvgDocument {
  ByteReader reader;
  b32 ok;
  u32 scale;
  u32 coordinate_width;
  u32 color_encoding;
  f32 width, height;
  u8 colors[TVG_MAX_COLORS][4];
  u32 color_count;
  TvgShape shapes[TVG_MAX_SHAPES];
  u32 shape_count;
  // Stored as x, y pairs, so vertex i sits at 2 * i and 2 * i + 1. vertex_count and first_vertex
  // count vertices, not floats.
  f32 vertices[TVG_MAX_VERTICES * 2];
  u32 vertex_count;
};

////////////////////////////////
// Readers: each is a no-op returning 0 once the ok flag is clear, and clears it at the end of
// the data.

u32 TVG_ReadByte(TvgDocument *d) {
  if (!d->ok) return 0;
  const u8 *p = ByteReader_Take(&d->reader, 1);
  if (!p) d->ok = 0;
  return p ? p[0] : 0;
}

u32 TVG_ReadSize(TvgDocument *d) {
  if (!d->ok) return 0;
  const u8 *p = ByteReader_Take(&d->reader, d->coordinate_width);
  if (!p) {
    d->ok = 0;
    return 0;
  }
  return d->coordinate_width == 1 ? p[0] : d->coordinate_width == 2 ? LoadU16LE(p) : LoadU32LE(p);
}

// The raw value is sign-extended from its stored width, then divided by 2^scale. With two-byte
// coordinates and scale 4, 0xFFF0 becomes -16 and then -1.0. The division is done in f64, which
// holds every i32 exactly, so rounding happens only in the cast to f32.
f32 TVG_ReadUnit(TvgDocument *d) {
  u32 raw = TVG_ReadSize(d);
  i32 value = d->coordinate_width == 1 ? (i8)raw : d->coordinate_width == 2 ? (i16)raw : (i32)raw;
  return (f32)((f64)value / (f64)(1u << d->scale));
}

// Seven bits per byte, lowest group first, with the top bit set while more follow: 0x80 0x01 gives
// 0 | 1 << 7 = 128.
u32 TVG_ReadVarUInt(TvgDocument *d) {
  u32 value = 0;
  for (u32 i = 0; i < 5; i++) {
    u32 byte = TVG_ReadByte(d);
    if (!d->ok) return 0;
    value |= (byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) return value;
  }
  d->ok = 0;  // a fifth byte that says more follow
  return 0;
}

// Clears the ok flag unless `count` items of at least `item_bytes` each fit in what is left,
// so a count from the file never drives a loop past the data.
b32 TvgCountFits(TvgDocument *d, u64 count, u64 item_bytes) {
  // The product is taken in 64 bits. Counts come from u32 values and items are at most 16 bytes
  // here, so it cannot wrap.
  if (d->ok && count * item_bytes > ByteReader_Remaining(&d->reader)) d->ok = 0;
  return d->ok;
}

// An index past the table gives opaque black instead of failing the document.
void TvgColor(const TvgDocument *d, u32 index, u8 out[4]) {
  if (index < d->color_count) {
    MemoryCopy(out, d->colors[index], 4);
  } else {
    out[0] = out[1] = out[2] = 0, out[3] = 255;
  }
}

// The kind comes from a two-bit field, so 3 is the one value refused. The operands follow in a
// fixed order, both points and then both colour indices, and the comma operators keep x read
// before y.
void TVG_ReadStyle(TvgDocument *d, u32 kind, TvgStyle *style) {
  MemoryZeroStruct(style);
  if (kind == 0) {
    TvgColor(d, TVG_ReadVarUInt(d), style->color0);
  } else if (kind == 1 || kind == 2) {
    style->gradient = 1;
    style->radial = kind == 2;
    style->x0 = TVG_ReadUnit(d), style->y0 = TVG_ReadUnit(d);
    style->x1 = TVG_ReadUnit(d), style->y1 = TVG_ReadUnit(d);
    TvgColor(d, TVG_ReadVarUInt(d), style->color0);
    TvgColor(d, TVG_ReadVarUInt(d), style->color1);
  } else {
    d->ok = 0;
  }
}

void TvgAddVertex(TvgDocument *d, f32 x, f32 y) {
  if (!d->ok) return;
  // Running out of room fails the whole document, because a run with missing vertices would no
  // longer match the counts its shape is given.
  if (d->vertex_count >= TVG_MAX_VERTICES) {
    d->ok = 0;
    return;
  }
  d->vertices[d->vertex_count * 2] = x;
  d->vertices[d->vertex_count * 2 + 1] = y;
  d->vertex_count++;
}

void TvgReadPoint(TvgDocument *d) {
  f32 x = TVG_ReadUnit(d);
  f32 y = TVG_ReadUnit(d);
  TvgAddVertex(d, x, y);
}

TvgShape *TvgAddShape(TvgDocument *d, u32 kind, const TvgStyle *style) {
  // A full table returns null without clearing the ok flag. Callers have already read the operands
  // by then, so parsing stays in step with the stream and the earlier shapes survive.
  if (!d->ok || d->shape_count >= TVG_MAX_SHAPES) return 0;
  TvgShape *s = d->shapes + d->shape_count++;
  MemoryZeroStruct(s);
  s->kind = kind;
  s->style = *style;
  return s;
}

void TvgAddRun(TvgDocument *d, u32 kind, const TvgStyle *style, u32 first, u32 count) {
  TvgShape *s = TvgAddShape(d, kind, style);
  if (s) s->first_vertex = first, s->vertex_count = count;
}

// Appends the points at t = 1/8 ... 1 by repeated linear interpolation.
void TVG_FlattenCubic(TvgDocument *d, const f32 p0[2], const f32 c1[2], const f32 c2[2], const f32 p3[2]) {
  // Starts at 1 because p0 is already the last vertex in the run. For one axis with 0, 0, 1, 1 and
  // t = 0.5, the steps give 0, 0.5, 1, then 0.25, 0.75, then 0.5.
  for (u32 k = 1; k <= 8; k++) {
    f32 t = (f32)k / 8;
    f32 out[2];
    for (u32 a = 0; a < 2; a++) {
      f32 ab = p0[a] + (c1[a] - p0[a]) * t, bc = c1[a] + (c2[a] - c1[a]) * t, cd = c2[a] + (p3[a] - c2[a]) * t;
      f32 abc = ab + (bc - ab) * t, bcd = bc + (cd - bc) * t;
      out[a] = abc + (bcd - abc) * t;
    }
    TvgAddVertex(d, out[0], out[1]);
  }
}

// A path in the published layout: the command counts of all segments first, then each segment's
// start point and commands.
void TVG_ParsePath(TvgDocument *d, u32 segment_count, const TvgStyle *fill_style, const TvgStyle *line_style,
                   b32 fill, b32 outline) {
  // Every segment stores at least its start point, so more segments than vertices can never
  // fit: refusing them first keeps the counts in a fixed array.
  if (segment_count > TVG_MAX_VERTICES || !TvgCountFits(d, segment_count, 1)) {
    d->ok = 0;
    return;
  }
  u32 command_counts[TVG_MAX_VERTICES];
  // Counts are stored less one. This loop needs no ok test: after a failure the reads return 0,
  // the remaining entries become 1, and the segment loop below does not run.
  for (u32 i = 0; i < segment_count; i++) command_counts[i] = TVG_ReadVarUInt(d) + 1;
  for (u32 i = 0; i < segment_count && d->ok; i++) {
    // Each command is a tag byte and its operands.
    if (!TvgCountFits(d, command_counts[i], 1)) return;
    u32 first = d->vertex_count;
    f32 start[2] = {TVG_ReadUnit(d), 0};
    start[1] = TVG_ReadUnit(d);
    TvgAddVertex(d, start[0], start[1]);
    f32 current[2] = {start[0], start[1]};
    for (u32 c = 0; c < command_counts[i] && d->ok; c++) {
      u32 tag = TVG_ReadByte(d);
      // The width comes between the tag and the operands, so it must be consumed here or the
      // operands would be read from the wrong position.
      if (tag & 0x10) TVG_ReadUnit(d);  // a line width for this command, not used
      // Starting from the current point lets the horizontal (1) and vertical (2) commands replace
      // one coordinate and keep the other.
      f32 target[2] = {current[0], current[1]};
      switch (tag & 7) {
        case 0:
          target[0] = TVG_ReadUnit(d), target[1] = TVG_ReadUnit(d);
          TvgAddVertex(d, target[0], target[1]);
          break;
        case 1:
          target[0] = TVG_ReadUnit(d);
          TvgAddVertex(d, target[0], target[1]);
          break;
        case 2:
          target[1] = TVG_ReadUnit(d);
          TvgAddVertex(d, target[0], target[1]);
          break;
        case 3:
        case 7: {
          f32 c1[2], c2[2];
          if ((tag & 7) == 3) {
            c1[0] = TVG_ReadUnit(d), c1[1] = TVG_ReadUnit(d);
            c2[0] = TVG_ReadUnit(d), c2[1] = TVG_ReadUnit(d);
            target[0] = TVG_ReadUnit(d), target[1] = TVG_ReadUnit(d);
          } else {
            // A quadratic curve is raised to the equal cubic by moving two thirds of the way from
            // each end to its control point. On one axis, current 0, q 3 and target 6 give c1 = 2
            // and c2 = 4.
            f32 q[2] = {TVG_ReadUnit(d), 0};
            q[1] = TVG_ReadUnit(d);
            target[0] = TVG_ReadUnit(d), target[1] = TVG_ReadUnit(d);
            for (u32 a = 0; a < 2; a++) {
              c1[a] = current[a] + 2.0f / 3.0f * (q[a] - current[a]);
              c2[a] = target[a] + 2.0f / 3.0f * (q[a] - target[a]);
            }
          }
          if (d->ok) TVG_FlattenCubic(d, current, c1, c2, target);
        } break;
        // Both arc forms must consume their operands to keep the stream aligned: a byte and one
        // unit here, a byte and three units in case 5. Only the end point is kept.
        case 4:
          TVG_ReadByte(d);
          TVG_ReadUnit(d);
          target[0] = TVG_ReadUnit(d), target[1] = TVG_ReadUnit(d);
          TvgAddVertex(d, target[0], target[1]);
          break;
        case 5:
          TVG_ReadByte(d);
          TVG_ReadUnit(d), TVG_ReadUnit(d), TVG_ReadUnit(d);
          target[0] = TVG_ReadUnit(d), target[1] = TVG_ReadUnit(d);
          TvgAddVertex(d, target[0], target[1]);
          break;
        // Closing repeats the start point as a vertex, so the outline gets its last edge. Any
        // later command continues from there.
        case 6:
          target[0] = start[0], target[1] = start[1];
          TvgAddVertex(d, target[0], target[1]);
          break;
      }
      current[0] = target[0], current[1] = target[1];
    }
    u32 count = d->vertex_count - first;
    // Fill and outline refer to the same vertices. A run of two points has no area but can still
    // be drawn as a line, hence the different minimums.
    if (fill && count >= 3) TvgAddRun(d, TvgShape_Polygon, fill_style, first, count);
    if (outline && count >= 2) TvgAddRun(d, TvgShape_Polyline, line_style, first, count);
  }
}

void TvgParseCommands(TvgDocument *d) {
  const u64 point_bytes = 2 * (u64)d->coordinate_width;
  // Data that ends right after a complete command is accepted even without the end command 0.
  while (d->ok && ByteReader_Remaining(&d->reader) > 0) {
    u32 command_byte = TVG_ReadByte(d);
    // The low six bits select the command and the top two the primary style: 0x41 is command 1
    // with a linear gradient.
    u32 command = command_byte & 63, kind = command_byte >> 6;
    if (command == 0) return;
    // An unknown command has no known length, so it cannot be skipped to reach the next one.
    if (command > 10) {
      d->ok = 0;
      return;
    }
    TvgStyle fill_style, line_style;
    if (command <= 3) {
      u32 count = TVG_ReadVarUInt(d) + 1;
      TVG_ReadStyle(d, kind, &fill_style);
      if (command == 1) {
        if (!TvgCountFits(d, count, point_bytes)) return;
        u32 first = d->vertex_count;
        for (u32 i = 0; i < count && d->ok; i++) TvgReadPoint(d);
        // If a point failed to read, the ok flag is clear and this adds nothing, so the run is
        // known to hold all count vertices.
        TvgAddRun(d, TvgShape_Polygon, &fill_style, first, count);
      } else if (command == 2) {
        if (!TvgCountFits(d, count, 2 * point_bytes)) return;
        for (u32 i = 0; i < count && d->ok; i++) {
          f32 x = TVG_ReadUnit(d), y = TVG_ReadUnit(d), w = TVG_ReadUnit(d), h = TVG_ReadUnit(d);
          TvgShape *s = TvgAddShape(d, TvgShape_Rectangle, &fill_style);
          if (s) s->x = x, s->y = y, s->width = w, s->height = h;
        }
      } else {
        // With outline off the line style is not used; the fill style merely fills the parameter.
        TVG_ParsePath(d, count, &fill_style, &fill_style, 1, 0);
      }
    } else if (command <= 7) {
      u32 count = TVG_ReadVarUInt(d) + 1;
      TVG_ReadStyle(d, kind, &line_style);
      TVG_ReadUnit(d);  // line width
      if (command == 7) {
        TVG_ParsePath(d, count, &line_style, &line_style, 0, 1);
        continue;
      }
      u64 per_item = command == 4 ? 2 * point_bytes : point_bytes;
      if (!TvgCountFits(d, count, per_item)) return;
      if (command == 4) {
        for (u32 i = 0; i < count && d->ok; i++) {
          u32 first = d->vertex_count;
          TvgReadPoint(d);
          TvgReadPoint(d);
          TvgAddRun(d, TvgShape_Polyline, &line_style, first, 2);
        }
      } else {
        u32 first = d->vertex_count;
        for (u32 i = 0; i < count && d->ok; i++) TvgReadPoint(d);
        u32 n = count;
        // Command 5 is the closed loop: its first vertex is appended again and counted in n.
        // Command 6 leaves the line open.
        if (command == 5 && count >= 2 && d->ok) {
          TvgAddVertex(d, d->vertices[first * 2], d->vertices[first * 2 + 1]);
          n++;
        }
        TvgAddRun(d, TvgShape_Polyline, &line_style, first, n);
      }
    } else {
      u32 header = TVG_ReadByte(d);
      // One byte packs the count less one and the line style kind: 0x83 gives count 4 and kind 2.
      // Both styles follow, fill first, then the line width.
      u32 count = (header & 63) + 1, line_kind = header >> 6;
      TVG_ReadStyle(d, kind, &fill_style);
      TVG_ReadStyle(d, line_kind, &line_style);
      TVG_ReadUnit(d);  // line width
      if (command == 8) {
        if (!TvgCountFits(d, count, point_bytes)) return;
        u32 first = d->vertex_count;
        for (u32 i = 0; i < count && d->ok; i++) TvgReadPoint(d);
        TvgAddRun(d, TvgShape_Polygon, &fill_style, first, count);
        // The outline reuses the polygon's run plus one closing vertex. That vertex must directly
        // follow the run, so nothing may add vertices in between.
        if (count >= 2 && d->ok) {
          TvgAddVertex(d, d->vertices[first * 2], d->vertices[first * 2 + 1]);
          TvgAddRun(d, TvgShape_Polyline, &line_style, first, count + 1);
        }
      } else if (command == 9) {
        if (!TvgCountFits(d, count, 2 * point_bytes)) return;
        for (u32 i = 0; i < count && d->ok; i++) {
          f32 x = TVG_ReadUnit(d), y = TVG_ReadUnit(d), w = TVG_ReadUnit(d), h = TVG_ReadUnit(d);
          TvgShape *s = TvgAddShape(d, TvgShape_Rectangle, &fill_style);
          if (s) s->x = x, s->y = y, s->width = w, s->height = h;
          // The outline needs its own five vertices, the corners in order and the first again, so
          // each of these rectangles also uses up vertex capacity.
          u32 first = d->vertex_count;
          TvgAddVertex(d, x, y);
          TvgAddVertex(d, x + w, y);
          TvgAddVertex(d, x + w, y + h);
          TvgAddVertex(d, x, y + h);
          TvgAddVertex(d, x, y);
          TvgAddRun(d, TvgShape_Polyline, &line_style, first, 5);
        }
      } else {
        TVG_ParsePath(d, count, &fill_style, &line_style, 1, 1);
      }
    }
  }
}

}  // namespace

// Expects a zeroed document with its reader set at the start of the data, since the shape and
// vertex counts are not reset here. The coordinate width must be known before any size or unit is
// read.
void TVG_Parse(TvgDocument *d) {
  d->ok = 1;
  ByteReader_Skip(&d->reader, 3);  // magic and version, tested by the caller
  u32 format = TVG_ReadByte(d);
  // Example: 0x14 gives scale 4, colour encoding 1 and range 0, which means two-byte coordinates.
  d->scale = format & 15;
  d->color_encoding = (format >> 4) & 3;
  u32 range = format >> 6;
  if (range == 3 || d->color_encoding == 3) d->ok = 0;
  d->coordinate_width = range == 0 ? 2 : range == 1 ? 1 : 4;
  u32 width = TVG_ReadSize(d), height = TVG_ReadSize(d);
  // A stored 0 means 256, a size that one byte could not otherwise hold. Sizes are whole numbers
  // and are not divided by the scale.
  d->width = (f32)(width == 0 ? 256 : width);
  d->height = (f32)(height == 0 ? 256 : height);
  d->color_count = TVG_ReadVarUInt(d);
  // color_count may now exceed the array, which is harmless only because the cleared flag also
  // stops the command loop before TvgColor can index with it.
  if (d->color_count > TVG_MAX_COLORS) d->ok = 0;
  for (u32 i = 0; i < d->color_count && d->ok; i++) {
    u8 *c = d->colors[i];
    if (d->color_encoding == 0) {
      for (u32 k = 0; k < 4; k++) c[k] = (u8)TVG_ReadByte(d);
    } else if (d->color_encoding == 1) {
      u32 v = TVG_ReadByte(d);
      v |= TVG_ReadByte(d) << 8;
      // Five, six and five bits from the low end up, stretched so that the largest value reaches
      // 255: 31 gives 255 and 16 gives 131.
      c[0] = (u8)((v & 31) * 255 / 31), c[1] = (u8)(((v >> 5) & 63) * 255 / 63), c[2] = (u8)((v >> 11) * 255 / 31);
      c[3] = 255;
    } else {
      for (u32 k = 0; k < 4; k++) {
        u32 bits = TVG_ReadByte(d);
        bits |= TVG_ReadByte(d) << 8, bits |= TVG_ReadByte(d) << 16, bits |= TVG_ReadByte(d) << 24;
        f32 v;
        memcpy(&v, &bits, 4);
        if (!(v > 0)) v = 0;  // NaN too
        if (v > 1) v = 1;
        c[k] = (u8)(v * 255);
      }
    }
  }
  TvgParseCommands(d);
}

namespace {

// Linear styles project the point onto the line from point 0 to point 1. With points (0, 0) and
// (10, 0), a sample at (5, 7) gives t = 50 / 100 = 0.5; the radial form gives sqrt(74 / 100),
// about 0.86. Coinciding points leave t at 0, so color0 is used. Alpha is interpolated like the
// other channels.
void TVG_StyleColor(const TvgStyle *style, f32 x, f32 y, u8 out[4]) {
  if (!style->gradient) {
    MemoryCopy(out, style->color0, 4);
    return;
  }
  f32 dx = style->x1 - style->x0, dy = style->y1 - style->y0;
  f32 length2 = dx * dx + dy * dy;
  f32 t = 0;
  if (length2 != 0) {
    f32 px = x - style->x0, py = y - style->y0;
    // Radial styles run by distance from point 0, reaching colour 1 at |p1 - p0|.
    t = style->radial ? sqrtf((px * px + py * py) / length2) : (px * dx + py * dy) / length2;
  }
  // The negated test also turns NaN into 0, which keeps the integer conversion below in range.
  if (!(t > 0)) t = 0;
  if (t > 1) t = 1;
  for (u32 c = 0; c < 4; c++) {
    f32 c0 = style->color0[c], c1 = style->color1[c];
    out[c] = (u8)(i32)(c0 + (c1 - c0) * t);
  }
}

}  // namespace

// Leaves a zeroed image whenever it returns early, so a failed parse shows up as an empty result.
// Otherwise fills go first, row by row, and polylines in a second pass.
void TVG_Render(RasterImage *out, Arena *arena, const TvgDocument *d) {
  MemoryZeroStruct(out);
  if (!d->ok || d->shape_count == 0 || d->width < 1 || d->height < 1) return;
  RasterSize size = VectorRaster_FitExtent(d->width, d->height);
  if (size.width < 2 || size.height < 2) return;
  u64 byte_count = 0;
  u8 *pixels = Raster_AllocPixels(arena, size.width, size.height, 4, &byte_count);
  if (!pixels) return;
  // White with full alpha is the background that the shapes blend onto.
  memset(pixels, 255, byte_count);

  TempArena scratch = ScratchBegin(&arena, 1);
  f32 *sample_x = PushArrayNoZero(scratch.arena, f32, size.width);
  // A ring has as many edges as vertices and a row crosses each edge at most once, so the largest
  // possible run sets this size.
  VectorCrossing *crossings = PushArrayNoZero(scratch.arena, VectorCrossing, TVG_MAX_VERTICES);
  VectorSpan *spans = PushArrayNoZero(scratch.arena, VectorSpan, TVG_MAX_VERTICES + 1);
  // Pixel centres in document units: for width 100 drawn 200 pixels wide, pixel 0 samples at 0.25.
  for (u32 x = 0; x < size.width; x++) sample_x[x] = (f32)((x + 0.5) * d->width / size.width);
  for (u32 y = 0; y < size.height; y++) {
    f32 py = (f32)((y + 0.5) * d->height / size.height);
    u8 *row = pixels + (u64)y * size.width * 4;
    // Going through the shapes in file order within each row keeps later fills over earlier ones.
    for (u32 i = 0; i < d->shape_count; i++) {
      const TvgShape *s = d->shapes + i;
      u32 span_count = 0;
      if (s->kind == TvgShape_Rectangle) {
        // Half-open, so two rectangles that share a horizontal edge do not both paint the row that
        // falls exactly on it.
        if (!(py >= s->y && py < s->y + s->height)) continue;
        spans[0].start = VectorRaster_FirstSampleNotBelow(sample_x, size.width, s->x);
        spans[0].end = VectorRaster_FirstSampleNotBelow(sample_x, size.width, s->x + s->width);
        span_count = spans[0].start < spans[0].end;
      } else if (s->kind == TvgShape_Polygon) {
        // A count of 0xFFFFFFFF in the file wraps to 0 after the + 1 and still adds a polygon, so
        // empty runs can arrive here.
        if (s->vertex_count == 0) continue;
        u32 n = VectorRaster_RingCrossings(d->vertices + s->first_vertex * 2, s->vertex_count, py, crossings);
        span_count = VectorRaster_RowSpans(crossings, n, sample_x, size.width, 1, spans);
      }
      // Polylines arrive with span_count still 0 and paint nothing in this pass. Flat spans are
      // blended in one call; gradients need a colour for each sample.
      for (u32 k = 0; k < span_count; k++) {
        if (!s->style.gradient) {
          VectorRaster_BlendRun(row, spans[k].start, spans[k].end, s->style.color0);
          continue;
        }
        for (u32 x = spans[k].start; x < spans[k].end; x++) {
          u8 c[4];
          TVG_StyleColor(&s->style, sample_x[x], py, c);
          VectorRaster_Blend(row + x * 4, c[0], c[1], c[2], c[3]);
        }
      }
    }
  }
  ScratchEnd(scratch);

  // Scaling by size - 1 puts a point on the far edge in the last pixel: with width 100 and 200
  // pixels, x = 100 maps to 199.
  f64 sx = (f64)(size.width - 1) / d->width, sy = (f64)(size.height - 1) / d->height;
  for (u32 i = 0; i < d->shape_count; i++) {
    const TvgShape *s = d->shapes + i;
    if (s->kind != TvgShape_Polyline || s->vertex_count < 2) continue;
    const f32 *v = d->vertices + s->first_vertex * 2;
    u8 c[4];
    for (u32 k = 0; k + 1 < s->vertex_count; k++) {
      // Each line takes one colour, evaluated at its start in document units, so a gradient
      // outline changes in steps from segment to segment.
      TVG_StyleColor(&s->style, v[k * 2], v[k * 2 + 1], c);
      VectorRaster_DrawLine(pixels, size.width, size.height, v[k * 2] * sx, v[k * 2 + 1] * sy, v[k * 2 + 2] * sx,
                            v[k * 2 + 3] * sy, c);
    }
  }
  Raster_SetStillImage(out, pixels, byte_count, size.width, size.height, 4, RasterFormat_TinyVg);
  out->dpi_x = out->dpi_y = 96.0f;
}

void TVG_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (bytes.size < 8 || !Bytes_MatchLit(bytes, 0, "rV\x01")) return;
  TempArena scratch = ScratchBegin(&arena, 1);
  // About 20 KiB of fixed state: kept off the stack of the lane that decodes.
  TvgDocument *d = PushArrayNoZero(scratch.arena, TvgDocument, 1);
  // The parser relies on the counts starting at 0, and the allocation above does not clear memory.
  MemoryZeroStruct(d);
  d->reader = ByteReader_Make(bytes);
  TVG_Parse(d);
  TVG_Render(out, arena, d);
  // The document can go now: the pixels were allocated from the caller's arena, not from scratch.
  ScratchEnd(scratch);
}
