// JPEG entropy decoding: block decoders on hand-made bit strings (sequential limits, EOB runs,
// refinement), the end and restart rules of a scan on edited fixtures, damaged scans, and scans
// stopped after some MCU rows and resumed.
#include "jpeg_test_files.h"
#include <random>

namespace jpeg_entropy_test {
using namespace jpeg_test;

// Bits most significant first, padded with 1 bits, FF followed by a stuffed 00.
struct BitWriter {
  std::string bytes;
  u32 acc = 0;
  u32 count = 0;
  void Put(const char *bits) {
    for (const char *p = bits; *p; p++) {
      if (*p == ' ') continue;
      acc = (acc << 1) | (u32)(*p == '1');
      if (++count == 8) Flush();
    }
  }
  void Flush() {
    bytes.push_back((char)acc);
    if (acc == 0xFF) bytes.push_back('\0');
    acc = 0;
    count = 0;
  }
  std::string Done() {
    while (count) Put("1");
    return bytes;
  }
};

// A DHT payload for one table: class, number, the counts of lengths 1 to 4 and the symbols.
std::string Dht(int table_class, std::initializer_list<int> counts, std::initializer_list<int> symbols) {
  std::string s(1, (char)(table_class << 4));
  std::string c(16, '\0');
  int i = 0;
  for (int n : counts) c[i++] = (char)n;
  s += c;
  for (int v : symbols) s.push_back((char)v);
  return s;
}

struct BlockFixture {
  TestArena arena;
  JpegDecoder *d = PushStruct(arena.arena, JpegDecoder);
  std::string data;
  JpegBitReader reader = {};

  BlockFixture(u8 precision, const std::string &dc_table, const std::string &ac_table) {
    d->precision = precision;
    d->component_count = 1;
    d->components[0].h = d->components[0].v = 1;
    if (!dc_table.empty()) {
      EXPECT_EQ(JPEG_ReadDHT(d, (const u8 *)dc_table.data(), dc_table.size()), 1);
    }
    if (!ac_table.empty()) {
      EXPECT_EQ(JPEG_ReadDHT(d, (const u8 *)ac_table.data(), ac_table.size()), 1);
    }
  }
  JpegBitReader *Bits(const std::string &bytes) {
    data = bytes;
    reader = JpegBitReader{(const u8 *)data.data(), data.size(), 0, 0, 0, 0};
    return &reader;
  }
};

TEST(JpegEntropy, SequentialBlockLimits) {
  // DC: '0' is category 0. AC: '00' EOB, '01' run 1 with size 0 (not a valid AC symbol).
  BlockFixture f(8, Dht(0, {1}, {0}), Dht(1, {0, 2}, {0x00, 0x10}));
  alignas(32) i32 coef[64] = {};
  BitWriter ok;
  ok.Put("0 00");
  EXPECT_EQ(JPEG_DecodeBlockSequential(f.d, f.Bits(ok.Done()), &f.d->components[0], coef), 1);
  BitWriter bad;
  bad.Put("0 01");
  EXPECT_EQ(JPEG_DecodeBlockSequential(f.d, f.Bits(bad.Done()), &f.d->components[0], coef), 0);

  // 12-bit frames take DC categories up to 12; 13 fails.
  for (int category : {12, 13}) {
    BlockFixture g(12, Dht(0, {1}, {category}), Dht(1, {1}, {0x00}));
    BitWriter w;
    w.Put("0");  // the DC code, its value bits, then EOB
    for (int i = 0; i < category; i++) w.Put("1");
    w.Put("0");
    alignas(32) i32 block[64] = {};
    EXPECT_EQ(JPEG_DecodeBlockSequential(g.d, g.Bits(w.Done()), &g.d->components[0], block), category == 12 ? 1 : 0)
        << category;
  }
}

TEST(JpegEntropy, ProgressiveBlocks) {
  JpegScanHeader dc_refine = {1, {0}, 0, 0, 1, 0};
  BlockFixture f(8, Dht(0, {1}, {0}), "");
  alignas(32) i32 coef[64] = {};
  coef[0] = -4;
  u32 eob = 0;
  BitWriter one;
  one.Put("1");
  ASSERT_EQ(JPEG_DecodeBlockProgressive(f.d, f.Bits(one.Done()), &f.d->components[0], &dc_refine, coef, &eob), 1);
  EXPECT_EQ(coef[0], -3) << "a refinement bit of 1 adds 2^Al whatever the sign";

  // AC first scan, band 1..5: '0' EOB run with one extra bit, '10' size 1, '11' EOB.
  BlockFixture g(8, "", Dht(1, {1, 2}, {0x10, 0x01, 0x00}));
  JpegScanHeader first = {1, {0}, 1, 5, 0, 0};
  BitWriter w;
  w.Put("0 1");       // EOB run of 2 + 1 = 3 blocks, this one first
  w.Put("10 1 11");   // the fourth block: +1 at zigzag 1, then EOB
  JpegBitReader *r = g.Bits(w.Done());
  alignas(32) i32 blocks[4][64] = {};
  eob = 0;
  for (int b = 0; b < 4; b++) {
    ASSERT_EQ(JPEG_DecodeBlockProgressive(g.d, r, &g.d->components[0], &first, blocks[b], &eob), 1) << b;
  }
  for (int b = 0; b < 3; b++) {
    for (int i = 0; i < 64; i++) EXPECT_EQ(blocks[b][i], 0) << "block " << b;
  }
  EXPECT_EQ(blocks[3][1], 1);
  EXPECT_EQ(eob, 0u);

  // AC refinement, Al = 0: '0' run 1 size 1, '10' EOB. The new coefficient goes to the second
  // zero after the start, past two nonzero ones that each take a correction bit.
  BlockFixture h(8, "", Dht(1, {1, 2}, {0x11, 0x00, 0xF0}));
  JpegScanHeader refine = {1, {0}, 1, 5, 1, 0};
  alignas(32) i32 block[64] = {};
  const u8 *zz = jpeg_zigzag_to_natural;
  block[zz[1]] = 2;
  block[zz[3]] = -2;
  BitWriter v;
  v.Put("0 1 1 1 10");  // symbol, sign of the new value, corrections for zigzag 1 and 3, EOB
  eob = 0;
  ASSERT_EQ(JPEG_DecodeBlockProgressive(h.d, h.Bits(v.Done()), &h.d->components[0], &refine, block, &eob), 1);
  EXPECT_EQ(block[zz[1]], 3);
  EXPECT_EQ(block[zz[2]], 0);
  EXPECT_EQ(block[zz[3]], -3);
  EXPECT_EQ(block[zz[4]], 1);
  EXPECT_EQ(block[zz[5]], 0);
}

// A progressive coefficient past the magnitude limit fails its block and clamps it, also at the
// last zigzag position (the check reads only the rows of the scan's band), from a first AC scan
// (a 10-bit value shifted by Al = 1) and from a refinement bit; the other coefficients stay.
TEST(JpegEntropy, ProgressiveCoefficientLimit) {
  const u8 *zz = jpeg_zigzag_to_natural;
  BlockFixture f(8, "", Dht(1, {1, 1}, {0x0A, 0x00}));
  JpegScanHeader first = {1, {0}, 63, 63, 0, 1};
  alignas(32) i32 block[64] = {};
  block[0] = 5;
  BitWriter w;
  w.Put("0 1111111111");  // size 10, value 1023: 2046 after the shift
  u32 eob = 0;
  EXPECT_EQ(JPEG_DecodeBlockProgressive(f.d, f.Bits(w.Done()), &f.d->components[0], &first, block, &eob), 0);
  EXPECT_EQ(block[zz[63]], 1024);
  EXPECT_EQ(block[0], 5);

  BlockFixture g(8, "", Dht(1, {1}, {0x00}));
  JpegScanHeader refine = {1, {0}, 63, 63, 1, 0};
  alignas(32) i32 edge[64] = {};
  edge[zz[63]] = -1024;
  edge[zz[1]] = 7;
  BitWriter v;
  v.Put("0 1");  // an EOB run of one block, then the correction bit of zigzag 63
  eob = 0;
  EXPECT_EQ(JPEG_DecodeBlockProgressive(g.d, g.Bits(v.Done()), &g.d->components[0], &refine, edge, &eob), 0);
  EXPECT_EQ(edge[zz[63]], -1024);
  EXPECT_EQ(edge[zz[1]], 7);
}

RasterImage Decode(TestArena &arena, const std::string &bytes) {
  RasterImage image;
  JPEG_Decode(&image, arena.arena, Bytes8(bytes));
  return image;
}

// The position of the last entropy-coded byte before the EOI at the end of the file.
size_t LastScanByte(const std::string &file) {
  size_t end = file.size();
  EXPECT_EQ((u8)file[end - 2], 0xFF);
  EXPECT_EQ((u8)file[end - 1], 0xD9);
  return end - 3;
}

TEST(JpegEntropy, ScanEndsAndRestarts) {
  TestArena arena;
  // The fill bits after the last MCU must be 1.
  std::string tiny = Fixture("grey_1.jpg");
  ASSERT_TRUE(Raster_ImageIsValid(&(const RasterImage &)Decode(arena, tiny)));
  std::string zero_fill = tiny;
  zero_fill[LastScanByte(tiny)] &= (char)0xFE;
  EXPECT_FALSE(Raster_ImageIsValid(&(const RasterImage &)Decode(arena, zero_fill)));

  // Restart markers numbered out of order still decode; a missing one fails the frame.
  std::string restart = Fixture("restart_rows.jpg");
  RasterImage reference = Decode(arena, restart);
  ASSERT_TRUE(Raster_ImageIsValid(&reference));
  std::string shuffled = restart, missing;
  int markers = 0;
  for (size_t i = ScanDataStart(restart); i + 1 < restart.size(); i++) {
    if ((u8)restart[i] == 0xFF && ((u8)restart[i + 1] & 0xF8) == 0xD0) {
      shuffled[i + 1] = (char)(0xD0 | ((markers * 3 + 5) & 7));
      if (markers == 4) missing = restart.substr(0, i) + restart.substr(i + 2);
      markers++;
    }
  }
  ASSERT_GT(markers, 5);
  EXPECT_TRUE(SameImage(reference, Decode(arena, shuffled)));
  EXPECT_FALSE(Raster_ImageIsValid(&(const RasterImage &)Decode(arena, missing)));

  // A comment segment between the scan and EOI is passed over.
  std::string grey = Fixture("grey.jpg");
  std::string garbage = grey.substr(0, grey.size() - 2) + std::string("\xFF\xFE\x00\x04zz", 6) + "\xFF\xD9";
  EXPECT_TRUE(SameImage(Decode(arena, grey), Decode(arena, garbage)));
}

TEST(JpegEntropy, DamagedScans) {
  TestArena arena;
  struct Cut {
    const char *file;
    bool decodes;
  } cuts[] = {
      {"b420.jpg", false},    // three components, sequential: the decode fails
      {"grey.jpg", true},     // one component: the blocks reached stand
      {"prog420.jpg", true},  // progressive: the scans before the cut stand
  };
  for (const Cut &c : cuts) {
    std::string file = Fixture(c.file);
    std::string cut = file.substr(0, file.size() * 2 / 3);
    RasterImage image = Decode(arena, cut);
    EXPECT_EQ(Raster_ImageIsValid(&image), c.decodes) << c.file;
    if (c.decodes && !strcmp(c.file, "grey.jpg")) {
      // Rows the scan never reached stay at the cleared planes' zero.
      const u8 *last_row = image.pixels + (u64)(image.height - 1) * image.width * 4;
      EXPECT_EQ(last_row[0] | last_row[4 * (image.width - 1)], 0);
    }
  }

  // A file without DHT whose scan breaks before its end fails; it does not turn black.
  std::string nodht = Fixture("nodht.jpg");
  size_t middle = ScanDataStart(nodht) + 2000;
  std::string broken = nodht.substr(0, middle) + std::string("\xFF\x00\xFF\x00\xFF\x00", 6) + nodht.substr(middle);
  RasterImage image = Decode(arena, broken);
  RasterImage zero = {};
  EXPECT_EQ(memcmp(&image, &zero, sizeof(image)), 0);

  // Every cut of a small file and many bit flips decode or fail without touching memory they
  // do not own (the sanitizers watch).
  for (const char *name : {"b420_7.jpg", "prog420_7.jpg", "grey_7.jpg", "b444_1.jpg"}) {
    std::string file = Fixture(name);
    for (size_t n = 0; n <= file.size(); n++) Decode(arena, file.substr(0, n));
    u32 seed = 7;
    for (int round = 0; round < 200; round++) {
      std::string damaged = file;
      for (int flip = 0; flip < 3; flip++) {
        seed = seed * 1664525u + 1013904223u;
        damaged[(seed >> 8) % damaged.size()] ^= (char)(1 << (seed & 7));
      }
      Decode(arena, damaged);
    }
  }
}

// A sequential scan stopped after any number of MCU rows and resumed gives the same planes as
// one decoded whole.
TEST(JpegEntropy, ResumedScanEqualsWholeScan) {
  TestArena arena;
  for (const char *name : {"b420.jpg", "b422.jpg", "grey.jpg", "restart_rows.jpg", "restart_mcus.jpg"}) {
    std::string file = Fixture(name);
    JpegDecoder *whole = PushStruct(arena.arena, JpegDecoder);
    whole->arena = arena.arena;
    whole->data = (const u8 *)file.data();
    whole->size = file.size();
    ASSERT_TRUE(JPEG_ReadHeaders(whole));
    JPEG_InstallDefaultHuffman(whole);
    ASSERT_TRUE(JPEG_AllocComponentPlanes(whole));
    ASSERT_TRUE(JPEG_DecodeScans(whole));
    for (i32 limit : {1, 2, 3, 5}) {
      JpegDecoder *part = PushStruct(arena.arena, JpegDecoder);
      part->arena = arena.arena;
      part->data = whole->data;
      part->size = whole->size;
      ASSERT_TRUE(JPEG_ReadHeaders(part));
      JPEG_InstallDefaultHuffman(part);
      ASSERT_TRUE(JPEG_AllocComponentPlanes(part));
      u32 more = 1;
      u64 end = 0;
      u8 marker = 0;
      int calls = 0;
      while (more) {
        ASSERT_EQ(JPEG_DecodeScan(part, &part->scan, part->scan_data_pos, &end, &marker, &part->resume, limit, &more), 1);
        calls++;
      }
      EXPECT_GT(calls, 1) << name;
      EXPECT_EQ(marker, JpegMarker_EOI) << name;
      for (u32 c = 0; c < whole->component_count; c++) {
        u64 size = (u64)whole->components[c].plane_width * whole->components[c].plane_height;
        EXPECT_EQ(memcmp(whole->components[c].plane, part->components[c].plane, size), 0)
            << name << " limit " << limit << " component " << c;
      }
    }
  }
}

}  // namespace jpeg_entropy_test

namespace jpeg_entropy_test {

// One progressive decode by the core with the coefficients kept as i32 or as i16.
struct CoreDecode {
  JpegDecoder *d = 0;
  b32 allocated = 0;
  b32 scanned = 0;
  RasterImage image = {};
};

CoreDecode DecodeCore(Arena *arena, const std::string &file, b32 narrow) {
  CoreDecode out;
  JpegDecoder *d = PushStruct(arena, JpegDecoder);
  d->arena = arena;
  d->data = (const u8 *)file.data();
  d->size = file.size();
  d->narrow_coefficients = narrow;
  out.d = d;
  if (!JPEG_ReadHeaders(d)) return out;
  d->uses_default_huffman = !d->huffman_tables_seen;
  JPEG_InstallDefaultHuffman(d);
  out.allocated = JPEG_AllocComponentPlanes(d);
  if (!out.allocated) return out;
  out.scanned = JPEG_DecodeScans(d);
  if (out.scanned) JPEG_DecodeImage(d, &out.image);
  return out;
}

// The i16 block decoder on the blocks and bit strings of the i32 one, at the magnitude limit and
// past it in each kind of scan: the same outcome, coefficients and end-of-band run.
TEST(JpegEntropy, NarrowBlocksMatchWideBlocks) {
  const u8 *zz = jpeg_zigzag_to_natural;
  struct Case {
    const char *what;
    u8 precision;
    bool dc;  // a DC table, else an AC table
    std::vector<int> counts, symbols;
    JpegScanHeader scan;
    std::vector<std::pair<int, int>> start;  // zigzag position, value
    const char *bits;
    i32 ok;  // the outcome: 0 where a value passes the limit
  };
  // DC: '0' size 0, '10' size 11 (12 in 12-bit cases). AC first: '0' size 10 or 12, '10' EOB.
  // AC refinement: '0' run 1 or 0 and size 1, '10' EOB, '11' ZRL.
  const Case cases[] = {
      {"DC first, -1024", 8, true, {1, 1}, {0, 11}, {1, {0}, 0, 0, 0, 0}, {}, "10 01111111111", 1},
      {"DC first, 2047", 8, true, {1, 1}, {0, 11}, {1, {0}, 0, 0, 0, 0}, {}, "10 11111111111", 0},
      {"DC first, -1024 by Al 3", 8, true, {1, 1}, {0, 11}, {1, {0}, 0, 0, 0, 3}, {}, "10 01111111111", 0},
      {"DC first 12-bit, -2048 by Al 3", 12, true, {1, 1}, {0, 12}, {1, {0}, 0, 0, 0, 3}, {}, "10 011111111111", 1},
      {"DC first 12-bit, -2048 by Al 4", 12, true, {1, 1}, {0, 12}, {1, {0}, 0, 0, 0, 4}, {}, "10 011111111111", 0},
      {"DC refinement past", 8, true, {1}, {0}, {1, {0}, 0, 0, 1, 0}, {{0, 1024}}, "1", 0},
      {"DC refinement within", 8, true, {1}, {0}, {1, {0}, 0, 0, 2, 1}, {{0, -1020}}, "1", 1},
      {"AC first, 1023", 8, false, {1, 1}, {0x0A, 0x00}, {1, {0}, 1, 5, 0, 0}, {}, "0 1111111111 10", 1},
      {"AC first, 1023 by Al 1", 8, false, {1, 1}, {0x0A, 0x00}, {1, {0}, 63, 63, 0, 1}, {{0, 5}}, "0 1111111111", 0},
      {"AC first 12-bit, 2048 by Al 13", 12, false, {1, 1}, {0x0C, 0x00}, {1, {0}, 1, 63, 0, 13}, {},
       "0 100000000000 10", 0},
      {"AC refinement, correction past", 8, false, {1}, {0x00}, {1, {0}, 63, 63, 1, 0}, {{63, -1024}, {1, 7}}, "0 1", 0},
      {"AC refinement, corrections and a new value", 8, false, {1, 2}, {0x11, 0x00, 0xF0}, {1, {0}, 1, 5, 1, 0},
       {{1, 2}, {3, -1024}}, "0 1 1 1 10", 0},
      {"AC refinement, new value 2048", 8, false, {1, 2}, {0x01, 0x00, 0xF0}, {1, {0}, 1, 5, 12, 11}, {}, "0 0 10", 0},
      {"AC refinement 12-bit, new value and ZRL correction past", 12, false, {1, 2}, {0x01, 0x00, 0xF0},
       {1, {0}, 1, 5, 13, 12}, {{2, 16384}}, "0 1 11 1 0", 0},
      {"AC refinement 12-bit, within", 12, false, {1, 2}, {0x01, 0x00, 0xF0}, {1, {0}, 1, 5, 13, 12},
       {{2, 12288}}, "0 1 11 1 0", 1},
  };
  for (const Case &c : cases) {
    std::string table(1, (char)((c.dc ? 0 : 1) << 4));
    std::string counts(16, '\0');
    for (size_t i = 0; i < c.counts.size(); i++) counts[i] = (char)c.counts[i];
    table += counts;
    for (int v : c.symbols) table.push_back((char)v);
    BlockFixture wide(c.precision, c.dc ? table : "", c.dc ? "" : table);
    BlockFixture narrow(c.precision, c.dc ? table : "", c.dc ? "" : table);
    alignas(32) i32 w[64] = {};
    alignas(32) i16 n[64] = {};
    for (const auto &[k, v] : c.start) {
      w[zz[k]] = v;
      n[zz[k]] = (i16)v;
    }
    BitWriter bits;
    bits.Put(c.bits);
    std::string bytes = bits.Done();
    u32 wide_eob = 0, narrow_eob = 0;
    i32 wide_ok = JPEG_DecodeBlockProgressive(wide.d, wide.Bits(bytes), &wide.d->components[0], &c.scan, w, &wide_eob);
    i32 narrow_ok =
        JpegDecodeBlockProgressiveNarrow(narrow.d, narrow.Bits(bytes), &narrow.d->components[0], &c.scan, n, &narrow_eob);
    EXPECT_EQ(wide_ok, c.ok) << c.what;
    EXPECT_EQ(narrow_ok, c.ok) << c.what;
    EXPECT_EQ(wide_eob, narrow_eob) << c.what;
    for (int i = 0; i < 64; i++) EXPECT_EQ(w[i], (i32)n[i]) << c.what << " at " << i;
  }
}

// The file with the successive-approximation bits of its DC or AC scans raised (Al and a nonzero
// Ah, by the same amount): the chains of refinements stay whole, and the values, shifted that
// much further, pass the magnitude limit in the first scans or their refinements. (A block past
// the limit ends a progressive decode there, hence one kind of scan at a time.)
std::string ShiftedScans(const std::string &file, u8 dc_shift, u8 ac_shift) {
  std::string out = file;
  size_t pos = 2;
  while (pos + 4 <= out.size()) {
    if ((u8)out[pos] != 0xFF) {
      pos++;
      continue;
    }
    u8 marker = (u8)out[pos + 1];
    if (marker == 0xD9) break;
    if (marker == 0xD8 || marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    size_t length = ((u8)out[pos + 2] << 8) | (u8)out[pos + 3];
    if (marker == 0xDA) {
      size_t ns = (u8)out[pos + 4];
      size_t at = pos + 4 + 1 + 2 * ns;
      u8 ss = (u8)out[at], ah = (u8)out[at + 2] >> 4, al = (u8)out[at + 2] & 15;
      u8 shift = ss == 0 ? dc_shift : ac_shift;
      out[at + 2] = (char)((ah ? ah + shift : 0) << 4 | (al + shift));
      // The entropy-coded data up to the next marker.
      pos += 2 + length;
      while (pos + 1 < out.size() && !((u8)out[pos] == 0xFF && (u8)out[pos + 1] != 0 &&
                                       ((u8)out[pos + 1] < 0xD0 || (u8)out[pos + 1] > 0xD7))) {
        pos++;
      }
      continue;
    }
    pos += 2 + length;
  }
  return out;
}

// Progressive coefficients kept as i16 hold the values the i32 ones hold, also where a damaged
// scan drives them past the magnitude limit (those blocks are clamped either way), and give the
// same pixels: whole fixtures, cut ones, ones with flipped bits or runs of random bytes in their
// scans, and ones whose scans shift their values past the limit.
TEST(JpegEntropy, NarrowCoefficientsHoldTheWideValues) {
  std::mt19937_64 rng(65);
  const char *const files[] = {"prog420.jpg", "prog444.jpg", "proggrey.jpg", "trans_prog422.jpg",
                               "prog_restart.jpg", "prog_scans.jpg", "prog420_7.jpg", "prog_q10.jpg"};
  for (const char *name : files) {
    std::string file = Fixture(name);
    size_t start = ScanDataStart(file);
    ASSERT_NE(start, std::string::npos) << name;
    std::vector<std::string> copies = {file, file.substr(0, start + (file.size() - start) / 2)};
    for (int trial = 0; trial < 12; trial++) {
      std::string bad = file;
      if (trial % 3 == 2) {
        size_t at = start + rng() % (bad.size() - start);
        for (size_t i = at; i < bad.size() && i < at + 48; i++) bad[i] = (char)(rng() & 0xFE);
      } else {
        for (int flips = 1 + trial % 3; flips > 0; flips--) bad[start + rng() % (bad.size() - start)] ^= (char)(1u << (rng() % 8));
      }
      copies.push_back(bad);
    }
    for (u8 dc_shift : {5, 0}) {
      for (u8 ac_shift : {0, 2, 3, 4, 7}) {
        if ((dc_shift == 0) == (ac_shift == 0)) continue;
        std::string shifted = ShiftedScans(file, dc_shift, ac_shift);
        copies.push_back(shifted);
        std::string bad = shifted;
        bad[start + rng() % (bad.size() - start)] ^= (char)(1u << (rng() % 8));
        copies.push_back(bad);
      }
    }
    for (size_t k = 0; k < copies.size(); k++) {
      TestArena arena;
      CoreDecode wide = DecodeCore(arena.arena, copies[k], 0);
      CoreDecode narrow = DecodeCore(arena.arena, copies[k], 1);
      ASSERT_EQ(wide.allocated, narrow.allocated) << name << " copy " << k;
      ASSERT_EQ(wide.scanned, narrow.scanned) << name << " copy " << k;
      if (!wide.allocated || !wide.d->progressive) continue;
      ASSERT_EQ(wide.d->component_count, narrow.d->component_count);
      for (u32 c = 0; c < wide.d->component_count; c++) {
        const JpegComponent *w = &wide.d->components[c], *n = &narrow.d->components[c];
        ASSERT_TRUE(w->coefficients && !w->narrow_coefficients && n->narrow_coefficients && !n->coefficients);
        u64 count = (u64)w->blocks_per_row * w->block_rows * 64;
        u64 differ = 0;
        for (u64 i = 0; i < count; i++) differ += w->coefficients[i] != (i32)n->narrow_coefficients[i];
        EXPECT_EQ(differ, 0u) << name << " copy " << k << " component " << c;
      }
      ASSERT_EQ(Raster_ImageIsValid(&wide.image), Raster_ImageIsValid(&narrow.image)) << name << " copy " << k;
      if (Raster_ImageIsValid(&wide.image)) {
        EXPECT_TRUE(SameImage(wide.image, narrow.image)) << name << " copy " << k;
      }
    }
  }
}

}  // namespace jpeg_entropy_test
