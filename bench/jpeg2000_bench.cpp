// JPEG 2000 decoding of a large 8-bit RGB JP2 (lossless, as `opj_compress` writes by default):
// JP2_Decode (memory stream, size checks, conversion to RGBA8) against OpenJPEG's own header read
// and decode of the same bytes, which leaves the samples in the library's image. Throughput
// counts pixels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tw_base/thread_ctx.h"
#include "tw_os/os_memory.h"
#include "tw_protocols/raster/jpeg2000.h"

namespace {

const u32 bench_width = 2048, bench_height = 1536;

struct OutputStream {
  std::vector<u8> bytes;
  u64 position;
};

OPJ_SIZE_T OutputWrite(void *buffer, OPJ_SIZE_T count, void *user) {
  OutputStream *out = (OutputStream *)user;
  if (out->bytes.size() < out->position + count) out->bytes.resize(out->position + count);
  memcpy(out->bytes.data() + out->position, buffer, count);
  out->position += count;
  return count;
}
OPJ_OFF_T OutputSkip(OPJ_OFF_T count, void *user) {
  OutputStream *out = (OutputStream *)user;
  out->position += count;
  if (out->bytes.size() < out->position) out->bytes.resize(out->position);
  return count;
}
OPJ_BOOL OutputSeek(OPJ_OFF_T offset, void *user) {
  ((OutputStream *)user)->position = (u64)offset;
  return OPJ_TRUE;
}

// Smooth shapes with sensor-like noise, encoded once by OpenJPEG with its default parameters.
const std::vector<u8> &BenchFile() {
  static OutputStream out;
  if (!out.bytes.empty()) return out.bytes;
  opj_image_cmptparm_t parameters[3];
  memset(parameters, 0, sizeof(parameters));
  for (opj_image_cmptparm_t &p : parameters) {
    p.dx = p.dy = 1;
    p.w = bench_width;
    p.h = bench_height;
    p.prec = 8;
  }
  opj_image_t *image = opj_image_create(3, parameters, OPJ_CLRSPC_SRGB);
  image->x1 = bench_width;
  image->y1 = bench_height;
  u64 x = 0x9E3779B97F4A7C15ull;
  for (u32 row = 0; row < bench_height; row++) {
    for (u32 col = 0; col < bench_width; col++) {
      double base = 120 + 70 * std::sin(col * 0.004 + row * 0.003) * std::cos(row * 0.005 - col * 0.001);
      for (u32 c = 0; c < 3; c++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        double v = base + c * 25 + (double)(x % 7) - 3;
        image->comps[c].data[(u64)row * bench_width + col] = (i32)std::fmin(255, std::fmax(0, v));
      }
    }
  }
  opj_cparameters_t settings;
  opj_set_default_encoder_parameters(&settings);
  opj_codec_t *codec = opj_create_compress(OPJ_CODEC_JP2);
  opj_setup_encoder(codec, &settings, image);
  opj_stream_t *stream = opj_stream_create(1 << 20, OPJ_FALSE);
  opj_stream_set_user_data(stream, &out, 0);
  opj_stream_set_write_function(stream, OutputWrite);
  opj_stream_set_skip_function(stream, OutputSkip);
  opj_stream_set_seek_function(stream, OutputSeek);
  bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok) out.bytes.clear();
  return out.bytes;
}

Arena *BenchArena(void) {
  static Arena *arena = ArenaAlloc(ArenaParams{0, GB(1), MB(64), 0, "jpeg2000_bench"});
  return arena;
}

void EnsureThreadContext() {
  if (!ThreadCtx_Get()) {
    OS_SystemFactsGet();
    ThreadCtx_Set(ThreadCtx_Alloc());
  }
}

// The plainest memory stream a caller of the library would write.
struct PlainSource {
  const u8 *data;
  u64 size;
  u64 position;
};
OPJ_SIZE_T PlainRead(void *buffer, OPJ_SIZE_T count, void *user) {
  PlainSource *s = (PlainSource *)user;
  if (s->position >= s->size) return (OPJ_SIZE_T)-1;
  u64 n = count < s->size - s->position ? count : s->size - s->position;
  memcpy(buffer, s->data + s->position, n);
  s->position += n;
  return n;
}
OPJ_OFF_T PlainSkip(OPJ_OFF_T count, void *user) {
  ((PlainSource *)user)->position += count;
  return count;
}
OPJ_BOOL PlainSeek(OPJ_OFF_T offset, void *user) {
  ((PlainSource *)user)->position = (u64)offset;
  return OPJ_TRUE;
}

void BM_Jpeg2000DecodeOpenJpeg(benchmark::State &state) {
  const std::vector<u8> &file = BenchFile();
  if (file.empty()) state.SkipWithError("encode failed");
  for (auto _ : state) {
    PlainSource source = {file.data(), file.size(), 0};
    opj_codec_t *codec = opj_create_decompress(OPJ_CODEC_JP2);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec, &parameters);
    opj_stream_t *stream = opj_stream_create(65536, OPJ_TRUE);
    opj_stream_set_user_data(stream, &source, 0);
    opj_stream_set_user_data_length(stream, file.size());
    opj_stream_set_read_function(stream, PlainRead);
    opj_stream_set_skip_function(stream, PlainSkip);
    opj_stream_set_seek_function(stream, PlainSeek);
    opj_image_t *image = 0;
    bool ok = opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
              opj_end_decompress(codec, stream);
    if (!ok) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    if (image) opj_image_destroy(image);
  }
  state.counters["file_bytes"] = (double)file.size();
  state.SetItemsProcessed((i64)state.iterations() * bench_width * bench_height);
}

void BM_Jpeg2000DecodeOurs(benchmark::State &state) {
  EnsureThreadContext();
  const std::vector<u8> &file = BenchFile();
  Arena *arena = BenchArena();
  for (auto _ : state) {
    ArenaClear(arena);
    RasterImage image;
    JP2_Decode(&image, arena, Str8Make(file.data(), file.size()));
    if (!image.pixels) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels);
  }
  state.SetItemsProcessed((i64)state.iterations() * bench_width * bench_height);
}

}  // namespace

BENCHMARK(BM_Jpeg2000DecodeOpenJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Jpeg2000DecodeOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
