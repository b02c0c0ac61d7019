// The AVIF decode entry, why a refused file was refused, and the artifact wrapper.
#include "tw_protocols/heif/avif_decode.h"

#include "tw_base/async.h"
#include "tw_base/fmt.h"
#include "tw_base/intrinsics.h"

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

// What lane 0 finds in the container for the group to decode.
struct AvifItemJob {
  const u8 *payload;
  u64 payload_size;
  u32 width, height;
  i32 matrix_coefficients;  // the item's nclx matrix, -1 without one
};

RasterImage *AVIF_DecodeOnLanes(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled) {
  b32 lane0 = LaneIdx() == 0;
  if (lane0) {
    if (out) MemoryZeroStruct(out);
    if (cancelled) *cancelled = 0;
  }
  TempArena scratch = {};
  AvifItemJob *job = 0;
  if (lane0 && out && arena && bytes.str && bytes.size) {
    scratch = ScratchBegin(&arena, 1);
    HeifMeta meta;
    HeifItem *item = nullptr;
    const u8 *payload = nullptr;
    u64 payload_size = 0;
    // A grid (or any item that is not an AV1 frame) is refused rather than decoded as something
    // else.
    if (scratch.arena && HEIF_ParseMeta(&bytes, scratch.arena, &meta) && meta.items && (item = Avif_ChooseItem(&meta)) &&
        HEIF_IsAv1Type(item->item_type) && HEIF_ItemData(&bytes, item, scratch.arena, &payload, &payload_size) &&
        !(item->width && item->height && (u64)item->width * item->height > AV1_MAX_PIXELS)) {
      job = PushStruct(scratch.arena, AvifItemJob);
      job->payload = payload;
      job->payload_size = payload_size;
      job->width = item->width;
      job->height = item->height;
      // The item's nclx names the matrix when present; the range stays the sequence header's.
      job->matrix_coefficients = item->nclx.present ? (i32)Min(item->nclx.matrix_coefficients, (u16)255) : -1;
    }
  }
  job = (AvifItemJob *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)job);
  if (job) {
    // Every lane copies the job before the decode's first meeting, after which lane 0 may end
    // the scratch it lives on. Only lane 0's arenas are used.
    Av1DecodeRequest request = {};
    request.arena = lane0 ? scratch.arena : nullptr;
    request.data = job->payload;
    request.size = job->payload_size;
    request.width = job->width;
    request.height = job->height;
    request.cancel = cancel;
    request.rgba_arena = lane0 ? arena : nullptr;
    request.matrix_coefficients = job->matrix_coefficients;
    request.format_id = RasterFormat_Avif;
    Av1Planes planes;
    RasterImage image;
    AV1_Decode(&request, &planes, &image);
    if (lane0 && planes.failure == Av1Failure_None) *out = image;
    if (lane0 && planes.failure == Av1Failure_Cancelled && cancelled) *cancelled = 1;
  }
  // A failed decode leaves the record zeroed, as every decoder's does (no size without pixels).
  if (lane0 && scratch.arena) ScratchEnd(scratch);
  if (lane0 && out && out->pixels && !out->metadata) out->metadata = HEIF_ExifOfFile(arena, &bytes);
  return out;
}

RasterImage *AVIF_DecodeCancellable(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled) {
  u64 private_slot = 0;
  LaneCtx saved = LaneCtxBeginSingle(&private_slot);
  AVIF_DecodeOnLanes(out, arena, bytes, cancel, cancelled);
  LaneCtxRestore(saved);
  return out;
}

void AVIF_Decode(RasterImage *out, Arena *arena, Str8 bytes) { AVIF_DecodeCancellable(out, arena, bytes, 0, 0); }

// A picture above the pixel limit, said with its size.
static Str8 Avif_TooLarge(Arena *arena, u32 width, u32 height) {
  return PushStr8F(arena,
                   "the image is too large (%u \xC3\x97 %u pixels; AVIF pictures may have at most 8,000,000 pixels "
                   "and 16,384 a side)",
                   width, height);
}

Str8 AVIF_RefusalReason(Arena *arena, Str8 bytes) {
  if (!arena || !bytes.str || !bytes.size) return Str8{};
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 reasons[2] = {};
  u32 reason_count = 0;
  HeifMeta meta;
  HeifItem *item = nullptr;
  const u8 *payload = nullptr;
  u64 payload_size = 0;
  if (HEIF_ParseMeta(&bytes, scratch.arena, &meta) && meta.items && (item = Avif_ChooseItem(&meta))) {
    if (MemoryMatch(item->item_type, "grid", 4)) {
      reasons[reason_count++] = Str8Lit("AVIF grid images are not supported");
    } else if (HEIF_IsAv1Type(item->item_type)) {
      b32 declared_too_large = item->width && item->height && (u64)item->width * item->height > AV1_MAX_PIXELS;
      if (declared_too_large) reasons[reason_count++] = Avif_TooLarge(arena, item->width, item->height);
      // The headers alone: the sequence header's depth, the frame header's refusals, the coded size.
      Av1Frame *frame = PushStruct(scratch.arena, Av1Frame);
      if (HEIF_ItemData(&bytes, item, scratch.arena, &payload, &payload_size)) {
        u32 width = 0, height = 0;
        if (AV1_ReadFrame(payload, payload_size, frame)) {
          width = frame->fh.FrameWidth;
          height = frame->fh.FrameHeight;
        } else if (frame->failure == Av1Failure_HighBitDepth) {
          reasons[reason_count++] = PushStr8F(arena, "%u-bit AVIF is not supported", (u32)frame->seq.BitDepth);
        } else if (frame->failure == Av1Failure_FrameHeader &&
                   (frame->refusal == Av1HeaderRefusal_Superres || frame->refusal == Av1HeaderRefusal_Segmentation ||
                    frame->refusal == Av1HeaderRefusal_QuantizerMatrix ||
                    frame->refusal == Av1HeaderRefusal_FrameSizeOverride)) {
          reasons[reason_count++] = PushStr8F(arena, "AV1 %s", AV1_FailureText(frame->failure, frame->refusal));
        }
        b32 coded_too_large = width > AV1_MAX_FRAME_SIDE || height > AV1_MAX_FRAME_SIDE ||
                              (u64)width * height > AV1_MAX_PIXELS;
        if (!declared_too_large && coded_too_large) reasons[reason_count++] = Avif_TooLarge(arena, width, height);
      }
    }
  }
  ScratchEnd(scratch);
  if (reason_count == 2) return PushStr8F(arena, "%S; %S", reasons[0], reasons[1]);
  return reasons[0];
}

AC_Artifact Raster_ArtifactCompute_Avif(Str8 key, u32 *cancel_word, u32 *status, u64 *) {
  return Raster_CancellableLanesWrapper(AVIF_DecodeOnLanes, key, cancel_word, status);
}
