// SVG documents: a tag scanner over the raw bytes (no XML library, entities or namespaces), a
// fixed set of elements and attributes, curves flattened to chords, and every pixel centre
// tested against every recorded shape in order (no anti-aliasing, stroking or transforms).
#include <math.h>

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/vector_raster.h"

#define SVG_MAX_SHAPES 128
#define SVG_MAX_EDGES 4096
#define SVG_MAX_GRADIENTS 16
#define SVG_MAX_STOPS 8
#define SVG_MAX_ID 64
#define SVG_MAX_CHILD_ROUNDS 100000
#define SVG_PROBE_WINDOW 4096
// Elements nested deeper than this are skipped with their subtrees: the parser recurses once
// per level, so the file must not choose the stack depth.
#define SVG_MAX_DEPTH 256

namespace {

enum : u32 {
  SvgShape_Rect = 1,
  SvgShape_Circle = 2,
  SvgShape_Ellipse = 3,
  SvgShape_Path = 4,
};

struct SvgShape {
  u32 kind;
  f32 x, y, width, height;
  f32 cx, cy;
  f32 r;  // r or rx
  f32 ry;
  u8 fill[4];
  b32 fill_none;
  b32 has_gradient;
  u32 gradient_index;
  u32 first_edge, edge_count;
};

struct SvgGradient {
  u8 id[SVG_MAX_ID];
  u32 id_length;
  f32 x1, y1, x2, y2;
  b32 user_space;
  u32 stop_count;
  f32 offsets[SVG_MAX_STOPS];
  u8 stop_r[SVG_MAX_STOPS], stop_g[SVG_MAX_STOPS], stop_b[SVG_MAX_STOPS], stop_a[SVG_MAX_STOPS];
};

struct SvgDocument {
  Str8 bytes;
  f32 view_x, view_y, view_width, view_height;
  f32 width, height;
  b32 drawing;
  u8 fill[4];
  SvgShape shapes[SVG_MAX_SHAPES];
  u32 shape_count;
  VectorEdge *edges;
  u32 edge_count, edge_capacity;
  SvgGradient gradients[SVG_MAX_GRADIENTS];
  u32 gradient_count;
  i32 current_gradient;
  f32 resolution;
};

struct SvgTag {
  b32 found;
  u64 next;  // just past the '>'
  Str8 name;
  Str8 attributes;
  b32 closing;
  b32 self_closing;
};

b32 SvgIsSpace(u8 c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
b32 SvgIsSeparator(u8 c) { return SvgIsSpace(c) || c == ','; }
b32 SvgIsDigit(u8 c) { return c >= '0' && c <= '9'; }
b32 SvgIsLetter(u8 c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
b32 SvgEquals(Str8 s, const char *lit) { return s.size == strlen(lit) && memcmp(s.str, lit, s.size) == 0; }
b32 SvgStartsWith(Str8 s, const char *lit) {
  u64 n = strlen(lit);
  return s.size >= n && memcmp(s.str, lit, n) == 0;
}

// The first match of lit at or after `from`, or `end`.
u64 SvgFind(Str8 bytes, u64 from, u64 end, const char *lit) {
  u64 n = strlen(lit);
  for (u64 p = from; p + n <= end; p++) {
    if (memcmp(bytes.str + p, lit, n) == 0) return p;
  }
  return end;
}

}  // namespace

SvgTag SVG_NextTag(Str8 bytes, u64 end, u64 start) {
  SvgTag tag = {};
  const u8 *s = bytes.str;
  u64 pos = start;
  for (;;) {
    while (pos < end && s[pos] != '<') pos++;
    if (pos >= end) return tag;
    Str8 window = Str8Make(s, end);
    const char *close = 0;
    u64 skip = 0;
    if (Bytes_MatchLit(window, pos, "<!--")) {
      close = "-->", skip = 4;
    } else if (Bytes_MatchLit(window, pos, "<?")) {
      close = "?>", skip = 2;
    } else if (Bytes_MatchLit(window, pos, "<!")) {
      close = ">", skip = 2;
    }
    if (!close) break;
    u64 found = SvgFind(bytes, pos + skip, end, close);
    if (found >= end) return tag;
    pos = found + strlen(close);
  }
  pos++;
  if (pos < end && s[pos] == '/') {
    tag.closing = 1;
    pos++;
  }
  while (pos < end && SvgIsSpace(s[pos])) pos++;
  u64 name_start = pos;
  while (pos < end && !SvgIsSpace(s[pos]) && s[pos] != '/' && s[pos] != '>') pos++;
  tag.name = Str8Make(s + name_start, pos - name_start);
  u64 attributes_start = pos;
  while (pos < end && s[pos] != '>') pos++;
  if (pos >= end) return tag;
  tag.attributes = Str8Make(s + attributes_start, pos - attributes_start);
  tag.self_closing = tag.attributes.size > 0 && tag.attributes.str[tag.attributes.size - 1] == '/';
  tag.next = pos + 1;
  tag.found = 1;
  return tag;
}

b32 SVG_FindAttribute(Str8 text, const char *name, Str8 *out_value) {
  u64 name_length = strlen(name);
  const u8 *s = text.str;
  u64 pos = 0, end = text.size;
  while (pos < end) {
    while (pos < end && (SvgIsSpace(s[pos]) || s[pos] == '/')) pos++;
    if (pos >= end) break;
    u64 a = pos;
    while (pos < end && !SvgIsSpace(s[pos]) && s[pos] != '/' && s[pos] != '=' && s[pos] != '>') pos++;
    Str8 attribute = Str8Make(s + a, pos - a);
    if (attribute.size == 0) {
      pos++;  // a stray '=' or '>'
      continue;
    }
    u64 p = pos;
    while (p < end && SvgIsSpace(s[p])) p++;
    if (p >= end || s[p] != '=') continue;  // no value: skipped
    p++;
    while (p < end && SvgIsSpace(s[p])) p++;
    Str8 value;
    if (p < end && (s[p] == '"' || s[p] == '\'')) {
      u8 quote = s[p++];
      u64 v = p;
      while (p < end && s[p] != quote) p++;
      value = Str8Make(s + v, p - v);
      if (p < end) p++;
    } else {
      u64 v = p;
      while (p < end && !SvgIsSpace(s[p]) && s[p] != '/' && s[p] != '>') p++;
      value = Str8Make(s + v, p - v);
    }
    pos = p;
    if (attribute.size == name_length && memcmp(attribute.str, name, name_length) == 0) {
      *out_value = value;
      return 1;
    }
  }
  return 0;
}

b32 SVG_ParseNumber(Str8 text, u64 *io_pos, f32 *out_value) {
  u64 pos = *io_pos;
  while (pos < text.size && SvgIsSeparator(text.str[pos])) pos++;
  *io_pos = pos;
  f32 sign = 1;
  if (pos < text.size && (text.str[pos] == '+' || text.str[pos] == '-')) sign = text.str[pos++] == '-' ? -1.0f : 1.0f;
  f32 value = 0;
  u32 digits = 0;
  while (pos < text.size && SvgIsDigit(text.str[pos])) value = value * 10 + (f32)(text.str[pos++] - '0'), digits++;
  if (pos < text.size && text.str[pos] == '.') {
    u64 p = pos + 1;
    f32 scale = 0.1f;
    u32 fraction_digits = 0;
    while (p < text.size && SvgIsDigit(text.str[p])) value += (f32)(text.str[p++] - '0') * scale, scale *= 0.1f, fraction_digits++;
    if (fraction_digits > 0 || digits > 0) pos = p;
    digits += fraction_digits;
  }
  if (digits == 0) return 0;
  if (pos < text.size && (text.str[pos] == 'e' || text.str[pos] == 'E')) {
    u64 p = pos + 1;
    b32 negative = 0;
    if (p < text.size && (text.str[p] == '+' || text.str[p] == '-')) negative = text.str[p++] == '-';
    u32 exponent = 0, exponent_digits = 0;
    while (p < text.size && SvgIsDigit(text.str[p])) {
      exponent = Min(exponent * 10 + (u32)(text.str[p++] - '0'), 1000u);
      exponent_digits++;
    }
    if (exponent_digits > 0) {
      // Past f32's range the value is inf or 0 anyway; the cap bounds the loop.
      for (u32 i = 0; i < Min(exponent, 64u); i++) value = negative ? value / 10 : value * 10;
      pos = p;
    }
  }
  *out_value = sign * value;
  *io_pos = pos;
  return 1;
}

b32 SVG_ParseLength(Str8 text, f32 resolution, f32 *out_pixels) {
  u64 pos = 0;
  f32 value = 0;
  if (!SVG_ParseNumber(text, &pos, &value)) return 0;
  while (pos < text.size && SvgIsSpace(text.str[pos])) pos++;
  Str8 unit = Str8Make(text.str + pos, Min(text.size - pos, (u64)2));
  if (SvgEquals(unit, "in")) value *= resolution;
  else if (SvgEquals(unit, "cm")) value *= resolution / 2.54f;
  else if (SvgEquals(unit, "mm")) value *= resolution / 25.4f;
  else if (SvgEquals(unit, "pt")) value *= resolution / 72;
  else if (SvgEquals(unit, "pc")) value *= resolution / 6;
  *out_pixels = value;
  return 1;
}

namespace {

u32 SvgHexDigit(u8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return 16;
}

}  // namespace

// R, G, B, A into out; none sets *out_none (and 0, 0, 0, 0). 0 when the text is no colour.
b32 SVG_ParseColor(Str8 text, u8 out[4], b32 *out_none) {
  u64 pos = 0;
  while (pos < text.size && SvgIsSpace(text.str[pos])) pos++;
  if (pos < text.size && (text.str[pos] == '"' || text.str[pos] == '\'')) pos++;
  Str8 v = Str8Skip(text, pos);
  *out_none = 0;
  if (SvgStartsWith(v, "none") || SvgStartsWith(v, "transparent")) {
    *out_none = 1;
    out[0] = out[1] = out[2] = out[3] = 0;
    return 1;
  }
  static const struct {
    const char *name;
    u8 r, g, b;
  } names[] = {{"black", 0, 0, 0}, {"white", 255, 255, 255}, {"red", 255, 0, 0}, {"green", 0, 128, 0}, {"blue", 0, 0, 255}};
  for (u32 i = 0; i < ArrayCount(names); i++) {
    if (SvgStartsWith(v, names[i].name)) {
      out[0] = names[i].r, out[1] = names[i].g, out[2] = names[i].b, out[3] = 255;
      return 1;
    }
  }
  if (v.size == 0 || v.str[0] != '#') return 0;
  u32 digits[8];
  u32 count = 0;
  while (1 + count < v.size && SvgHexDigit(v.str[1 + count]) < 16) {
    if (count < 8) digits[count] = SvgHexDigit(v.str[1 + count]);
    count++;
  }
  if (count == 3 || count == 4) {
    for (u32 i = 0; i < count; i++) out[i] = (u8)(digits[i] * 17);
    if (count == 3) out[3] = 255;
    return 1;
  }
  if (count == 6 || count == 8) {
    for (u32 i = 0; i < count / 2; i++) out[i] = (u8)(digits[i * 2] * 16 + digits[i * 2 + 1]);
    if (count == 6) out[3] = 255;
    return 1;
  }
  return 0;
}

namespace {

f32 SvgNumberAttribute(Str8 attributes, const char *name) {
  Str8 value;
  f32 number = 0;
  u64 pos = 0;
  if (SVG_FindAttribute(attributes, name, &value) && SVG_ParseNumber(value, &pos, &number)) return number;
  return 0;
}

void SvgAddEdge(SvgDocument *d, f32 x0, f32 y0, f32 x1, f32 y1) {
  if ((x0 == x1 && y0 == y1) || d->edge_count >= d->edge_capacity) return;
  d->edges[d->edge_count++] = VectorEdge{x0, y0, x1, y1};
}

}  // namespace

void SVG_FlattenCubic(SvgDocument *d, const f32 p0[2], const f32 c1[2], const f32 c2[2], const f32 p3[2]) {
  f32 previous[2] = {p0[0], p0[1]};
  for (u32 k = 1; k <= 8; k++) {
    f32 t = (f32)k / 8, u = 1 - t;
    f32 w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    f32 point[2];
    for (u32 a = 0; a < 2; a++) point[a] = w0 * p0[a] + w1 * c1[a] + w2 * c2[a] + w3 * p3[a];
    SvgAddEdge(d, previous[0], previous[1], point[0], point[1]);
    previous[0] = point[0], previous[1] = point[1];
  }
}

void SVG_ParsePath(SvgDocument *d, SvgShape *shape, Str8 data) {
  shape->first_edge = d->edge_count;
  f32 current[2] = {0, 0}, start[2] = {0, 0};
  u8 command = 0;
  b32 first_pair = 0;
  u64 pos = 0;
  // A subpath left open is filled as if closed, as SVG fills it: without its closing edge the
  // winding would run on to the left edge of the picture. The current point stays (a relative
  // move goes on from it).
  auto close_subpath = [&]() { SvgAddEdge(d, current[0], current[1], start[0], start[1]); };
  for (;;) {
    while (pos < data.size && SvgIsSeparator(data.str[pos])) pos++;
    if (pos >= data.size) break;
    u8 c = data.str[pos];
    if (SvgIsLetter(c)) {
      u8 upper = c & ~0x20;
      if (!(upper == 'M' || upper == 'L' || upper == 'H' || upper == 'V' || upper == 'Z' || upper == 'C' ||
            upper == 'Q' || upper == 'A')) {
        break;
      }
      command = c;
      first_pair = 1;
      pos++;
      if (upper == 'Z' || upper == 'M') close_subpath();
      if (upper == 'Z') current[0] = start[0], current[1] = start[1];
      continue;
    }
    // Parameters: none may come before a command or after Z.
    if (command == 0 || (command & ~0x20) == 'Z') break;
    b32 relative = command >= 'a';
    f32 ox = relative ? current[0] : 0, oy = relative ? current[1] : 0;
    f32 n[7];
    u32 needed = 0;
    switch (command & ~0x20) {
      case 'M': case 'L': needed = 2; break;
      case 'H': case 'V': needed = 1; break;
      case 'C': needed = 6; break;
      case 'Q': needed = 4; break;
      case 'A': needed = 7; break;
    }
    b32 ok = 1;
    for (u32 i = 0; i < needed && ok; i++) ok = SVG_ParseNumber(data, &pos, n + i);
    if (!ok) break;
    switch (command & ~0x20) {
      case 'M':
        if (first_pair) {
          current[0] = start[0] = ox + n[0], current[1] = start[1] = oy + n[1];
          first_pair = 0;
          break;
        }
        [[fallthrough]];
      case 'L':
        SvgAddEdge(d, current[0], current[1], ox + n[0], oy + n[1]);
        current[0] = ox + n[0], current[1] = oy + n[1];
        break;
      case 'H':
        SvgAddEdge(d, current[0], current[1], ox + n[0], current[1]);
        current[0] = ox + n[0];
        break;
      case 'V':
        SvgAddEdge(d, current[0], current[1], current[0], oy + n[0]);
        current[1] = oy + n[0];
        break;
      case 'C': {
        const f32 c1[2] = {ox + n[0], oy + n[1]}, c2[2] = {ox + n[2], oy + n[3]}, p[2] = {ox + n[4], oy + n[5]};
        SVG_FlattenCubic(d, current, c1, c2, p);
        current[0] = p[0], current[1] = p[1];
      } break;
      case 'Q': {
        const f32 q[2] = {ox + n[0], oy + n[1]}, p[2] = {ox + n[2], oy + n[3]};
        f32 c1[2], c2[2];
        for (u32 a = 0; a < 2; a++) {
          c1[a] = current[a] + 2.0f / 3.0f * (q[a] - current[a]);
          c2[a] = p[a] + 2.0f / 3.0f * (q[a] - p[a]);
        }
        SVG_FlattenCubic(d, current, c1, c2, p);
        current[0] = p[0], current[1] = p[1];
      } break;
      case 'A': break;  // read and dropped; the current point stays
    }
  }
  close_subpath();
  shape->edge_count = d->edge_count - shape->first_edge;
}

void SVG_ParseFill(SvgDocument *d, SvgShape *shape, Str8 attributes) {
  Str8 value;
  if (!SVG_FindAttribute(attributes, "fill", &value)) {
    Str8 style;
    if (!SVG_FindAttribute(attributes, "style", &style)) return;
    u64 at = SvgFind(style, 0, style.size, "fill:");
    if (at >= style.size) return;
    value = Str8Skip(style, at + 5);
  }
  u64 pos = 0;
  while (pos < value.size && SvgIsSpace(value.str[pos])) pos++;
  value = Str8Skip(value, pos);
  if (SvgStartsWith(value, "url(")) {
    u64 p = 4;
    while (p < value.size && (value.str[p] == ' ' || value.str[p] == '"' || value.str[p] == '\'' || value.str[p] == '#')) p++;
    u64 id_start = p;
    while (p < value.size && value.str[p] != ' ' && value.str[p] != '"' && value.str[p] != '\'' && value.str[p] != ')') p++;
    Str8 id = Str8Make(value.str + id_start, p - id_start);
    for (u32 i = 0; i < d->gradient_count; i++) {
      const SvgGradient *g = d->gradients + i;
      if (g->id_length == id.size && memcmp(g->id, id.str, id.size) == 0) {
        shape->has_gradient = 1;
        shape->gradient_index = i;
        return;
      }
    }
    return;
  }
  u8 color[4];
  b32 none = 0;
  if (!SVG_ParseColor(value, color, &none)) return;
  if (none) {
    shape->fill_none = 1;
  } else {
    MemoryCopy(shape->fill, color, 4);
  }
}

namespace {

u64 SvgParseElement(SvgDocument *d, const SvgTag *tag, u32 depth);

// Past the subtree of an element without recursing: nesting is counted, not followed.
u64 SvgSkipSubtree(SvgDocument *d, u64 pos) {
  u64 open = 1;
  while (open > 0) {
    SvgTag tag = SVG_NextTag(d->bytes, d->bytes.size, pos);
    if (!tag.found) return d->bytes.size;
    if (tag.closing) {
      open--;
    } else if (!tag.self_closing) {
      open++;
    }
    pos = tag.next;
  }
  return pos;
}

}  // namespace

u64 SVG_ParseChildren(SvgDocument *d, u64 pos, Str8 parent, u32 depth) {
  for (u32 round = 0; round < SVG_MAX_CHILD_ROUNDS; round++) {
    SvgTag tag = SVG_NextTag(d->bytes, d->bytes.size, pos);
    if (!tag.found) return d->bytes.size;
    if (tag.closing) {
      pos = tag.next;
      if (tag.name.size == parent.size && memcmp(tag.name.str, parent.str, parent.size) == 0) return pos;
      continue;
    }
    pos = SvgParseElement(d, &tag, depth + 1);
  }
  return pos;
}

u64 SVG_Parse(SvgDocument *d, u64 pos, u32 depth) {
  SvgTag tag = SVG_NextTag(d->bytes, d->bytes.size, pos);
  if (!tag.found) return d->bytes.size;
  if (tag.closing) return tag.next;
  return SvgParseElement(d, &tag, depth);
}

namespace {

u64 SvgChildren(SvgDocument *d, const SvgTag *tag, u32 depth) {
  return tag->self_closing ? tag->next : SVG_ParseChildren(d, tag->next, tag->name, depth);
}

u64 SvgParseElement(SvgDocument *d, const SvgTag *tag, u32 depth) {
  if (depth > SVG_MAX_DEPTH) return tag->self_closing ? tag->next : SvgSkipSubtree(d, tag->next);
  Str8 name = tag->name, attributes = tag->attributes;
  Str8 value;
  if (SvgEquals(name, "svg")) {
    if (SVG_FindAttribute(attributes, "viewBox", &value)) {
      f32 box[4];
      u64 pos = 0;
      b32 ok = 1;
      for (u32 i = 0; i < 4 && ok; i++) ok = SVG_ParseNumber(value, &pos, box + i);
      if (ok && box[2] > 0 && box[3] > 0) {
        d->view_x = box[0], d->view_y = box[1], d->view_width = box[2], d->view_height = box[3];
      }
    }
    f32 length = 0;
    if (SVG_FindAttribute(attributes, "width", &value) && SVG_ParseLength(value, d->resolution, &length) && length > 0) {
      d->width = length;
    }
    if (SVG_FindAttribute(attributes, "height", &value) && SVG_ParseLength(value, d->resolution, &length) && length > 0) {
      d->height = length;
    }
    return SvgChildren(d, tag, depth);
  }
  if (SvgEquals(name, "defs")) {
    b32 saved = d->drawing;
    d->drawing = 0;
    u64 next = SvgChildren(d, tag, depth);
    d->drawing = saved;
    return next;
  }
  if (SvgEquals(name, "g")) {
    u8 saved[4];
    MemoryCopy(saved, d->fill, 4);
    u8 color[4];
    b32 none = 0;
    if (SVG_FindAttribute(attributes, "fill", &value) && SVG_ParseColor(value, color, &none) && !none) {
      MemoryCopy(d->fill, color, 4);
    }
    u64 next = SvgChildren(d, tag, depth);
    MemoryCopy(d->fill, saved, 4);
    return next;
  }
  if (SvgEquals(name, "linearGradient")) {
    i32 index = -1;
    if (d->gradient_count < SVG_MAX_GRADIENTS) {
      index = (i32)d->gradient_count++;
      SvgGradient *g = d->gradients + index;
      MemoryZeroStruct(g);
      g->x2 = 1;
      if (SVG_FindAttribute(attributes, "id", &value) && value.size < SVG_MAX_ID) {
        MemoryCopy(g->id, value.str, value.size);
        g->id_length = (u32)value.size;
      }
      if (SVG_FindAttribute(attributes, "x1", &value)) g->x1 = SvgNumberAttribute(attributes, "x1");
      if (SVG_FindAttribute(attributes, "y1", &value)) g->y1 = SvgNumberAttribute(attributes, "y1");
      if (SVG_FindAttribute(attributes, "x2", &value)) g->x2 = SvgNumberAttribute(attributes, "x2");
      if (SVG_FindAttribute(attributes, "y2", &value)) g->y2 = SvgNumberAttribute(attributes, "y2");
      g->user_space = SVG_FindAttribute(attributes, "gradientUnits", &value) && SvgStartsWith(value, "userSpaceOnUse");
    }
    d->current_gradient = index;
    u64 next = SvgChildren(d, tag, depth);
    d->current_gradient = -1;
    return next;
  }
  if (SvgEquals(name, "stop")) {
    if (d->current_gradient >= 0 && d->gradients[d->current_gradient].stop_count < SVG_MAX_STOPS) {
      SvgGradient *g = d->gradients + d->current_gradient;
      u32 i = g->stop_count++;
      g->offsets[i] = (f32)i;
      g->stop_r[i] = g->stop_g[i] = g->stop_b[i] = 0, g->stop_a[i] = 255;
      if (SVG_FindAttribute(attributes, "offset", &value)) {
        u64 pos = 0;
        f32 offset = 0;
        if (SVG_ParseNumber(value, &pos, &offset)) g->offsets[i] = pos < value.size && value.str[pos] == '%' ? offset / 100 : offset;
      }
      u8 color[4];
      b32 none = 0;
      if (SVG_FindAttribute(attributes, "stop-color", &value) && SVG_ParseColor(value, color, &none)) {
        g->stop_r[i] = color[0], g->stop_g[i] = color[1], g->stop_b[i] = color[2], g->stop_a[i] = color[3];
      }
    }
    return SvgChildren(d, tag, depth);
  }
  u32 kind = SvgEquals(name, "rect") ? (u32)SvgShape_Rect
             : SvgEquals(name, "circle") ? SvgShape_Circle
             : SvgEquals(name, "ellipse") ? SvgShape_Ellipse
             : SvgEquals(name, "path") ? SvgShape_Path
                                       : 0u;
  if (kind) {
    SvgShape shape = {};
    shape.kind = kind;
    if (kind == SvgShape_Rect) {
      shape.x = SvgNumberAttribute(attributes, "x"), shape.y = SvgNumberAttribute(attributes, "y");
      shape.width = SvgNumberAttribute(attributes, "width"), shape.height = SvgNumberAttribute(attributes, "height");
    } else if (kind == SvgShape_Circle) {
      shape.cx = SvgNumberAttribute(attributes, "cx"), shape.cy = SvgNumberAttribute(attributes, "cy");
      shape.r = SvgNumberAttribute(attributes, "r");
    } else if (kind == SvgShape_Ellipse) {
      shape.cx = SvgNumberAttribute(attributes, "cx"), shape.cy = SvgNumberAttribute(attributes, "cy");
      shape.r = SvgNumberAttribute(attributes, "rx"), shape.ry = SvgNumberAttribute(attributes, "ry");
    } else if (SVG_FindAttribute(attributes, "d", &value)) {
      // Edges go into the buffer before the shape is judged, also in defs.
      SVG_ParsePath(d, &shape, value);
    }
    if (d->drawing && d->shape_count < SVG_MAX_SHAPES) {
      MemoryCopy(shape.fill, d->fill, 4);
      SVG_ParseFill(d, &shape, attributes);
      if (!shape.fill_none) d->shapes[d->shape_count++] = shape;
    }
  }
  return SvgChildren(d, tag, depth);
}

}  // namespace

void SVG_GradientColor(const SvgGradient *g, f32 x, f32 y, const f32 box[4], u8 out[4]) {
  if (!g->user_space && box[2] > 0 && box[3] > 0) x = (x - box[0]) / box[2], y = (y - box[1]) / box[3];
  f32 dx = g->x2 - g->x1, dy = g->y2 - g->y1;
  f32 length2 = dx * dx + dy * dy;
  f32 t = length2 == 0 ? 0 : ((x - g->x1) * dx + (y - g->y1) * dy) / length2;
  if (!(t > 0)) t = 0;
  if (t > 1) t = 1;
  if (g->stop_count == 0) {
    out[0] = out[1] = out[2] = 0, out[3] = 255;
    return;
  }
  u32 i = 0;
  while (i + 1 < g->stop_count && t > g->offsets[i + 1]) i++;
  u32 j = i + 1 < g->stop_count ? i + 1 : i;
  f32 span = g->offsets[j] - g->offsets[i];
  f32 f = span > 0 ? (t - g->offsets[i]) / span : 0;
  if (!(f > 0)) f = 0;
  if (f > 1) f = 1;
  const u8 *channels[4] = {g->stop_r, g->stop_g, g->stop_b, g->stop_a};
  for (u32 c = 0; c < 4; c++) {
    f32 a = channels[c][i], b = channels[c][j];
    out[c] = (u8)(i32)(a + (b - a) * f);
  }
}

b32 SVG_HitShape(const SvgShape *s, f32 x, f32 y) {
  switch (s->kind) {
    case SvgShape_Rect: return x >= s->x && x < s->x + s->width && y >= s->y && y < s->y + s->height;
    case SvgShape_Circle: return (x - s->cx) * (x - s->cx) + (y - s->cy) * (y - s->cy) <= s->r * s->r;
    case SvgShape_Ellipse: {
      if (!(s->r > 0 && s->ry > 0)) return 0;
      f32 u = (x - s->cx) / s->r, v = (y - s->cy) / s->ry;
      return u * u + v * v <= 1;
    }
    default: return 0;
  }
}

b32 SVG_Probe(Str8 bytes) {
  if (bytes.size < 4) return 0;
  u64 end = Min(bytes.size, (u64)SVG_PROBE_WINDOW);
  u64 start = Bytes_MatchLit(bytes, 0, "\xEF\xBB\xBF") ? 3 : 0;
  SvgTag tag = SVG_NextTag(bytes, end, start);
  return tag.found && !tag.closing && SvgEquals(tag.name, "svg");
}

namespace {

struct SvgShapeRaster {
  f32 y_min, y_max;  // rows outside are passed over
  f32 box[4];        // for bounding-box gradients
};

void SvgPrepare(const SvgDocument *d, const SvgShape *s, SvgShapeRaster *r) {
  switch (s->kind) {
    case SvgShape_Rect:
      r->y_min = s->y, r->y_max = s->y + s->height;
      r->box[0] = s->x, r->box[1] = s->y, r->box[2] = s->width, r->box[3] = s->height;
      break;
    case SvgShape_Circle:
      r->y_min = s->cy - fabsf(s->r), r->y_max = s->cy + fabsf(s->r);
      r->box[0] = s->cx - s->r, r->box[1] = s->cy - s->r, r->box[2] = 2 * s->r, r->box[3] = 2 * s->r;
      break;
    case SvgShape_Ellipse:
      r->y_min = s->cy - fabsf(s->ry), r->y_max = s->cy + fabsf(s->ry);
      r->box[0] = s->cx - s->r, r->box[1] = s->cy - s->ry, r->box[2] = 2 * s->r, r->box[3] = 2 * s->ry;
      break;
    default: {
      f32 min_x = 0, min_y = 0, max_x = 0, max_y = 0, low = 0, high = 0;
      for (u32 i = 0; i < s->edge_count; i++) {
        const VectorEdge *e = d->edges + s->first_edge + i;
        if (i == 0) min_x = max_x = e->x0, min_y = max_y = e->y0, low = high = e->y0;
        min_x = Min(min_x, e->x0), max_x = Max(max_x, e->x0), min_y = Min(min_y, e->y0), max_y = Max(max_y, e->y0);
        low = Min(low, Min(e->y0, e->y1)), high = Max(high, Max(e->y0, e->y1));
      }
      r->y_min = low, r->y_max = high;
      r->box[0] = min_x, r->box[1] = min_y, r->box[2] = max_x - min_x, r->box[3] = max_y - min_y;
    } break;
  }
}

void SvgPaint(const SvgDocument *d, const SvgShape *s, const SvgShapeRaster *r, u8 *row, const f32 *sample_x, u32 from,
              u32 to, f32 uy) {
  if (!(s->has_gradient && s->gradient_index < d->gradient_count)) {
    VectorRaster_BlendRun(row, from, to, s->fill);
    return;
  }
  for (u32 x = from; x < to; x++) {
    u8 c[4];
    SVG_GradientColor(d->gradients + s->gradient_index, sample_x[x], uy, r->box, c);
    VectorRaster_Blend(row + (u64)x * 4, c[0], c[1], c[2], c[3]);
  }
}

// The run of samples a rectangle, circle or ellipse covers on a row.
b32 SvgShapeRun(const SvgShape *s, const f32 *sample_x, u32 width, f32 uy, u32 *from, u32 *to) {
  if (s->kind == SvgShape_Rect) {
    if (!(uy >= s->y && uy < s->y + s->height)) return 0;
    *from = VectorRaster_FirstSampleNotBelow(sample_x, width, s->x);
    *to = VectorRaster_FirstSampleNotBelow(sample_x, width, s->x + s->width);
    return *from < *to;
  }
  u32 centre = VectorRaster_FirstSampleNotBelow(sample_x, width, s->cx);
  return VectorRaster_ConvexRun(width, centre, [&](u32 x) { return SVG_HitShape(s, sample_x[x], uy); }, from, to);
}

void SvgRender(RasterImage *out, Arena *arena, Arena *scratch, const SvgDocument *d) {
  f32 view_x = d->view_x, view_y = d->view_y, view_width = d->view_width, view_height = d->view_height;
  if (!(view_width > 0) || !(view_height > 0)) {
    view_x = view_y = 0;
    view_width = d->width > 0 ? d->width : 300;
    view_height = d->height > 0 ? d->height : 150;
  }
  f64 w = d->width > 0 ? d->width : view_width, h = d->height > 0 ? d->height : view_height;
  RasterSize size = VectorRaster_FitExtent(w, h);
  if (size.width < 1 || size.height < 1 || !Raster_DimensionsOk(size.width, size.height, 4)) return;
  u64 byte_count = 0;
  u8 *pixels = Raster_AllocPixels(arena, size.width, size.height, 4, &byte_count);
  if (!pixels) return;
  memset(pixels, 255, byte_count);

  f32 *sample_x = PushArrayNoZero(scratch, f32, size.width);
  for (u32 x = 0; x < size.width; x++) sample_x[x] = ((f32)x + 0.5f) * view_width / (f32)size.width + view_x;
  SvgShapeRaster *prepared = PushArrayNoZero(scratch, SvgShapeRaster, Max(d->shape_count, 1u));
  for (u32 i = 0; i < d->shape_count; i++) SvgPrepare(d, d->shapes + i, prepared + i);
  VectorCrossing *crossings = PushArrayNoZero(scratch, VectorCrossing, SVG_MAX_EDGES);
  VectorSpan *spans = PushArrayNoZero(scratch, VectorSpan, SVG_MAX_EDGES + 1);
  for (u32 y = 0; y < size.height; y++) {
    f32 uy = ((f32)y + 0.5f) * view_height / (f32)size.height + view_y;
    u8 *row = pixels + (u64)y * size.width * 4;
    for (u32 i = 0; i < d->shape_count; i++) {
      const SvgShape *s = d->shapes + i;
      const SvgShapeRaster *r = prepared + i;
      if (!(uy >= r->y_min && uy <= r->y_max)) {
        // An open path's winding can reach past its box only sideways, never above or below.
        continue;
      }
      if (s->kind != SvgShape_Path) {
        u32 from = 0, to = 0;
        if (SvgShapeRun(s, sample_x, size.width, uy, &from, &to)) SvgPaint(d, s, r, row, sample_x, from, to, uy);
        continue;
      }
      u32 n = VectorRaster_EdgeCrossings(d->edges + s->first_edge, s->edge_count, uy, crossings);
      u32 span_count = VectorRaster_RowSpans(crossings, n, sample_x, size.width, 0, spans);
      for (u32 k = 0; k < span_count; k++) SvgPaint(d, s, r, row, sample_x, spans[k].start, spans[k].end, uy);
    }
  }
  Raster_SetStillImage(out, pixels, byte_count, size.width, size.height, 4, RasterFormat_Svg);
  out->dpi_x = out->dpi_y = 96.0f;
}

}  // namespace

void SVG_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!SVG_Probe(bytes)) return;
  TempArena scratch = ScratchBegin(&arena, 1);
  // About 20 KiB of fixed state: kept off the stack of the lane that decodes, whose depth the
  // recursion over nested elements already uses.
  SvgDocument *d = PushArray(scratch.arena, SvgDocument, 1);
  d->bytes = bytes;
  d->drawing = 1;
  d->fill[3] = 255;
  d->edges = PushArrayNoZero(scratch.arena, VectorEdge, SVG_MAX_EDGES);
  d->edge_capacity = SVG_MAX_EDGES;
  d->current_gradient = -1;
  d->resolution = 96.0f;
  SVG_Parse(d, Bytes_MatchLit(bytes, 0, "\xEF\xBB\xBF") ? 3 : 0, 0);
  SvgRender(out, arena, scratch.arena, d);
  ScratchEnd(scratch);
}
