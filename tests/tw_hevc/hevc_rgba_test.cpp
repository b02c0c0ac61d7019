// Picture output to RGBA: libde265's planes of the plane fixtures against a Python transcription
// of the formulas, single-sample cases of the matrices and ranges, the colour signalling order
// (VUI, then the container, then BT.601 limited range), chroma positions per format, cropping
// and clipping.
#include <gtest/gtest.h>

#include "tw_hevc/hevc_stream_support.h"
#include "tw_protocols/raster/raster_image.h"

using hevc_test::ParsedStream;
using raster_fixtures::TestArena;

namespace {

// Builds small pictures with known planes, runs HEVC_PictureToRgba on them and compares the pixels
// with values worked out beforehand. MakePicture turns a Colour and a chroma format into an SPS
// and an initialised HevcPicture; a fixture, Fill or a loop then supplies the planes, since no
// slice data is decoded here. Samples are 16-bit words holding the 8-bit value shifted left by 4,
// so 255 is stored as 4080. A default Colour signals nothing, and its matrix of 2 means
// unspecified, which leaves the choice to the container or the fallback.
struct Colour {
  bool signal_type = false;
  u8 full_range = 0;
  bool description = false;
  u8 matrix = 2;
};

// A picture of the given format whose planes are set by the caller.
void MakePicture(HevcPicture *picture, Arena *arena, u32 chroma_format_idc, u32 width, u32 height, Colour c) {
  HevcSps sps = {};
  sps.pic_width_in_luma_samples = width;
  sps.pic_height_in_luma_samples = height;
  sps.chroma_format_idc = (u8)chroma_format_idc;
  sps.bit_depth_luma = sps.bit_depth_chroma = 8;
  sps.log2_min_cb_size = 3;
  sps.log2_ctb_size = 4;
  sps.video_signal_type_present_flag = c.signal_type;
  sps.video_full_range_flag = c.full_range;
  sps.colour_description_present_flag = c.description;
  sps.matrix_coeffs = c.matrix;
  HevcPps pps = {};
  // ASSERT_TRUE returns from the function it stands in, so this helper has to be void and hands
  // the picture back through its pointer.
  ASSERT_TRUE(HEVC_PictureInit(picture, arena, &sps, &pps, width, height));
}

// The chroma loops run to the chroma planes' own size, so one call gives a uniform colour in any
// subsampling.
void Fill(HevcPicture *p, u8 y, u8 cb, u8 cr) {
  for (u32 j = 0; j < p->height; j += 1)
    for (u32 i = 0; i < p->width; i += 1) *HEVC_PlaneAt(p->luma, p->luma_stride, i, j) = (u16)(y << 4);
  for (u32 j = 0; j < p->chroma_height; j += 1) {
    for (u32 i = 0; i < p->chroma_width; i += 1) {
      *HEVC_PlaneAt(p->cb, p->chroma_stride, i, j) = (u16)(cb << 4);
      *HEVC_PlaneAt(p->cr, p->chroma_stride, i, j) = (u16)(cr << 4);
    }
  }
}

TEST(HevcRgba, PlaneFixturesEqualThePythonFormulas) {
  const char *names[] = {"planes_420", "planes_422", "planes_444", "planes_400", "planes_420_limited",
                         "planes_420_bt709", "planes_420_bt2020"};
  for (const char *name : names) {
    TestArena arena;
    ParsedStream p;
    // Only the headers are used: the planes are overwritten from the .yuv file below, so a
    // mismatch points at the conversion or the colour fields, not at sample decoding.
    hevc_test::ParseStream(arena.arena, raster_fixtures::Fixture("hevc", std::string(name) + ".hevc"), &p);
    ASSERT_TRUE(p.picture_ok) << name;
    HevcPicture &pic = p.picture;
    std::string yuv = raster_fixtures::Fixture("hevc", std::string(name) + ".yuv");
    u64 luma = (u64)pic.width * pic.height, chroma = (u64)pic.chroma_width * pic.chroma_height;
    // The file is packed without row padding as Y, then Cb, then Cr. The size must match before
    // the loops index it, as they do no bounds checks.
    ASSERT_EQ(yuv.size(), luma + 2 * chroma) << name;
    const u8 *y = (const u8 *)yuv.data();
    for (u32 j = 0; j < pic.height; j += 1)
      for (u32 i = 0; i < pic.width; i += 1) *HEVC_PlaneAt(pic.luma, pic.luma_stride, i, j) = (u16)(y[j * pic.width + i] << 4);
    for (u32 j = 0; j < pic.chroma_height; j += 1) {
      for (u32 i = 0; i < pic.chroma_width; i += 1) {
        u64 at = (u64)j * pic.chroma_width + i;
        // The reconstructed-sample mark of the word's top bit is ignored.
        *HEVC_PlaneAt(pic.cb, pic.chroma_stride, i, j) = (u16)(0x8000 | (y[luma + at] << 4));
        *HEVC_PlaneAt(pic.cr, pic.chroma_stride, i, j) = (u16)(y[luma + chroma + at] << 4);
      }
    }
    RasterImage image;
    HEVC_PictureToRgba(&image, arena.arena, &pic, 0, 0, 0, 0);
    EXPECT_EQ(image.format, (u32)RasterFormat_Heic);
    EXPECT_EQ(image.frame_count, 1u);
    raster_fixtures::ExpectPixelsEqual(image, raster_fixtures::Fixture("hevc", std::string(name) + ".rgba"), name);
  }
}

TEST(HevcRgba, SingleSamples) {
  // Expected values follow the usual matrices. Full range 76, 90, 240 gives red 76 + 1.402 * (240
  // - 128) = 233. For the bright red case luma scales to 1.164 * (240 - 16) = 260.8 and green is
  // 260.8 - 0.813 * 72 = 202; capping luma at 255 first would give about 196.
  struct Case {
    const char *what;
    Colour colour;
    u8 y, cb, cr;
    u8 r, g, b;
  } cases[] = {
    {"full-range white", {true, 1}, 255, 128, 128, 255, 255, 255},
    {"limited-range white", {true, 0}, 255, 128, 128, 255, 255, 255},
    {"limited-range black", {true, 0}, 16, 128, 128, 0, 0, 0},
    {"full range", {true, 1}, 76, 90, 240, 233, 10, 8},
    // Luma above 235 is not capped before the matrix: green keeps its brightness.
    {"limited range, bright red", {true, 0}, 240, 128, 200, 255, 202, 255},
    {"limited range, luma below 16", {true, 0}, 4, 128, 128, 0, 0, 0},
    {"BT.709 full range", {true, 1, true, 1}, 100, 60, 200, 213, 80, 0},
    {"BT.2020 full range", {true, 1, true, 9}, 100, 60, 200, 206, 71, 0},
    {"BT.601 (matrix 5)", {true, 1, true, 5}, 76, 90, 240, 233, 10, 8},
    {"GBR full range", {true, 1, true, 0}, 10, 20, 30, 30, 10, 20},
    {"nothing signalled: BT.601 limited", {}, 76, 90, 240, 249, 0, 0},
  };
  for (const Case &c : cases) {
    TestArena arena;
    HevcPicture p;
    // Format 3 is 4:4:4, so each pixel has its own chroma sample and no subsampling enters the
    // result.
    MakePicture(&p, arena.arena, 3, 8, 8, c.colour);
    Fill(&p, c.y, c.cb, c.cr);
    RasterImage image;
    HEVC_PictureToRgba(&image, arena.arena, &p, 0, 0, 0, 0);
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.what;
    // Pixel 9 of an 8-wide picture is column 1 of row 1, so the check also depends on stepping to
    // a second row.
    const u8 *px = image.pixels + 4 * 9;
    EXPECT_EQ(px[0], c.r) << c.what;
    EXPECT_EQ(px[1], c.g) << c.what;
    EXPECT_EQ(px[2], c.b) << c.what;
    EXPECT_EQ(px[3], 255) << c.what;
  }
}

TEST(HevcRgba, ContainerColourWhenTheVuiHasNone) {
  // Matrix and range are resolved separately. In the second case the matrix comes from the
  // container but the range stays the VUI's full range: red is 100 + 1.5748 * 72 = 213, where the
  // container's limited range would give about 227.
  struct Case {
    const char *what;
    Colour vui;
    u8 container_matrix, container_full;
    u8 r, g, b;  // of Y 100, Cb 60, Cr 200
  } cases[] = {
    {"container BT.709 full", {}, 1, 1, 213, 80, 0},
    {"VUI matrix unspecified, container BT.709", {true, 1, true, 2}, 1, 0, 213, 80, 0},
    {"VUI matrix wins", {true, 1, true, 9}, 1, 1, 206, 71, 0},
    {"VUI range wins", {true, 1}, 6, 0, 200, 72, 0},
  };
  for (const Case &c : cases) {
    TestArena arena;
    HevcPicture p;
    MakePicture(&p, arena.arena, 3, 8, 8, c.vui);
    // No container is parsed in this test, so the fields one would supply are set by hand.
    p.container_colour_present = 1;
    p.container_matrix_coeffs = c.container_matrix;
    p.container_full_range = c.container_full;
    Fill(&p, 100, 60, 200);
    RasterImage image;
    HEVC_PictureToRgba(&image, arena.arena, &p, 0, 0, 0, 0);
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.what;
    EXPECT_EQ(image.pixels[0], c.r) << c.what;
    EXPECT_EQ(image.pixels[1], c.g) << c.what;
    EXPECT_EQ(image.pixels[2], c.b) << c.what;
  }
}

TEST(HevcRgba, ChromaPositionsByFormat) {
  // Each chroma sample holds its own coordinates; a grey luma of 128 passes Cr into R and Cb
  // into B shifted by the matrix, so which sample was read shows in the output.
  struct Case {
    u32 format;
    // Right shifts from a pixel position to its chroma sample. In 4:2:0 pixel (5, 3) reads sample
    // (2, 1), giving blue 12 and red 101; in 4:2:2 it reads (2, 3), giving blue 12 and red 103.
    u32 shift_x, shift_y;
  } cases[] = {{1, 1, 1}, {2, 1, 0}, {3, 0, 0}};
  for (const Case &c : cases) {
    TestArena arena;
    HevcPicture p;
    MakePicture(&p, arena.arena, c.format, 16, 16, {true, 1, true, 0});  // GBR: R = Cr, B = Cb
    Fill(&p, 128, 0, 0);
    // Cb encodes the column and Cr the row. The largest values are 25 and 115, so nothing clips
    // and each position stays distinguishable.
    for (u32 j = 0; j < p.chroma_height; j += 1) {
      for (u32 i = 0; i < p.chroma_width; i += 1) {
        *HEVC_PlaneAt(p.cb, p.chroma_stride, i, j) = (u16)((10 + i) << 4);
        *HEVC_PlaneAt(p.cr, p.chroma_stride, i, j) = (u16)((100 + j) << 4);
      }
    }
    RasterImage image;
    HEVC_PictureToRgba(&image, arena.arena, &p, 0, 0, 0, 0);
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    for (u32 y = 0; y < 16; y += 1) {
      for (u32 x = 0; x < 16; x += 1) {
        const u8 *px = image.pixels + 4 * (y * 16 + x);
        // Exact equality means chroma is repeated over the pixels it covers; interpolating between
        // neighbours would fail here.
        ASSERT_EQ(px[0], 100 + (y >> c.shift_y)) << c.format << " " << x << "," << y;
        ASSERT_EQ(px[2], 10 + (x >> c.shift_x)) << c.format << " " << x << "," << y;
      }
    }
  }
  // 4:0:0 converts with neutral chroma.
  TestArena arena;
  HevcPicture p;
  MakePicture(&p, arena.arena, 0, 8, 8, {true, 1});
  Fill(&p, 77, 0, 0);
  RasterImage image;
  HEVC_PictureToRgba(&image, arena.arena, &p, 0, 0, 0, 0);
  ASSERT_TRUE(Raster_ImageIsValid(&image));
  // Full range with neutral chroma leaves luma untouched, so all three channels equal 77.
  EXPECT_EQ(image.pixels[0], 77);
  EXPECT_EQ(image.pixels[1], 77);
  EXPECT_EQ(image.pixels[2], 77);
}

TEST(HevcRgba, CropAndClip) {
  TestArena arena;
  HevcPicture p;
  MakePicture(&p, arena.arena, 0, 100, 64, {true, 1});
  // One step right adds 1 and one step down adds 2, so a wrong origin or stride changes the
  // values. The largest is 99 + 2 * 63 = 225, so the mask never wraps within this picture.
  for (u32 j = 0; j < 64; j += 1)
    for (u32 i = 0; i < 100; i += 1) *HEVC_PlaneAt(p.luma, p.luma_stride, i, j) = (u16)(((i + 2 * j) & 255) << 4);
  struct Case {
    // The output is the display size clipped to what remains after the crop: 100x64 at (5, 3)
    // leaves 95x61. An offset at or past the picture's edge drops both offsets, and one zero
    // display side drops both sides, so 0x7 at (10, 10) gives 90x54.
    u32 display_w, display_h, crop_x, crop_y;
    u32 out_w, out_h, origin_x, origin_y;
  } cases[] = {
    {90, 60, 5, 3, 90, 60, 5, 3},
    {100, 64, 5, 3, 95, 61, 5, 3},
    {50, 20, 100, 3, 50, 20, 0, 0},  // crop_x equal to the width: not shifted
    {50, 20, 3, 64, 50, 20, 0, 0},
    {0, 0, 0, 0, 100, 64, 0, 0},
    {0, 7, 10, 10, 90, 54, 10, 10},  // a zero display side takes the picture's size
    {1, 1, 99, 63, 1, 1, 99, 63},
  };
  for (const Case &c : cases) {
    RasterImage image;
    HEVC_PictureToRgba(&image, arena.arena, &p, c.display_w, c.display_h, c.crop_x, c.crop_y);
    ASSERT_TRUE(Raster_ImageIsValid(&image));
    ASSERT_EQ(image.width, c.out_w) << c.display_w << "x" << c.display_h << "+" << c.crop_x << "+" << c.crop_y;
    ASSERT_EQ(image.height, c.out_h);
    // Rows are tightly packed, four bytes a pixel, which the index below relies on.
    EXPECT_EQ(image.size, (u64)c.out_w * c.out_h * 4);
    for (u32 j = 0; j < c.out_h; j += 1) {
      for (u32 i = 0; i < c.out_w; i += 1) {
        // Red alone is enough, because a full-range 4:0:0 picture has luma in every colour
        // channel.
        ASSERT_EQ(image.pixels[4 * (j * c.out_w + i)], ((c.origin_x + i) + 2 * (c.origin_y + j)) & 255);
      }
    }
  }
  RasterImage image;
  // A zeroed picture has no planes to read: the conversion must leave an invalid image with null
  // pixels, even though image was uninitialised before the call.
  HevcPicture empty = {};
  HEVC_PictureToRgba(&image, arena.arena, &empty, 0, 0, 0, 0);
  EXPECT_FALSE(Raster_ImageIsValid(&image));
  EXPECT_EQ(image.pixels, nullptr);
}

}  // namespace
