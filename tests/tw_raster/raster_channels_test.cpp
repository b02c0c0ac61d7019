// The channel count every decoder records, over fixtures of every format: the colour channels the
// source stores (1 grey, 3 colour, a palette counting its colours) and one more where it stores
// transparency, the same for an RGB picture whatever its format.
#include <gtest/gtest.h>

#include "raster_fixtures.h"
#include "tw_protocols/raster/raster_dispatch.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace raster_channels_test {
using namespace raster_fixtures;

struct Case {
  const char *folder;
  const char *name;
  // Pillow's reading (its bands; a palette counts its colours and its transparency), webpinfo's
  // alpha flag for WebP; the fixture's make script where Pillow reads the file otherwise (BMP
  // alpha masks and FITS colour planes it drops, a PCX palette of greys it takes for grey) or
  // reads no such files.
  u8 channels;
};

const Case cases[] = {
    // PNG by colour type, 8 and 16 bits, with and without tRNS.
    {"png", "ct0_d8_33x17.png", 1},
    {"png", "ct0_d16_33x17.png", 1},
    {"png", "ct0_d8_33x17_trns.png", 2},
    {"png", "ct2_d8_33x17.png", 3},
    {"png", "ct2_d16_33x17.png", 3},
    {"png", "ct2_d8_33x17_trns.png", 4},
    {"png", "ct3_d8_33x17.png", 3},
    {"png", "ct3_d4_33x17_trns.png", 4},
    {"png", "ct4_d8_33x17.png", 2},
    {"png", "ct6_d8_33x17.png", 4},
    {"png", "ct6_d16_33x17.png", 4},
    {"apng", "apngasm_default_out.png", 4},  // RGB with a transparent colour
    {"apng", "pil_default_out.png", 4},
    // WebP: lossy alone, lossy with an alpha chunk, lossless, animations with and without alpha.
    {"webp/lossy", "photo_333x217.webp", 3},
    {"webp/lossy", "edge_grey.webp", 3},
    {"webp/lossy", "anim_gif_lossy.webp", 3},
    {"webp/lossy", "anim_mixed.webp", 4},
    {"webp", "alpha_m1_best.webp", 4},
    {"webp", "source_z6.webp", 4},
    {"webp", "lossless_opaque.webp", 3},
    {"webp", "anim_img2webp.webp", 4},
    // GIF: a palette, and one naming a transparent entry.
    {"gif", "pil_still.gif", 3},
    {"gif", "gs_interlaced_still.gif", 3},
    {"gif", "gs_interlaced_transparent.gif", 4},
    {"gif", "im_anim.gif", 4},
    // JPEG: its components.
    {"jpeg", "b420.jpg", 3},
    {"jpeg", "grey.jpg", 1},
    {"jpeg", "cmyk.jpg", 4},
    {"stereo", "pil.mpo", 3},
    // BMP: palettes and bit fields hold colour; alpha masks and 32 bits without fields add alpha.
    {"bmp", "bmp1.bmp", 3},
    {"bmp", "bmp8.bmp", 3},
    {"bmp", "bmp16_565.bmp", 3},
    {"bmp", "bmp16_1555.bmp", 4},
    {"bmp", "bmp24.bmp", 3},
    {"bmp", "bmp32_argb.bmp", 4},
    // TIFF: samples per pixel, a palette's colours.
    {"tiff", "c_rgb8.tif", 3},
    {"tiff", "c_grey8.tif", 1},
    {"tiff", "c_bilevel_w10_white.tif", 1},
    {"tiff", "c_palette8.tif", 3},
    {"tiff", "c_cmyk8.tif", 4},
    {"tiff", "c_rgb8_5samples.tif", 4},
    // The simpler formats.
    {"tga", "tga24.tga", 3},
    {"tga", "tga32.tga", 4},
    {"tga", "tga_gray.tga", 1},
    {"pcx", "pcx_pil_rgb.pcx", 3},
    {"pcx", "pcx_pil_pal.pcx", 3},
    {"pcx", "pcx_pil_grey.pcx", 3},  // a palette of greys
    {"pcx", "pcx_pil_1bit.pcx", 3},
    {"pcx", "pcx_im_rgba.pcx", 4},
    {"sun_raster", "ras_nb_ppm.ras", 3},
    {"sun_raster", "ras_nb_pbm.ras", 1},
    {"sun_raster", "ras_im_pal.ras", 3},
    {"ilbm", "p4_rle.iff", 3},
    {"ilbm", "p4_mask_rle.iff", 4},
    {"ilbm", "p4_transparent.iff", 4},
    {"xpm", "xpm_nb_cpp1.xpm", 3},
    {"xpm", "xpm_im_none.xpm", 4},
    {"xbm", "xbm_nb.xbm", 1},
    {"dds", "dxt1.dds", 4},
    {"dds", "dxt5.dds", 4},
    {"dds", "rgba32.dds", 4},
    {"sgi", "sgi_nb_rgb_rle.sgi", 3},
    {"sgi", "sgi_nb_grey_rle.sgi", 1},
    {"sgi", "sgi_im_rgba_rle.sgi", 4},
    {"ico", "ico_icotool_pal.ico", 4},
    {"fits", "im_grey.fits", 1},
    {"fits", "im_rgb.fits", 3},
    {"jpeg2000", "rgb8.jp2", 3},
    {"jpeg2000", "gray8.jp2", 1},
    {"jpeg2000", "rgba8.jp2", 4},
    {"psd", "raw8.psd", 3},
    {"qoi", "qoi_rgb.qoi", 3},
    {"qoi", "qoi_rgba.qoi", 4},
    {"psp", "v5_rgb_none.psp", 3},
    {"psp", "v5_rgba_rle.psp", 4},
    {"psp", "v5_grey8.psp", 1},
    {"vicar", "gray.vic", 1},
    {"vicar", "rgb.vic", 3},
};

TEST(RasterChannels, EveryDecoderRecordsTheSourcesChannels) {
  TestArena test;
  for (const Case &c : cases) {
    std::string what = std::string(c.folder) + "/" + c.name;
    std::string bytes = Fixture(c.folder, c.name);
    TempArena temp = TempArenaBegin(test.arena);
    RasterImage image;
    Raster_Decode(&image, temp.arena, Raster_SniffFormat(AsStr8(bytes)), AsStr8(bytes));
    ASSERT_TRUE(Raster_ImageIsValid(&image)) << what;
    EXPECT_EQ(image.channels, c.channels) << what;
    TempArenaEnd(temp);
  }
}

}  // namespace raster_channels_test
