// The path every opened file takes: Raster_SniffFormat picks the format, Raster_Decode runs
// its decoder and a refusal's reason is read from the headers. Built with FUZZ_FORMAT set to an identifier, only inputs that sniff as that format
// are decoded, which keeps a target on one decoder. With FUZZ_LANES as well, the decoder runs on
// a lane group of that many lanes, the way the artifact wrapper of a lane-aware decoder calls it,
// and must give what the same decoder gives on one lane; FUZZ_LANE_DECODE names another decode
// entry for the lanes (a format's lane-group decode). A slow decoder's target caps its work with
// FUZZ_MAX_PIXELS (the pixel limit, below the other targets' 4 Mi) and FUZZ_MAX_INPUT (bytes).
#include "fuzz_driver.h"
#include "fuzz_raster.h"

#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_sniff.h"

#ifdef FUZZ_LANES
#include "tw_base/async.h"
#include "tw_base/cmdline.h"
#include "tw_protocols/raster/jpeg_decoder.h"

struct FuzzLaneRun {
  Arena *arena;
  RasterFormat format;
  Str8 bytes;
  RasterImage image;
};

static void Fuzz_DecodeOnLane(void *arg) {
  FuzzLaneRun *run = (FuzzLaneRun *)arg;
  RasterImage image;
#ifdef FUZZ_LANE_DECODE
  FUZZ_LANE_DECODE(&image, run->arena, run->bytes);
#else
  Raster_Decode(&image, run->arena, run->format, run->bytes);
#endif
  if (LaneIdx() == 0) run->image = image;
  Fuzz_KeepThreadCommitted();
}

static void Fuzz_StartLanes(void) {
  if (Async_LaneCount() > 0) return;
  TempArena scratch = ScratchBegin(0, 0);
  Str8List args = {};
  Str8ListPush(scratch.arena, &args, Str8Lit("orlet"));
  Str8ListPush(scratch.arena, &args, Str8Lit("--async_thread_count=" FUZZ_LANES));
  CmdLine cmd_line = CmdLine_FromArgList(scratch.arena, &args, 0);
  Async_Init(&cmd_line);
  ScratchEnd(scratch);
}
#endif

static void Fuzz_CheckImage(const RasterImage *image) {
  if (Raster_ImageIsValid(image)) {
    // Every frame is width x height RGBA8; the last byte is read so a short buffer shows.
    u64 frame_bytes = (u64)image->width * image->height * 4;
    Assert(image->frame_count >= 1 && image->size == frame_bytes * image->frame_count);
    volatile u8 last = image->pixels[image->size - 1];
    (void)last;
  } else {
    static const RasterImage zero = {};
    Assert(memcmp(image, &zero, sizeof(zero)) == 0);
  }
}

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
#ifdef FUZZ_MAX_INPUT
  if (bytes.size > (FUZZ_MAX_INPUT)) return;
#endif
#ifdef FUZZ_MAX_PIXELS
  Fuzz_SetPixelLimits(FUZZ_MAX_PIXELS);
#else
  Fuzz_SetPixelLimits();
#endif
  RasterFormat format = Raster_SniffFormat(bytes);
#ifdef FUZZ_FORMAT
  if (format != (FUZZ_FORMAT)) return;
#endif
  RasterImage image;
  Raster_Decode(&image, arena, format, bytes);
  Fuzz_CheckImage(&image);
  // A refused file's reason reads its headers again, as the viewer does after a failed decode;
  // a file named .tga is read so whatever its bytes, since TGA has no magic.
  if (!Raster_ImageIsValid(&image)) (void)Raster_RefusalReason(arena, format, bytes);
  (void)Raster_RefusalReason(arena, RasterFormat_Tga, bytes);
#ifdef FUZZ_LANES
  Fuzz_StartLanes();
  FuzzLaneRun run = {arena, format, bytes, {}};
  Async_WideInvoke(Fuzz_DecodeOnLane, &run);
  Fuzz_CheckImage(&run.image);
  Assert(Raster_ImageIsValid(&run.image) == Raster_ImageIsValid(&image));
  if (Raster_ImageIsValid(&image)) {
    Assert(run.image.size == image.size && run.image.width == image.width && run.image.height == image.height);
    Assert(memcmp(run.image.pixels, image.pixels, image.size) == 0);
  }
#endif
}
