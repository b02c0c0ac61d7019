// The palette exports without a display: the JASC-PAL text and its colour conversion through a
// clipboard provider, the refusals, and the rose export's picture against numpy sector maps
// (tests/fixtures/rose_export).
#include <gtest/gtest.h>
#include <math.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/palette/export.h"
#include "tw_os/os_clipboard.h"
#include "tw_protocols/raster/raster_dispatch.h"

namespace app_palette_export_test {

struct TextSink {
  std::string text;
  int calls = 0;
};

static void KeepText(Str8 text, void *user) {
  TextSink *sink = (TextSink *)user;
  sink->text.assign((const char *)text.str, text.size);
  sink->calls += 1;
}

class PaletteText : public testing::Test {
 protected:
  TextSink sink;
  OS_ClipboardProvider provider = {"palette test", 0, 0, KeepText};
  void SetUp() override {
    provider.user = &sink;
    OS_ClipboardProviderSet(&provider);
  }
  void TearDown() override { OS_ClipboardProviderSet(0); }
};

TEST_F(PaletteText, LinesAndChannelsAsPaintProgramsReadThem) {
  struct Case {
    const char *name;
    std::vector<Vec4F32> colors;
    const char *text;
  } cases[] = {
      {"primaries", {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}}, "JASC-PAL\n0100\n3\n255 0 0\n0 255 0\n0 0 255\n"},
      // sRGB encoding of 0.5 is 0.7354: 187.5 rounds up. Alpha plays no part.
      {"linear half grey", {{0.5f, 0.5f, 0.5f, 0}}, "JASC-PAL\n0100\n1\n188 188 188\n"},
      {"out of range", {{-0.5f, 1.5f, 40, 1}, {NAN, -INFINITY, INFINITY, 1}}, "JASC-PAL\n0100\n2\n0 255 255\n0 0 255\n"},
      // A dark channel on the linear segment: 0.002 x 12.92 x 255 = 6.59.
      {"dark", {{0.002f, 0, 0.0031308f, 1}}, "JASC-PAL\n0100\n1\n7 0 10\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sink = TextSink{};
    EXPECT_EQ(Palette_CopyJascPal(c.colors.data(), c.colors.size()), 1);
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.text, c.text);
  }
}

TEST_F(PaletteText, NothingToCopyOrNoClipboardReportsFailure) {
  Vec4F32 red = {1, 0, 0, 1};
  EXPECT_EQ(Palette_CopyJascPal(&red, 0), 0);
  EXPECT_EQ(Palette_CopyJascPal(0, 3), 0);
  EXPECT_EQ(Palette_CopyPng(&red, 0), 0);
  EXPECT_EQ(Palette_CopyPng(0, 3), 0);
  EXPECT_EQ(sink.calls, 0);
  // A provider that writes nothing takes nothing: the copy fails.
  static const OS_ClipboardProvider reader_only = {"reader only", 0, 0, 0};
  OS_ClipboardProviderSet(&reader_only);
  EXPECT_EQ(Palette_CopyJascPal(&red, 1), 0);
  // Without a provider or an X connection no selection can be owned.
  OS_ClipboardProviderSet(0);
  EXPECT_EQ(Palette_CopyJascPal(&red, 1), 0);
  EXPECT_EQ(Palette_CopyPng(&red, 1), 0);
}

////////////////////////////////
// The rose picture

static std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RoseExport, SectorsAndRadiusFollowTheDialsAndMatchTheModel) {
  // Distinct colours whose bytes show which sector a pixel took.
  Vec4F32 colors[100];
  for (u32 i = 0; i < 100; i += 1) colors[i] = Vec4F32{(f32)i / 99.0f, 1.0f - (f32)i / 99.0f, (f32)(i % 7) / 6.0f, 1};
  struct Case {
    const char *model;
    u64 count;
    u32 full;
    RoseExportInfo shown;
    u64 sectors;
    i32 radius;  // extent of the opaque pixels from the centre
  } cases[] = {
      {"n64_full", 100, 1, {5, 0.2f}, 64, 120},
      {"n5_scale0.6", 12, 0, {5, 0.6f}, 5, 72},
      {"n3_full", 3, 0, {5, 1.0f}, 3, 120},
      // The chroma dial's minimum; the count falls back to the palette's before the widget drew.
      {"n7_scale0.2", 7, 0, {0, 0.2f}, 7, 24},
      {"n1_full", 1, 1, {0, 0}, 1, 120},
      // A scale below the dial's range counts as 1.
      {"n3_full", 3, 0, {0, 0.1f}, 3, 120},
  };
  Arena *arena = ArenaAllocDefault();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.model);
    std::string png = ReadFile(std::string(ORLET_FIXTURES_DIR) + "/rose_export/sectors_" + c.model + ".png");
    ASSERT_FALSE(png.empty());
    RasterImage model = {};
    Raster_Decode(&model, arena, RasterFormat_Png, Str8Make((u8 *)png.data(), png.size()));
    ASSERT_EQ(model.width, 256u);
    ASSERT_EQ(model.height, 256u);
    std::vector<u8> pixels((size_t)256 * 256 * 4, 0);
    EXPECT_EQ(Rose_BuildExportImage(pixels.data(), colors, c.count, c.full, c.shown), c.sectors);
    u8 rgba[64][4];
    for (u32 i = 0; i < 64; i += 1) {
      Palette_SrgbBytes(rgba[i], colors[i]);
      rgba[i][3] = 255;
    }
    u64 mismatches = 0, opaque = 0;
    i32 min_x = 256, max_x = -1;
    for (u32 p = 0; p < 256 * 256; p += 1) {
      u8 sector = model.pixels[p * 4];
      u8 want[4] = {0, 0, 0, 0};
      if (sector != 255) {
        ASSERT_LT(sector, c.sectors);
        memcpy(want, rgba[sector], 4);
      }
      mismatches += memcmp(want, &pixels[p * 4], 4) != 0;
      if (pixels[p * 4 + 3]) {
        opaque += 1;
        min_x = Min(min_x, (i32)(p % 256));
        max_x = Max(max_x, (i32)(p % 256));
      }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(min_x, 128 - c.radius);
    EXPECT_EQ(max_x, 128 + c.radius - 1);
    // A full disc: no holes between sectors.
    EXPECT_NEAR((f64)opaque, 3.14159265 * c.radius * c.radius, 2.0 * 3.14159265 * c.radius);
  }
  ArenaRelease(arena);
}

TEST(RoseExport, NoApplicationOrAnEmptyPaletteLeavesTheClipboardAlone) {
  AppState *saved = app_state;
  static AppState empty;
  MemoryZeroStruct(&empty);
  TestApp_AttachAreas(&empty);
  TextSink sink;
  OS_ClipboardProvider provider = {"rose test", 0, &sink, KeepText};
  OS_ClipboardProviderSet(&provider);
  app_state = 0;
  EXPECT_EQ(Rose_RenderImage(1), 0u);
  app_state = &empty;
  EXPECT_EQ(Rose_RenderImage(1), 0u);
  EXPECT_EQ(Rose_RenderImage(0), 0u);
  EXPECT_EQ(Rose_BuildExportImage(0, 0, 0, 1, RoseExportInfo{}), 0u);
  app_state = saved;
  OS_ClipboardProviderSet(0);
  EXPECT_EQ(sink.calls, 0);
}

}  // namespace app_palette_export_test
