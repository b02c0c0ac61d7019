// The JPEG XL entries of the raster tables.
#include "tw_protocols/jxl/jxl_decode.h"

#include <string.h>

#include "tw_base/async.h"
#include "tw_protocols/jxl/jxl_inc.h"
#include "tw_protocols/jxl/jxl_lanes.h"
#include "tw_protocols/raster/raster_artifact.h"
#include "tw_protocols/raster/raster_view.h"

struct JxlArenaTarget {
  Arena *arena;
  u64 pos;  // the arena's position before the pixels
  u8 *pixels;
  u64 size;
};

// Outputs this large start on a huge-page boundary (2 MiB on x86-64). Below the output lie pages
// already in use (the arena's header, the caller's records), and the huge page that would hold
// both is refused, so the output's share of it would fault in 4 KiB at a time: 512 faults where
// one does. The gap is address space the decode never touches.
#define JXL_OUTPUT_HUGE_ALIGN MB(2)
#define JXL_OUTPUT_HUGE_MIN MB(4)

static u64 Jxl_OutputAlignment(u64 size) { return size >= JXL_OUTPUT_HUGE_MIN ? JXL_OUTPUT_HUGE_ALIGN : 8; }

static u8 *JxlArenaTarget_Pixels(void *user, i32 width, i32 height, i64 *stride) {
  JxlArenaTarget *t = (JxlArenaTarget *)user;
  if (t->pixels || !Raster_DimensionsOk((u64)width, (u64)height, 4)) return 0;  // asked once
  // Not zeroed: a decode that succeeds writes every pixel, and a failed one gives the block back.
  t->size = (u64)width * (u64)height * 4;
  t->pixels = (u8 *)ArenaPush(t->arena, t->size, Jxl_OutputAlignment(t->size), 0);
  *stride = (i64)width * 4;
  return t->pixels;
}

// lane_group: the caller is lane 0 of a group whose other lanes wait in Jxl_LanesFollow.
static RasterImage *JxlDecode_Body(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled,
                                   b32 lane_group) {
  MemoryZeroStruct(out);
  if (cancelled) *cancelled = 0;
  if (!arena || !bytes.str || bytes.size < 2 || bytes.size > (u64)I64Max) return out;
  static const u8 kBox[8] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' '};
  b32 bare = bytes.str[0] == 0xFF && bytes.str[1] == 0x0A;
  if (!bare && (bytes.size < 12 || memcmp(bytes.str, kBox, 8) != 0)) return out;
  JxlDecoder *d = JxlDecoder_Create(JxlSource_Memory(bytes.str, (i64)bytes.size), 0);
  if (!d) return out;
  d->lane_group = lane_group;
  // The image's pixels are rendered straight into the arena, sparing a plane of the image's size
  // and the copy from it; given back if the decode fails after asking for them.
  JxlArenaTarget target = {arena, ArenaPos(arena), 0, 0};
  d->output_target = JxlArenaTarget_Pixels;
  d->output_target_user = &target;
  JxlPlane plane = {};
  u32 code = JxlDecoder_DecodeRgba8(d, cancel, &plane);
  if (code == JXL_CODE("cncl") && cancelled) *cancelled = 1;
  i32 width = plane.width / 4, height = plane.height;
  // Grey or colour, and an alpha channel among the extra channels (type 0).
  b32 alpha = 0;
  for (i32 i = 0; i < d->header.num_extra_channels; i += 1) alpha |= d->header.extra_channels[i].type == 0;
  u8 channels = Raster_SourceChannels(d->header.colour_space != 'g', alpha);
  if (code == 0 && width >= 1 && height >= 1 && target.pixels && plane.pixels == target.pixels) {
    Raster_SetStillImage(out, target.pixels, target.size, (u32)width, (u32)height, channels, RasterFormat_Jxl);
  } else if (code == 0 && width >= 1 && height >= 1) {
    if (target.pixels) ArenaPopTo(arena, target.pos);
    u64 size = 0;
    u8 *pixels = Raster_AllocPixels(arena, (u64)width, (u64)height, 4, &size);
    if (pixels) {
      for (i32 y = 0; y < height; y += 1) {
        memcpy(pixels + (u64)y * width * 4, plane.pixels + (i64)y * plane.stride, (u64)width * 4);
      }
      Raster_SetStillImage(out, pixels, size, (u32)width, (u32)height, channels, RasterFormat_Jxl);
    }
  } else if (target.pixels) {
    ArenaPopTo(arena, target.pos);
  }
  JxlPlane_Free(&plane);
  JxlDecoder_Free(d);
  return out;
}

RasterImage *JXL_DecodeCancellable(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled) {
  return JxlDecode_Body(out, arena, bytes, cancel, cancelled, 0);
}

void JXL_Decode(RasterImage *out, Arena *arena, Str8 bytes) { JXL_DecodeCancellable(out, arena, bytes, 0, 0); }

RasterImage *JXL_DecodeLanes(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled) {
  if (LaneCount() < 2) return JxlDecode_Body(out, arena, bytes, cancel, cancelled, 0);
  if (LaneIdx() != 0) {
    MemoryZeroStruct(out);
    if (cancelled) *cancelled = 0;
    Jxl_LanesFollow();
    return out;
  }
  JxlDecode_Body(out, arena, bytes, cancel, cancelled, 1);
  // Also after a refusal before any frame: the other lanes wait for this one word.
  Jxl_LanesRelease();
  return out;
}

AC_Artifact Raster_ArtifactCompute_Jxl(Str8 key, u32 *cancel_word, u32 *status, u64 *) {
  return Raster_CancellableLanesWrapper(JXL_DecodeLanes, key, cancel_word, status);
}
