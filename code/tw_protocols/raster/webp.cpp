// The WebP container: the chunk index, the metadata blobs, "ALPH" planes, the picture inside an
// "ANMF" frame, and the decoder entry that picks a still picture or the animation.
#include "tw_protocols/raster/webp.h"

#include "tw_base/byte_reader.h"
#include "tw_protocols/raster/exif.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace {

// Indexes the RIFF chunks of a WebP file and hands the picture in them to the right decoder.
// WebP_Decode fills a WebPChunkIndex through WalkChunks, then either passes usable frame records
// to WebP_DecodeAnimation or decodes a still and attaches its metadata. WebP_DecodeFrame walks the
// sub-chunks of one frame the same way, and WebP_ApplyAlphaChunk serves both routes. Index entries
// are offsets, so the same file bytes must travel with the index.
constexpr u32 FourCC(const char *tag) {
  return (u32)(u8)tag[0] | ((u32)(u8)tag[1] << 8) | ((u32)(u8)tag[2] << 16) | ((u32)(u8)tag[3] << 24);
}

// Walks the chunks of [begin, end) of the file: calls visit(tag, payload offset, size) for each
// chunk whose payload lies inside, and stops at the first that does not. The pad byte of an
// odd-sized chunk may be missing at the end.
template <typename Visit>
void WalkChunks(Str8 file, u64 begin, u64 end, Visit visit) {
  u64 at = begin;
  // The at <= end test matters: a missing last pad byte leaves at one past end, and end - at would
  // wrap to a huge value.
  while (at <= end && end - at >= 8) {
    u32 tag = LoadU32LE(file.str + at);
    u64 size = LoadU32LE(file.str + at + 4);
    u64 payload = at + 8;
    // Subtracting keeps the check free of overflow; the loop condition already ensures payload <=
    // end.
    if (size > end - payload) return;
    visit(tag, payload, size);
    // A 5-byte chunk at 12 has its payload at 20 and its successor at 26, since the size field
    // leaves out the pad byte.
    at = payload + size + (size & 1);
  }
}

inline u32 Load24(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16); }

inline Str8 PayloadOf(Str8 file, const WebPChunkRef *ref) {
  return Bytes_Has(file, ref->offset, ref->size) ? Str8Make(file.str + ref->offset, ref->size) : Str8Zero();
}

Str8 CopyBlob(Arena *arena, Str8 file, const WebPChunkRef *ref) {
  if (ref->size == 0 || !Bytes_Has(file, ref->offset, ref->size)) return Str8Zero();
  u8 *copy = PushArrayNoZero(arena, u8, ref->size);
  MemoryCopy(copy, file.str + ref->offset, ref->size);
  return Str8Make(copy, ref->size);
}

}  // namespace

b32 WebP_ParseChunks(Arena *arena, Str8 file, WebPChunkIndex *index) {
  MemoryZeroStruct(index);
  index->file = file;
  // 20 bytes are the 12-byte RIFF header plus one chunk header.
  if (!file.str || file.size < 20 || Raster_SniffFormat(file) != RasterFormat_WebP) return 0;

  u32 anmf_count = 0;
  // A first pass counts the frames so the records can be pushed as one array. Chunks too short to
  // use are counted too, so this is an upper bound for frame_count.
  WalkChunks(file, 12, file.size, [&](u32 tag, u64, u64) { anmf_count += tag == FourCC("ANMF"); });
  if (anmf_count > WEBP_MAX_FRAMES) return 0;
  if (anmf_count && arena) index->frames = PushArray(arena, WebPFrameRecord, anmf_count);

  // For picture, VP8X and ANIM chunks a later one replaces an earlier one, unlike the metadata
  // tags.
  WalkChunks(file, 12, file.size, [&](u32 tag, u64 offset, u64 size) {
    WebPChunkRef ref = {tag, offset, size};
    const u8 *payload = file.str + offset;
    if (tag == FourCC("VP8X")) {
      index->vp8x = ref;
      index->has_vp8x = 1;
    } else if (tag == FourCC("VP8 ")) {
      index->vp8 = ref;
      index->has_vp8 = 1;
    } else if (tag == FourCC("VP8L")) {
      index->vp8l = ref;
      index->has_vp8l = 1;
    } else if (tag == FourCC("ALPH")) {
      index->alph = ref;
    } else if (tag == FourCC("ANIM")) {
      index->anim = ref;
      index->animated = 1;
    } else if (tag == FourCC("ANMF")) {
      index->animated = 1;
      // This return leaves only the visitor, so a short frame is skipped and the walk goes on.
      if (!index->frames || index->frame_count >= anmf_count || size < 16) return;
      WebPFrameRecord *frame = &index->frames[index->frame_count++];
      frame->payload_offset = offset;
      frame->payload_size = size;
      // Offsets are stored halved and sizes less one: a stored 5 gives x = 10, a stored 99 gives
      // width 100.
      frame->x = 2 * Load24(payload);
      frame->y = 2 * Load24(payload + 3);
      frame->width = 1 + Load24(payload + 6);
      frame->height = 1 + Load24(payload + 9);
      frame->duration = Load24(payload + 12);
      // The stored bit means "do not blend", so it is inverted here.
      frame->blend = (payload[15] & 2) == 0;
      frame->dispose = payload[15] & 1;
    } else if (tag == FourCC("ICCP")) {
      if (index->iccp.size == 0) index->iccp = ref;
    } else if (tag == FourCC("EXIF")) {
      if (index->exif.size == 0) index->exif = ref;
    } else if (tag == FourCC("XMP ")) {
      if (index->xmp.size == 0) index->xmp = ref;
    }
  });
  return index->has_vp8 || index->has_vp8l || index->frame_count > 0;
}

WebPMetadata *WebP_ReadMetadataChunks(Arena *arena, const WebPChunkIndex *index, Str8 file) {
  if (!arena || !index) return 0;
  if (index->iccp.size == 0 && index->exif.size == 0 && index->xmp.size == 0) return 0;
  WebPMetadata *metadata = PushStruct(arena, WebPMetadata);
  metadata->icc = CopyBlob(arena, file, &index->iccp);
  metadata->exif = CopyBlob(arena, file, &index->exif);
  metadata->xmp = CopyBlob(arena, file, &index->xmp);
  return metadata;
}

b32 WebP_ApplyAlphaChunk(Arena *arena, Str8 payload, RasterImage *image) {
  if (!image || !image->pixels || image->width < 1 || image->height < 1) return 0;
  // An empty payload is a success that leaves the alpha alone, while a 0 makes the callers drop
  // the picture.
  if (!payload.str || payload.size == 0) return 1;
  if (!arena) return 0;
  u8 header = payload.str[0];
  // A header of 0x09 gives compression 1 and filtering 2. Bits 4 and 5 are ignored; a set bit 6 or
  // 7 is refused below.
  u32 compression = header & 3, filtering = (header >> 2) & 3;
  if (header >= 64 || compression > 1) return 0;
  u32 width = image->width, height = image->height;
  u64 plane_size = (u64)width * height;
  // The plane and the lossless decode's buffers are working memory, gone once the plane is in.
  TempArena scratch = ScratchBegin(&arena, 1);
  u8 *plane = PushArray(scratch.arena, u8, plane_size);
  Str8 data = Str8Skip(payload, 1);
  b32 ok = 1;
  if (compression == 1) {
    ok = WebP_DecodeVP8LAlpha(scratch.arena, data, width, height, plane);
  } else if (data.size >= plane_size) {
    MemoryCopy(plane, data.str, plane_size);
  } else {
    ok = 0;
  }
  if (ok && filtering) {
    // (0, 0) stands alone, the top row follows its left neighbour and the left column the value
    // above whatever the method; the method predicts the rest.
    for (u32 y = 0; y < height; y++) {
      // Filtering is undone in place, so rows must run downwards and pixels left to right: each
      // prediction reads neighbours that are already restored.
      u8 *row = plane + (u64)y * width;
      const u8 *above = y ? row - width : 0;
      if (y) row[0] = (u8)(row[0] + above[0]);
      for (u32 x = 1; x < width; x++) {
        u32 prediction;
        if (!above || filtering == 1) {
          prediction = row[x - 1];
        } else if (filtering == 2) {
          prediction = above[x];
        } else {
          // Signed arithmetic is needed because the sum can leave the byte range: left 200, above
          // 100 and above-left 30 give 270, clamped to 255.
          i32 gradient = (i32)row[x - 1] + above[x] - above[x - 1];
          prediction = gradient < 0 ? 0 : gradient > 255 ? 255 : (u32)gradient;
        }
        // The sum wraps modulo 256: a stored 250 with prediction 10 gives 4.
        row[x] = (u8)(row[x] + prediction);
      }
    }
  }
  if (ok) {
    // The image is touched only once the whole plane is ready, so a failure leaves its pixels as
    // they were.
    for (u64 i = 0; i < plane_size; i++) image->pixels[4 * i + 3] = plane[i];
    image->channels = 4;
  }
  ScratchEnd(scratch);
  return ok;
}
void WebP_DecodeFrame(RasterImage *out, Arena *arena, Str8 file, const WebPFrameRecord *record) {
  MemoryZeroStruct(out);
  // The minimum is the 16-byte frame header plus one sub-chunk header.
  if (!record || record->payload_size < 16 + 8 || !Bytes_Has(file, record->payload_offset, record->payload_size)) {
    return;
  }
  u64 end = record->payload_offset + record->payload_size;
  Str8 alpha = Str8Zero(), picture = Str8Zero();
  b32 has_alpha = 0, has_picture = 0;
  WalkChunks(file, record->payload_offset + 16, end, [&](u32 tag, u64 offset, u64 size) {
    Str8 payload = Str8Make(file.str + offset, size);
    if (tag == FourCC("ALPH")) {
      alpha = payload;
      has_alpha = 1;
    } else if (tag == FourCC("VP8 ") || tag == FourCC("VP8L")) {
      picture = payload;
      has_picture = 1;
    }
  });
  if (!has_picture || picture.size < 5) return;
  // The payload's first byte picks the decoder, not the tag. 0x2F is the lossless signature and
  // cannot start a VP8 key frame, whose lowest bit is 0.
  if (picture.str[0] == 0x2F) {
    WebP_DecodeVP8L(out, arena, picture);
  } else {
    WebP_DecodeVP8(out, arena, picture);
  }
  if (out->pixels && has_alpha && !WebP_ApplyAlphaChunk(arena, alpha, out)) MemoryZeroStruct(out);
}

void WebP_Decode(RasterImage *out, Arena *arena, Str8 bytes) {
  MemoryZeroStruct(out);
  if (!arena) return;
  WebPChunkIndex index;
  if (!WebP_ParseChunks(arena, bytes, &index)) return;
  // Frame records take precedence over any still picture chunk in the same file.
  if (index.frame_count > 0) {
    WebP_DecodeAnimation(out, arena, bytes, &index);
    return;
  }
  if (index.has_vp8) {
    WebP_DecodeVP8(out, arena, PayloadOf(bytes, &index.vp8));
    if (!out->pixels) return;
    // Only the lossy route applies the ALPH chunk, because a lossless picture carries its own
    // alpha.
    if (index.alph.size && !WebP_ApplyAlphaChunk(arena, PayloadOf(bytes, &index.alph), out)) {
      MemoryZeroStruct(out);
      return;
    }
  } else if (index.has_vp8l) {
    WebP_DecodeVP8L(out, arena, PayloadOf(bytes, &index.vp8l));
    if (!out->pixels) return;
  } else {
    return;
  }
  out->format = RasterFormat_WebP;
  out->dpi_x = 0;
  out->dpi_y = 0;
  out->frame_durations = 0;
  WebPMetadata *metadata = WebP_ReadMetadataChunks(arena, &index, bytes);
  out->format_extra = metadata;
  // EXIF is parsed from the arena copy, not from the caller's file bytes.
  if (metadata && metadata->exif.size && !out->metadata) out->metadata = EXIF_ParseBlock(arena, metadata->exif);
}
