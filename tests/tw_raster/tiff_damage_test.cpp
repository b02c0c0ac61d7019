// Truncated and bit-flipped copies of every TIFF fixture through the whole reading layer: header
// search, walks, directory and page parsing, every decompressor and predictor, the fax decoders
// and the conversion. Each copy and each buffer sits on the heap at its exact size, so the
// sanitizers see any access past an end.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include "tiff_test_support.h"
#include "tw_protocols/raster/tiff_convert.h"

namespace {

// Damaged directories may promise huge images; the test skips those beyond this many bytes.
const u64 max_buffer = 1u << 20;

void ReadEverything(Arena *arena, const u8 *data, u64 size) {
  Str8 bytes = Str8Make(data, size);
  TempArena temp = TempArenaBegin(arena);
  TiffHeaderInfo h;
  if (!TIFF_FindHeader(bytes, 8192, &h)) {
    TempArenaEnd(temp);
    return;
  }
  u64 chain[64], offsets[64], visited[64];
  b32 cycle = 0;
  TIFF_WalkChain(bytes, &h, chain, 64, &cycle);
  u32 count = 0, visited_count = 0;
  TIFF_WalkIFDs(bytes, &h, h.first_ifd, offsets, &count, 64, visited, &visited_count);
  TiffPageInfo pages[16];
  u32 page_count = 0, page_visited = 0;
  u64 page_visits[64];
  TIFF_WalkPages(bytes, &h, h.first_ifd, pages, &page_count, 16, page_visits, &page_visited);
  for (u32 d = 0; d < count; d++) {
    TiffPageInfo page;
    TIFF_ParsePage(bytes, &h, offsets[d], &page);
    TiffIfd ifd;
    if (!TIFF_ParseIFD(arena, bytes, &h, offsets[d], &ifd) || !TIFF_IsDecodable(bytes, &ifd)) continue;
    u64 row_bytes = TIFF_RowBytes(&ifd);
    b32 whole_image = !ifd.tiled && ifd.planar_configuration == 1 && row_bytes &&
                      row_bytes * ifd.height <= max_buffer && (u64)ifd.width * ifd.height * 4 <= max_buffer;
    std::vector<u8> raw(whole_image ? row_bytes * ifd.height : 0);
    for (u32 i = 0; i < ifd.chunk_count && i < 4096; i++) {
      u64 expected = TIFF_ChunkByteSize(&ifd, i);
      if (expected == 0 || expected > max_buffer) continue;
      if (!Bytes_Has(bytes, ifd.chunk_offsets[i], ifd.chunk_byte_counts[i])) continue;
      u8 *out = (u8 *)malloc(expected);
      u32 rows = tiff_test::ChunkRows(&ifd, i);
      if (TIFF_DecompressChunk(&ifd, data + ifd.chunk_offsets[i], ifd.chunk_byte_counts[i], out, expected, rows)) {
        u64 chunk_row_bytes = tiff_test::ChunkRowBytes(&ifd);
        u32 spp = ifd.planar_configuration == 2 ? 1 : ifd.samples_per_pixel;
        if (chunk_row_bytes) {
          TIFF_UndoPredictor(&ifd, &h, out, chunk_row_bytes, expected / chunk_row_bytes, spp,
                             ifd.bits_per_sample[0] / 8);
        }
        u64 at = (u64)i * ifd.rows_per_strip * row_bytes;
        if (whole_image && at < raw.size()) memcpy(raw.data() + at, out, std::min<u64>(expected, raw.size() - at));
      }
      free(out);
    }
    if (whole_image && !raw.empty()) {
      std::vector<u8> rgba((u64)ifd.width * ifd.height * 4);
      TIFF_ConvertRows(&ifd, &h, raw.data(), rgba.data(), 0, ifd.height);
    }
  }
  TempArenaEnd(temp);
}

void Survive(Arena *arena, const std::string &bytes) {
  u8 *copy = (u8 *)malloc(bytes.size() ? bytes.size() : 1);
  memcpy(copy, bytes.data(), bytes.size());
  ReadEverything(arena, copy, bytes.size());
  free(copy);
}

std::vector<std::string> TiffFixtures() {
  std::vector<std::string> names;
  DIR *dir = opendir(raster_fixtures::FixtureDir("tiff").c_str());
  if (!dir) return names;
  while (dirent *e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".tif") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(TiffDamage, TruncatedAndFlippedFixturesFailCleanly) {
  std::vector<std::string> names = TiffFixtures();
  ASSERT_GE(names.size(), 50u);
  raster_fixtures::TestArena test;
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    std::string bytes = tiff_test::Fixture(name);
    Survive(test.arena, bytes);
    // Cuts: every byte of the last 300 (where tiffcp puts its directory), 40 spread over the rest.
    u64 size = bytes.size();
    for (u64 n = size > 300 ? size - 300 : 0; n < size; n++) Survive(test.arena, bytes.substr(0, n));
    for (u64 k = 0; k < 40; k++) Survive(test.arena, bytes.substr(0, size * k / 40));
    // Flips: every bit of the header, three bits of every directory byte, one bit of every 13th
    // other byte.
    TiffHeaderInfo h;
    u64 dir_start = 0, dir_end = 0;
    if (TIFF_ReadHeaderAt(tiff_test::AsStr8(bytes), 0, &h)) {
      i64 entries = TIFF_EntryCount(tiff_test::AsStr8(bytes), &h, h.first_ifd);
      dir_start = h.first_ifd;
      dir_end = dir_start + (h.big ? 16 : 6) + (entries > 0 ? (u64)entries * (h.big ? 20 : 12) : 0);
    }
    for (u64 i = 0; i < size; i++) {
      bool structure = i < 16 || (i >= dir_start && i < dir_end);
      if (!structure && i % 13 != 0) continue;
      for (u32 bit = structure ? 0 : i % 8; bit < 8; bit += !structure ? 8 : i < 16 ? 1 : 3) {
        std::string damaged = bytes;
        damaged[i] = (char)(damaged[i] ^ (1 << bit));
        Survive(test.arena, damaged);
      }
    }
  }
}

TEST(TiffDamage, HostileStreamsStayInsideTheirBuffers) {
  // Every decompressor on random bytes, at several expected sizes and fill orders.
  u32 x = 12345;
  for (int trial = 0; trial < 300; trial++) {
    std::string source(1 + trial % 97, '\0');
    for (char &c : source) {
      x = x * 1664525u + 1013904223u;
      c = (char)(x >> 24);
    }
    if (trial % 5 == 0) source[0] = 0;
    for (u16 compression : {1, 2, 3, 4, 5, 8, 32773, 50000}) {
      TiffIfd ifd = {};
      ifd.compression = compression;
      ifd.width = 1 + trial % 40;
      ifd.fill_order = (u16)(1 + trial % 2);
      ifd.t4_options = trial % 3 == 0;
      u32 rows = 1 + trial % 5;
      u64 expected = ((ifd.width + 7) / 8) * rows + (trial % 7 == 0 ? 0 : trial % 3);
      u8 *out = (u8 *)malloc(expected);
      u8 *in = (u8 *)malloc(source.size());
      memcpy(in, source.data(), source.size());
      TIFF_DecompressChunk(&ifd, in, source.size(), out, expected, rows);
      free(in);
      free(out);
    }
  }
  // A decompression bomb: a tiny stream that would expand far past the strip stops at the strip.
  std::string bomb(1, (char)0x81);
  bomb += 'x';
  for (int i = 0; i < 1000; i++) bomb += std::string("\x81x", 2);
  TiffIfd ifd = {};
  ifd.compression = 32773;
  std::vector<u8> out(100);
  EXPECT_FALSE(TIFF_DecompressChunk(&ifd, (const u8 *)bomb.data(), bomb.size(), out.data(), out.size(), 1));
}
