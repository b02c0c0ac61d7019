// HEIC decoding of a 4000 x 2000 4:2:0 photo at quality 50 (made by make_decode_bench_files.sh,
// path in ORLET_HEIC_BENCH_FILE or /tmp/orlet_bench/heic_4000x2000_q50.heic), single thread,
// without in-loop filters on either side: our HEIC entry (container, planes and RGBA), our planes
// alone, and libde265 decoding the same NAL units to planes with deblocking and SAO disabled
// through its parameters. Throughput counts pixels. BM_HevcPlanesAllLanes decodes the planes on a
// lane group (HEIC_BENCH_LANES lanes, default the processor count), where the picture's
// wavefront rows go on the lanes, with the planes' pages kept from one decode to the next.
#include <benchmark/benchmark.h>
#include <libde265/de265.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_lanes.h"
#include "tw_base/async.h"
#include "tw_base/base_inc.h"
#include "tw_base/thread_ctx.h"
#include "tw_os/os_memory.h"
#include "tw_protocols/heif/heic_decode.h"
#include "tw_protocols/heif/heif_meta.h"
#include "tw_protocols/heif/hevc/hevc_decode.h"
#include "tw_protocols/heif/hevc/hevc_nal.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_image.h"

namespace {

const std::string &BenchFile() {
  static std::string file;
  static bool loaded = false;
  if (loaded) return file;
  loaded = true;
  const char *path = getenv("ORLET_HEIC_BENCH_FILE");
  FILE *f = fopen(path ? path : "/tmp/orlet_bench/heic_4000x2000_q50.heic", "rb");
  if (!f) return file;
  char buffer[1 << 16];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) file.append(buffer, got);
  fclose(f);
  return file;
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  OS_SystemFactsGet();
  ThreadCtx_Set(ThreadCtx_Alloc());
}

struct Item {
  Arena *arena = 0;
  HeifPrimaryItem item = {};
  bool ok = false;
};

const Item &PrimaryItem() {
  static Item item;
  if (item.arena) return item;
  item.arena = ArenaAllocDefault();
  Str8 bytes = Str8Make(BenchFile().data(), BenchFile().size());
  item.ok = HEIF_PrimaryItem(item.arena, &bytes, "hvc1", &item.item) && item.item.valid;
  return item;
}

void BM_HeicDecode(benchmark::State &state) {
  Setup();
  if (BenchFile().empty()) return state.SkipWithError("no input: run bench/make_decode_bench_files.sh");
  Str8 bytes = Str8Make(BenchFile().data(), BenchFile().size());
  u64 pixels = 0;
  for (auto _ : state) {
    Arena *arena = ArenaAllocDefault();
    RasterImage image;
    HEIC_Decode(&image, arena, bytes);
    if (!image.pixels) state.SkipWithError("decode failed");
    pixels = (u64)image.width * image.height;
    ArenaRelease(arena);
  }
  state.SetItemsProcessed((i64)(state.iterations() * pixels));
}
BENCHMARK(BM_HeicDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void HevcPlanesOneLane(benchmark::State &state, b32 keep_pages) {
  Setup();
  const Item &item = PrimaryItem();
  if (!item.ok) return state.SkipWithError("no input: run bench/make_decode_bench_files.sh");
  const HevcDecoderConfig &config = item.item.config;
  u64 pixels = 0;
  for (auto _ : state) {
    TempArena scratch = ScratchBegin(0, 0);
    HevcSps sps = {};
    HevcPps pps = {};
    HEVC_ParseSps(&sps, config.sps.str, config.sps.size);
    HEVC_ParsePps(&pps, config.pps.str, config.pps.size);
    HevcPicture picture;
    HevcDecoder decoder;
    if (!HEVC_PictureInitDeferred(&picture, scratch.arena, &sps, &pps, sps.pic_width_in_luma_samples,
                          sps.pic_height_in_luma_samples) ||
        !HEVC_DecoderInit(&decoder, &picture, scratch.arena) ||
        !HEVC_DecodePictureUnits(&decoder, item.item.data.str, item.item.data.size,
                                 config.nal_length_size ? config.nal_length_size : 4)) {
      state.SkipWithError("decode failed");
    }
    pixels = (u64)picture.width * picture.height;
    ScratchEnd(scratch);
    if (keep_pages) ScratchKeepPeakCommit(RASTER_SCRATCH_KEEP_CAP);
  }
  state.SetItemsProcessed((i64)(state.iterations() * pixels));
}
void BM_HevcPlanes(benchmark::State &state) { HevcPlanesOneLane(state, 0); }
// The scratch arena keeps its pages from one decode to the next, as the decode wrappers have it
// do, and as the C library's allocator gives libde265 its freed picture back.
void BM_HevcPlanesKeptPages(benchmark::State &state) { HevcPlanesOneLane(state, 1); }
BENCHMARK(BM_HevcPlanes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HevcPlanesKeptPages)->Unit(benchmark::kMillisecond)->UseRealTime();

struct PlanesOnLanes {
  HevcDecoder *decoder;
  const u8 *data;
  u64 size;
  u32 length_size;
  i32 decoded;
};

void PlanesLaneTask(void *arg) {
  PlanesOnLanes *job = (PlanesOnLanes *)arg;
  i32 decoded = HEVC_DecodePictureUnits(job->decoder, job->data, job->size, job->length_size);
  if (LaneIdx() == 0) job->decoded = decoded;
}

void BM_HevcPlanesAllLanes(benchmark::State &state) {
  Setup();
  const Item &item = PrimaryItem();
  if (!item.ok) return state.SkipWithError("no input: run bench/make_decode_bench_files.sh");
  BenchLanes_StartFromEnv("heic_bench", "HEIC_BENCH_LANES");
  state.counters["lanes"] = (f64)Async_LaneCount();
  const HevcDecoderConfig &config = item.item.config;
  u64 pixels = 0;
  for (auto _ : state) {
    TempArena scratch = ScratchBegin(0, 0);
    HevcSps sps = {};
    HevcPps pps = {};
    HEVC_ParseSps(&sps, config.sps.str, config.sps.size);
    HEVC_ParsePps(&pps, config.pps.str, config.pps.size);
    HevcPicture picture;
    HevcDecoder decoder;
    PlanesOnLanes job = {&decoder, item.item.data.str, item.item.data.size,
                         config.nal_length_size ? (u32)config.nal_length_size : 4u, 0};
    if (!HEVC_PictureInitDeferred(&picture, scratch.arena, &sps, &pps, sps.pic_width_in_luma_samples,
                          sps.pic_height_in_luma_samples) ||
        !HEVC_DecoderInit(&decoder, &picture, scratch.arena)) {
      state.SkipWithError("decode failed");
    } else {
      Async_WideInvoke(PlanesLaneTask, &job);
      if (!job.decoded) state.SkipWithError("decode failed");
    }
    pixels = (u64)picture.width * picture.height;
    ScratchEnd(scratch);
    ScratchKeepPeakCommit(RASTER_SCRATCH_KEEP_CAP);
  }
  state.SetItemsProcessed((i64)(state.iterations() * pixels));
}
BENCHMARK(BM_HevcPlanesAllLanes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Libde265Planes(benchmark::State &state) {
  Setup();
  const Item &item = PrimaryItem();
  if (!item.ok) return state.SkipWithError("no input: run bench/make_decode_bench_files.sh");
  const HevcDecoderConfig &config = item.item.config;
  u32 length_size = config.nal_length_size ? config.nal_length_size : 4;
  u64 pixels = 0;
  for (auto _ : state) {
    de265_decoder_context *ctx = de265_new_decoder();
    de265_set_parameter_bool(ctx, DE265_DECODER_PARAM_DISABLE_DEBLOCKING, 1);
    de265_set_parameter_bool(ctx, DE265_DECODER_PARAM_DISABLE_SAO, 1);
    const Str8 sets[3] = {config.vps, config.sps, config.pps};
    for (const Str8 &nal : sets) de265_push_NAL(ctx, nal.str, (int)nal.size, 0, 0);
    u64 pos = 0;
    HevcNalUnit nal;
    while (HEVC_NextNalUnit(item.item.data.str, item.item.data.size, &pos, length_size, &nal)) {
      de265_push_NAL(ctx, nal.data, (int)nal.size, 0, 0);
    }
    de265_flush_data(ctx);
    // The output queue is drained as pictures come, or a full queue stalls the decode.
    const de265_image *image = 0;
    int more = 1;
    while (more) {
      if (de265_decode(ctx, &more) != DE265_OK) break;
      if (const de265_image *next = de265_get_next_picture(ctx)) image = next;
    }
    if (!image) image = de265_get_next_picture(ctx);
    if (!image) state.SkipWithError("libde265 gave no picture");
    if (image) pixels = (u64)de265_get_image_width(image, 0) * de265_get_image_height(image, 0);
    de265_free_decoder(ctx);
  }
  state.SetItemsProcessed((i64)(state.iterations() * pixels));
}
BENCHMARK(BM_Libde265Planes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
