// Pixel limits, the refusals that name them, the pixel allocator, the vector size fit, format
// names and the deep copies.
#include <gtest/gtest.h>
#include <string.h>

#include "raster_fixtures.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_image.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace raster_image_test {

using raster_fixtures::AsStr8;
using raster_fixtures::Fixture;

// Checks the rules that decoders share: size limits and the refusal text built from them, pixel
// allocation, vector scaling, the name and ending tables, and deep copies of an image. Most tests
// walk a table of inputs with their expected results. Raster_PixelLimits is global state read by
// the checks, so a test that changes it saves the old value and puts it back for those that
// follow. Each arena made by this helper belongs to the calling test, which releases it at its
// end.
Arena *TestArena() { return ArenaAlloc(ArenaParams{0, MB(64), KB(64), 0, "raster_image_test"}); }

TEST(RasterLimits, DimensionChecksFollowTheLimitsInOrder) {
  struct Case {
    // All limits are inclusive and each can refuse alone. 8192 x 8192 is 2^26 pixels: at 32 bytes
    // each that is exactly 2^31 bytes and passes, at 33 it is 2,214,592,512 and fails although
    // side and pixel count are fine.
    u64 width, height, bytes_per_pixel;
    b32 ok;
  } cases[] = {
      {16384, 16384, 4, 1},          // exactly 2^28 pixels and 2^30 bytes
      {16385, 1, 4, 0},              // side
      {1, 16385, 4, 0},              // side
      {16384, 16385, 4, 0},          // side
      {8192, 8192, 32, 1},           // exactly 2 GiB
      {8192, 8192, 33, 0},           // bytes
      {0, 10, 4, 0},                 // zero width
      {10, 0, 4, 0},                 // zero height
      {10, 10, 0, 0},                // zero bytes per pixel
      {1, 1, 1, 1},
      {16384, 16384, 9, 0},          // 2^28 pixels but 2.25 GiB
      {1, 1, U64Max, 0},             // byte limit, not an overflow past it
  };
  for (const Case &c : cases) {
    // Compared as integers, so the function has to return exactly 0 or 1 and not just some
    // non-zero value.
    EXPECT_EQ(Raster_DimensionsOk(c.width, c.height, c.bytes_per_pixel), c.ok)
        << c.width << " x " << c.height << " x " << c.bytes_per_pixel;
  }
}

TEST(RasterLimits, ZeroLimitsSwitchChecksOffButNotOverflow) {
  RasterPixelLimits saved = Raster_PixelLimits;
  // The fields are the longest side, the pixel count and the byte count, in that order; 0 switches
  // that one check off.
  Raster_PixelLimits = RasterPixelLimits{0, 0, 0};
  EXPECT_TRUE(Raster_DimensionsOk(100000, 100000, 4));
  // 2^31 x 2^31 x 2 is 2^63, which still fits in 64 bits. The two overflow cases below both reach
  // 2^64, which would wrap to 0 and look like a tiny image if it were not caught.
  EXPECT_TRUE(Raster_DimensionsOk(1ull << 31, 1ull << 31, 2));
  EXPECT_FALSE(Raster_DimensionsOk(1ull << 32, 1ull << 32, 1));  // width x height overflows
  EXPECT_FALSE(Raster_DimensionsOk(1ull << 31, 1ull << 31, 4));  // x bytes per pixel overflows
  EXPECT_FALSE(Raster_DimensionsOk(0, 5, 4));
  // Only the pixel limit is on: 100 x 1 meets it exactly and 101 x 1 is one over.
  Raster_PixelLimits = RasterPixelLimits{0, 100, 0};
  EXPECT_TRUE(Raster_DimensionsOk(100, 1, 4));
  EXPECT_FALSE(Raster_DimensionsOk(101, 1, 4));
  Raster_PixelLimits = saved;
}

// Files whose headers declare a picture past the limits (tests/fixtures/limits, made by its
// script): each decoder refuses them, and the refusal names the size and the limits; a file
// within them names nothing.
TEST(RasterLimits, RefusalsPastTheLimitsNameThem) {
  // 268,435,456 is 16,384 squared, so these texts hold only under the default limits.
  const std::string past = " images may have at most 268,435,456 pixels and 16,384 a side)";
  // The two escaped bytes are the multiplication sign in UTF-8. The literal is split after them so
  // that the escape ends before the following text.
  const std::string square = "the image is too large (20000 \xC3\x97 20000 pixels; ";
  struct Case {
    const char *folder, *file;
    RasterFormat format;
    // Empty for a file that must decode; otherwise the exact text of the refusal.
    std::string reason;
  } cases[] = {
      {"limits", "20000x20000.png", RasterFormat_Png, square + "PNG" + past},
      {"limits", "20000x20000.jpg", RasterFormat_Jpeg, square + "JPEG" + past},
      {"limits", "20000x20000.gif", RasterFormat_Gif, square + "GIF" + past},
      {"limits", "20000x20000.bmp", RasterFormat_Bmp, square + "BMP" + past},
      {"limits", "20000x20000.tif", RasterFormat_Tiff, square + "TIFF" + past},
      {"limits", "20000x20000.webp", RasterFormat_WebP, square + "WebP" + past},
      {"limits", "20000x20000.qoi", RasterFormat_Qoi, square + "QOI" + past},
      {"limits", "20000x20000.tga", RasterFormat_Tga, square + "TGA" + past},
      {"limits", "16385x16384.psd", RasterFormat_Psd,
       "the image is too large (16385 \xC3\x97 16384 pixels; PSD" + past},
      {"png", "ct2_d8_33x17.png", RasterFormat_Png, ""},
      {"tga", "tga24.tga", RasterFormat_Tga, ""},
  };
  Arena *arena = TestArena();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    std::string bytes = Fixture(c.folder, c.file);
    ASSERT_FALSE(bytes.empty());
    // The TGA rows rely on the format given in the table, so sniffing is not checked for them.
    if (c.format != RasterFormat_Tga) EXPECT_EQ(Raster_SniffFormat(AsStr8(bytes)), c.format);
    RasterImage image;
    Raster_Decode(&image, arena, c.format, AsStr8(bytes));
    // One column drives both checks: an image is valid exactly when no reason is expected.
    EXPECT_EQ((bool)Raster_ImageIsValid(&image), c.reason.empty());
    // The reason is worked out from the format and bytes again, not from the refused image.
    Str8 reason = Raster_RefusalReason(arena, c.format, AsStr8(bytes));
    EXPECT_EQ(std::string((const char *)reason.str, reason.size), c.reason);
  }
  // TGA has no magic: text in a file named so is no header with a size.
  std::string text = "this is text that a file named .tga holds, not a picture";
  EXPECT_EQ(Raster_RefusalReason(arena, RasterFormat_Tga, AsStr8(text)).size, 0u);
  // The words follow the limits as they are set.
  RasterPixelLimits saved = Raster_PixelLimits;
  // The file is 33 x 17, 561 pixels: over the limit of 500 but well inside 1,000 a side, so the
  // pixel count alone causes the refusal. Under the default limits the same file was accepted
  // above.
  Raster_PixelLimits = RasterPixelLimits{1000, 500, 0};
  Str8 reason = Raster_RefusalReason(arena, RasterFormat_Png, AsStr8(Fixture("png", "ct2_d8_33x17.png")));
  EXPECT_EQ(std::string((const char *)reason.str, reason.size),
            "the image is too large (33 \xC3\x97 17 pixels; PNG images may have at most 500 pixels and 1,000 a side)");
  Raster_PixelLimits = saved;
  ArenaRelease(arena);
}

TEST(RasterLimits, AllocPixelsIsZeroedAlignedAndReportsItsSize) {
  Arena *arena = TestArena();
  // Moves the arena position on by three bytes, so the 8-byte alignment checked below has to come
  // from the allocator.
  ArenaPush(arena, 3, 1, 0);
  // Dirties 256 bytes and gives them back, so the next allocation lands on 0xCD bytes. The 7 x 5 x
  // 4 = 140 bytes it takes are then zero only if the allocator clears them.
  memset(ArenaPush(arena, 256, 1, 0), 0xCD, 256);
  ArenaPopTo(arena, ArenaPos(arena) - 256);
  u64 size = 0;
  u8 *pixels = Raster_AllocPixels(arena, 7, 5, 4, &size);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ((uintptr_t)pixels % 8, 0u);
  EXPECT_EQ(size, 7u * 5 * 4);
  for (u64 i = 0; i < size; i++) ASSERT_EQ(pixels[i], 0);
  EXPECT_NE(Raster_AllocPixels(arena, 3, 3, 3, 0), nullptr);  // out_size is optional

  u64 before = ArenaPos(arena);
  // A marker value. The three calls below fail for an oversized side, a zero width and a null
  // arena, and none of them may write the size or move the arena.
  size = 12345;
  EXPECT_EQ(Raster_AllocPixels(arena, 16385, 1, 4, &size), nullptr);
  EXPECT_EQ(Raster_AllocPixels(arena, 0, 1, 4, &size), nullptr);
  EXPECT_EQ(Raster_AllocPixels(0, 1, 1, 4, &size), nullptr);
  EXPECT_EQ(size, 12345u);  // untouched on failure
  EXPECT_EQ(ArenaPos(arena), before);
  ArenaRelease(arena);
}

TEST(RasterVectorFit, FitsTheLongerSide) {
  struct Case {
    // A longest side of 0 takes the default and a negative one leaves the size alone. A zero or
    // negative picture side gives 0 x 0 whatever this is.
    i32 width, height, longest;
    u32 out_width, out_height;
  } cases[] = {
      {4000, 1000, 0, 2048, 512},   // 0 means 2048
      {1, 5000, 0, 1, 2048},        // the short side never drops below 1
      {2048, 2048, 0, 2048, 2048},  // unchanged
      {300, 200, 100, 100, 67},     // (200 x 100 + 150) / 300 = 67 rounded
      {300, 200, -5, 300, 200},
      {0, 10, 0, 0, 0},
      {10, -1, 0, 0, 0},
  };
  // For 4000 x 1000 the longer side becomes 2048 and the other 1000 x 2048 / 4000 = 512. For 1 x
  // 5000 the short side works out at about 0.4, which is raised to 1 so the picture keeps some
  // area.
  for (const Case &c : cases) {
    RasterVectorOptions options = {c.longest};
    RasterSize size = Raster_FitVectorSize(c.width, c.height, &options);
    EXPECT_EQ(size.width, c.out_width) << c.width << " x " << c.height;
    EXPECT_EQ(size.height, c.out_height) << c.width << " x " << c.height;
  }
}

TEST(RasterFormats, NamesMediaTypesAndEndings) {
  struct Case {
    RasterFormat format;
    // A null first_ending means the ending text is not compared; the count still is.
    const char *name, *media_type, *first_ending;
    u32 ending_count;
  } cases[] = {
      {RasterFormat_Unknown, "Unknown", "", 0, 0},
      {50, "Unknown", "", 0, 0},
      {U32Max, "Unknown", "", 0, 0},
      {RasterFormat_Png, "PNG", "image/png", 0, 0},
      {RasterFormat_Apng, "APNG", "image/png", 0, 0},
      {RasterFormat_Pic, "PIC", "image/x-pict", 0, 0},
      {RasterFormat_Kra, "KRA", "", ".kra", 2},
      {RasterFormat_Sgi, "SGI", "image/x-sgi", ".sgi", 4},
      {RasterFormat_Hpgl, "HP-GL", "application/vnd.hp-hpgl", ".plt", 3},
      {RasterFormat_Pict, "PICT", "image/x-pict", ".pict", 2},
      {RasterFormat_Odg, "ODG", "application/vnd.oasis.opendocument.graphics", ".odg", 1},
  };
  for (const Case &c : cases) {
    EXPECT_TRUE(Str8Match(Raster_FormatDisplayName(c.format), Str8C(c.name), 0)) << c.format;
    EXPECT_TRUE(Str8Match(Raster_FormatMediaType(c.format), Str8C(c.media_type), 0)) << c.format;
    RasterFormatEndings endings = Raster_FormatEndings(c.format);
    // Fatal, because a list shorter than expected would make the read of endings[0] below invalid.
    ASSERT_EQ(endings.count, c.ending_count) << c.format;
    if (c.first_ending) {
      EXPECT_STREQ(endings.endings[0], c.first_ending);
    }
  }
  // Every identifier has a name of its own.
  for (RasterFormat f = 1; f < RasterFormat_COUNT; f++) {
    EXPECT_FALSE(Str8Match(Raster_FormatDisplayName(f), Str8Lit("Unknown"), 0)) << f;
  }
}

// The one table of endings: what each row names, whether stepping takes it and whether the
// desktop registers it, with the media type it is registered under.
TEST(RasterFormats, EndingTable) {
  RasterEndingTable table = Raster_EndingTable();
  // Searches the rows in order and gives a pointer into the table, or null when the ending is
  // absent.
  auto find = [&](const char *text) -> const RasterEnding * {
    for (u32 i = 0; i < table.count; i++) {
      if (strcmp(table.rows[i].text, text) == 0) return &table.rows[i];
    }
    return nullptr;
  };
  struct Case {
    const char *text;
    // 0 where an ending stands for no single raster format, as with .iff, .pdf and .cbz.
    RasterFormat format;
    // The two bits are independent: .iff steps without being registered, and .apng is registered
    // without being stepped to.
    u32 flags;
    const char *media_type;
  } cases[] = {
      {".png", RasterFormat_Png, RasterEndingFlag_Steps | RasterEndingFlag_Registers, nullptr},
      {".apng", RasterFormat_Apng, RasterEndingFlag_Registers, "image/apng"},
      {".jfif", RasterFormat_Jpeg, RasterEndingFlag_Registers, nullptr},
      {".pnm", RasterFormat_Pnm, RasterEndingFlag_Steps | RasterEndingFlag_Registers, nullptr},
      {".pam", RasterFormat_Pnm, RasterEndingFlag_Registers, nullptr},
      {".krz", RasterFormat_Kra, RasterEndingFlag_Registers, "application/x-krita"},
      {".fts", RasterFormat_Fits, RasterEndingFlag_Registers, nullptr},
      {".aseprite", RasterFormat_Aseprite, RasterEndingFlag_Registers, nullptr},
      {".iff", 0, RasterEndingFlag_Steps, nullptr},
      {".raw", RasterFormat_Raw, RasterEndingFlag_Steps | RasterEndingFlag_Registers, "image/x-panasonic-raw"},
      {".dng", RasterFormat_Raw, RasterEndingFlag_Registers, "image/x-adobe-dng"},
      {".pdf", 0, RasterEndingFlag_Steps | RasterEndingFlag_Registers, "application/pdf"},
      {".cbz", 0, RasterEndingFlag_Registers, "application/vnd.comicbook+zip"},
  };
  for (const Case &c : cases) {
    const RasterEnding *row = find(c.text);
    ASSERT_NE(row, nullptr) << c.text;
    EXPECT_EQ(row->format, c.format) << c.text;
    EXPECT_EQ(row->flags, c.flags) << c.text;
    // EXPECT_STREQ tells a null pointer from an empty string, so both sides are brought to an
    // empty string first.
    EXPECT_STREQ(row->media_type ? row->media_type : "", c.media_type ? c.media_type : "") << c.text;
  }
  EXPECT_EQ(find(".url"), nullptr);
  u32 steps = 0, registers = 0;
  for (u32 i = 0; i < table.count; i++) {
    const RasterEnding *row = &table.rows[i];
    // The comparison gives 0 or 1, so the sum counts the rows that have the bit.
    steps += (row->flags & RasterEndingFlag_Steps) != 0;
    registers += (row->flags & RasterEndingFlag_Registers) != 0;
    EXPECT_EQ(row->text[0], '.') << row->text;
    // Looking only at earlier rows compares each pair once. A repeated ending would leave its
    // second row out of reach of a search that stops at the first match.
    for (u32 k = 0; k < i; k++) EXPECT_STRNE(table.rows[k].text, row->text);
    // A named format's endings are all its Raster_FormatEndings.
    RasterFormatEndings endings = Raster_FormatEndings(row->format);
    b32 listed = 0;
    for (u32 k = 0; k < endings.count; k++) listed |= strcmp(endings.endings[k], row->text) == 0;
    // A format may have an empty list, as PNG does although .png is in this table; then the row
    // must not be expected there. With a non-empty list, the row's text has to be in it.
    EXPECT_EQ(listed, endings.count != 0) << row->text;
  }
  // Both totals have to be changed together with the table whenever a row is added, removed or
  // given other flags.
  EXPECT_EQ(steps, 68u);
  EXPECT_EQ(registers, 89u);
}

TEST(RasterCopy, DeepCopyMovesEveryPointer) {
  Arena *source_arena = TestArena();
  Arena *target = TestArena();
  RasterImage source = {};
  source.pixels = Raster_AllocPixels(source_arena, 2, 1, 4, &source.size);
  // The allocator sizes one frame, 2 x 1 x 4 = 8 bytes, so two frames need 16. The block is then
  // pushed again at that full size, and the first one is left unused in the arena.
  source.size *= 2;  // two frames
  source.pixels = (u8 *)ArenaPush(source_arena, source.size, 8, 1);
  // Each byte holds its own index, so a copy that is short or shifted shows at the first wrong
  // byte.
  for (u64 i = 0; i < source.size; i++) source.pixels[i] = (u8)i;
  source.width = 2;
  source.height = 1;
  source.channels = 3;
  source.format = RasterFormat_WebP;
  source.frame_count = 2;
  source.frame_durations = PushArray(source_arena, u32, 2);
  source.frame_durations[0] = 7;
  source.frame_durations[1] = 9;
  WebPMetadata *webp = PushStruct(source_arena, WebPMetadata);
  // Nine bytes with two zeros inside, so the copy has to go by the stored size; stopping at a zero
  // would keep only four.
  webp->exif = PushStr8Copy(source_arena, Str8Lit("Exif\0\0II*"));
  webp->xmp = Str8Make(0, 5);  // a size without bytes is not copied
  source.format_extra = webp;
  ImageMetadata *meta = PushStruct(source_arena, ImageMetadata);
  meta->valid = 1;
  meta->make = PushStr8Copy(source_arena, Str8Lit("Maker"));
  meta->iso_present = 1;
  meta->iso = 200;
  source.metadata = meta;
  source.flags = RasterImageFlag_UltraHdr;

  RasterImage copy;
  Raster_CopyImage(&copy, target, &source);
  // Clearing alone may leave the old bytes readable. Filling 16 KB with 0xEE makes any pointer
  // still aimed at the source show wrong data in the checks below.
  ArenaClear(source_arena);  // scribble over the source memory
  memset(ArenaPush(source_arena, KB(16), 8, 0), 0xEE, KB(16));

  EXPECT_EQ(copy.width, 2u);
  EXPECT_EQ(copy.frame_count, 2u);
  EXPECT_EQ(copy.flags, (u32)RasterImageFlag_UltraHdr);
  for (u64 i = 0; i < copy.size; i++) ASSERT_EQ(copy.pixels[i], (u8)i);
  EXPECT_EQ(copy.frame_durations[1], 9u);
  // The image's format decides what type this pointer has: WebP metadata here, a tag list for
  // Aseprite.
  const WebPMetadata *copied = (const WebPMetadata *)copy.format_extra;
  ASSERT_NE(copied, nullptr);
  // The source never set this field, so it must stay null and not become an empty allocation.
  EXPECT_EQ(copied->icc.str, nullptr);
  EXPECT_EQ(copied->xmp.str, nullptr);
  EXPECT_EQ(copied->xmp.size, 0u);
  ASSERT_EQ(copied->exif.size, 9u);
  EXPECT_EQ(memcmp(copied->exif.str, "Exif\0\0II*", 9), 0);
  ASSERT_NE(copy.metadata, nullptr);
  EXPECT_EQ(copy.metadata->iso, 200u);
  EXPECT_TRUE(Str8Match(copy.metadata->make, Str8Lit("Maker"), 0));
  EXPECT_EQ(copy.metadata->make.str[5], 0);  // terminated copy
  EXPECT_EQ(copy.metadata->model.size, 0u);
  ArenaRelease(source_arena);
  ArenaRelease(target);
}

TEST(RasterCopy, AsepriteTagsAreCopiedOtherExtrasShared) {
  Arena *arena = TestArena();
  // The tags and their list live on the stack and their names are literals, so this test compares
  // addresses to tell a copy from a shared pointer.
  AsepriteTag tags[2] = {{Str8Lit("walk"), 0, 3, 2, 1}, {Str8Lit("run"), 4, 7, 0, 0}};
  AsepriteTagList list = {tags, 2};
  RasterImage source = {};
  source.format = RasterFormat_Aseprite;
  source.format_extra = &list;
  RasterImage copy;
  Raster_CopyImage(&copy, arena, &source);
  const AsepriteTagList *copied = (const AsepriteTagList *)copy.format_extra;
  ASSERT_NE(copied, nullptr);
  ASSERT_NE(copied, &list);
  ASSERT_EQ(copied->count, 2u);
  // A new tag array is not enough; the name bytes inside it must be copied too.
  EXPECT_NE(copied->tags[0].name.str, tags[0].name.str);
  EXPECT_TRUE(Str8Match(copied->tags[1].name, Str8Lit("run"), 0));
  EXPECT_EQ(copied->tags[0].direction, 2);

  // For this format the copy hands on the same pointer without looking behind it, so whoever owns
  // the extra data must keep it alive as long as the copy is used.
  int opaque = 0;
  source.format = RasterFormat_Psd;
  source.format_extra = &opaque;
  Raster_CopyImage(&copy, arena, &source);
  EXPECT_EQ(copy.format_extra, &opaque);

  // With no metadata to copy or no arena to copy into, the result is null.
  EXPECT_EQ(ImageMetadata_Copy(arena, 0), nullptr);
  ImageMetadata meta = {};
  EXPECT_EQ(ImageMetadata_Copy(0, &meta), nullptr);
  ArenaRelease(arena);
}

}  // namespace raster_image_test
