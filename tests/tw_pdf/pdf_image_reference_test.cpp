// Image pages against Ghostscript without anti-aliasing: each page holds one 64 × 48 image at
// one sample per device pixel, so every pixel but a 1-pixel ring at the image's edges must be
// within ±4 per channel (±8 for JPEG, whose decoders differ). pdftoppm is no reference here: it
// filters images even at one sample per pixel (each sample comes out a few levels off, edges
// blurred), where Ghostscript keeps the samples.
#include "tw_pdf/pdf_page_support.h"

using namespace pdf_page_test;

namespace pdf_image_reference_test {

// Pixels differing by more than tolerance, leaving out the outermost ring.
u32 MismatchesInside(const Rgb &ref, const Rgb &ours, i32 tolerance) {
  if (ref.width != ours.width || ref.height != ours.height || ref.px.size() != ours.px.size()) return ~0u;
  u32 bad = 0;
  for (u32 y = 1; y + 1 < ref.height; y += 1) {
    for (u32 x = 1; x + 1 < ref.width; x += 1) {
      size_t i = 3 * ((size_t)y * ref.width + x);
      for (u32 c = 0; c < 3; c += 1) {
        if (abs((i32)ours.px[i + c] - (i32)ref.px[i + c]) > tolerance) {
          bad += 1;
          break;
        }
      }
    }
  }
  return bad;
}

TEST(PdfImageReference, PagesMatchGhostscript) {
  if (!ToolInstalled("gs")) GTEST_SKIP() << "gs (ghostscript) not installed";
  struct Case {
    const char *name;
    i32 tolerance;
  };
  const Case cases[] = {
      {"img_jpeg_baseline.pdf", 8}, {"img_jpeg_progressive.pdf", 8}, {"img_jpeg_grey.pdf", 8},
      {"img_jpeg_cmyk.pdf", 8},     {"img_jp2.pdf", 4},              {"tiff2pdf_g4.pdf", 4},
      {"fax_g3.pdf", 4},            {"hand_image_mask.pdf", 4},      {"hand_image_mask_decode.pdf", 4},
      {"hand_rgb_flate.pdf", 4},    {"hand_color_key.pdf", 4},       {"hand_indexed.pdf", 4},
      {"hand_iccbased.pdf", 4},     {"hand_separation.pdf", 4},      {"hand_devicen.pdf", 4},
      {"hand_smask.pdf", 4},        {"hand_inline.pdf", 4},
  };
  for (const Case &c : cases) {
    std::string pdf = pdf_test::Fixture(c.name);
    ASSERT_FALSE(pdf.empty()) << c.name;
    Rgb ours = Render(pdf);
    ASSERT_EQ(ours.width, 64u) << c.name;
    ASSERT_EQ(ours.height, 48u) << c.name;
    Rgb ref = Ghostscript(pdf, 64, 48);
    ASSERT_EQ(ref.width, 64u) << c.name;
    EXPECT_EQ(MismatchesInside(ref, ours, c.tolerance), 0u) << c.name;
  }
}

}  // namespace pdf_image_reference_test
