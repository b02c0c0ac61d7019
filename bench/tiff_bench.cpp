// TIFF strip expansion of a large image: LZW with the horizontal predictor, Deflate, PackBits on a
// photo-like RGB image and G4 on a text-like bilevel page, each written by libtiff. Our chunk
// decoders over the file's raw strips against libtiff's TIFFReadEncodedStrip over the same strips.
// Then whole decodes to RGBA on one lane (TIFF_Decode) of the LZW strip file and of a tiled
// Deflate file against libtiff's TIFFReadRGBAImageOriented, and the same on a group of all lanes
// (TIFF_BENCH_LANES=N in the environment, default 8). Throughput counts decoded bytes.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tw_base/async.h"
#include "tw_base/cmdline.h"
#include "tw_base/thread_ctx.h"
#include "tw_os/os_memory.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/tiff.h"
#include "tw_protocols/raster/tiff_decompress.h"

namespace {

// Builds two synthetic pictures in memory, has libtiff encode them into temporary files and times
// several decoders over those files. Every benchmark gets its input from Written, which creates a
// file on the first request for a name and afterwards returns the cached entry with its bytes and
// parsed directory. Ours, Libtiff and Zlib expand strip after strip into one reused buffer. The
// Whole functions produce a full RGBA image of the photo, on the calling thread or across the lane
// group. Those that time our decoder first make sure the thread has a context.
const u32 photo_width = 2400, photo_height = 1600, page_width = 2480, page_height = 3508, strip_rows = 32;

// Smooth waves with a little noise, so that neighbouring pixels are close but seldom form long
// runs. The base lies between 50 and 190, the channels add 0, 25 and 50, and the noise adds -2 to
// 2, which keeps values within 48 to 242. The fixed seed makes the pixels the same in every run.
std::vector<u8> Photo() {
  std::vector<u8> pixels((size_t)photo_width * photo_height * 3);
  u64 x = 0x9E3779B97F4A7C15ull;
  for (u32 row = 0; row < photo_height; row++) {
    for (u32 col = 0; col < photo_width; col++) {
      double base = 120 + 70 * std::sin(col * 0.004 + row * 0.003) * std::cos(row * 0.005 - col * 0.001);
      for (u32 c = 0; c < 3; c++) {
        // One xorshift step. The state must never be zero, since zero would only produce zero
        // again.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        double v = base + c * 25 + (double)(x % 5) - 2;
        pixels[((size_t)row * photo_width + col) * 3 + c] = (u8)std::fmin(255, std::fmax(0, v));
      }
    }
  }
  return pixels;
}

// A scanned-letter-like page at 300 dpi: lines of "words" (black boxes of varied widths).
std::vector<u8> Page() {
  u32 row_bytes = (page_width + 7) / 8;
  std::vector<u8> bits((size_t)row_bytes * page_height, 0);
  u64 x = 12345;
  for (u32 line = 150; line + 40 < page_height - 150; line += 60) {
    u32 col = 150;
    // A word is 30 to 189 pixels wide and starts before column 2180, so it ends at column 2368 at
    // the latest and never spills into the next row.
    while (col < page_width - 300) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      u32 word = 30 + x % 160;
      for (u32 r = line; r < line + 32; r++) {
        for (u32 c = col; c < col + word; c++) {
          // Letter-like gaps inside each word.
          if (((c - col) / 7 + (r - line) / 9) % 3 == 0) continue;
          // The leftmost pixel is the highest bit: column 150 is byte 18, mask 0x02. A set bit
          // means black, which matches the PHOTOMETRIC_MINISWHITE tag that Written sets.
          bits[(size_t)r * row_bytes + c / 8] |= (u8)(0x80 >> (c % 8));
        }
      }
      col += word + 25;
    }
  }
  return bits;
}

// One encoded file, held both on disk for libtiff to open and in memory for our decoder. The arena
// backs the parsed directory and must live as long as the entry is used.
struct BenchFile {
  std::string path;
  std::vector<u8> bytes;
  TiffHeaderInfo header;
  TiffIfd ifd;
  Arena *arena;
  u64 decoded_bytes;
};

struct BenchFiles {
  std::vector<BenchFile *> files;
  // Runs at program exit, because the only instance is a static inside Written, and removes the
  // temporary files.
  ~BenchFiles() {
    for (BenchFile *f : files) unlink(f->path.c_str());
  }
};

// TIFF wants tile sides that are multiples of 16. The 2400 x 1600 photo takes 10 x 7 tiles, with
// the last column and row only partly covered.
const u32 tile_side = 256;

// The name is the whole cache key: a second call with the same name returns the first file,
// whatever compression, predictor or tiling it asks for. Each combination of settings therefore
// needs its own name. Entries are allocated separately, so a returned reference stays valid while
// the list grows. The process id in the path keeps simultaneous runs apart.
const BenchFile &Written(const char *name, u16 compression, u16 predictor, bool tiled = false) {
  static BenchFiles all;
  std::vector<BenchFile *> &files = all.files;
  std::string path = "/tmp/orlet_tiff_bench_" + std::to_string(getpid()) + "_" + name + ".tif";
  for (BenchFile *f : files) {
    if (f->path == path) return *f;
  }
  bool bilevel = compression == COMPRESSION_CCITTFAX4;
  static std::vector<u8> photo = Photo(), page = Page();
  u32 width = bilevel ? page_width : photo_width, height = bilevel ? page_height : photo_height;
  u64 row_bytes = bilevel ? (width + 7) / 8 : (u64)width * 3;
  TIFF *tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, bilevel ? 1 : 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // The photo gets 50 full strips. The page gets 110, the last holding only 3508 - 109 * 32 = 20
  // rows.
  if (!tiled) TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, strip_rows);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  // Has to follow the compression tag, because libtiff knows the predictor tag only once a codec
  // that supports it is chosen. Value 1 means no prediction and is the default, so it is left
  // unset; PackBits and G4 have no such tag.
  if (predictor > 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, predictor);
  const std::vector<u8> &pixels = bilevel ? page : photo;
  if (tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile_side);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, tile_side);
    // Three bytes per pixel are assumed here, so tiling works for the photo only.
    std::vector<u8> tile((size_t)tile_side * tile_side * 3, 0);
    for (u32 y0 = 0; y0 < height; y0 += tile_side) {
      for (u32 x0 = 0; x0 < width; x0 += tile_side) {
        for (u32 r = 0; r < tile_side; r++) {
          // Clips at the right edge: the tile at x0 = 2304 takes 96 pixels. Rows below the image
          // are skipped, and the uncovered part of the tile keeps whatever an earlier tile left
          // there, which is padding outside the picture.
          u32 w = x0 + tile_side <= width ? tile_side : width - x0;
          if (y0 + r < height) memcpy(&tile[(size_t)r * tile_side * 3], &pixels[(y0 + r) * row_bytes + x0 * 3], w * 3);
        }
        TIFFWriteTile(tif, tile.data(), x0, y0, 0, 0);
      }
    }
  } else {
    // libtiff's predictor differences the row it is given in place, so each row goes in a copy.
    std::vector<u8> scanline(row_bytes);
    for (u32 row = 0; row < height; row++) {
      memcpy(scanline.data(), &pixels[row * row_bytes], row_bytes);
      TIFFWriteScanline(tif, scanline.data(), row, 0);
    }
  }
  // Closing writes out the remaining data and the directory, so it must come before the file is
  // read back.
  TIFFClose(tif);

  BenchFile *f = new BenchFile();
  f->path = path;
  FILE *in = fopen(path.c_str(), "rb");
  fseek(in, 0, SEEK_END);
  f->bytes.resize(ftell(in));
  fseek(in, 0, SEEK_SET);
  if (fread(f->bytes.data(), 1, f->bytes.size(), in) != f->bytes.size()) f->bytes.clear();
  fclose(in);
  f->arena = ArenaAllocDefault();
  Str8 bytes = Str8Make(f->bytes.data(), f->bytes.size());
  TIFF_ReadHeaderAt(bytes, 0, &f->header);
  TIFF_ParseIFD(f->arena, bytes, &f->header, f->header.first_ifd, &f->ifd);
  // Size of the unpacked samples, 11,520,000 bytes for the photo and 1,087,480 for the page. The
  // strip benchmarks all report throughput against it, so their rates compare directly.
  f->decoded_bytes = row_bytes * height;
  files.push_back(f);
  return *f;
}

void Ours(benchmark::State &state, const char *name, u16 compression, u16 predictor) {
  if (!ThreadCtx_Get()) {
    OS_SystemFactsGet();
    ThreadCtx_Set(ThreadCtx_Alloc());
  }
  const BenchFile &f = Written(name, compression, predictor);
  const TiffIfd *ifd = &f.ifd;
  u64 row_bytes = TIFF_RowBytes(ifd);
  std::vector<u8> strip(row_bytes * strip_rows);
  for (auto _ : state) {
    for (u32 i = 0; i < ifd->chunk_count; i++) {
      u64 size = TIFF_ChunkByteSize(ifd, i);
      // Taken from the chunk's own size because the last strip may be short: on the page it has
      // 6200 / 310 = 20 rows.
      u32 rows = (u32)(size / row_bytes);
      if (!TIFF_DecompressChunk(ifd, f.bytes.data() + ifd->chunk_offsets[i], ifd->chunk_byte_counts[i], strip.data(),
                                size, rows)) {
        state.SkipWithError("strip failed");
        return;
      }
      // Belongs in the timed work, since TIFFReadEncodedStrip also returns samples with the
      // predictor already undone.
      TIFF_UndoPredictor(ifd, &f.header, strip.data(), row_bytes, rows, ifd->samples_per_pixel, 1);
    }
    benchmark::DoNotOptimize(strip.data());
  }
  state.SetBytesProcessed((i64)state.iterations() * (i64)f.decoded_bytes);
}

void Libtiff(benchmark::State &state, const char *name, u16 compression, u16 predictor) {
  const BenchFile &f = Written(name, compression, predictor);
  TIFF *tif = TIFFOpen(f.path.c_str(), "r");
  // The size of a full strip, which also holds a shorter last one. The -1 passed below asks for
  // the whole strip.
  std::vector<u8> strip(TIFFStripSize(tif));
  u32 strips = TIFFNumberOfStrips(tif);
  for (auto _ : state) {
    for (u32 i = 0; i < strips; i++) {
      if (TIFFReadEncodedStrip(tif, i, strip.data(), -1) < 0) {
        state.SkipWithError("libtiff strip failed");
        break;
      }
    }
    benchmark::DoNotOptimize(strip.data());
  }
  TIFFClose(tif);
  state.SetBytesProcessed((i64)state.iterations() * (i64)f.decoded_bytes);
}

// zlib's inflate over the same Deflate strips, for scale: Debian's libtiff inflates whole strips
// with libdeflate.
void Zlib(benchmark::State &state) {
  // Same name and settings as the deflate captures of Ours and Libtiff, so all three read one
  // file. Without a predictor, the inflated bytes are already the final samples.
  const BenchFile &f = Written("zip", COMPRESSION_ADOBE_DEFLATE, 1);
  const TiffIfd *ifd = &f.ifd;
  std::vector<u8> strip(TIFF_RowBytes(ifd) * strip_rows);
  for (auto _ : state) {
    for (u32 i = 0; i < ifd->chunk_count; i++) {
      // uncompress reads this as the buffer's capacity and overwrites it with the length produced,
      // so it is set anew for each strip.
      uLongf size = (uLongf)TIFF_ChunkByteSize(ifd, i);
      if (uncompress(strip.data(), &size, f.bytes.data() + ifd->chunk_offsets[i], ifd->chunk_byte_counts[i]) != Z_OK) {
        state.SkipWithError("zlib failed");
        return;
      }
    }
    benchmark::DoNotOptimize(strip.data());
  }
  state.SetBytesProcessed((i64)state.iterations() * (i64)f.decoded_bytes);
}

// keep_pages: the arena keeps the pages of the previous decode, as glibc's heap hands libtiff's
// freed raster back to the next malloc; without, every decode faults its output in afresh.
void WholeOurs(benchmark::State &state, const char *name, u16 compression, u16 predictor, bool tiled, bool keep_pages) {
  if (!ThreadCtx_Get()) {
    OS_SystemFactsGet();
    ThreadCtx_Set(ThreadCtx_Alloc());
  }
  const BenchFile &f = Written(name, compression, predictor, tiled);
  Arena *arena = ArenaAllocDefault();
  for (auto _ : state) {
    // Each decode allocates inside its own scope, so memory does not pile up over the iterations;
    // the image's pixels are valid only until the scope ends.
    TempArena temp = TempArenaBegin(arena);
    RasterImage image;
    TIFF_Decode(&image, temp.arena, Str8Make(f.bytes.data(), f.bytes.size()));
    if (!image.pixels) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.pixels);
    // The limit of 64 MiB leaves ample room for the 15,360,000 bytes of RGBA output.
    if (keep_pages) ArenaKeepCycleCommit(arena, 64ull << 20);
    TempArenaEnd(temp);
  }
  ArenaRelease(arena);
  // Counts four bytes per output pixel, while the strip benchmarks count the file's three, so the
  // two kinds of rate are not directly comparable.
  state.SetBytesProcessed((i64)state.iterations() * (i64)photo_width * photo_height * 4);
}

// Shared by all lanes through one pointer. The lanes only read the inputs, and image has a single
// writer, lane 0.
struct GroupRun {
  Str8 bytes;
  Arena *arena;
  const TiffHeaderInfo *header;
  const TiffIfd *ifd;
  RasterImage image;
};

void GroupTask(void *arg) {
  GroupRun *run = (GroupRun *)arg;
  RasterImage image;
  TIFF_DecodeIFD(&image, run->arena, run->bytes, run->header, run->ifd, RasterFormat_Tiff);
  if (LaneIdx() == 0) run->image = image;
}

// The whole decode on every lane of a group: lane 0 decodes the chunks, all lanes convert.
void WholeOursLanes(benchmark::State &state, const char *name, u16 compression, u16 predictor, bool tiled) {
  static bool started = false;
  // Google Benchmark may enter this function several times while it settles the iteration count,
  // and two captures use it, but the lanes are started once. The environment variable therefore
  // counts only on the first entry.
  if (!started) {
    OS_SystemFactsGet();
    if (!ThreadCtx_Get()) ThreadCtx_Set(ThreadCtx_Alloc());
    const char *lanes = getenv("TIFF_BENCH_LANES");
    std::string option = std::string("--async_thread_count=") + (lanes ? lanes : "8");
    Arena *arena = ArenaAllocDefault();
    Str8List args = {};
    Str8ListPush(arena, &args, Str8Lit("tiff_bench"));
    Str8ListPush(arena, &args, Str8Make((u8 *)option.data(), option.size()));
    CmdLine cmd_line = CmdLine_FromArgList(arena, &args, 0);
    Async_Init(&cmd_line);
    started = true;
  }
  const BenchFile &f = Written(name, compression, predictor, tiled);
  Arena *arena = ArenaAllocDefault();
  for (auto _ : state) {
    TempArena temp = TempArenaBegin(arena);
    // Passes the header and directory that Written already parsed, whereas WholeOurs gives
    // TIFF_Decode just the file's bytes.
    GroupRun run = {Str8Make((u8 *)f.bytes.data(), f.bytes.size()), temp.arena, &f.header, &f.ifd, {}};
    // run lives on this stack and its image is read right after the call, so the code relies on
    // the lanes having finished by then.
    Async_WideInvoke(GroupTask, &run);
    if (!run.image.pixels) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(run.image.pixels);
    ArenaKeepCycleCommit(arena, 64ull << 20);
    TempArenaEnd(temp);
  }
  ArenaRelease(arena);
  state.counters["lanes"] = (double)Async_LaneCount();
  state.SetBytesProcessed((i64)state.iterations() * (i64)photo_width * photo_height * 4);
}

void WholeLibtiff(benchmark::State &state, const char *name, u16 compression, u16 predictor, bool tiled) {
  const BenchFile &f = Written(name, compression, predictor, tiled);
  TIFF *tif = TIFFOpen(f.path.c_str(), "r");
  for (auto _ : state) {
    // A raster per decode; glibc hands the previous one's memory back (compare WholeOurs with and
    // without keep_pages).
    u32 *rgba = (u32 *)malloc((size_t)photo_width * photo_height * 4);
    // Asks for the top row first instead of libtiff's usual bottom-up raster. The final 0 tells
    // libtiff not to stop at the first decoding error.
    if (!TIFFReadRGBAImageOriented(tif, photo_width, photo_height, rgba, ORIENTATION_TOPLEFT, 0)) {
      state.SkipWithError("libtiff failed");
      free(rgba);
      break;
    }
    benchmark::DoNotOptimize(rgba);
    free(rgba);
  }
  TIFFClose(tif);
  state.SetBytesProcessed((i64)state.iterations() * (i64)photo_width * photo_height * 4);
}

// The last two arguments are tiled and keep_pages. All captures named "lzw2" share one file,
// including the strip benchmarks further down.
BENCHMARK_CAPTURE(WholeOurs, lzw2_strips, "lzw2", COMPRESSION_LZW, 2, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeOurs, lzw2_strips_fresh_pages, "lzw2", COMPRESSION_LZW, 2, false, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeOursLanes, lzw2_strips, "lzw2", COMPRESSION_LZW, 2, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeOursLanes, deflate_tiles, "zip_tiles", COMPRESSION_ADOBE_DEFLATE, 1, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeLibtiff, lzw2_strips, "lzw2", COMPRESSION_LZW, 2, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeOurs, deflate_tiles, "zip_tiles", COMPRESSION_ADOBE_DEFLATE, 1, true, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeOurs, deflate_tiles_fresh_pages, "zip_tiles", COMPRESSION_ADOBE_DEFLATE, 1, true, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeLibtiff, deflate_tiles, "zip_tiles", COMPRESSION_ADOBE_DEFLATE, 1, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, lzw_predictor2, "lzw2", COMPRESSION_LZW, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff, lzw_predictor2, "lzw2", COMPRESSION_LZW, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, deflate, "zip", COMPRESSION_ADOBE_DEFLATE, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff, deflate, "zip", COMPRESSION_ADOBE_DEFLATE, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Zlib)->Name("Zlib/deflate")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, packbits, "packbits", COMPRESSION_PACKBITS, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff, packbits, "packbits", COMPRESSION_PACKBITS, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, g4, "g4", COMPRESSION_CCITTFAX4, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Libtiff, g4, "g4", COMPRESSION_CCITTFAX4, 1)->Unit(benchmark::kMillisecond);

}  // namespace
