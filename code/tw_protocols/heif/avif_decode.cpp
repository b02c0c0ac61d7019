// The AVIF decode entry and its artifact wrapper.
#include "tw_protocols/heif/avif_decode.h"

#include "tw_protocols/av1/av1_decode.h"
#include "tw_protocols/av1/av1_rgba.h"
#include "tw_protocols/heif/heif_meta.h"
#include "tw_protocols/raster/raster_artifact.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_image.h"
#include "tw_protocols/raster/raster_view.h"

// The item to decode: the primary item, else the first AV1 item, else the first item. A primary
// item that iloc lists but not as a file range (stored in idat, or built from other items) is
// refused, as HEIC files are, rather than showing another item such as its thumbnail.
static HeifItem *Avif_ChooseItem(HeifMeta *meta) {
  HeifItem *item = HEIF_FindItem(meta, meta->primary_item_id);
  if (item) return item;
  for (u32 i = 0; i < meta->unreadable_count; i += 1)
    if (meta->unreadable_ids[i] == meta->primary_item_id) return nullptr;
  for (u32 i = 0; i < meta->item_count; i += 1)
    if (HEIF_IsAv1Type(meta->items[i].item_type)) return &meta->items[i];
  return meta->item_count ? &meta->items[0] : nullptr;
}

RasterImage *AVIF_DecodeCancellable(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled) {
  if (!out) return out;
  MemoryZeroStruct(out);
  if (cancelled) *cancelled = 0;
  if (!arena || !bytes.str || bytes.size == 0) return out;
  TempArena scratch = ScratchBegin(&arena, 1);
  if (!scratch.arena) return out;
  HeifMeta meta;
  HeifItem *item = nullptr;
  const u8 *payload = nullptr;
  u64 payload_size = 0;
  // A grid (or any item that is not an AV1 frame) is refused rather than decoded as something
  // else.
  if (HEIF_ParseMeta(&bytes, scratch.arena, &meta) && meta.items && (item = Avif_ChooseItem(&meta)) &&
      HEIF_IsAv1Type(item->item_type) && HEIF_ItemData(&bytes, item, scratch.arena, &payload, &payload_size)) {
    u32 width = item->width, height = item->height;
    if (width && height && (u64)width * height > AV1_MAX_PIXELS) {
      ScratchEnd(scratch);
      return out;
    }
    Av1Planes planes;
    if (AV1_DecodeFrameCancellable(scratch.arena, payload, payload_size, width, height, cancel, &planes)) {
      // The item's nclx names the matrix when present; the range stays the sequence header's.
      if (item->nclx.present) planes.matrix_coefficients = (u8)Min(item->nclx.matrix_coefficients, (u16)255);
      *out = AV1_YuvToRgba(arena, &planes, RasterFormat_Avif);
    } else if (planes.failure == Av1Failure_Cancelled) {
      if (cancelled) *cancelled = 1;
    }
    // A failed decode leaves the record zeroed, as every decoder's does (no size without
    // pixels).
  }
  ScratchEnd(scratch);
  if (out->pixels && !out->metadata) out->metadata = HEIF_ExifOfFile(arena, &bytes);
  return out;
}

void AVIF_Decode(RasterImage *out, Arena *arena, Str8 bytes) { AVIF_DecodeCancellable(out, arena, bytes, 0, 0); }

AC_Artifact Raster_ArtifactCompute_Avif(Str8 key, u32 *cancel_word, u32 *status, u64 *) {
  return Raster_CancellableWrapper(AVIF_DecodeCancellable, key, cancel_word, status);
}
