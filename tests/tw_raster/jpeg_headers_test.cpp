// JPEG marker segments: the header walk and the frames it refuses, the quantisation, Huffman and
// Adobe segments, the default Huffman tables, and the component planes.
#include "jpeg_test_files.h"

#include <random>

namespace jpeg_headers_test {
using namespace jpeg_test;

struct HeaderCase {
  const char *what;
  std::string bytes;
  bool decodes;
};

// The base file with the byte at `at` (counted from the marker's FF) of the first `marker`
// segment replaced.
std::string Patched(const std::string &file, u8 marker, size_t at, u8 value) {
  std::string out = file;
  size_t pos = FindMarker(file, marker);
  EXPECT_NE(pos, std::string::npos);
  out[pos + at] = (char)value;
  return out;
}

TEST(JpegHeaders, WalkAcceptsAndRefuses) {
  TestArena arena;
  std::string base = Fixture("b420.jpg");
  std::string rgb = Fixture("rgb.jpg");
  std::string fill = base;
  fill.insert(2, std::string(3, '\xFF'));  // fill bytes before the first marker
  std::string garbage = base;
  garbage.insert(2, std::string("\x00", 1));
  std::vector<HeaderCase> cases = {
      {"base", base, true},
      {"fill bytes before a marker", fill, true},
      {"a byte other than FF between segments", garbage, false},
      {"three bytes", base.substr(0, 3), false},
      {"no SOI", "\xFF\xD9" + base.substr(2), false},
      {"EOI before the scan", base.substr(0, 2) + std::string("\xFF\xD9", 2) + base.substr(2), false},
      {"zero width", Patched(base, 0xC0, 8, 0), false},
      {"precision 12 (the floating-point transform)", Patched(base, 0xC0, 4, 12), true},
      {"precision 16", Patched(base, 0xC0, 4, 16), false},
      {"sampling factor 0", Patched(base, 0xC0, 11, 0x01), false},
      {"quantisation table 4", Patched(base, 0xC0, 12, 4), false},
      {"scan naming an unknown component", Patched(base, 0xDA, 5, 9), false},
      // Unsampled, so the scan's blocks still decode; the third component would get no data.
      {"scan naming its first component twice", Patched(rgb, 0xDA, 7, (u8)rgb[FindMarker(rgb, 0xDA) + 5]), false},
  };
  // Hierarchical, arithmetic and lossless processes: SOF5-7, 9-11, 13-15 and SOF3.
  for (u8 sof : {0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF}) {
    cases.push_back({"SOF process", Patched(base, 0xC0, 1, sof), false});
  }
  for (const HeaderCase &c : cases) {
    RasterImage image;
    JPEG_Decode(&image, arena.arena, Bytes8(c.bytes));
    EXPECT_EQ(Raster_ImageIsValid(&image), c.decodes) << c.what;
  }

  // A 12-bit frame header is read; a 16-bit DCT one is not.
  for (u8 precision : {12, 16}) {
    std::string file = Patched(base, 0xC0, 4, precision);
    JpegDecoder *d = PushStruct(arena.arena, JpegDecoder);
    d->data = (const u8 *)file.data();
    d->size = file.size();
    EXPECT_EQ(JPEG_ReadHeaders(d), precision == 12 ? 1 : 0) << (int)precision;
  }
}

TEST(JpegHeaders, SegmentsReadAsWritten) {
  TestArena arena;
  JpegDecoder *d = PushStruct(arena.arena, JpegDecoder);
  // DQT: an 8-bit table then a 16-bit one, zigzag order into natural positions.
  std::string dqt(1, '\x00');
  for (int i = 0; i < 64; i++) dqt.push_back((char)(i + 1));
  dqt.push_back('\x11');
  for (int i = 0; i < 64; i++) dqt += std::string{(char)0x01, (char)i};
  ASSERT_EQ(JPEG_ReadDQT(d, (const u8 *)dqt.data(), dqt.size()), 1);
  EXPECT_EQ(d->quant[0][0], 1);
  EXPECT_EQ(d->quant[0][1], 2);
  EXPECT_EQ(d->quant[0][8], 3);   // zigzag index 2 is natural position 8
  EXPECT_EQ(d->quant[0][63], 64);
  EXPECT_EQ(d->quant[1][8], 0x102);
  EXPECT_TRUE(d->quant_defined[0] && d->quant_defined[1]);
  std::string zero = dqt.substr(0, 65);
  zero[10] = 0;
  EXPECT_EQ(JPEG_ReadDQT(d, (const u8 *)zero.data(), zero.size()), 0) << "a zero value";
  std::string table4 = dqt.substr(0, 65);
  table4[0] = 0x04;
  EXPECT_EQ(JPEG_ReadDQT(d, (const u8 *)table4.data(), table4.size()), 0) << "table number 4";
  EXPECT_EQ(JPEG_ReadDQT(d, (const u8 *)dqt.data(), 64), 0) << "cut short";
  EXPECT_EQ(JPEG_ReadDQT(d, 0, 0), 1) << "empty payload";

  // DHT: a table that over-subscribes the code space (three codes of length 1) is refused.
  std::string over = std::string(1, '\x10') + std::string(1, '\x03') + std::string(15, '\0') + "abc";
  EXPECT_EQ(JPEG_ReadDHT(d, (const u8 *)over.data(), over.size()), 0);
  std::string full = std::string(1, '\x10') + std::string(1, '\x02') + std::string(15, '\0') + "ab";
  EXPECT_EQ(JPEG_ReadDHT(d, (const u8 *)full.data(), full.size()), 1);
  EXPECT_EQ(d->ac_tables[0].lookup_length[0], 1);
  EXPECT_EQ(d->ac_tables[0].lookup_symbol[4095], 'b');
  EXPECT_EQ(JPEG_ReadDHT(d, (const u8 *)(full + "x").data(), full.size() + 1), 0) << "trailing byte";
  std::string class2 = full;
  class2[0] = 0x20;
  EXPECT_EQ(JPEG_ReadDHT(d, (const u8 *)class2.data(), class2.size()), 0) << "table class 2";

  // Adobe: the transform byte of a full segment; a short one leaves it.
  std::string adobe = std::string("Adobe\x00\x64\x00\x00\x00\x00\x02", 12);
  JpegDecoder *e = PushStruct(arena.arena, JpegDecoder);
  std::string file = std::string("\xFF\xD8\xFF\xEE\x00\x0B", 6) + adobe.substr(0, 9);
  std::string base = Fixture("b420.jpg");
  file += base.substr(2);
  e->data = (const u8 *)file.data();
  e->size = file.size();
  ASSERT_EQ(JPEG_ReadHeaders(e), 1);
  EXPECT_EQ(e->adobe_transform, 0) << "short Adobe segment";
}

// The tables installed for a file without DHT are those cjpeg writes when it does not optimise
// (T.81 Annex K).
TEST(JpegHeaders, DefaultHuffmanTablesMatchAnEncoder) {
  TestArena arena;
  std::string file = Fixture("b420.jpg");
  JpegDecoder *from_file = PushStruct(arena.arena, JpegDecoder);
  from_file->data = (const u8 *)file.data();
  from_file->size = file.size();
  ASSERT_EQ(JPEG_ReadHeaders(from_file), 1);
  JpegDecoder *defaults = PushStruct(arena.arena, JpegDecoder);
  JPEG_InstallDefaultHuffman(defaults);
  for (u32 t = 0; t < 2; t++) {
    EXPECT_EQ(memcmp(from_file->dc_tables[t].code_length, defaults->dc_tables[t].code_length, sizeof(u64) * 256), 0);
    EXPECT_EQ(memcmp(from_file->ac_tables[t].code_length, defaults->ac_tables[t].code_length, sizeof(u64) * 256), 0);
    EXPECT_EQ(memcmp(from_file->ac_tables[t].lookup_packed, defaults->ac_tables[t].lookup_packed, sizeof(u32) * 1024), 0);
  }
  // A table the file defines is kept.
  from_file->ac_tables[1].symbols[0] = 0x77;
  JPEG_InstallDefaultHuffman(from_file);
  EXPECT_EQ(from_file->ac_tables[1].symbols[0], 0x77);
}

// What the lookups of a Huffman table hold for each 12-bit window, found by walking the
// canonical codes for the one the window starts with.
struct HuffWindowEntry {
  u32 length;  // 0 when no code of 12 bits or fewer starts the window
  u8 symbol;
};

HuffWindowEntry HuffWindowWalk(const u8 counts[16], const u8 *symbols, u32 window) {
  u32 code = 0, index = 0;
  for (u32 l = 1; l <= 12; l++) {
    for (u32 k = 0; k < counts[l - 1] && index < 256; k++, index++) {
      if (code + k < (1u << l) && (window >> (12 - l)) == code + k) return {l, symbols[index]};
    }
    code = (code + counts[l - 1]) << 1;
  }
  return {0, 0};
}

void ExpectHuffLookupMatchesWalk(const char *what, const u8 counts[16], const u8 *symbols, u32 symbol_count) {
  std::vector<u8> memory(sizeof(JpegHuffTable));
  JpegHuffTable *table = (JpegHuffTable *)memory.data();
  // Whatever a previous build left must not survive.
  memset(table, 0xAB, sizeof(JpegHuffTable));
  memcpy(table->counts, counts, 16);
  memset(table->symbols, 0, sizeof(table->symbols));
  memcpy(table->symbols, symbols, symbol_count);
  JPEG_BuildHuffLookup(table);
  u32 mismatches = 0;
  for (u32 w = 0; w < 4096 && mismatches < 4; w++) {
    HuffWindowEntry e = HuffWindowWalk(counts, table->symbols, w);
    u32 l = e.length;
    // The 10-bit lookup: (code length + value bits) << 16 | code length << 8 | symbol.
    u32 packed = l && l <= 10 ? ((l + (e.symbol & 15)) << 16) | (l << 8) | e.symbol : 0;
    b32 ok = table->lookup_length[w] == l && (!l || table->lookup_symbol[w] == e.symbol) &&
             ((w & 3) || table->lookup_packed[w >> 2] == packed);
    if (!ok) {
      mismatches++;
      ADD_FAILURE() << what << ": window " << w << " length " << (u32)table->lookup_length[w] << " want " << l
                    << ", symbol " << (u32)table->lookup_symbol[w] << " want " << (u32)e.symbol << ", packed "
                    << table->lookup_packed[w >> 2] << " want " << packed;
    }
  }
  EXPECT_EQ(table->built, 1u) << what;
}

// The lookups a table build fills, against a walk of the codes, over the standard tables, edge
// shapes of the code space and random tables (symbols repeated as a damaged file may).
TEST(JpegHeaders, HuffmanLookupsMatchTheCodes) {
  struct Shape {
    const char *what;
    u8 counts[16];
  };
  const Shape shapes[] = {
      {"one code of one bit", {1}},
      {"two codes of one bit", {2}},
      {"one code of every length", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"codes of 11 to 13 bits only", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 4, 8}},
      {"256 codes of 8 bits", {0, 0, 0, 0, 0, 0, 0, 255, 1}},
  };
  std::mt19937 rng(7);
  u8 symbols[256];
  for (const Shape &shape : shapes) {
    u32 total = 0;
    for (u32 l = 0; l < 16; l++) total += shape.counts[l];
    for (u32 i = 0; i < 256; i++) symbols[i] = (u8)rng();
    ExpectHuffLookupMatchesWalk(shape.what, shape.counts, symbols, total);
  }
  ExpectHuffLookupMatchesWalk("default DC", jpeg_default_dc_luma_counts, jpeg_default_dc_luma_symbols, 12);
  ExpectHuffLookupMatchesWalk("default AC luma", jpeg_default_ac_luma_counts, jpeg_default_ac_luma_symbols, 162);
  ExpectHuffLookupMatchesWalk("default AC chroma", jpeg_default_ac_chroma_counts, jpeg_default_ac_chroma_symbols, 162);
  for (u32 round = 0; round < 300; round++) {
    u8 counts[16] = {};
    u32 code = 0, total = 0;
    for (u32 l = 1; l <= 16; l++) {
      u32 room = Min((1u << l) - code, 256u - total);
      u32 most = 1u << (rng() % 8);  // mostly few codes per length, as real tables have
      most = Min(room, most);
      u32 count = (u32)(rng() % (most + 1));
      counts[l - 1] = (u8)Min(count, 255u);
      total += counts[l - 1];
      code = (code + counts[l - 1]) << 1;
    }
    ASSERT_TRUE(JPEG_HuffCountsFit(counts));
    for (u32 i = 0; i < 256; i++) symbols[i] = (u8)(round % 3 == 0 ? rng() % 8 : rng());
    std::string what = "random table " + std::to_string(round);
    ExpectHuffLookupMatchesWalk(what.c_str(), counts, symbols, total);
  }
}

// A baseline scan header with Se = 0 reads as the full band; planes start cleared.
TEST(JpegHeaders, ScanHeaderAndPlanes) {
  TestArena arena;
  std::string file = Patched(Fixture("grey_7.jpg"), 0xDA, 7, 0);  // Se
  JpegDecoder *d = PushStruct(arena.arena, JpegDecoder);
  d->arena = arena.arena;
  d->data = (const u8 *)file.data();
  d->size = file.size();
  ASSERT_EQ(JPEG_ReadHeaders(d), 1);
  EXPECT_EQ(d->scan.se, 63);
  ASSERT_EQ(JPEG_AllocComponentPlanes(d), 1);
  const JpegComponent *c = &d->components[0];
  EXPECT_EQ(c->plane_width, 8);
  EXPECT_EQ(c->plane_height, 8);
  for (i32 i = 0; i < c->plane_width * c->plane_height; i++) ASSERT_EQ(c->plane[i], 0);
  RasterImage black = {};
  ASSERT_EQ(JPEG_BlackImage(d, &black), 1);
  EXPECT_EQ(black.width, 7u);
  EXPECT_EQ(black.pixels[0] | black.pixels[1] | black.pixels[2], 0);
  EXPECT_EQ(black.pixels[3], 255);
}

}  // namespace jpeg_headers_test

namespace jpeg_headers_test {

// The first APP1 segment that starts "Exif" 00 00 gives the image its metadata; one without the
// two zero bytes gives none.
TEST(JpegHeaders, ExifMetadata) {
  TestArena arena;
  std::string base = Fixture("grey_7.jpg");
  // A TIFF header and one IFD entry: Make, ASCII, 4 bytes inline.
  std::string tiff = std::string("II*\0\x08\0\0\0", 8) + std::string("\x01\0", 2) +
                     std::string("\x0F\x01\x02\0\x04\0\0\0Abc\0", 12) + std::string(4, '\0');
  for (bool zeros : {true, false}) {
    std::string payload = std::string(zeros ? "Exif\0\0" : "Exif  ", 6) + tiff;
    std::string segment = std::string("\xFF\xE1", 2) + (char)((payload.size() + 2) >> 8) + (char)(payload.size() + 2) + payload;
    std::string file = base.substr(0, 2) + segment + base.substr(2);
    RasterImage image;
    JPEG_Decode(&image, arena.arena, Bytes8(file));
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    if (zeros) {
      ASSERT_NE(image.metadata, nullptr);
      EXPECT_EQ(std::string((const char *)image.metadata->make.str, image.metadata->make.size), "Abc");
    } else {
      EXPECT_EQ(image.metadata, nullptr);
    }
  }
}

}  // namespace jpeg_headers_test
