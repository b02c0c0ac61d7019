// The OpenRaster (11) and Krita (12) writers: the image as a one-layer document that other
// programs open, with the merged image the decoders read back.
#include "tw_base/fmt.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/zip_archive.h"

#define ZIP_DOC_THUMBNAIL_SIDE 256
#define KRA_TILE_SIDE 64
#define KRA_TILE_BYTES (KRA_TILE_SIDE * KRA_TILE_SIDE * 4)

namespace {

// The first frame as a still RGBA8 image, or a zeroed record when the source is unusable.
RasterImage FirstFrame(const RasterImage *source) {
  RasterImage frame = {};
  if (!source || !Raster_ImageIsValid(source)) return frame;
  u64 bytes = 0;
  if (MulU64Overflow((u64)source->width * source->height, 4, &bytes) || bytes > source->size) return frame;
  Raster_SetStillImage(&frame, source->pixels, bytes, source->width, source->height, 4, source->format);
  return frame;
}

// The image scaled down to fit 256 x 256 with its aspect kept, each output pixel the average of
// the source pixels its box covers, colour weighted by alpha so transparent pixels do not darken
// the edges. An image that fits already is returned as it is.
RasterImage Thumbnail(Arena *arena, const RasterImage *image) {
  u32 w = image->width, h = image->height;
  if (w <= ZIP_DOC_THUMBNAIL_SIDE && h <= ZIP_DOC_THUMBNAIL_SIDE) return *image;
  u32 tw = ZIP_DOC_THUMBNAIL_SIDE, th = ZIP_DOC_THUMBNAIL_SIDE;
  if (w >= h) {
    th = (u32)Max((u64)1, ((u64)h * ZIP_DOC_THUMBNAIL_SIDE + w / 2) / w);
  } else {
    tw = (u32)Max((u64)1, ((u64)w * ZIP_DOC_THUMBNAIL_SIDE + h / 2) / h);
  }
  RasterImage thumb = {};
  u8 *pixels = PushArrayNoZero(arena, u8, (u64)tw * th * 4);
  if (!pixels) return thumb;
  for (u32 ty = 0; ty < th; ty += 1) {
    u32 y0 = (u32)((u64)ty * h / th), y1 = (u32)((u64)(ty + 1) * h / th);
    for (u32 tx = 0; tx < tw; tx += 1) {
      u32 x0 = (u32)((u64)tx * w / tw), x1 = (u32)((u64)(tx + 1) * w / tw);
      u64 sum[4] = {}, count = (u64)(x1 - x0) * (y1 - y0);
      for (u32 y = y0; y < y1; y += 1) {
        const u8 *p = image->pixels + ((u64)y * w + x0) * 4;
        for (u32 x = x0; x < x1; x += 1, p += 4) {
          for (u32 c = 0; c < 3; c += 1) sum[c] += (u64)p[c] * p[3];
          sum[3] += p[3];
        }
      }
      u8 *q = pixels + ((u64)ty * tw + tx) * 4;
      for (u32 c = 0; c < 3; c += 1) q[c] = sum[3] ? (u8)((sum[c] + sum[3] / 2) / sum[3]) : 0;
      q[3] = (u8)((sum[3] + count / 2) / count);
    }
  }
  Raster_SetStillImage(&thumb, pixels, (u64)tw * th * 4, tw, th, 4, image->format);
  return thumb;
}

Str8 EncodePng(Arena *arena, const RasterImage *image, const RasterEncodeOptions *options) {
  RasterEncoded png = {};
  PNG_Encode(&png, arena, image, options);
  return png.data ? Str8Make(png.data, png.size) : Str8Zero();
}

// LZF as Krita reads it: a control byte below 32 starts a run of that many plus one literals;
// otherwise its top three bits hold the match length minus two (7: one more byte follows to
// add), its low five bits and the next byte the distance minus one. Greedy, with a hash of the
// next three bytes; returns 0 when the output would not be smaller than the input.
u64 LzfCompress(const u8 *in, u64 size, u8 *out, u32 *table /* 4096 entries */) {
  const u32 max_literals = 32, max_match = 264, max_distance = 8192;
  for (u32 i = 0; i < 4096; i += 1) table[i] = ~0u;
  u64 o = 0, literal_start = 0, i = 0;
  auto flush_literals = [&](u64 end) -> b32 {
    while (literal_start < end) {
      u64 run = Min(end - literal_start, (u64)max_literals);
      if (o + 1 + run >= size) return 0;
      out[o++] = (u8)(run - 1);
      memcpy(out + o, in + literal_start, run);
      o += run;
      literal_start += run;
    }
    return 1;
  };
  while (i + 3 <= size) {
    u32 hash = ((u32)in[i] << 16 | (u32)in[i + 1] << 8 | in[i + 2]) * 2654435761u >> 20;
    u32 candidate = table[hash];
    table[hash] = (u32)i;
    if (candidate == ~0u || i - candidate > max_distance || memcmp(in + candidate, in + i, 3) != 0) {
      i += 1;
      continue;
    }
    u64 length = 3;
    while (length < max_match && i + length < size && in[candidate + length] == in[i + length]) length += 1;
    if (!flush_literals(i)) return 0;
    u64 distance = i - candidate - 1, code = length - 2;
    if (o + 3 >= size) return 0;
    if (code < 7) {
      out[o++] = (u8)(code << 5 | distance >> 8);
    } else {
      out[o++] = (u8)(7 << 5 | distance >> 8);
      out[o++] = (u8)(code - 7);
    }
    out[o++] = (u8)distance;
    i += length;
    literal_start = i;
  }
  if (!flush_literals(size)) return 0;
  return o;
}

// A Krita paint-layer device: the tile header, then each 64 x 64 tile that holds a visible pixel
// as "x,y,LZF,n" and n bytes: flag 1 and the LZF of the tile's bytes channel by channel, or
// flag 0 and the tile as it is when that does not shrink it. Pixels are B, G, R, A, as Krita's
// 8-bit RGBA space keeps them; the tiles left out stay at the transparent default pixel.
Str8 KritaLayerData(Arena *arena, const RasterImage *image) {
  u32 columns = (image->width + KRA_TILE_SIDE - 1) / KRA_TILE_SIDE;
  u32 rows = (image->height + KRA_TILE_SIDE - 1) / KRA_TILE_SIDE;
  TempArena scratch = ScratchBegin(&arena, 1);
  u8 *tile = PushArrayNoZero(scratch.arena, u8, KRA_TILE_BYTES);
  u8 *planar = PushArrayNoZero(scratch.arena, u8, KRA_TILE_BYTES);
  u8 *packed = PushArrayNoZero(scratch.arena, u8, KRA_TILE_BYTES);
  u32 *table = PushArrayNoZero(scratch.arena, u32, 4096);
  Str8List parts = {};
  u32 tile_count = 0;
  for (u32 row = 0; row < rows; row += 1) {
    for (u32 column = 0; column < columns; column += 1) {
      MemoryZero(tile, KRA_TILE_BYTES);
      u32 x0 = column * KRA_TILE_SIDE, y0 = row * KRA_TILE_SIDE;
      u32 w = Min((u32)KRA_TILE_SIDE, image->width - x0), h = Min((u32)KRA_TILE_SIDE, image->height - y0);
      b32 visible = 0;
      for (u32 y = 0; y < h; y += 1) {
        const u8 *p = image->pixels + ((u64)(y0 + y) * image->width + x0) * 4;
        u8 *q = tile + (u64)y * KRA_TILE_SIDE * 4;
        for (u32 x = 0; x < w; x += 1, p += 4, q += 4) {
          q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
          visible |= p[3] != 0;
        }
      }
      if (!visible) continue;
      for (u32 c = 0; c < 4; c += 1) {
        for (u32 i = 0; i < KRA_TILE_SIDE * KRA_TILE_SIDE; i += 1) planar[c * KRA_TILE_SIDE * KRA_TILE_SIDE + i] = tile[i * 4 + c];
      }
      u64 packed_size = LzfCompress(planar, KRA_TILE_BYTES, packed, table);
      const u8 *body = packed_size ? packed : tile;
      u64 body_size = packed_size ? packed_size : KRA_TILE_BYTES;
      Str8ListPushF(arena, &parts, "%u,%u,LZF,%llu\n", x0, y0, (unsigned long long)(body_size + 1));
      u8 *block = PushArrayNoZero(arena, u8, body_size + 1);
      block[0] = packed_size ? 1 : 0;
      memcpy(block + 1, body, body_size);
      Str8ListPush(arena, &parts, Str8Make(block, body_size + 1));
      tile_count += 1;
    }
  }
  ScratchEnd(scratch);
  Str8List whole = {};
  Str8ListPushF(arena, &whole, "VERSION 2\nTILEWIDTH %u\nTILEHEIGHT %u\nPIXELSIZE 4\nDATA %u\n", (u32)KRA_TILE_SIDE,
                (u32)KRA_TILE_SIDE, tile_count);
  for (Str8Node *n = parts.first; n; n = n->next) Str8ListPush(arena, &whole, n->string);
  Str8JoinParams join = {};
  return Str8ListJoin(arena, &whole, &join);
}

// Returns the archive as the encoder's result, or leaves `out` zeroed.
void Finish(RasterEncoded *out, Arena *arena, const ZipWriteList *list, RasterFormat format) {
  Str8 archive = Zip_WriteArchive(arena, list);
  if (!archive.size) return;
  out->data = (u8 *)archive.str;
  out->size = archive.size;
  out->format = format;
}

}  // namespace

// OpenRaster: the stored media type first, then the stack of one layer whose source is the
// merged image itself (a second copy of the picture would double the file), the thumbnail of
// at most 256 x 256 the format requires, and the merged image.
void ORA_Encode(RasterEncoded *out, Arena *arena, const RasterImage *source, const RasterEncodeOptions *options) {
  MemoryZeroStruct(out);
  RasterImage image = FirstFrame(source);
  if (!arena || !image.pixels) return;
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 merged = EncodePng(scratch.arena, &image, options);
  RasterImage small = Thumbnail(scratch.arena, &image);
  Str8 thumbnail = small.pixels == image.pixels ? merged : EncodePng(scratch.arena, &small, options);
  if (merged.size && thumbnail.size) {
    Str8 stack = PushStr8F(scratch.arena,
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<image version=\"0.0.5\" w=\"%u\" h=\"%u\"><stack>"
                           "<layer name=\"Layer 1\" src=\"mergedimage.png\" x=\"0\" y=\"0\" opacity=\"1.0\" "
                           "visibility=\"visible\" composite-op=\"svg:src-over\"/>"
                           "</stack></image>\n",
                           image.width, image.height);
    ZipWriteList list = {};
    Zip_WriteListPush(scratch.arena, &list, Str8Lit("mimetype"), Str8Lit("image/openraster"), 1, 0);
    Zip_WriteListPush(scratch.arena, &list, Str8Lit("stack.xml"), stack, 0, 0);
    Zip_WriteListPush(scratch.arena, &list, Str8Lit("Thumbnails/thumbnail.png"), thumbnail, 0, 0);
    Zip_WriteListPush(scratch.arena, &list, Str8Lit("mergedimage.png"), merged, 0, 0);
    Finish(out, arena, &list, RasterFormat_Ora);
  }
  ScratchEnd(scratch);
}

// Krita: the stored media type first, the document description Krita opens (one 8-bit RGBA
// paint layer; the sRGB profile is Krita's default for that space), the layer's tiles stored
// as they are (LZF packs them already), and the merged image.
void KRA_Encode(RasterEncoded *out, Arena *arena, const RasterImage *source, const RasterEncodeOptions *options) {
  MemoryZeroStruct(out);
  RasterImage image = FirstFrame(source);
  if (!arena || !image.pixels) return;
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 merged = EncodePng(scratch.arena, &image, options);
  Str8 layer = merged.size ? KritaLayerData(scratch.arena, &image) : Str8Zero();
  if (merged.size && layer.size) {
    // Krita wants the DOC doctype and the IMAGE element first, and reads the layer's tiles from
    // "<image name>/layers/<file name>".
    Str8 maindoc = PushStr8F(scratch.arena,
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE DOC PUBLIC '-//KDE//DTD krita 2.0//EN' "
                             "'http://www.calligra.org/DTD/krita-2.0.dtd'>\n"
                             "<DOC xmlns=\"http://www.calligra.org/DTD/krita\" syntaxVersion=\"2\">"
                             "<IMAGE name=\"Image\" mime=\"application/x-kra\" width=\"%u\" height=\"%u\" "
                             "colorspacename=\"RGBA\" x-res=\"72\" y-res=\"72\" description=\"\"><layers>"
                             "<layer name=\"Layer 1\" filename=\"layer1\" nodetype=\"paintlayer\" "
                             "colorspacename=\"RGBA\" compositeop=\"normal\" opacity=\"255\" visible=\"1\" "
                             "locked=\"0\" x=\"0\" y=\"0\"/>"
                             "</layers></IMAGE></DOC>\n",
                             image.width, image.height);
    ZipWriteList list = {};
    Zip_WriteListPush(scratch.arena, &list, Str8Lit("mimetype"), Str8Lit("application/x-krita"), 1, 0);
    Zip_WriteListPush(scratch.arena, &list, Str8Lit("maindoc.xml"), maindoc, 0, 0);
    Zip_WriteListPush(scratch.arena, &list, Str8Lit("Image/layers/layer1"), layer, 1, 0);
    Zip_WriteListPush(scratch.arena, &list, Str8Lit("mergedimage.png"), merged, 0, 0);
    Finish(out, arena, &list, RasterFormat_Kra);
  }
  ScratchEnd(scratch);
}
