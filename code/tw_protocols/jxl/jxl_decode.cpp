// The JPEG XL entries of the raster tables.
#include "tw_protocols/jxl/jxl_decode.h"

#include <string.h>

#include "tw_protocols/jxl/jxl_inc.h"
#include "tw_protocols/raster/raster_artifact.h"
#include "tw_protocols/raster/raster_view.h"

RasterImage *JXL_DecodeCancellable(RasterImage *out, Arena *arena, Str8 bytes, u32 *cancel, b32 *cancelled) {
  MemoryZeroStruct(out);
  if (cancelled) *cancelled = 0;
  if (!arena || !bytes.str || bytes.size < 2 || bytes.size > (u64)I64Max) return out;
  static const u8 kBox[8] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' '};
  b32 bare = bytes.str[0] == 0xFF && bytes.str[1] == 0x0A;
  if (!bare && (bytes.size < 12 || memcmp(bytes.str, kBox, 8) != 0)) return out;
  JxlDecoder *d = JxlDecoder_Create(JxlSource_Memory(bytes.str, (i64)bytes.size), 0);
  if (!d) return out;
  JxlPlane plane = {};
  u32 code = JxlDecoder_DecodeRgba8(d, cancel, &plane);
  if (code == JXL_CODE("cncl") && cancelled) *cancelled = 1;
  i32 width = plane.width / 4, height = plane.height;
  if (code == 0 && width >= 1 && height >= 1) {
    u64 size = 0;
    u8 *pixels = Raster_AllocPixels(arena, (u64)width, (u64)height, 4, &size);
    if (pixels) {
      for (i32 y = 0; y < height; y += 1) {
        memcpy(pixels + (u64)y * width * 4, plane.pixels + (i64)y * plane.stride, (u64)width * 4);
      }
      Raster_SetStillImage(out, pixels, size, (u32)width, (u32)height, 4, RasterFormat_Jxl);
    }
  }
  JxlPlane_Free(&plane);
  JxlDecoder_Free(d);
  return out;
}

void JXL_Decode(RasterImage *out, Arena *arena, Str8 bytes) { JXL_DecodeCancellable(out, arena, bytes, 0, 0); }

static b32 Jxl_CancelRequested(u32 *cancel_word) { return cancel_word && __atomic_load_n(cancel_word, __ATOMIC_ACQUIRE); }

// The plain wrapper with the cancel word handed to the decoder: a decode that sees it set ends
// with status "cancelled", so the entry is never cached as a failed decode.
AC_Artifact Raster_ArtifactCompute_Jxl(Str8 key, u32 *cancel_word, u32 *status, u64 *) {
  if (status) *status = AC_Status_Done;
  if (Jxl_CancelRequested(cancel_word)) {
    if (status) *status = AC_Status_Cancelled;
    return AC_Artifact{};
  }
  Arena *arena = ArenaAllocDefault();
  RasterArtifact *record = PushStruct(arena, RasterArtifact);
  record->arena = arena;
  RasterImage image;
  b32 cancelled = 0;
  JXL_DecodeCancellable(&image, arena, key, cancel_word, &cancelled);
  if (cancelled && status) *status = AC_Status_Cancelled;
  record->image = image;
  RasterImageView view = Raster_ViewComplete(&record->image);
  Raster_ViewPublish(&record->view, &view);
  AC_Artifact value = {};
  value.u64s[0] = (u64)(uintptr_t)record;
  return value;
}
