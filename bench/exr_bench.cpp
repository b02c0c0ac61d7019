// OpenEXR decoding of a 2048 x 1536 half RGBA ZIP file (written by the OpenEXR library): our
// decoder against the OpenEXR library's RGBA reader of the same bytes, both on one thread from
// memory. Throughput counts output pixels. BM_ExrPeakScratch decodes a 32-channel 4096 x 4096 float
// ZIP file once and reports the peak of arena memory committed during the decode.
#include <ImfArray.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tw_base/thread_ctx.h"
#include "tw_os/os_memory.h"
#include "tw_protocols/raster/exr.h"

namespace {

// Two encoded files are made in memory and decoded repeatedly without touching the disk. BenchFile
// has the OpenEXR library write a noisy RGBA picture through MemoryOut and keeps the bytes, so the
// library benchmark, reading through MemoryIn, and the EXR_Decode benchmark work on identical
// input. PeakFile assembles a much larger file byte by byte for the memory measurement. EXR_Decode
// puts its pixels on an arena that is cleared before each decode, and the thread context is set up
// before the first one.
const int bench_width = 2048, bench_height = 1536;

// The write position is kept apart from the size, so the library can seek back and overwrite
// bytes, as it does to fill in the line offset table once the blocks are written.
struct MemoryOut : Imf::OStream {
  std::vector<char> bytes;
  uint64_t at = 0;
  MemoryOut() : Imf::OStream("memory") {}
  void write(const char c[], int n) override {
    if (bytes.size() < at + n) bytes.resize(at + n);
    memcpy(bytes.data() + at, c, n);
    at += n;
  }
  uint64_t tellp() override { return at; }
  void seekp(uint64_t pos) override { at = pos; }
};

// Holds a reference to the bytes, so the vector must outlive the stream.
struct MemoryIn : Imf::IStream {
  const std::vector<char> &bytes;
  uint64_t at = 0;
  explicit MemoryIn(const std::vector<char> &b) : Imf::IStream("memory"), bytes(b) {}
  bool read(char c[], int n) override {
    // The file is whole and the reader never asks past its end.
    if (at + n > bytes.size()) n = (int)(bytes.size() - at);
    memcpy(c, bytes.data() + at, n);
    at += n;
    return at < bytes.size();
  }
  uint64_t tellg() override { return at; }
  void seekg(uint64_t pos) override { at = pos; }
};

// Smooth shapes with sensor-like noise in linear light from 0 to about 2, alpha mostly opaque.
const std::vector<char> &BenchFile() {
  static std::vector<char> file;
  // Built on the first call and reused after that; callers ask for it before their timed loop,
  // which keeps the encoding out of the figures.
  if (!file.empty()) return file;
  std::vector<Imf::Rgba> pixels((size_t)bench_width * bench_height);
  // A fixed seed gives the same noise in every run. It must not be zero, because xorshift would
  // then stay at zero.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int row = 0; row < bench_height; row++) {
    for (int col = 0; col < bench_width; col++) {
      double base = 0.8 + 0.7 * std::sin(col * 0.004 + row * 0.003) * std::cos(row * 0.005 - col * 0.001);
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      double noise = (double)(x % 1000) / 1000.0 * 0.02;
      Imf::Rgba &p = pixels[(size_t)row * bench_width + col];
      p.r = (half)(base + noise);
      p.g = (half)(base * 0.8 + noise);
      p.b = (half)(base * 0.6 + noise);
      p.a = (half)(col < 64 ? 0.5 : 1.0);
    }
  }
  MemoryOut out;
  {
    // The writer lives in its own scope because its destructor completes the file; the bytes are
    // copied only after that.
    Imf::RgbaOutputFile writer(
        out, Imf::Header(bench_width, bench_height, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y, Imf::ZIP_COMPRESSION),
        Imf::WRITE_RGBA);
    writer.setFrameBuffer(pixels.data(), 1, bench_width);
    writer.writePixels(bench_height);
  }
  file = out.bytes;
  return file;
}

void EnsureThreadCtx() {
  if (!ThreadCtx_Get()) {
    OS_SystemFactsGet();
    ThreadCtx_Set(ThreadCtx_Alloc());
  }
}

Arena *BenchArena(void) {
  static Arena *arena = ArenaAlloc(ArenaParams{0, GB(1), MB(64), 0, "exr_bench"});
  return arena;
}

void BM_ExrDecodeOpenExrRgba(benchmark::State &state) {
  Imf::setGlobalThreadCount(0);  // one thread, as our decoder
  const std::vector<char> &file = BenchFile();
  Imf::Array2D<Imf::Rgba> pixels(bench_height, bench_width);
  for (auto _ : state) {
    // The stream and reader are made anew per iteration, so parsing the header counts towards the
    // time.
    MemoryIn in(file);
    Imf::RgbaInputFile reader(in);
    Imath::Box2i window = reader.dataWindow();
    // The library addresses a pixel as base + x + y * stride, so the base is moved back until the
    // window's first pixel falls on element 0. A window starting at (10, 2) would need a shift of
    // 10 + 2 * 2048 = 4106 pixels.
    reader.setFrameBuffer(&pixels[0][0] - window.min.x - window.min.y * bench_width, 1, bench_width);
    reader.readPixels(window.min.y, window.max.y);
    benchmark::DoNotOptimize(&pixels[0][0]);
  }
  state.counters["file_KiB"] = (double)file.size() / 1024;
  state.SetItemsProcessed((int64_t)state.iterations() * bench_width * bench_height);
}

void BM_ExrDecodeOurs(benchmark::State &state) {
  EnsureThreadCtx();
  const std::vector<char> &file = BenchFile();
  Arena *arena = BenchArena();
  for (auto _ : state) {
    ArenaClear(arena);
    RasterImage image;
    EXR_Decode(&image, arena, Str8Make((const u8 *)file.data(), file.size()));
    if (!image.pixels) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels);
  }
  state.SetItemsProcessed((int64_t)state.iterations() * bench_width * bench_height);
}

// A 32-channel float file 4096 x 4096 in 16-line ZIP blocks (2 GiB unpacked), built here: every
// block holds the same smooth colour ramps and zero extra channels, compressed once.
std::string PeakFile() {
  const u32 width = 4096, height = 4096, channels = 32, lines = 16;
  std::string header;
  auto cstr = [&](const char *s) { header.append(s, strlen(s) + 1); };
  // Copies the integer as it lies in memory, which is the file's byte order on a little-endian
  // machine.
  auto u32le = [](std::string &s, u32 v) { s.append((const char *)&v, 4); };
  u32le(header, EXR_MAGIC);
  u32le(header, 2);
  std::string list;
  for (u32 c = 0; c < channels; c += 1) {
    const char *names[4] = {"A", "B", "G", "R"};
    std::string name = c < 4 ? names[c] : "extra" + std::to_string(c);
    list.append(name.c_str(), name.size() + 1);
    // After the name come the pixel type, the linear flag with its reserved bytes, and the x and y
    // sampling, here 1 for full resolution.
    u32le(list, ExrPixelType_Float);
    u32le(list, 0);
    u32le(list, 1);
    u32le(list, 1);
  }
  list.push_back(0);
  cstr("channels");
  cstr("chlist");
  u32le(header, (u32)list.size());
  header += list;
  cstr("compression");
  cstr("compression");
  u32le(header, 1);
  header.push_back((char)ExrCompression_Zip);
  cstr("dataWindow");
  cstr("box2i");
  u32le(header, 16);
  for (u32 v : {0u, 0u, width - 1, height - 1}) u32le(header, v);
  // An empty attribute name ends the header.
  header.push_back(0);

  // One block's lines, then the writer's byte split, differences and zlib.
  std::vector<u8> raw((size_t)lines * channels * width * 4);
  for (u32 j = 0; j < lines; j += 1) {
    for (u32 c = 0; c < 4; c += 1) {
      for (u32 x = 0; x < width; x += 1) {
        f32 v = (f32)((x + j * 7 + c * 100) % 1024) / 512.0f;
        memcpy(&raw[(((size_t)j * channels + c) * width + x) * 4], &v, 4);
      }
    }
  }
  size_t n = raw.size(), half_n = (n + 1) / 2;
  std::vector<u8> split(n), diff(n);
  // Even-numbered bytes go to the first half and odd ones to the second: with n = 5, bytes 0, 2, 4
  // land at 0, 1, 2 and bytes 1, 3 at 3, 4.
  for (size_t i = 0; i < n; i += 1) split[(i & 1) ? half_n + i / 2 : i / 2] = raw[i];
  diff[0] = split[0];
  // Differences are biased by 128 and wrap modulo 256: 10 followed by 12 stores 130.
  for (size_t i = 1; i < n; i += 1) diff[i] = (u8)(split[i] - split[i - 1] + 128);
  uLongf packed_size = compressBound(n);
  std::vector<u8> packed(packed_size);
  // packed_size goes in as the buffer's capacity and comes back as the compressed length, which
  // the offsets and block sizes below rely on.
  compress2(packed.data(), &packed_size, diff.data(), n, 1);

  u32 blocks = height / lines;
  std::string file = header;
  // Offsets count from the start of the file, so the first block follows the header and a table of
  // 256 entries of 8 bytes. Each block takes 8 bytes for its line number and size, plus the packed
  // data.
  u64 at = header.size() + 8ull * blocks;
  for (u32 b = 0; b < blocks; b += 1) {
    u64 offset = at + (u64)b * (8 + packed_size);
    file.append((const char *)&offset, 8);
  }
  for (u32 b = 0; b < blocks; b += 1) {
    u32le(file, b * lines);
    u32le(file, (u32)packed_size);
    file.append((const char *)packed.data(), packed_size);
  }
  return file;
}

void BM_ExrPeakScratch(benchmark::State &state) {
  EnsureThreadCtx();
  std::string file = PeakFile();
  Arena *arena = ArenaAlloc(ArenaParams{0, GB(1), MB(64), 0, "exr_bench_peak"});
  u64 peak = 0;
  for (auto _ : state) {
    ArenaClear(arena);
    // The reset returns the level to subtract afterwards, so it has to come right before the
    // decode.
    u64 before = ArenaPeakCommittedReset();
    RasterImage image;
    EXR_Decode(&image, arena, Str8Make((const u8 *)file.data(), file.size()));
    if (!image.pixels) state.SkipWithError("decode failed");
    peak = ArenaPeakCommitted() - before;
  }
  const f64 mib = 1024.0 * 1024.0;
  state.counters["file_MiB"] = (f64)file.size() / mib;
  state.counters["peak_MiB"] = (f64)peak / mib;
  state.counters["pixels_MiB"] = 4096.0 * 4096 * 4 / mib;
  // One unpacked block is 16 lines of 32 float channels, 8 MiB, against 64 MiB of output pixels
  // and 2048 MiB for the whole file unpacked.
  state.counters["block_MiB"] = 16.0 * 32 * 4 * 4096 / mib;
  state.counters["unpacked_MiB"] = 4096.0 * 32 * 4 * 4096 / mib;
  ArenaRelease(arena);
}

}  // namespace

BENCHMARK(BM_ExrDecodeOpenExrRgba)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExrDecodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExrPeakScratch)->Iterations(1)->Unit(benchmark::kMillisecond);
