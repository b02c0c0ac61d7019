// OpenRaster, Krita and OpenDocument drawings: Python-made documents against ImageMagick's decode
// of the member each should show (first vs last merged image, animated merged image, preview
// fallback, a stored merged image, JPEG thumbnail, a text document refused), the media-type window, written documents
// read back, and damaged documents and zip bombs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster_fixtures.h"
#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"
#include "tw_protocols/raster/zip_archive.h"
#include "zip_test_archives.h"

namespace zip_documents_test {
using namespace raster_fixtures;
using namespace raster_test;
using namespace zip_test;

std::string Text(Str8 s) { return std::string((const char *)s.str, s.size); }

// A document written by libzip: members in order, "mimetype" stored.
std::string Document(Arena *arena, const std::vector<std::pair<std::string, std::string>> &members) {
  ZipWriteList list = {};
  for (const auto &m : members) {
    Zip_WriteListPush(arena, &list, PushStr8Copy(arena, AsStr8(m.first)), PushStr8Copy(arena, AsStr8(m.second)),
                      m.first == "mimetype", 0);
  }
  return Text(Zip_WriteArchive(arena, &list));
}

// A PNG of the front picture, written by the system's own encoder.
std::string FrontPng(Arena *arena) {
  RasterImage front = DecodeOnce(ORA_Decode, arena, Fixture("zip_documents", "two_merged.ora"));
  RasterEncoded png = {};
  Raster_Encode(&png, arena, RasterFormat_Png, &front, 0);
  return std::string((const char *)png.data, png.size);
}

TEST(ZipDocuments, FixturesShowTheMemberImageMagickDecodes) {
  TestArena test;
  struct Case {
    const char *file;
    RasterDecodeFn *decode;
    RasterFormat format;
    const char *reference;  // null: refused
    u32 frames;
    int tolerance;  // JPEG: the decoders may differ by a level or two
  } cases[] = {
      {"two_merged.ora", ORA_Decode, RasterFormat_Ora, "front", 1, 0},  // the first merged image
      {"two_merged.kra", KRA_Decode, RasterFormat_Kra, "back", 1, 0},   // the last one
      {"apng_merged.kra", KRA_Decode, RasterFormat_Kra, "front", 2, 0},
      {"preview_only.kra", KRA_Decode, RasterFormat_Kra, "back", 1, 0},
      {"stored_merged.kra", KRA_Decode, RasterFormat_Kra, "back", 1, 0},  // decoded in place
      {"drawing.odg", ODG_Decode, RasterFormat_Odg, "front", 1, 0},
      {"jpeg_thumbnail.odg", ODG_Decode, RasterFormat_Odg, "thumb", 1, 2},
      {"text.odt", ODG_Decode, RasterFormat_Odg, nullptr, 0, 0},
  };
  for (const Case &c : cases) {
    std::string bytes = Fixture("zip_documents", c.file);
    RasterImage image = DecodeOnce(c.decode, test.arena, bytes);
    if (!c.reference) {
      ExpectWellFormed(image, c.file);
      EXPECT_EQ(image.pixels, nullptr) << c.file;
      EXPECT_EQ(Raster_SniffFormat(AsStr8(bytes)), RasterFormat_Unknown) << c.file;
      continue;
    }
    EXPECT_EQ(Raster_SniffFormat(AsStr8(bytes)), c.format) << c.file;
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.file;
    EXPECT_EQ(image.format, c.format) << c.file;
    EXPECT_EQ(image.frame_count, c.frames) << c.file;
    std::string reference = Fixture("zip_documents", std::string(c.reference) + ".rgba");
    u64 frame_bytes = (u64)image.width * image.height * 4;
    ASSERT_EQ(frame_bytes, reference.size()) << c.file;
    if (c.tolerance == 0) {
      RasterImage first = image;
      first.size = frame_bytes;
      ExpectPixelsEqual(first, reference, c.file);
    } else {
      int worst = 0;
      for (u64 i = 0; i < frame_bytes; i += 1) {
        worst = std::max(worst, std::abs((int)image.pixels[i] - (u8)reference[i]));
      }
      EXPECT_LE(worst, c.tolerance) << c.file;
    }
    // Through the dispatch, as an opened file goes.
    RasterImage dispatched;
    Raster_Decode(&dispatched, test.arena, Raster_SniffFormat(AsStr8(bytes)), AsStr8(bytes));
    ASSERT_TRUE(Raster_ImageIsValid(&dispatched)) << c.file;
    EXPECT_EQ(memcmp(dispatched.pixels, image.pixels, image.size), 0) << c.file;
  }
  // The animated merged image keeps its second frame too.
  RasterImage anim = DecodeOnce(KRA_Decode, test.arena, Fixture("zip_documents", "apng_merged.kra"));
  ASSERT_EQ(anim.frame_count, 2u);
  RasterImage second = anim;
  second.pixels += anim.size / 2;
  second.size = anim.size / 2;
  ExpectPixelsEqual(second, Fixture("zip_documents", "back.rgba"), "second frame");
}

TEST(ZipDocuments, MembersFallbacksAndMediaTypes) {
  TestArena test;
  std::string png = FrontPng(test.arena);
  std::string junk = "not a picture at all";
  const std::string odg_type = "application/vnd.oasis.opendocument.graphics";
  struct Case {
    const char *what;
    RasterDecodeFn *decode;
    std::vector<std::pair<std::string, std::string>> members;
    bool shown;
  } cases[] = {
      {"Krita merged image that does not decode falls back to the preview", KRA_Decode,
       {{"mimetype", "application/x-krita"}, {"mergedimage.png", junk}, {"preview.png", png}}, true},
      {"Krita with neither member", KRA_Decode, {{"mimetype", "application/x-krita"}, {"maindoc.xml", junk}}, false},
      {"OpenRaster without a merged image", ORA_Decode,
       {{"mimetype", "image/openraster"}, {"stack.xml", junk}, {"Thumbnails/thumbnail.png", png}}, false},
      {"OpenRaster whose merged image does not decode", ORA_Decode,
       {{"mimetype", "image/openraster"}, {"mergedimage.png", junk}}, false},
      {"member names compare case-insensitively", ORA_Decode,
       {{"mimetype", "image/openraster"}, {"MergedImage.PNG", png}}, true},
      {"drawing template media type", ODG_Decode,
       {{"mimetype", odg_type + "-template"}, {"Thumbnails/thumbnail.png", png}}, true},
      {"drawing thumbnail stored with a backslash", ODG_Decode,
       {{"mimetype", odg_type}, {"Thumbnails\\thumbnail.png", png}}, true},
      {"drawing whose PNG thumbnail fails and has no JPEG", ODG_Decode,
       {{"mimetype", odg_type}, {"Thumbnails/thumbnail.png", junk}}, false},
      {"drawing without a stored mimetype member", ODG_Decode,
       {{"content.xml", odg_type}, {"Thumbnails/thumbnail.png", png}}, false},
  };
  for (const Case &c : cases) {
    std::string bytes = Document(test.arena, c.members);
    ASSERT_FALSE(bytes.empty()) << c.what;
    RasterImage image = DecodeOnce(c.decode, test.arena, bytes);
    ExpectWellFormed(image, c.what);
    EXPECT_EQ(image.pixels != nullptr, c.shown) << c.what;
  }
  // The drawing's media type counts only within the first 4 MiB of the file.
  for (u64 padding : {(u64)4 << 20, (u64)100}) {
    // Incompressible, so the filler pushes the media type back without breaking the ratio cap.
    std::string filler(padding, '\0');
    u32 seed = 12345;
    for (char &ch : filler) ch = (char)((seed = seed * 1103515245u + 12345u) >> 24);
    std::string bytes = Document(test.arena, {{"filler.bin", filler}, {"mimetype", odg_type},
                                              {"Thumbnails/thumbnail.png", png}});
    RasterImage image = DecodeOnce(ODG_Decode, test.arena, bytes);
    EXPECT_EQ(image.pixels != nullptr, padding < ((u64)4 << 20)) << padding;
  }
  // Not archives at all.
  for (const std::string &bytes : {std::string(), std::string("PK\x03\x04"), std::string("PK\x03\x04") + Zeros(100)}) {
    for (RasterDecodeFn *decode : {ORA_Decode, KRA_Decode, ODG_Decode}) {
      RasterImage image = DecodeOnce(decode, test.arena, bytes);
      ExpectWellFormed(image, "not a zip");
      EXPECT_EQ(image.pixels, nullptr);
    }
  }
}

// A picture of 300 x 130: a smooth gradient (LZF tiles), a noisy block no LZF can shrink (raw
// tiles), and a transparent corner with whole tiles left out of the Krita layer.
RasterImage WriterPicture(Arena *arena) {
  RasterImage image = {};
  u32 w = 300, h = 130;
  u8 *p = (u8 *)ArenaPush(arena, (u64)w * h * 4, 8, 1);
  u32 seed = 99;
  for (u32 y = 0; y < h; y++) {
    for (u32 x = 0; x < w; x++, p += 4) {
      if (x >= 192 && y >= 64) continue;  // transparent, colour 0
      if (y >= 64 && y < 128 && x < 128) {
        for (int c = 0; c < 4; c++) p[c] = (u8)((seed = seed * 1103515245u + 12345u) >> 24);
      } else {
        p[0] = (u8)x, p[1] = (u8)(y * 2), p[2] = (u8)(x + y), p[3] = (u8)(x < 50 ? 128 : 255);
      }
    }
  }
  Raster_SetStillImage(&image, p - (u64)w * h * 4, (u64)w * h * 4, w, h, 4, RasterFormat_Png);
  return image;
}

TEST(ZipDocuments, WrittenDocumentsReadBackWithTheSamePixels) {
  TestArena test;
  RasterImage front = DecodeOnce(ORA_Decode, test.arena, Fixture("zip_documents", "two_merged.ora"));
  ASSERT_TRUE(Raster_ImageIsValid(&front));
  RasterImage large = WriterPicture(test.arena);
  struct Case {
    RasterFormat format;
    RasterDecodeFn *decode;
    const char *mimetype;
    const char *kind;
    std::vector<std::string> members;  // in archive order, after "mimetype"
  } cases[] = {{RasterFormat_Ora, ORA_Decode, "image/openraster", "ora",
                {"stack.xml", "Thumbnails/thumbnail.png", "mergedimage.png"}},
               {RasterFormat_Kra, KRA_Decode, "application/x-krita", "kra",
                {"maindoc.xml", "Image/layers/layer1", "mergedimage.png"}}};
  for (const Case &c : cases) {
    for (const RasterImage *source : {&front, &large}) {
      std::string what = std::string(c.kind) + " " + std::to_string(source->width);
      RasterEncoded written = {};
      Raster_Encode(&written, test.arena, c.format, source, 0);
      ASSERT_GT(written.size, 0u) << what;
      EXPECT_EQ(written.format, c.format);
      std::string bytes((const char *)written.data, written.size);
      // The stored media type opens the archive, so the content test finds it.
      EXPECT_EQ(bytes.substr(30, 8 + strlen(c.mimetype)), std::string("mimetype") + c.mimetype);
      EXPECT_EQ(Raster_SniffFormat(AsStr8(bytes)), c.format);
      RasterImage back = DecodeOnce(c.decode, test.arena, bytes);
      ASSERT_TRUE(Raster_ImageIsValid(&back)) << what;
      EXPECT_EQ(back.format, c.format);
      ASSERT_EQ(back.size, source->size);
      EXPECT_EQ(memcmp(back.pixels, source->pixels, source->size), 0) << what;
      // The media type stored, the rest in the formats' layout; the Krita tiles are stored, as
      // LZF packs them already.
      ZipReader reader;
      ASSERT_TRUE(Zip_OpenFromMemory(test.arena, AsStr8(bytes), &reader));
      ASSERT_EQ(reader.entry_count, 1 + c.members.size()) << what;
      EXPECT_EQ(Text(reader.entries[0].name), "mimetype");
      EXPECT_EQ(reader.entries[0].compression_method, 0u);
      for (u32 i = 0; i < c.members.size(); i++) {
        EXPECT_EQ(Text(reader.entries[i + 1].name), c.members[i]) << what;
        EXPECT_EQ(reader.entries[i + 1].compression_method, c.members[i] == "Image/layers/layer1" ? 0u : 8u) << what;
      }
      Zip_CloseReader(&reader);
      // An independent reader after the OpenRaster layout and Krita's loader finds the layer,
      // the merged image and the thumbnail, and the layer's pixels are the image's.
      std::string path = WriteTempFile(bytes, ".zip");
      std::string expected = WriteTempFile(std::string((const char *)source->pixels, source->size), ".rgba");
      ASSERT_FALSE(path.empty());
      std::string result = CommandOutput(std::string("/usr/bin/python3 ") + ORLET_FIXTURES_DIR +
                                         "/zip_documents/read_written.py " + c.kind + " '" + path + "' '" + expected +
                                         "' " + std::to_string(source->width) + " " + std::to_string(source->height) +
                                         " 2>&1");
      EXPECT_EQ(result, "ok\n") << what;
      // unzip agrees that the archive is sound.
      EXPECT_EQ(system(("/usr/bin/unzip -tq '" + path + "' > /dev/null").c_str()), 0) << what;
      unlink(path.c_str());
      unlink(expected.c_str());
    }
  }
  // An image without pixels writes nothing.
  RasterImage none = {};
  for (RasterFormat format : {RasterFormat_Ora, RasterFormat_Kra}) {
    RasterEncoded written;
    memset(&written, 0xAB, sizeof(written));
    Raster_Encode(&written, test.arena, format, &none, 0);
    EXPECT_EQ(written.data, nullptr);
    EXPECT_EQ(written.size, 0u);
  }
}

TEST(ZipDocuments, DamagedDocumentsNeverOverrun) {
  const char *const files[] = {"two_merged.ora", "two_merged.kra", "preview_only.kra", "stored_merged.kra",
                               "drawing.odg", "jpeg_thumbnail.odg"};
  RasterDecodeFn *const decoders[] = {ORA_Decode, KRA_Decode, KRA_Decode, KRA_Decode, ODG_Decode, ODG_Decode};
  for (u32 i = 0; i < ArrayCount(files); i += 1) {
    ExpectSurvivesDamage(decoders[i], Fixture("zip_documents", files[i]), files[i]);
  }
}

TEST(ZipDocuments, ZipBombsAreRefused) {
  TestArena test;
  std::string bomb = DeflatedZeros(1024);  // 1 GiB of zeros in about 1 MiB
  const std::string odg_type = "application/vnd.oasis.opendocument.graphics";
  struct Case {
    RasterDecodeFn *decode;
    std::string mimetype;
    std::string member;
  } cases[] = {
      {ORA_Decode, "image/openraster", "mergedimage.png"},
      {KRA_Decode, "application/x-krita", "mergedimage.png"},
      {ODG_Decode, odg_type, "Thumbnails/thumbnail.png"},
  };
  for (const Case &c : cases) {
    // A member declaring 1 KiB that inflates to 1 GiB.
    std::string archive = RawArchive({{"mimetype", c.mimetype}, {c.member, bomb, 8, 1024, ~0u, 0}});
    RasterImage image = DecodeOnce(c.decode, test.arena, archive);
    ExpectWellFormed(image, c.member + " bomb");
    EXPECT_EQ(image.pixels, nullptr) << c.mimetype;
    // 4097 entries.
    std::vector<RawMember> many(4097);
    many[0] = {"mimetype", c.mimetype};
    for (u32 i = 1; i < many.size(); i += 1) many[i] = {std::to_string(i), "x"};
    many[1].name = c.member;
    image = DecodeOnce(c.decode, test.arena, RawArchive(many));
    ExpectWellFormed(image, "4097 entries");
    EXPECT_EQ(image.pixels, nullptr) << c.mimetype;
  }
}

}  // namespace zip_documents_test
