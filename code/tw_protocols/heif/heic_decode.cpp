// The HEIC decode entry, why a refused file was refused, and the artifact wrapper.
#include "tw_protocols/heif/heic_decode.h"

#include "tw_base/async.h"
#include "tw_protocols/heif/hevc/hevc_decode.h"
#include "tw_protocols/raster/raster_artifact.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_image.h"
#include "tw_protocols/raster/raster_view.h"

// Turns the hvc1 item of a HEIC file into RGBA on a group of lanes, and explains refusals caused
// by size. Lane 0 reads the container and broadcasts the item; every lane then parses the
// parameter sets, lane 0 builds the picture and decoder, all lanes decode, and lane 0 converts and
// adds the metadata. The lanes must reach the same broadcasts in the same order, so a setup
// failure on lane 0 is sent as a null pointer for all to return on. A decode refused or cancelled
// before conversion leaves the output zeroed.
RasterImage *HEVC_DecodeImage(RasterImage *out, Arena *arena, const HevcDecoderConfig *config, Str8 *data,
                              u32 coded_width, u32 coded_height, u32 display_width, u32 display_height, u32 crop_x,
                              u32 crop_y, const HeifNclx *nclx, u32 *cancel, b32 *cancelled) {
  if (!out) return out;
  MemoryZeroStruct(out);
  if (cancelled) *cancelled = 0;
  // These checks run on every lane ahead of the broadcast, so the lanes need matching arguments;
  // one returning here alone would miss the meeting.
  if (!arena || !config || !data || !data->str || data->size < 4 || coded_width == 0 || coded_height == 0) return out;
  HevcSps sps;
  HevcPps pps;
  MemoryZeroStruct(&sps);
  if (!HEVC_ParseSps(&sps, config->sps.str, config->sps.size) || !HEVC_ParsePps(&pps, config->pps.str, config->pps.size)) {
    return out;
  }
  if (pps.pps_seq_parameter_set_id != sps.sps_seq_parameter_set_id) return out;
  // The sequence parameter set's size wins over the container's, which serves only where the
  // former is zero.
  u32 width = sps.pic_width_in_luma_samples ? sps.pic_width_in_luma_samples : coded_width;
  u32 height = sps.pic_height_in_luma_samples ? sps.pic_height_in_luma_samples : coded_height;
  // The product is taken in 64 bits, since 65536 x 65536 would wrap to 0 in 32 and pass the limit.
  if ((u64)width * height > HEVC_MAX_PIXELS) return out;
  // Lane 0 sets up the picture and hands the decoder to the group, which decodes the slice
  // segments together; lane 0 alone converts the planes.
  b32 lane0 = LaneIdx() == 0;
  TempArena scratch = {};
  HevcPicture *picture = 0;
  HevcDecoder *decoder = 0;
  if (lane0) {
    scratch = ScratchBegin(&arena, 1);
    if (scratch.arena) {
      picture = PushStruct(scratch.arena, HevcPicture);
      decoder = PushStruct(scratch.arena, HevcDecoder);
      // The planes and maps live in scratch memory; only the RGBA goes on the caller's arena.
      if (!HEVC_PictureInitDeferred(picture, scratch.arena, &sps, &pps, width, height) ||
          !HEVC_DecoderInit(decoder, picture, scratch.arena)) {
        decoder = 0;
      }
    }
    // The container's colour must be on the picture before the conversion reads it. Clamping to
    // 255 keeps a value such as 256 from becoming 0 in the u8.
    if (decoder && nclx && nclx->present) {
      picture->container_colour_present = 1;
      picture->container_matrix_coeffs = (u8)Min(nclx->matrix_coefficients, (u16)255);
      picture->container_full_range = nclx->full_range;
    }
    if (decoder) decoder->cancel = cancel;
  }
  decoder = (HevcDecoder *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)decoder);
  if (!decoder) {
    if (scratch.arena) ScratchEnd(scratch);
    return out;
  }
  u32 length_size = config->nal_length_size ? config->nal_length_size : 4;
  i32 decoded = HEVC_DecodePictureUnits(decoder, data->str, data->size, length_size);
  // The other lanes are done with the decoder once the call returns on them.
  if (!lane0) return out;
  // Cancellation is tested before the decoded result, so a cancelled picture is not converted.
  if (decoder->failure == HevcDecodeFailure_Cancelled) {
    if (cancelled) *cancelled = 1;
    ScratchEnd(scratch);
    return out;
  }
  if (decoded) {
    // The output picture is the conformance window; the container's rectangle lies inside it.
    u32 sub_w = sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2 ? 2 : 1;
    u32 sub_h = sps.chroma_format_idc == 1 ? 2 : 1;
    u64 left = 0, top = 0, right = 0, bottom = 0;
    // The window offsets count chroma units, so they are scaled to luma samples: in 4:2:0 a bottom
    // offset of 4 removes 8 rows, and 1088 becomes 1080.
    if (sps.conformance_window_flag) {
      left = (u64)sps.conf_win_left_offset * sub_w;
      right = (u64)sps.conf_win_right_offset * sub_w;
      top = (u64)sps.conf_win_top_offset * sub_h;
      bottom = (u64)sps.conf_win_bottom_offset * sub_h;
    }
    // A window that would leave no pixels is ignored as a whole, which also keeps the unsigned
    // subtractions below from wrapping.
    if (left + right >= width || top + bottom >= height) left = right = top = bottom = 0;
    u64 window_w = width - left - right, window_h = height - top - bottom;
    u32 show_w = display_width ? display_width : coded_width;
    u32 show_h = display_height ? display_height : coded_height;
    // A crop origin outside the window resets both coordinates. The size is then cut to what
    // remains: 1080 rows with crop_y = 100 leave at most 980.
    if (crop_x >= window_w || crop_y >= window_h) crop_x = crop_y = 0;
    show_w = (u32)Min((u64)show_w, window_w - crop_x);
    show_h = (u32)Min((u64)show_h, window_h - crop_y);
    // The crop is relative to the window, so the window's own offset is added. The conversion must
    // come before the scratch ends, because the planes live there.
    HEVC_PictureToRgba(out, arena, picture, show_w, show_h, (u32)left + crop_x, (u32)top + crop_y);
  }
  ScratchEnd(scratch);
  return out;
}

RasterImage *HEIC_DecodeCancellable(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled) {
  MemoryZeroStruct(out);
  if (cancelled) *cancelled = 0;
  if (!arena || !bytes.str || bytes.size < 12) return out;
  // Lane 0 reads the container onto the arena and hands the item to the group.
  HeifPrimaryItem *item = 0;
  if (LaneIdx() == 0) {
    // The item goes on the caller's arena, so it outlasts the scratch that HEVC_DecodeImage opens
    // and ends while the lanes read its config and data.
    item = PushStruct(arena, HeifPrimaryItem);
    if (!HEIF_PrimaryItem(arena, &bytes, "hvc1", item) || !item->valid || item->display_width == 0 ||
        item->display_height == 0 || (u64)item->display_width * item->display_height > HEVC_MAX_PIXELS) {
      item = 0;
    }
  }
  item = (HeifPrimaryItem *)(uintptr_t)LaneBroadcastU64((u64)(uintptr_t)item);
  if (!item) return out;
  // A missing coded size falls back to the display size, already checked to be non-zero.
  u32 coded_w = item->coded_width ? item->coded_width : item->display_width;
  u32 coded_h = item->coded_height ? item->coded_height : item->display_height;
  HEVC_DecodeImage(out, arena, &item->config, &item->data, coded_w, coded_h, item->display_width, item->display_height,
                   item->crop_x, item->crop_y, &item->nclx, cancel, cancelled);
  if (LaneIdx() == 0 && out->pixels && !out->metadata) out->metadata = HEIF_ExifOfFile(arena, &bytes);
  return out;
}

void HEIC_Decode(RasterImage *out, Arena *arena, Str8 bytes) { HEIC_DecodeCancellable(out, arena, bytes, 0, 0); }

// Parses the container again without decoding. The reason is built on the caller's arena because
// the scratch ends before the return; it stays empty when the file can't be parsed or its size is
// within the limits.
Str8 HEIC_RefusalReason(Arena *arena, Str8 bytes) {
  if (!arena || !bytes.str || bytes.size < 12) return Str8{};
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 reason = {};
  HeifPrimaryItem *item = PushStruct(scratch.arena, HeifPrimaryItem);
  if (HEIF_PrimaryItem(scratch.arena, &bytes, "hvc1", item) && item->valid) {
    u64 width = item->display_width, height = item->display_height;
    if (width && height && (width * height > HEVC_MAX_PIXELS || width > HEVC_MAX_SIDE || height > HEVC_MAX_SIDE)) {
      reason = Raster_TooLargeReasonWithin(arena, Str8Lit("HEIC pictures"), width, height, HEVC_MAX_PIXELS, HEVC_MAX_SIDE);
    }
  }
  ScratchEnd(scratch);
  return reason;
}

AC_Artifact Raster_ArtifactCompute_Heic(Str8 key, u32 *cancel_word, u32 *status, u64 *) {
  return Raster_CancellableLanesWrapper(HEIC_DecodeCancellable, key, cancel_word, status);
}
