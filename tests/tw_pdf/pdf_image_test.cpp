// Image decoding case by case, and hostile image pages.
#include <zlib.h>

#include <chrono>

#include "tw_pdf/pdf_page_support.h"
#include "tw_protocols/pdf/pdf_image.h"

using namespace pdf_page_test;

namespace pdf_image_unit_test {

// Decodes object 5 of a file holding it.
struct Decoded {
  // The test arena holds the opened document and is passed to the decoder. The budget gets an
  // arena of its own, so page-level storage is kept apart from it.
  TestArena test;
  Arena *page_arena = ArenaAllocDefault();
  PdfPageBudget budget;
  RasterImage image = {};
  PdfDecodeStatus status = {};
  // The image becomes object 5 and the entries of more follow as 6, 7 and so on, which is why
  // dictionaries below can say "6 0 R". The page has no content, so the image is decoded directly
  // and never drawn. A null fill is for images that are not masks.
  Decoded(const std::string &image_object, const f32 *fill = 0, const std::vector<std::string> &more = {}) {
    std::vector<std::string> objs = {image_object};
    objs.insert(objs.end(), more.begin(), more.end());
    PdfDocument *doc = pdf_test::Open(test.arena, OnePage("", "", objs));
    // The budget must be set up before the decode, which charges its work to it and also takes its
    // functions member.
    PDF_PageBudgetInit(&budget, page_arena, 0);
    PDF_DecodeImageXObject(&image, test.arena, doc, PDF_GetObject(doc, 5, 0), fill, &status, &budget,
                           &budget.functions);
  }
  ~Decoded() { ArenaRelease(page_arena); }
  // Pixels are 4 bytes each, in rows without padding: in an image 10 wide, At(3, 1) is byte 4 *
  // (10 + 3) = 52. Coordinates are not checked, and a failed decode leaves pixels null, so test
  // the status first.
  const u8 *At(u32 x, u32 y) const { return image.pixels + 4 * ((size_t)y * image.width + x); }
};

// Builds from a list because a string literal converted to std::string would end at its first zero
// byte.
std::string Bytes(std::initializer_list<u8> b) { return std::string(b.begin(), b.end()); }

TEST(PdfImage, EdgeCases) {
  const f32 red[3] = {1, 0, 0};
  {
    // A 10 × 2 mask FF C0 / 00 00: the second row is painted, in the fill colour.
    Decoded d(Stream("/Subtype /Image /Width 10 /Height 2 /ImageMask true", Bytes({0xFF, 0xC0, 0x00, 0x00})), red);
    // Rows are padded to whole bytes, so 10 one-bit samples take 2 bytes. FF C0 is ten 1 bits,
    // which a mask leaves unpainted (alpha 0); x = 9 is the last used bit, in the second byte.
    ASSERT_TRUE(d.status.ok);
    EXPECT_EQ(d.At(3, 0)[3], 0);
    EXPECT_EQ(d.At(9, 0)[3], 0);
    EXPECT_EQ(d.At(3, 1)[3], 255);
    EXPECT_EQ(d.At(3, 1)[0], 255);
    EXPECT_EQ(d.At(3, 1)[1], 0);
    // Decode [1 0] swaps the meaning of the bits, so the same data now paints the first row and
    // leaves the second transparent.
    Decoded inverted(Stream("/Subtype /Image /Width 10 /Height 2 /ImageMask true /Decode [1 0]",
                            Bytes({0xFF, 0xC0, 0x00, 0x00})),
                     red);
    EXPECT_EQ(inverted.At(3, 0)[3], 255);
    EXPECT_EQ(inverted.At(3, 1)[3], 0);
  }
  {
    std::string palette, samples;
    // Entry i is (16i, 255 - i, i), so the entries all differ: entry 15 is (240, 240, 15). A
    // swapped channel or a wrong index shows up in the checks.
    for (u32 i = 0; i < 16; i += 1) palette += (char)(i * 16), palette += (char)(255 - i), palette += (char)i;
    for (u32 i = 0; i < 16; i += 1) samples += (char)i;
    std::string hex;
    // The loop variable is unsigned so that bytes from 0x80 up print as two digits. A negative
    // char would widen to FFFFFF80 and be cut to "FF" in the 3-byte buffer.
    for (u8 c : palette) {
      char b[3];
      snprintf(b, sizeof(b), "%02X", c);
      hex += b;
    }
    Decoded d(Stream("/Subtype /Image /Width 16 /Height 1 /BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 15 <" +
                         hex + ">]",
                     samples));
    ASSERT_TRUE(d.status.ok);
    for (u32 i = 0; i < 16; i += 1) {
      EXPECT_EQ(d.At(i, 0)[0], i * 16) << i;
      EXPECT_EQ(d.At(i, 0)[1], 255 - i) << i;
    }
  }
  {
    // 2 × 2 RGB pixels at 8 bits need 12 bytes; one byte less fails the whole image instead of
    // leaving the last pixel partly filled.
    Decoded short_rgb(Stream("/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB",
                             std::string(11, 'x')));
    EXPECT_FALSE(short_rgb.status.ok);
    EXPECT_EQ(short_rgb.status.error, 4u);
    EXPECT_EQ(short_rgb.image.pixels, nullptr);
    // At 4 bits a row is 2 * 3 * 4 = 24 bits, or 3 bytes, so 12 bytes are more than enough. The
    // error comes from the bit depth with this colour space, not from short data.
    Decoded four_bits(Stream("/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 4 /ColorSpace /DeviceRGB",
                             std::string(12, 'x')));
    EXPECT_EQ(four_bits.status.error, 8u);
  }
  {
    // A Width of 0 does not count as given, so the short key W supplies 5. BitsPerComponent is
    // absent as well, and one byte per pixel is accepted.
    Decoded d(Stream("/Subtype /Image /Width 0 /W 5 /Height 1 /ColorSpace /DeviceGray", std::string(5, '\x80')));
    ASSERT_TRUE(d.status.ok);
    EXPECT_EQ(d.image.width, 5u);
  }
  {
    // Mask [0 10 0 10 0 10]: near-black pixels only become transparent.
    Decoded d(Stream("/Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB /Mask [0 10 0 10 0 10]",
                     Bytes({5, 5, 5, 5, 5, 50})));
    // Every component has to lie in its range: the second pixel matches in red and green, but its
    // blue of 50 is above 10, so it stays opaque.
    EXPECT_EQ(d.At(0, 0)[3], 0);
    EXPECT_EQ(d.At(1, 0)[3], 255);
  }
  {
    // An SMask half the image's size scales by repetition.
    Decoded d(Stream("/Subtype /Image /Width 4 /Height 1 /ColorSpace /DeviceGray /SMask 6 0 R", std::string(4, '\0')),
              0, {Stream("/Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray", Bytes({255, 0}))});
    // Each mask sample covers two image pixels: x = 0 and 1 read sample 0 (255), x = 2 and 3 read
    // sample 1 (0), with no blending between them.
    EXPECT_EQ(d.At(0, 0)[3], 255);
    EXPECT_EQ(d.At(1, 0)[3], 255);
    EXPECT_EQ(d.At(2, 0)[3], 0);
    EXPECT_EQ(d.At(3, 0)[3], 0);
  }
  {
    // An SMask naming itself ends at the nesting bound.
    Decoded d(Stream("/Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /SMask 5 0 R", Bytes({255, 128})));
    // The endless mask chain must not fail the image that carries it; the resulting alpha is left
    // open here.
    EXPECT_TRUE(d.status.ok);
  }
  {
    // A 10-byte 1-bit image claiming 16384 × 16384 fails before any pixel is allocated.
    Decoded d(Stream("/Subtype /Image /Width 16384 /Height 16384 /BitsPerComponent 1 /ColorSpace /DeviceGray",
                     std::string(10, '\xAA')));
    EXPECT_FALSE(d.status.ok);
    // The claimed size needs 2048 * 16384 bytes (32 MiB) of samples and 1 GiB as 4-byte pixels. A
    // budget still at its full value shows that the short data was noticed before any bitmap was
    // charged.
    EXPECT_EQ(d.budget.bitmap_bytes, PDF_PAGE_BITMAP_BUDGET);
  }
}

TEST(PdfImage, HostilePagesEnd) {
  std::string big_image = Stream("/Subtype /Image /Width 1000 /Height 1000 /ColorSpace /DeviceGray /Filter /FlateDecode",
                                 [] {
                                   std::string raw(1000000, '\x40');
                                   // compressBound gives the worst-case size, and compress2 then
                                   // overwrites it with the real one. Without the resize, the
                                   // unused tail would become part of the stream and its Length.
                                   uLongf size = compressBound(raw.size());
                                   std::string out(size, '\0');
                                   compress2((Bytef *)out.data(), &size, (const Bytef *)raw.data(), raw.size(), 9);
                                   out.resize(size);
                                   return out;
                                 }());
  std::string bomb = [] {
    // 40 MiB of zeros packs into a small stream. The image using it claims 8000 * 5000 * 3 =
    // 120,000,000 bytes, so even the fully inflated data would fall short.
    std::string raw(40u << 20, '\0');
    uLongf size = compressBound(raw.size());
    std::string out(size, '\0');
    compress2((Bytef *)out.data(), &size, (const Bytef *)raw.data(), raw.size(), 9);
    out.resize(size);
    return out;
  }();
  std::string dos;
  // Each q is closed by its Q, so the graphics state stack stays shallow and the load is purely
  // the number of draws of the same image.
  for (u32 i = 0; i < 100000; i += 1) dos += "q 1 0 0 1 0 0 cm /Im Do Q\n";
  struct Case {
    const char *what;
    std::string pdf;
  };
  std::vector<Case> cases = {
      {"100,000 Do of one large image",
       OnePage("/MediaBox [0 0 20 20] /Resources << /XObject << /Im 5 0 R >> >>", dos, {big_image})},
      {"a Flate image inflating past the limit",
       OnePage("/MediaBox [0 0 20 20] /Resources << /XObject << /Im 5 0 R >> >>", "20 0 0 20 0 0 cm /Im Do",
               {Stream("/Subtype /Image /Width 8000 /Height 5000 /ColorSpace /DeviceRGB /Filter /FlateDecode", bomb)})},
      {"an SMask naming itself",
       OnePage("/MediaBox [0 0 20 20] /Resources << /XObject << /Im 5 0 R >> >>", "20 0 0 20 0 0 cm /Im Do",
               {Stream("/Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /SMask 5 0 R", "abcd")})},
  };
  for (const Case &c : cases) {
    TestArena test;
    auto start = std::chrono::steady_clock::now();
    RasterImage image;
    PDF_DecodeFirstPage(&image, test.arena, AsStr8(c.pdf), 0);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A page whose image fails must still give a valid raster, so validity is checked for every
    // case and no error code is expected.
    EXPECT_TRUE(Raster_ImageIsValid(&image)) << c.what;
    EXPECT_LT(took, 30.0) << c.what;
    if (getenv("ORLET_PDF_TIMES")) printf("%-60s %.3f s\n", c.what, took);
  }
}

// Truncated and bit-flipped copies of the image pages (JPEG, JPEG 2000, fax, inline images).
TEST(PdfImage, DamagedImagePagesRenderWellFormed) {
  for (const char *name : {"img_jpeg_baseline.pdf", "img_jpeg_progressive.pdf", "img_jp2.pdf", "tiff2pdf_g4.pdf",
                           "fax_g3.pdf", "hand_inline.pdf", "hand_smask.pdf"}) {
    std::string pdf = pdf_test::Fixture(name);
    ASSERT_FALSE(pdf.empty()) << name;
    // Gives at most 100 offsets per loop whatever the file size; the + 1 keeps the step from being
    // 0, which would loop forever on files under 100 bytes. A 5,000-byte file has step 51 and 99
    // offsets.
    size_t step = pdf.size() / 100 + 1;
    auto run = [&](const std::string &damaged, const std::string &how) {
      TestArena test;
      // An exact-size heap copy lets a sanitizer build report a read even one byte past the end,
      // which a std::string's terminator could hide. An empty input still asks for 1 byte, since
      // malloc(0) may return null.
      u8 *copy = (u8 *)malloc(damaged.size() ? damaged.size() : 1);
      memcpy(copy, damaged.data(), damaged.size());
      RasterImage image;
      PDF_DecodeFirstPage(&image, test.arena, Str8Make(copy, damaged.size()), 0);
      // Damage may leave no image at all, which is accepted; an image that does come back must
      // have a size matching its dimensions.
      if (image.pixels) {
        EXPECT_EQ(image.size, 4ull * image.width * image.height) << name << " " << how;
      }
      free(copy);
    };
    for (size_t n = 0; n < pdf.size(); n += step) run(pdf.substr(0, n), "cut to " + std::to_string(n));
    for (size_t i = 0; i < pdf.size(); i += step) {
      std::string damaged = pdf;
      // The flipped bit changes with the offset: byte 51 has bit 3 flipped, byte 102 bit 6. The
      // length stays the same, so the other bytes keep their file offsets.
      damaged[i] = (char)(damaged[i] ^ (1 << (i % 8)));
      run(damaged, "byte " + std::to_string(i) + " flipped");
    }
  }
}

}  // namespace pdf_image_unit_test

namespace pdf_image_unit_test {

TEST(PdfImage, HostileGroupsMasksAndTints) {
  std::string items;
  for (u32 i = 0; i < 100000; i += 1) items += "0 0 1 1 re f\n";
  std::string groups;
  // The groups follow the items in the content, so each has all 100,000 rectangles behind it.
  // Repainting that backdrop for every group would cost 1,000 * 100,000 = 100 million fills.
  for (u32 i = 0; i < 1000; i += 1) groups += "/G Do\n";
  std::string big_function = [] {
    // One byte per sample: this length must equal the Size entry of the sampled function below,
    // which repeats the same expression.
    std::string raw((32u << 20) - 1024, '\x80');
    uLongf size = compressBound(raw.size());
    std::string out(size, '\0');
    compress2((Bytef *)out.data(), &size, (const Bytef *)raw.data(), raw.size(), 9);
    out.resize(size);
    return out;
  }();
  struct Case {
    const char *what;
    std::string pdf;
  };
  // In the second case forms 5 and 6 draw themselves and each other, and 6 also serves as the soft
  // mask set within its own content, so the recursion has to be stopped on all three routes.
  std::vector<Case> cases = {
      {"1,000 non-isolated groups over 100,000 items",
       OnePage("/MediaBox [0 0 100 100] /Resources << /XObject << /G 5 0 R >> >>", items + groups,
               {Stream("/Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >>", "0 0 1 rg 0 0 5 5 re f")})},
      {"a form that draws itself inline, as a group and under a soft mask",
       OnePage("/MediaBox [0 0 100 100] /Resources << /XObject << /A 5 0 R /B 6 0 R >> /ExtGState << /M << /SMask << "
               "/G 6 0 R >> >> >> >>",
               "/A Do /B Do /M gs /B Do 0 0 10 10 re f",
               {Stream("/Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /A 5 0 R /B 6 0 R >> >>",
                       "0 0 1 1 re f /A Do /B Do"),
                Stream("/Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >> /Resources << /XObject << "
                       "/A 5 0 R /B 6 0 R >> /ExtGState << /M << /SMask << /G 6 0 R >> >> >> >>",
                       "/M gs 1 g 0 0 50 50 re f /B Do /A Do")})},
      {"a Separation image whose tint transform is a 32 MiB sampled function",
       OnePage("/MediaBox [0 0 100 100] /Resources << /XObject << /Im 5 0 R >> >>", "100 0 0 100 0 0 cm /Im Do",
               {Stream("/Subtype /Image /Width 64 /Height 64 /BitsPerComponent 8 /ColorSpace [/Separation /S "
                       "/DeviceGray 6 0 R]",
                       std::string(64 * 64, '\x40')),
                Stream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [" + std::to_string((32u << 20) - 1024) +
                           "] /BitsPerSample 8 /Filter /FlateDecode",
                       big_function)})},
  };
  for (const Case &c : cases) {
    TestArena test;
    auto start = std::chrono::steady_clock::now();
    RasterImage image;
    PDF_DecodeFirstPage(&image, test.arena, AsStr8(c.pdf), 0);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(Raster_ImageIsValid(&image)) << c.what;
    EXPECT_LT(took, 30.0) << c.what;
    if (getenv("ORLET_PDF_TIMES")) printf("%-70s %.3f s\n", c.what, took);
  }
}

}  // namespace pdf_image_unit_test
