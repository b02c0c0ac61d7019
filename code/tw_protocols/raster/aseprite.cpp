// Aseprite sprites: the chunk walk into a document, cel conversion, linked cels, frame
// composition with straight alpha, the decoder that hands the tags over with the frames, and the
// one-layer writer.
#include "tw_protocols/raster/aseprite.h"

#include <zlib.h>

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/raster_formats.h"

// Deflate cannot expand more than about 1032 to 1, so a compressed cel must bring at least
// expected / 1032 bytes before its buffer is pushed.
#define ASEPRITE_DEFLATE_MAX_RATIO 1032ull

namespace {

// RGBA words hold the bytes R, G, B, A in memory order (a little-endian word).
u32 RgbaWord(u32 r, u32 g, u32 b, u32 a) { return r | (g << 8) | (b << 16) | (a << 24); }

// The index comes from a single header byte, so it stays inside the 256 entries. This has to run
// after every palette fill, because a palette chunk may just have given that slot a visible
// colour.
void PaletteClearTransparent(AsepriteDocument *doc) { doc->palette[doc->transparent_index] = 0; }

// Grows by doubling (8, 16, 32) into a new arena array. The old array stays behind on the arena,
// so a cel pointer from an earlier call may refer to a stale copy: finish with it before the next
// append to the same frame. The new entry is zeroed, which means not linked and without pixels.
AsepriteCel *FrameAppendCel(Arena *arena, AsepriteFrame *frame) {
  if (frame->cel_count == frame->cel_capacity) {
    u32 capacity = frame->cel_capacity ? frame->cel_capacity * 2 : 8;
    AsepriteCel *cels = PushArray(arena, AsepriteCel, capacity);
    if (frame->cel_count) MemoryCopy(cels, frame->cels, sizeof(AsepriteCel) * frame->cel_count);
    frame->cels = cels;
    frame->cel_capacity = capacity;
  }
  AsepriteCel *cel = &frame->cels[frame->cel_count++];
  MemoryZeroStruct(cel);
  return cel;
}

// The index runs on across packets, since each packet's first byte is a skip from where the last
// one stopped. Packets (skip 2, count 3) and (skip 5, count 1) fill entries 2 to 4 and then entry
// 10.
void ParseOldPalette(AsepriteDocument *doc, Str8 chunk, b32 six_bit) {
  u32 packets = Bytes_U16LE(chunk, 6);
  u64 at = 8;
  u32 index = 0;
  for (u32 p = 0; p < packets; p += 1) {
    if (!Bytes_Has(chunk, at, 2)) break;
    index += chunk.str[at];
    // A count byte can't hold 256, so 0 stands for it.
    u32 count = chunk.str[at + 1] ? chunk.str[at + 1] : 256;
    at += 2;
    for (u32 k = 0; k < count; k += 1, index += 1, at += 3) {
      // A packet that runs past entry 255 or past the chunk ends the whole parse, not just itself.
      // Entries read so far are kept, and the jump still passes through the transparent-entry
      // reset.
      if (index > 255 || !Bytes_Has(chunk, at, 3)) goto done;
      u32 r = chunk.str[at], g = chunk.str[at + 1], b = chunk.str[at + 2];
      // Six-bit channels scale by 4, so 63 becomes 252. The cast keeps each channel within its own
      // byte of the packed word.
      if (six_bit) r = (u8)(r * 4), g = (u8)(g * 4), b = (u8)(b * 4);
      doc->palette[index] = RgbaWord(r, g, b, 255);
    }
  }
done:
  PaletteClearTransparent(doc);
}

// Layers are numbered by the order of their chunks, and that position is what a cel's layer_index
// refers to. Skipping a layer here would therefore shift the ones after it, so groups and tilemaps
// are stored too and left out when drawing.
void ParseLayer(Arena *arena, AsepriteDocument *doc, Str8 chunk) {
  if (doc->layer_count == doc->layer_capacity) {
    u32 capacity = doc->layer_capacity ? doc->layer_capacity * 2 : 8;
    AsepriteLayer *layers = PushArray(arena, AsepriteLayer, capacity);
    if (doc->layer_count) MemoryCopy(layers, doc->layers, sizeof(AsepriteLayer) * doc->layer_count);
    doc->layers = layers;
    doc->layer_capacity = capacity;
  }
  AsepriteLayer *layer = &doc->layers[doc->layer_count++];
  layer->flags = Bytes_U16LE(chunk, 6);
  layer->layer_type = Bytes_U16LE(chunk, 8);
  layer->blend_mode = Bytes_U16LE(chunk, 16);
  layer->opacity = Bytes_U8(chunk, 18);
}

// Whether one more converted cel of width x height fits beside the frames and the cels so far
// (plus `extra` bytes held while it converts); counts it when it does.
b32 CelBudgetTake(AsepriteDocument *doc, u32 width, u32 height, u64 extra) {
  // The sum covers all frame canvases, the cels already converted, this cel at 4 bytes per pixel
  // and the temporary bytes. For a 10 x 10 cel inflated from 100 indexed bytes, the last two add
  // 400 and 100. Only the 400 is kept in cel_bytes, as the temporary buffer is released after the
  // conversion.
  u64 total = 0;
  if (!Raster_AddBytes(&total, doc->frame_count, (u64)doc->width * doc->height * 4) ||
      !Raster_AddBytes(&total, 1, doc->cel_bytes) || !Raster_AddBytes(&total, (u64)width * height, 4) ||
      !Raster_AddBytes(&total, 1, extra) || !Raster_WorkingSetOk(total)) {
    return 0;
  }
  doc->cel_bytes += (u64)width * height * 4;
  return 1;
}

// The cel is appended before its data is checked, so a cel that fails stays in the frame with null
// pixels, and composition passes over it. Indexed pixels are converted with the palette as it
// stands at this moment: a palette chunk affects the cels after it and doesn't recolour earlier
// ones.
void ParseCel(Arena *arena, AsepriteDocument *doc, AsepriteFrame *frame, Str8 chunk) {
  AsepriteCel *cel = FrameAppendCel(arena, frame);
  cel->layer_index = Bytes_U16LE(chunk, 6);
  cel->x = (i16)Bytes_U16LE(chunk, 8);
  cel->y = (i16)Bytes_U16LE(chunk, 10);
  cel->opacity = Bytes_U8(chunk, 12);
  u32 cel_type = Bytes_U16LE(chunk, 13);
  if (cel_type == 1) {
    if (chunk.size < 24) return;
    // Only the frame number is recorded. The target may be in a frame not parsed yet, so links are
    // resolved when the finished document is drawn.
    cel->linked = 1;
    cel->linked_frame = Bytes_U16LE(chunk, 22);
    return;
  }
  if ((cel_type != 0 && cel_type != 2) || chunk.size < 26) return;
  cel->width = Bytes_U16LE(chunk, 22);
  cel->height = Bytes_U16LE(chunk, 24);
  u64 expected = (u64)cel->width * cel->height * doc->bytes_per_pixel;
  Str8 data = Str8Skip(chunk, 26);
  if (expected == 0 || doc->bytes_per_pixel == 3) return;  // 24-bit cels have no conversion
  if (cel_type == 0) {
    // The length is tested before the budget is taken, so a raw cel that is too short is never
    // charged for.
    if (data.size < expected || !CelBudgetTake(doc, cel->width, cel->height, 0)) return;
    Aseprite_CelToRgba(arena, data.str, data.size, doc->bytes_per_pixel, cel->width, cel->height, doc->palette,
                       doc->transparent_index, &cel->pixels);
    return;
  }
  // A 64 x 64 RGBA cel expects 16384 bytes, and 16384 / 1032 gives 15, so a stream of 14 bytes is
  // refused before anything is allocated.
  if (expected > ASEPRITE_MAX_CEL_BYTES || expected / ASEPRITE_DEFLATE_MAX_RATIO > data.size) return;
  // The inflated bytes and the converted pixels exist at the same time, so both have to fit.
  if (!CelBudgetTake(doc, cel->width, cel->height, expected)) return;
  // Naming the destination arena as a conflict gets a different arena for the inflated bytes.
  // Otherwise ScratchEnd would also discard the pixels pushed during the conversion.
  TempArena scratch = ScratchBegin(&arena, 1);
  u8 *inflated = PushArrayNoZero(scratch.arena, u8, expected);
  uLongf produced = (uLongf)expected;
  uLong consumed = (uLong)data.size;
  // Only a stream that ends having produced exactly the expected size is converted.
  if (uncompress2(inflated, &produced, data.str, &consumed) == Z_OK && produced == expected) {
    Aseprite_CelToRgba(arena, inflated, expected, doc->bytes_per_pixel, cel->width, cel->height, doc->palette,
                       doc->transparent_index, &cel->pixels);
  }
  ScratchEnd(scratch);
  // A stream that failed to inflate left no pixel array, so its share is handed back for later
  // cels.
  if (!cel->pixels) doc->cel_bytes -= (u64)cel->width * cel->height * 4;
}

// Once a chunk has yielded a tag, later tag chunks are ignored. The caller guarantees at least 16
// bytes, without which the subtraction below would wrap round.
void ParseTags(Arena *arena, AsepriteDocument *doc, Str8 chunk) {
  if (doc->tag_count > 0) return;
  u32 count = Bytes_U16LE(chunk, 6);
  // Each tag takes at least 19 bytes, so the chunk bounds the array.
  u64 room = (chunk.size - 16) / 19;
  // A chunk of 73 bytes has room for (73 - 16) / 19 = 3 tags, whatever count it claims.
  if (count > room) count = (u32)room;
  if (count == 0) return;
  doc->tags = PushArray(arena, AsepriteTag, count);
  u64 at = 16;
  for (u32 t = 0; t < count; t += 1) {
    if (!Bytes_Has(chunk, at, 19)) break;
    u64 name_length = Bytes_U16LE(chunk, at + 17);
    if (!Bytes_Has(chunk, at + 19, name_length)) break;
    // The count goes up only after the fixed part and the name are known to fit, so a truncated
    // chunk leaves a valid run of complete tags.
    AsepriteTag *tag = &doc->tags[doc->tag_count++];
    tag->from_frame = Bytes_U16LE(chunk, at);
    tag->to_frame = Bytes_U16LE(chunk, at + 2);
    tag->direction = Bytes_U8(chunk, at + 4);
    tag->repeat_count = Bytes_U16LE(chunk, at + 5);
    // The name is copied so that the tag doesn't depend on the file bytes staying around.
    tag->name = PushStr8Copy(arena, Str8Make(chunk.str + at + 19, name_length));
    at += 19 + name_length;
  }
}

void ParsePalette(AsepriteDocument *doc, Str8 chunk) {
  u64 first = Bytes_U32LE(chunk, 10), last = Bytes_U32LE(chunk, 14);
  u64 at = 26;
  // 64-bit indices let `last` be as large as 0xFFFFFFFF without the loop counter wrapping. Entries
  // past 255 are not read, as the document holds 256.
  for (u64 index = first; index <= last && index <= 255; index += 1) {
    if (!Bytes_Has(chunk, at, 6)) break;
    u32 flags = Bytes_U16LE(chunk, at);
    const u8 *c = chunk.str + at + 2;
    doc->palette[index] = RgbaWord(c[0], c[1], c[2], c[3]);
    at += 6;
    // A named entry carries a length and a string after its colour. The name is not kept, but it
    // must be stepped over or the next entry would be read from the middle of it.
    if (flags & 1) {
      if (!Bytes_Has(chunk, at, 2)) break;
      at += 2 + (u64)Bytes_U16LE(chunk, at);
    }
  }
  PaletteClearTransparent(doc);
}

// Chunk types and the least size each needs to be read at all.
enum : u32 {
  AsepriteChunk_OldPalette = 0x0004,
  AsepriteChunk_OldPalette64 = 0x0011,
  AsepriteChunk_Layer = 0x2004,
  AsepriteChunk_Cel = 0x2005,
  AsepriteChunk_Tags = 0x2018,
  AsepriteChunk_Palette = 0x2019,
};

// The caller passes at least 6 bytes, enough for the size and type. The minimum sizes here cover
// the fixed fields each parser reads; a chunk below its minimum is dropped and the walk goes on.
void ParseChunk(Arena *arena, AsepriteDocument *doc, AsepriteFrame *frame, Str8 chunk) {
  switch (LoadU16LE(chunk.str + 4)) {
    case AsepriteChunk_OldPalette:
      if (chunk.size >= 7) ParseOldPalette(doc, chunk, 0);
      break;
    case AsepriteChunk_OldPalette64:
      if (chunk.size >= 7) ParseOldPalette(doc, chunk, 1);
      break;
    case AsepriteChunk_Layer:
      if (chunk.size >= 19) ParseLayer(arena, doc, chunk);
      break;
    case AsepriteChunk_Cel:
      if (chunk.size >= 16) ParseCel(arena, doc, frame, chunk);
      break;
    case AsepriteChunk_Tags:
      if (chunk.size >= 16) ParseTags(arena, doc, chunk);
      break;
    case AsepriteChunk_Palette:
      if (chunk.size >= 26) ParsePalette(doc, chunk);
      break;
    default:
      break;  // profiles, masks, slices, user data, tilesets, external files: not needed
  }
}

// Composes one frame into a zeroed canvas.
void ComposeInto(const AsepriteDocument *doc, u32 frame_index, u8 *canvas) {
  const AsepriteFrame *frame = &doc->frames[frame_index];
  for (u32 i = 0; i < frame->cel_count; i += 1) {
    const AsepriteCel *cel = Aseprite_ResolveLinkedCel(doc->frames, doc->frame_count, &frame->cels[i], 0);
    if (!cel || !cel->pixels || cel->layer_index >= doc->layer_count) continue;
    Aseprite_DrawCel(canvas, doc->width, doc->height, cel, &doc->layers[cel->layer_index]);
  }
}

// Whether drawing every frame stays within `budget` cel pixels. A 24-byte linked cel can stand
// for a whole canvas, so without this a small file could ask for unbounded work; it is counted
// before anything is drawn.
b32 DrawingWorkWithin(const AsepriteDocument *doc, u64 budget) {
  u64 work = 0;
  for (u32 f = 0; f < doc->frame_count; f += 1) {
    const AsepriteFrame *frame = &doc->frames[f];
    for (u32 i = 0; i < frame->cel_count; i += 1) {
      const AsepriteCel *cel = Aseprite_ResolveLinkedCel(doc->frames, doc->frame_count, &frame->cels[i], 0);
      if (!cel || !cel->pixels || cel->layer_index >= doc->layer_count) continue;
      work += (u64)Min(cel->width, doc->width) * Min(cel->height, doc->height);
      if (work > budget) return 0;
    }
  }
  return 1;
}

}  // namespace

// The size test comes first because the loads after it read the header directly. A frame count of
// zero is let through, and parsing takes it as one frame.
b32 Aseprite_Probe(Str8 bytes) {
  return bytes.size >= ASEPRITE_HEADER_SIZE && LoadU16LE(bytes.str + 4) == ASEPRITE_MAGIC &&
         LoadU16LE(bytes.str + 8) != 0 && LoadU16LE(bytes.str + 10) != 0 && LoadU16LE(bytes.str + 12) != 0;
}

// Four bytes are copied as RGBA, two are grey and alpha with the grey repeated in all three
// colours, and one is a palette index. A null `palette` is acceptable only for the first two.
void Aseprite_CelToRgba(Arena *arena, const u8 *data, u64 byte_count, u32 bytes_per_pixel, u32 width, u32 height,
                        const u32 *palette, u32 transparent_index, u32 **out) {
  u64 pixel_count = (u64)width * height;
  if (!arena || !data || pixel_count == 0 || bytes_per_pixel == 3 || bytes_per_pixel < 1 || bytes_per_pixel > 4) return;
  // Dividing the available bytes avoids a multiplication that could overflow for large sides.
  if (byte_count / bytes_per_pixel < pixel_count) return;
  u32 *pixels = PushArray(arena, u32, pixel_count);
  for (u64 i = 0; i < pixel_count; i += 1) {
    const u8 *p = data + i * bytes_per_pixel;
    if (bytes_per_pixel == 4) {
      pixels[i] = RgbaWord(p[0], p[1], p[2], p[3]);
    } else if (bytes_per_pixel == 2) {
      pixels[i] = RgbaWord(p[0], p[0], p[0], p[1]);
    } else {
      // The transparent index gives a fully zero word whatever the palette holds in that slot.
      pixels[i] = p[0] == transparent_index ? 0 : palette[p[0]];
    }
  }
  *out = pixels;
}

// Each step goes to the linked frame and takes its first cel on the same layer, until it reaches
// one that is not linked. `depth` counts links already followed. A loop, such as a cel linked to
// its own frame, is not detected as such: it runs until the count passes ASEPRITE_MAX_LINKS and
// then gives null.
const AsepriteCel *Aseprite_ResolveLinkedCel(const AsepriteFrame *frames, u32 frame_count, const AsepriteCel *cel,
                                             u32 depth) {
  if (!cel || !cel->linked) return cel;
  const AsepriteCel *current = cel;
  u32 links = depth;
  while (current->linked) {
    if (++links > ASEPRITE_MAX_LINKS || current->linked_frame >= frame_count) return 0;
    const AsepriteFrame *frame = &frames[current->linked_frame];
    const AsepriteCel *found = 0;
    for (u32 i = 0; i < frame->cel_count && !found; i += 1) {
      if (frame->cels[i].layer_index == current->layer_index) found = &frame->cels[i];
    }
    if (!found) return 0;
    current = found;
  }
  if (current == cel || !current->pixels) return 0;
  return current;
}

// The destination is straight alpha too, so colours are weighted by their share of the result and
// divided by its alpha. Source alpha 128 over destination alpha 128 gives w = 64 and a = 192; a
// source channel of 255 over 0 becomes (255 x 128 + 96) / 192 = 170.
void Aseprite_BlendOver(u8 *destination, u32 source) {
  u32 sa = source >> 24;
  if (sa == 0) return;
  u32 da = destination[3];
  // Over a fully transparent pixel the source is stored exactly, without rounding and without any
  // colour left under zero alpha. Past this point `a` is at least 1, so the division is defined.
  if (sa == 255 || da == 0) {
    destination[0] = (u8)source;
    destination[1] = (u8)(source >> 8);
    destination[2] = (u8)(source >> 16);
    destination[3] = (u8)sa;
    return;
  }
  u32 w = ((255 - sa) * da + 127) / 255;
  u32 a = sa + w;
  for (u32 c = 0; c < 3; c += 1) {
    u32 s = (source >> (8 * c)) & 0xFF;
    destination[c] = (u8)((s * sa + destination[c] * w + a / 2) / a);
  }
  destination[3] = (u8)a;
}

void Aseprite_DrawCel(u8 *canvas, u32 canvas_width, u32 canvas_height, const AsepriteCel *cel,
                      const AsepriteLayer *layer) {
  if (!canvas || !cel || !layer || !cel->pixels || cel->width < 1 || cel->height < 1) return;
  if (!(layer->flags & 1) || layer->layer_type != 0) return;
  // Clipping is done in signed 64-bit, since cels may start left of or above the canvas. With x =
  // -3 and width 10 on a 16-wide canvas, columns 0 to 6 are drawn, starting from cel column 3. A
  // cel wholly outside gives an empty range.
  i64 x0 = Max((i64)cel->x, (i64)0), y0 = Max((i64)cel->y, (i64)0);
  i64 x1 = Min((i64)cel->x + cel->width, (i64)canvas_width), y1 = Min((i64)cel->y + cel->height, (i64)canvas_height);
  for (i64 y = y0; y < y1; y += 1) {
    const u32 *row = cel->pixels + (u64)(y - cel->y) * cel->width;
    u8 *out = canvas + ((u64)y * canvas_width) * 4;
    for (i64 x = x0; x < x1; x += 1) {
      u32 pixel = row[x - cel->x];
      u32 a = pixel >> 24;
      // Cel and layer opacity multiply, each rounded to nearest. Alpha 255 at opacity 128 gives
      // 128, and a layer at 128 as well brings it to 64. Full opacity skips the step.
      if (cel->opacity < 255) a = (a * cel->opacity + 127) / 255;
      if (layer->opacity < 255) a = (a * layer->opacity + 127) / 255;
      Aseprite_BlendOver(out + x * 4, (pixel & 0x00FFFFFF) | (a << 24));
    }
  }
}

// Everything the document points to is on `arena`. A refused file leaves `out` zeroed. Once the
// header passes, damage further on only ends the walk: the result is still 1, with whatever was
// read up to there.
b32 Aseprite_Parse(Arena *arena, Str8 bytes, AsepriteDocument *out) {
  if (!out) return 0;
  MemoryZeroStruct(out);
  if (!arena || !bytes.str || !Aseprite_Probe(bytes)) return 0;
  AsepriteDocument *doc = out;
  MemoryCopy(doc->header, bytes.str, ASEPRITE_HEADER_SIZE);
  doc->width = LoadU16LE(bytes.str + 8);
  doc->height = LoadU16LE(bytes.str + 10);
  doc->depth = LoadU16LE(bytes.str + 12);
  doc->bytes_per_pixel = doc->depth / 8;
  doc->default_duration_ms = LoadU16LE(bytes.str + 18);
  doc->transparent_index = bytes.str[28];
  // The division drops the remainder, so the byte count is 1 to 4 from here on. A 24-bit sprite
  // parses, but its cels get no pixels.
  if (doc->depth < 8 || doc->bytes_per_pixel > 4) {
    MemoryZeroStruct(out);
    return 0;
  }
  doc->frame_count = LoadU16LE(bytes.str + 6) ? LoadU16LE(bytes.str + 6) : 1;
  // Every frame's canvas is held at once: the sides and the whole frame block pass the limits
  // before anything is pushed.
  u64 frames_bytes = 0;
  if (!Raster_DimensionsOk(doc->width, doc->height, 4) ||
      !Raster_AddBytes(&frames_bytes, doc->frame_count, (u64)doc->width * doc->height * 4) ||
      !Raster_WorkingSetOk(frames_bytes)) {
    MemoryZeroStruct(out);
    return 0;
  }
  // Until a palette chunk arrives, indexed pixels are opaque black, apart from the transparent
  // entry.
  for (u32 i = 0; i < 256; i += 1) doc->palette[i] = RgbaWord(0, 0, 0, 255);
  PaletteClearTransparent(doc);
  doc->frames = PushArray(arena, AsepriteFrame, doc->frame_count);
  for (u32 f = 0; f < doc->frame_count; f += 1) doc->frames[f].duration_ms = doc->default_duration_ms;

  u64 pos = ASEPRITE_HEADER_SIZE;
  for (u32 f = 0; f < doc->frame_count && Bytes_Has(bytes, pos, 16); f += 1) {
    // The size includes the 16-byte frame header. A wrong magic or a size beyond the file ends the
    // walk, as the start of the next frame can't be found; the remaining frames keep the default
    // duration and no cels.
    u64 frame_size = LoadU32LE(bytes.str + pos);
    if (LoadU16LE(bytes.str + pos + 4) != ASEPRITE_FRAME_MAGIC || frame_size < 16 ||
        !Bytes_Has(bytes, pos, frame_size)) {
      break;
    }
    AsepriteFrame *frame = &doc->frames[f];
    u16 duration = LoadU16LE(bytes.str + pos + 8);
    if (duration) frame->duration_ms = duration;
    u32 old_count = LoadU16LE(bytes.str + pos + 6);
    u32 new_count = LoadU32LE(bytes.str + pos + 12);
    // The 32-bit count is used when it is set, otherwise the 16-bit one. A saturated 16-bit count
    // with no 32-bit one says nothing about the real number, so chunks are then read until the
    // frame's bytes run out.
    u64 chunk_count = new_count ? new_count : old_count;
    if (old_count == 0xFFFF && new_count == 0) chunk_count = U64Max;
    Str8 frame_bytes = Str8Make(bytes.str + pos, frame_size);
    u64 at = 16;
    for (u64 read = 0; read < chunk_count && Bytes_Has(frame_bytes, at, 6); read += 1) {
      u64 chunk_size = LoadU32LE(frame_bytes.str + at);
      // A chunk's size includes its own 6-byte header. A smaller value would make the walk stall
      // or fall out of step, so the rest of this frame is dropped, but the next frame is still
      // found through frame_size.
      if (chunk_size < 6 || !Bytes_Has(frame_bytes, at, chunk_size)) break;
      ParseChunk(arena, doc, frame, Str8Make(frame_bytes.str + at, chunk_size));
      at += chunk_size;
    }
    pos += frame_size;
  }
  return 1;
}

// The document is parsed into scratch memory and only the results go on `arena`. `out` is zeroed
// first, so each early return leaves an empty image, and both limits are settled before the
// caller's arena is touched.
void Aseprite_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!arena || !Aseprite_Probe(bytes)) return;
  TempArena scratch = ScratchBegin(&arena, 1);
  AsepriteDocument *doc = PushStruct(scratch.arena, AsepriteDocument);
  if (!Aseprite_Parse(scratch.arena, bytes, doc)) {
    ScratchEnd(scratch);
    return;
  }
  // Drawing work of a decode: four times the pixel limit in cel pixels, beyond the layers times
  // frames of real sprites; unbounded when the pixel limit is switched off.
  u64 budget = Raster_PixelLimits.max_pixels ? Raster_PixelLimits.max_pixels * 4 : U64Max;
  if (!DrawingWorkWithin(doc, budget)) {
    ScratchEnd(scratch);
    return;
  }
  u64 frame_bytes = (u64)doc->width * doc->height * 4;
  u64 size = frame_bytes * doc->frame_count;  // within the byte limit (Aseprite_Parse)
  u8 *pixels = (u8 *)ArenaPush(arena, size, 8, 1);
  // Frames lie one after another in a single zeroed block. Each is composed from its own cels
  // alone, with nothing carried over from the frame before.
  for (u32 f = 0; f < doc->frame_count; f += 1) ComposeInto(doc, f, pixels + f * frame_bytes);
  u32 *durations = 0;
  // A single-frame sprite gets no duration array.
  if (doc->frame_count > 1) {
    durations = PushArray(arena, u32, doc->frame_count);
    for (u32 f = 0; f < doc->frame_count; f += 1) {
      // Durations are handed over in hundredths of a second, rounded to nearest: 16 ms becomes 2,
      // and a duration of 0 is taken as 100 ms and becomes 10.
      u32 d = doc->frames[f].duration_ms ? doc->frames[f].duration_ms : 100;
      durations[f] = (d + 5) / 10;
    }
  }
  AsepriteTagList tags = {doc->tags, doc->tag_count};
  // Layers are transparent outside their cels: grey sprites carry grey and alpha, the indexed
  // ones a palette with a transparent entry.
  Raster_SetStillImage(out, pixels, size, doc->width, doc->height, Raster_SourceChannels(doc->bytes_per_pixel != 2, 1),
                       RasterFormat_Aseprite);
  out->frame_count = doc->frame_count;
  out->frame_durations = durations;
  // The tags and their names live in the scratch document, so they are copied before it is
  // released.
  out->format_extra = Aseprite_TagListCopy(arena, &tags);
  ScratchEnd(scratch);  // the document goes; everything the image points to is on the arena
}

// A deep copy: names are duplicated as well, so the result doesn't depend on the source list's
// memory. An empty list gives null, not a list of zero tags.
AsepriteTagList *Aseprite_TagListCopy(Arena *arena, const AsepriteTagList *list) {
  if (!arena || !list || !list->tags || list->count == 0) return 0;
  AsepriteTagList *copy = PushStruct(arena, AsepriteTagList);
  copy->tags = PushArray(arena, AsepriteTag, list->count);
  copy->count = list->count;
  for (u32 i = 0; i < list->count; i++) {
    copy->tags[i] = list->tags[i];
    copy->tags[i].name = PushStr8Copy(arena, list->tags[i].name);
  }
  return copy;
}

// Writes one visible layer and one uncompressed RGBA cel per frame covering the whole canvas. The
// file block is zeroed, so a field not written here, such as the cel's type, layer index and
// position, is 0. Refused input returns an empty result.
RasterEncoded Aseprite_Encode(Arena *arena, const RasterImage *source) {
  RasterEncoded result = {};
  if (!arena || !source || !source->pixels || (i32)source->width < 1 || (i32)source->height < 1) return result;
  u64 width = source->width, height = source->height;
  u64 frames = source->frame_count ? source->frame_count : 1;
  if (width > 0xFFFF || height > 0xFFFF || frames > 0xFFFF) return result;
  u64 frame_pixels = width * height * 4;
  // Holds exactly when the pixel block contains every frame in full, which the copies below rely
  // on.
  if (source->size / frames < frame_pixels) return result;
  // The first frame adds 16 bytes of frame header, 24 of layer chunk and 26 of cel header, 66 in
  // all; later ones have no layer and add 42. Two 2 x 2 frames take 128 + 82 + 58 = 268 bytes.
  // These numbers must match the sizes written in the loop.
  u64 file_size = 128 + (frame_pixels + 66) + (frames - 1) * (frame_pixels + 42);
  // The header stores the file size in 32 bits.
  if (file_size > 0xFFFFFFFFull) return result;
  u8 *file = (u8 *)ArenaPush(arena, file_size, 8, 1);
  auto put16 = [](u8 *p, u64 v) { p[0] = (u8)v, p[1] = (u8)(v >> 8); };
  auto put32 = [](u8 *p, u64 v) { p[0] = (u8)v, p[1] = (u8)(v >> 8), p[2] = (u8)(v >> 16), p[3] = (u8)(v >> 24); };
  put32(file, file_size);
  put16(file + 4, ASEPRITE_MAGIC);
  put16(file + 6, frames);
  put16(file + 8, width);
  put16(file + 10, height);
  put16(file + 12, 32);
  put32(file + 14, 1);  // layer opacity valid
  put16(file + 18, 100);
  file[34] = 1;
  file[35] = 1;
  u8 *at = file + ASEPRITE_HEADER_SIZE;
  for (u64 f = 0; f < frames; f += 1) {
    b32 first = f == 0;
    put32(at, frame_pixels + (first ? 66 : 42));
    put16(at + 4, ASEPRITE_FRAME_MAGIC);
    put16(at + 6, first ? 2 : 1);
    u64 duration = 100;
    if (source->frame_durations) {
      // The reverse of the decoder's conversion: 2 becomes 20 ms. Zero is written as 10 ms,
      // because a stored 0 would be read as the header's default, and long durations stop at what
      // 16 bits hold.
      u64 centiseconds = source->frame_durations[f] ? source->frame_durations[f] : 1;
      duration = Min(centiseconds * 10, (u64)0xFFFF);
    }
    put16(at + 8, duration);
    put32(at + 12, first ? 2 : 1);
    at += 16;
    // The layer is written once, ahead of the first cel. Layer chunks add to one list for the
    // whole document, so repeating it would create a layer per frame.
    if (first) {
      put32(at, 24);
      put16(at + 4, AsepriteChunk_Layer);
      put16(at + 6, 1);  // visible
      at[18] = 255;
      at += 24;
    }
    put32(at, frame_pixels + 26);
    put16(at + 4, AsepriteChunk_Cel);
    at[12] = 255;
    put16(at + 22, width);
    put16(at + 24, height);
    MemoryCopy(at + 26, source->pixels + f * frame_pixels, frame_pixels);
    at += frame_pixels + 26;
  }
  result.data = file;
  result.size = file_size;
  result.format = RasterFormat_Aseprite;
  return result;
}
