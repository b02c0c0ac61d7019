// JPEG reconstruction and colour conversion: the inverse DCT's vector and 64-bit forms agree,
// DC-only blocks, the row converters against the table formulas, and the colour paths of two
// and four components.
#include "jpeg_test_files.h"

namespace jpeg_image_test {
using namespace jpeg_test;

struct Rng {
  u32 state = 1;
  u32 Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  i32 Range(i32 lo, i32 hi) { return lo + (i32)(Next() % (u32)(hi - lo + 1)); }
};

// A one-component decoder with one 8 x 8 plane and a quantisation table of ones, or of `q`.
struct PlaneFixture {
  TestArena arena;
  JpegDecoder *d = PushStruct(arena.arena, JpegDecoder);
  PlaneFixture(u16 q = 1) {
    d->arena = arena.arena;
    d->precision = 8;
    d->width = d->height = 8;
    d->component_count = 1;
    d->hmax = d->vmax = 1;
    d->components[0].h = d->components[0].v = 1;
    for (int i = 0; i < 64; i++) d->quant[0][i] = q;
    d->quant_defined[0] = 1;
    EXPECT_EQ(JPEG_AllocComponentPlanes(d), 1);
  }
  const u8 *Plane() { return d->components[0].plane; }
};

// The reconstruction (eight lanes of 32 bits where that is exact) equals the 64-bit transform on
// random blocks of every magnitude, including those that must take the 64-bit path.
TEST(JpegImage, InverseDctFormsAgree) {
  PlaneFixture f;
  Rng rng;
  alignas(32) i32 coef[64];
  u8 expected[64];
  for (int round = 0; round < 20000; round++) {
    i32 magnitude = round % 4 == 0 ? 60000 : round % 4 == 1 ? 2048 : round % 4 == 2 ? 300 : 40000;
    u32 nonzero = 1 + rng.Next() % 64;
    memset(coef, 0, sizeof(coef));
    for (u32 i = 0; i < nonzero; i++) coef[rng.Next() % 64] = rng.Range(-magnitude, magnitude);
    JPEG_InverseDct(coef, expected, 8, 8);
    ASSERT_EQ(JPEG_ReconstructBlock(f.d, &f.d->components[0], 0, 0, coef), 1);
    ASSERT_EQ(memcmp(f.Plane(), expected, 64), 0) << "round " << round;
  }
}

TEST(JpegImage, DcOnlyBlocksAndDequantisationLimits) {
  PlaneFixture f(8);
  alignas(32) i32 coef[64] = {};
  coef[0] = 1;  // DC x Q = 8
  ASSERT_EQ(JPEG_ReconstructBlock(f.d, &f.d->components[0], 0, 0, coef), 1);
  for (int i = 0; i < 64; i++) ASSERT_EQ(f.Plane()[i], 129);
  coef[0] = 0x7FFFFFFF / 4;  // DC x Q leaves the i32 range
  EXPECT_EQ(JPEG_ReconstructBlock(f.d, &f.d->components[0], 0, 0, coef), 0);
  coef[0] = 0;
  coef[9] = 0x7FFFFFFF / 4;
  EXPECT_EQ(JPEG_ReconstructBlock(f.d, &f.d->components[0], 0, 0, coef), 0);
  EXPECT_EQ(JPEG_ReconstructBlock(f.d, &f.d->components[0], 0, 0, 0), 0) << "missing coefficients";
}

u8 Clamp(i32 v) { return (u8)(v < 0 ? 0 : v > 255 ? 255 : v); }

// The vector row converters give what the tables give, at every length and alignment.
TEST(JpegImage, RowConvertersFollowTheTables) {
  JPEG_InitColorTables();
  const JpegColorTables *t = &jpeg_color_tables;
  Rng rng;
  std::vector<u8> y(80), cb(80), cr(80), k(80), out(4 * 80);
  for (int round = 0; round < 400; round++) {
    for (int i = 0; i < 80; i++) {
      y[i] = (u8)rng.Next();
      cb[i] = (u8)rng.Next();
      cr[i] = (u8)rng.Next();
      k[i] = (u8)rng.Next();
    }
    i32 n = 1 + round % 79;
    for (int variant = 0; variant < 5; variant++) {
      std::fill(out.begin(), out.end(), 0xAA);
      switch (variant) {
        case 0: JPEG_YccRowToRgba(out.data(), y.data(), cb.data(), cr.data(), 0, n); break;
        case 1: JPEG_YccRowToRgba(out.data(), y.data(), cb.data(), cr.data(), k.data(), n); break;
        case 2: JPEG_Ycc420RowToRgba(out.data(), y.data(), cb.data(), cr.data(), n, (n + 1) / 2); break;
        case 3: JPEG_CmykRowToRgba(out.data(), y.data(), cb.data(), cr.data(), k.data(), n); break;
        case 4: JPEG_GrayRowToRgba(out.data(), y.data(), n); break;
      }
      for (i32 x = 0; x < n; x++) {
        u8 want[4] = {0, 0, 0, 255};
        i32 c = variant == 2 ? x / 2 : x;
        if (variant <= 2) {
          want[0] = Clamp(y[x] + t->cr_r[cr[c]]);
          want[1] = Clamp(y[x] - t->cb_g[cb[c]] - t->cr_g[cr[c]]);
          want[2] = Clamp(y[x] + t->cb_b[cb[c]]);
          if (variant == 1) {
            for (int j = 0; j < 3; j++) want[j] = (u8)((255 - want[j]) * k[x] / 255);
          }
        } else if (variant == 3) {
          want[0] = (u8)(y[x] * k[x] / 255);
          want[1] = (u8)(cb[x] * k[x] / 255);
          want[2] = (u8)(cr[x] * k[x] / 255);
        } else {
          want[0] = want[1] = want[2] = y[x];
        }
        ASSERT_EQ(memcmp(&out[4 * x], want, 4), 0) << "variant " << variant << " n " << n << " x " << x;
      }
      EXPECT_EQ(out[4 * n], 0xAA) << "wrote past the row";
    }
  }
}

// A frame decoder set up by hand: n components of 1 x 1 sampling on 16 x 16 planes filled with
// `values`, converted through JPEG_DecodeImage.
RasterImage ConvertFlat(TestArena &arena, u32 n, const u8 *values, u8 transform) {
  JpegDecoder *d = PushStruct(arena.arena, JpegDecoder);
  d->arena = arena.arena;
  d->precision = 8;
  d->width = d->height = 16;
  d->component_count = (u8)n;
  d->hmax = d->vmax = 1;
  d->adobe_transform = transform;
  d->progressive = 1;  // reconstructs from coefficient buffers
  for (u32 c = 0; c < n; c++) {
    d->components[c].id = (u8)(c + 1);
    d->components[c].h = d->components[c].v = 1;
  }
  for (int i = 0; i < 64; i++) d->quant[0][i] = 1;
  EXPECT_EQ(JPEG_AllocComponentPlanes(d), 1);
  for (u32 c = 0; c < n; c++) {
    // A DC of (v - 128) * 8 gives samples of v.
    for (u32 b = 0; b < 4; b++) d->components[c].coefficients[64 * b] = ((i32)values[c] - 128) * 8;
  }
  RasterImage image = {};
  EXPECT_EQ(JPEG_DecodeImage(d, &image), 1);
  return image;
}

TEST(JpegImage, ComponentLayouts) {
  TestArena arena;
  struct Case {
    const char *what;
    u32 n;
    u8 values[4];
    u8 transform;
    u8 rgb[3];
  } cases[] = {
      {"two components are black", 2, {200, 90}, 0, {0, 0, 0}},
      {"CMYK stored without ink is white", 4, {255, 255, 255, 255}, 0, {255, 255, 255}},
      {"CMYK black ink", 4, {255, 255, 255, 0}, 0, {0, 0, 0}},
      {"CMYK cyan ink", 4, {0, 255, 255, 255}, 0, {0, 255, 255}},
      {"YCCK grey, no black ink", 4, {200, 128, 128, 255}, 2, {55, 55, 55}},
      {"YCCK half black ink", 4, {200, 128, 128, 128}, 2, {27, 27, 27}},
      {"grey", 1, {77}, 0, {77, 77, 77}},
  };
  for (const Case &c : cases) {
    RasterImage image = ConvertFlat(arena, c.n, c.values, c.transform);
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << c.what;
    EXPECT_EQ(image.channels, c.n) << c.what;
    for (u32 i = 0; i < 16 * 16; i++) {
      const u8 *p = image.pixels + 4 * i;
      ASSERT_TRUE(p[0] == c.rgb[0] && p[1] == c.rgb[1] && p[2] == c.rgb[2] && p[3] == 255)
          << c.what << ": " << (int)p[0] << " " << (int)p[1] << " " << (int)p[2] << " " << (int)p[3];
    }
  }
}

}  // namespace jpeg_image_test

namespace jpeg_image_test {

// The vector resampling of half-width and full-width components gives what the column table
// gives, for widths that leave every kind of remainder.
TEST(JpegImage, ResamplingFollowsTheColumnTable) {
  Rng rng;
  for (i32 width : {1, 2, 3, 17, 31, 32, 33, 47, 64, 65, 100, 333}) {
    for (u8 h : {1, 2}) {
      TestArena arena;
      JpegDecoder *d = PushStruct(arena.arena, JpegDecoder);
      d->arena = arena.arena;
      d->width = width;
      d->height = 21;
      d->component_count = 1;
      d->hmax = d->vmax = 2;
      JpegComponent *c = &d->components[0];
      c->h = h;
      c->v = 1;
      c->plane_width = ((width + 15) / 16) * 8 * h;
      c->plane_height = 16;
      c->plane = PushArray(arena.arena, u8, (u64)c->plane_width * c->plane_height);
      for (i32 i = 0; i < c->plane_width * c->plane_height; i++) c->plane[i] = (u8)rng.Next();
      JpegResampleTable table;
      JPEG_BuildResampleTable(d, c, width, &table, arena.arena);
      std::vector<u8> out(width + 16, 0xAA);
      for (i32 y = 0; y < d->height; y++) {
        JpegResampleRow(out.data(), d, c, &table, y);
        u32 r0, r1;
        u16 wr;
        JpegResamplePosition(y, c->v, d->vmax, Min(JpegComponentTrueSize(d->height, 1, 2), c->plane_height), &r0, &r1,
                             &wr);
        const u8 *a = c->plane + r0 * c->plane_width, *b = c->plane + r1 * c->plane_width;
        for (i32 x = 0; x < width; x++) {
          u32 w = table.weight[x];
          u32 ha = a[table.right[x]] * w + a[table.left[x]] * (256 - w);
          u32 hb = b[table.right[x]] * w + b[table.left[x]] * (256 - w);
          u32 want = ((256 - wr) * ha + hb * wr + 32768) >> 16;
          ASSERT_EQ(out[x], want) << "width " << width << " h " << (int)h << " row " << y << " x " << x;
        }
        EXPECT_EQ(out[width], 0xAA);
      }
    }
  }
}

}  // namespace jpeg_image_test
