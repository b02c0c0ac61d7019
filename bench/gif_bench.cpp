// GIF decoding of a large single-frame image and of a long animation (sub-rectangle frames with
// transparency and every disposal): our decoder on one lane and on a group of async lanes,
// against giflib's DGifSlurp followed by the same palette expansion and compositing (full-canvas
// frames, background disposal, previous-canvas disposal, opaque finish). Throughput counts
// output pixels of all frames.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <string>
#include <vector>

#include "tw_base/async.h"
#include "tw_base/cmdline.h"
#include "tw_base/thread_ctx.h"
#include "tw_os/os_memory.h"
#include "tw_protocols/raster/gif.h"

namespace {

struct BenchFile {
  std::vector<u8> bytes;
  u32 width, height, frames;
};

void PutU16(std::vector<u8> &out, u32 v) {
  out.push_back((u8)v);
  out.push_back((u8)(v >> 8));
}

// One frame's indices as an image descriptor and sub-blocks, with a graphic control first.
void PutFrame(std::vector<u8> &out, u32 x, u32 y, u32 w, u32 h, const std::vector<u8> &indices, u32 disposal,
              int transparent_index) {
  out.insert(out.end(), {0x21, 0xF9, 0x04});
  out.push_back((u8)((disposal << 2) | (transparent_index >= 0 ? 1 : 0)));
  PutU16(out, 4);
  out.push_back((u8)(transparent_index >= 0 ? transparent_index : 0));
  out.push_back(0);
  out.push_back(0x2C);
  PutU16(out, x);
  PutU16(out, y);
  PutU16(out, w);
  PutU16(out, h);
  out.push_back(0);
  out.push_back(8);
  std::vector<u8> stream(indices.size() * 3 + 16);
  u64 size = 0;
  GIF_LzwEncode(stream.data(), stream.size(), indices.data(), indices.size(), 8, &size);
  for (u64 at = 0; at < size; at += 255) {
    u64 n = std::min<u64>(255, size - at);
    out.push_back((u8)n);
    out.insert(out.end(), stream.begin() + at, stream.begin() + at + n);
  }
  out.push_back(0);
}

void PutHeader(std::vector<u8> &out, u32 width, u32 height) {
  for (char c : std::string("GIF89a")) out.push_back((u8)c);
  PutU16(out, width);
  PutU16(out, height);
  out.insert(out.end(), {0xF7, 0, 0});
  for (u32 i = 0; i < 256; i++) out.insert(out.end(), {(u8)i, (u8)(255 - i), (u8)(i * 3)});
}

// Smooth bands with some dither noise: runs of a few pixels, as in quantised photos.
std::vector<u8> Indices(u32 w, u32 h, u32 seed) {
  std::vector<u8> v((size_t)w * h);
  u64 x = 0x9E3779B97F4A7C15ull ^ seed;
  for (u32 row = 0; row < h; row++) {
    for (u32 col = 0; col < w; col++) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      v[(size_t)row * w + col] = (u8)((col / 5 + row / 7 + seed * 3 + (x % 4 == 0 ? x % 3 : 0)) & 255);
    }
  }
  return v;
}

const BenchFile &Still() {
  static BenchFile file;
  if (!file.bytes.empty()) return file;
  file.width = 2048, file.height = 1536, file.frames = 1;
  PutHeader(file.bytes, file.width, file.height);
  PutFrame(file.bytes, 0, 0, file.width, file.height, Indices(file.width, file.height, 1), 0, -1);
  file.bytes.push_back(0x3B);
  return file;
}

const BenchFile &Animation() {
  static BenchFile file;
  if (!file.bytes.empty()) return file;
  file.width = 640, file.height = 360, file.frames = 150;
  PutHeader(file.bytes, file.width, file.height);
  for (u32 i = 0; i < file.frames; i++) {
    if (i % 25 == 0) {
      PutFrame(file.bytes, 0, 0, file.width, file.height, Indices(file.width, file.height, i), 1, -1);
    } else {
      u32 w = 320, h = 200, x = (i * 13) % (file.width - w), y = (i * 7) % (file.height - h);
      std::vector<u8> v = Indices(w, h, i);
      for (size_t k = 0; k < v.size(); k += 3) v[k] = 0;  // transparent
      PutFrame(file.bytes, x, y, w, h, v, 1 + i % 3, 0);
    }
  }
  file.bytes.push_back(0x3B);
  return file;
}

const BenchFile &FileOf(i64 which) { return which == 0 ? Still() : Animation(); }

void EnsureThread(void) {
  if (!ThreadCtx_Get()) {
    OS_SystemFactsGet();
    ThreadCtx_Set(ThreadCtx_Alloc());
  }
}

////////////////////////////////
// giflib

struct GifCursor {
  const u8 *data;
  size_t size, at;
};

int BenchRead(GifFileType *gif, GifByteType *out, int count) {
  GifCursor *c = (GifCursor *)gif->UserData;
  size_t n = std::min((size_t)count, c->size - c->at);
  memcpy(out, c->data + c->at, n);
  c->at += n;
  return (int)n;
}

// DGifSlurp, then the decoder's compositing rules on full-canvas frames.
void GiflibDecode(const BenchFile &file, std::vector<u32> &frames, std::vector<u32> &canvas, std::vector<u32> &saved) {
  GifCursor cursor = {file.bytes.data(), file.bytes.size(), 0};
  int error = 0;
  GifFileType *gif = DGifOpen(&cursor, BenchRead, &error);
  if (!gif || DGifSlurp(gif) != GIF_OK) abort();
  u32 w = (u32)gif->SWidth, h = (u32)gif->SHeight;
  u64 pixels = (u64)w * h;
  u32 background = 0;
  if (gif->SColorMap && gif->SBackGroundColor < gif->SColorMap->ColorCount) {
    GifColorType c = gif->SColorMap->Colors[gif->SBackGroundColor];
    background = c.Red | c.Green << 8 | c.Blue << 16 | 0xFF000000u;
  }
  memset(frames.data(), 0, frames.size() * 4);
  u32 *draw = gif->ImageCount > 1 ? canvas.data() : frames.data();
  std::fill(draw, draw + pixels, background);
  int previous_disposal = 0;
  GifImageDesc previous = {};
  for (int i = 0; i < gif->ImageCount; i++) {
    SavedImage *image = &gif->SavedImages[i];
    GifImageDesc d = image->ImageDesc;
    GraphicsControlBlock gcb = {0, false, 0, NO_TRANSPARENT_COLOR};
    DGifSavedExtensionToGCB(gif, i, &gcb);
    if (previous_disposal == DISPOSE_BACKGROUND || previous_disposal == DISPOSE_PREVIOUS) {
      for (int row = previous.Top; row < previous.Top + previous.Height && row < (int)h; row++) {
        u32 *p = draw + (u64)row * w, *s = saved.data() + (u64)row * w;
        for (int col = previous.Left; col < previous.Left + previous.Width && col < (int)w; col++) {
          p[col] = previous_disposal == DISPOSE_BACKGROUND ? background : s[col];
        }
      }
    }
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      for (int row = d.Top; row < d.Top + d.Height && row < (int)h; row++) {
        u64 at = (u64)row * w + d.Left;
        memcpy(saved.data() + at, draw + at, (size_t)std::min(d.Width, (int)w - d.Left) * 4);
      }
    }
    ColorMapObject *map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    u32 palette[256];
    for (int k = 0; k < map->ColorCount; k++) {
      GifColorType c = map->Colors[k];
      palette[k] = c.Red | c.Green << 8 | c.Blue << 16 | 0xFF000000u;
    }
    for (int row = 0; row < d.Height && d.Top + row < (int)h; row++) {
      const GifByteType *src = image->RasterBits + (u64)row * d.Width;
      u32 *dst = draw + (u64)(d.Top + row) * w + d.Left;
      for (int col = 0; col < d.Width && d.Left + col < (int)w; col++) {
        int index = src[col];
        if (index != gcb.TransparentColor && index < map->ColorCount) dst[col] = palette[index];
      }
    }
    if (draw != frames.data()) memcpy(frames.data() + (u64)i * pixels, draw, pixels * 4);
    previous_disposal = gcb.DisposalMode;
    previous = d;
  }
  u64 all = pixels * (u64)gif->ImageCount;
  for (u64 k = 0; k < all; k++) {
    u32 p = frames[k];
    frames[k] = ((p >> 24) == 0 ? (background & 0xFFFFFF) : p) | 0xFF000000u;
  }
  DGifCloseFile(gif, &error);
}

// Arg: 0 still, 1 animation.
void BM_GifDecodeGiflib(benchmark::State &state) {
  EnsureThread();
  const BenchFile &file = FileOf(state.range(0));
  u64 pixels = (u64)file.width * file.height;
  std::vector<u32> frames(pixels * file.frames), canvas(pixels), saved(pixels);
  for (auto _ : state) {
    GiflibDecode(file, frames, canvas, saved);
    benchmark::DoNotOptimize(frames.data());
  }
  state.SetItemsProcessed((i64)state.iterations() * (i64)(pixels * file.frames));
}

////////////////////////////////
// Ours

// Committed in one step that clearing keeps: the frames buffer is cleared by a memset in every
// repetition, as giflib's is, instead of arriving as fresh pages from the kernel.
Arena *BenchArena(void) {
  static Arena *arena = ArenaAlloc(ArenaParams{0, GB(2), GB(1), 0, "gif_bench"});
  return arena;
}

void BM_GifDecodeOurs(benchmark::State &state) {
  EnsureThread();
  const BenchFile &file = FileOf(state.range(0));
  Arena *arena = BenchArena();
  for (auto _ : state) {
    ArenaClear(arena);
    RasterImage image;
    GIF_Decode(&image, arena, Str8Make(file.bytes.data(), file.bytes.size()));
    if (image.frame_count != file.frames) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels);
  }
  state.SetItemsProcessed((i64)state.iterations() * (i64)((u64)file.width * file.height * file.frames));
}

struct BenchLaneDecode {
  Str8 bytes;
  Arena *arena;
  u32 frames;
};

void BenchLaneTask(void *arg) {
  BenchLaneDecode *job = (BenchLaneDecode *)arg;
  RasterImage image;
  GIF_Decode(&image, job->arena, job->bytes);
  if (LaneIdx() == 0) job->frames = image.frame_count;
}

// Args: file (0 still, 1 animation), lane count.
void BM_GifDecodeOursLanes(benchmark::State &state) {
  EnsureThread();
  Async_Shutdown();
  Arena *args_arena = ArenaAlloc(ArenaParams{0, MB(1), KB(64), 0, "gif_bench"});
  Str8List args = {};
  Str8ListPush(args_arena, &args, Str8Lit("gif_bench"));
  std::string option = "--async_thread_count=" + std::to_string(state.range(1));
  Str8ListPush(args_arena, &args, Str8Make((u8 *)option.data(), option.size()));
  CmdLine cmd_line = CmdLine_FromArgList(args_arena, &args, 0);
  Async_Init(&cmd_line);
  const BenchFile &file = FileOf(state.range(0));
  Arena *arena = BenchArena();
  for (auto _ : state) {
    ArenaClear(arena);
    BenchLaneDecode job = {Str8Make(file.bytes.data(), file.bytes.size()), arena, 0};
    Async_WideInvoke(BenchLaneTask, &job);
    if (job.frames != file.frames) state.SkipWithError("decode failed");
  }
  state.counters["lanes"] = (double)Async_LaneCount();
  state.SetItemsProcessed((i64)state.iterations() * (i64)((u64)file.width * file.height * file.frames));
  Async_Shutdown();
  ArenaRelease(args_arena);
}

}  // namespace

// The warm-up keeps the first touch of the output buffers out of the timings.
BENCHMARK(BM_GifDecodeGiflib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);
BENCHMARK(BM_GifDecodeOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);
BENCHMARK(BM_GifDecodeOursLanes)
    ->ArgsProduct({{0, 1}, {2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->MinWarmUpTime(0.3)
    ->UseRealTime();
