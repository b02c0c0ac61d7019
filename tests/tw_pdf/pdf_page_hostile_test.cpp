// Hostile pages: each renders (or fails) without a sanitizer report and ends; the time bound is
// only a guard against a runaway, the speed figures are measured in the report. Damaged copies of
// the page fixtures render into well-formed results.
#include <zlib.h>

#include <chrono>

#include "tw_pdf/pdf_page_support.h"

using namespace pdf_page_test;

namespace pdf_page_hostile_test {

// Renders the first page of files built to be expensive or broken and checks that the decoder
// returns a well-formed result. The first test builds files whose work multiplies through cycles,
// sharing or repetition, states for each whether an image must come out, and times the render. The
// second cuts and flips fixture files, where either outcome is accepted as long as the image
// fields agree with each other. Repeat and Deflate let a few lines of source stand for megabytes
// of page content.
constexpr double kRunawaySeconds = 30.0;

// The steady clock does not jump when the system time is changed, so a measured span cannot turn
// negative or spike.
double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Produces the zlib format that /FlateDecode expects. compressBound gives the worst-case size, so
// the buffer always suffices; compress2 then stores the real length in size, and the resize drops
// the unused tail.
std::string Deflate(const std::string &data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2((Bytef *)out.data(), &size, (const Bytef *)data.data(), data.size(), 9);
  out.resize(size);
  return out;
}

std::string Repeat(const std::string &s, u32 n) {
  std::string out;
  out.reserve(s.size() * n);
  for (u32 i = 0; i < n; i += 1) out += s;
  return out;
}

// A page whose only content is a widget with the given appearance stream (object 5); more
// objects from 6.
std::string WidgetPage(const std::string &appearance, const std::vector<std::string> &more) {
  // File numbers objects by position from 1, so the appearance is 5, the widget 6, and the first
  // entry of more becomes 7. The /F 7 0 R reference below depends on this order.
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] >>",
      "<< /Type /Page /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [6 0 R] >>",
      Stream("", ""),
      appearance,
      "<< /Subtype /Widget /Rect [10 10 190 190] /AP << /N 5 0 R >> >>",
  };
  objs.insert(objs.end(), more.begin(), more.end());
  return File(objs);
}

TEST(PdfPageHostile, EachEnds) {
  struct Case {
    std::string what;
    std::string pdf;
    bool renders;
  };
  std::vector<Case> cases;
  // Objects 2 and 3 list themselves and each other and there is no page among them, so the search
  // for the first page must end without one.
  cases.push_back({"a Kids cycle", File({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 2 0 R] >>",
                                         "<< /Type /Pages /Kids [2 0 R 3 0 R] >>"}),
                   false});
  {
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>"};
    // Every level names the next one twice, so 42 objects hold 2^40 paths, about 1.1 trillion. A
    // check for cycles alone does not help, as no path repeats a node; the walk has to bound its
    // total visits.
    for (u32 level = 0; level < 40; level += 1) {
      std::string next = std::to_string(level + 3) + " 0 R ";
      objs.push_back("<< /Type /Pages /Kids [" + next + next + "] >>");
    }
    objs.push_back("<< /Type /Pages /Kids [] >>");
    cases.push_back({"a shared-Kids DAG 40 levels deep with no page", File(objs), false});
  }
  // Object 5 names itself twice as its own group, so an unguarded visibility check would double at
  // each depth, and the content asks for it 1000 times. The page must still render.
  cases.push_back({"a self-referencing OCMD",
                   OnePage("/Resources << /Properties << /M 5 0 R >> >>",
                           Repeat("/OC /M BDC 0 0 1 1 re f EMC\n", 1000), {"<< /Type /OCMD /OCGs [5 0 R 5 0 R] >>"},
                           "/OCProperties << /OCGs [] /D << /OFF [] >> >>"),
                   true});
  // The form is object 5 and /Me leads back to it 64 times, so a bare depth limit d would still
  // allow about 64^d draws.
  cases.push_back({"a widget appearance whose form draws itself",
                   WidgetPage(Stream("/Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /Me 5 0 R >> >>",
                                     "0 0 1 rg 0 0 50 50 re f " + Repeat("/Me Do ", 64)),
                              {}),
                   true});
  {
    // The inner form decodes to 32 MiB (less a little) of white space around one fill.
    std::string big = std::string((32u << 20) - 4096, ' ') + "0 0 1 1 re f";
    // The inner form decodes to 33,550,348 bytes, just under the default decoded-stream limit of
    // 33,554,432, so its size alone does not refuse it. Scanning it again for 500,000 draws would
    // read about 15 TiB.
    std::string appearance = Deflate(Repeat("/F Do ", 500000));
    cases.push_back(
        {"a 32 MiB form drawn 500,000 times inside an appearance",
         WidgetPage(Stream("/Subtype /Form /BBox [0 0 100 100] /Filter /FlateDecode /Resources << /XObject << /F 7 0 R >> >>",
                           appearance),
                    {Stream("/Subtype /Form /BBox [0 0 100 100] /Filter /FlateDecode", Deflate(big))}),
         // The draws spend the operator budget: the page is refused, not shown in part.
         false});
  }
  cases.push_back({"100,000 items and more", OnePage("/MediaBox [0 0 200 200]", Repeat("0 0 1 1 re f\n", 100010)), true});
  // No Q follows, so the saved states pile up to 100,000 and the page ends with them open; it must
  // still give an image.
  cases.push_back({"100,000 nested q", OnePage("/MediaBox [0 0 200 200]", Repeat("q ", 100000) + "0 0 10 10 re f"), true});
  // The number is written out because PDF has no exponent notation. Two such scales multiply to
  // 1e600, past the largest double of about 1.8e308, so the matrix stops being finite at the
  // second cm.
  cases.push_back({"a 1e300 cm chain",
                   OnePage("/MediaBox [0 0 200 200]",
                           Repeat("1" + std::string(300, '0') + ".0 0 0 1" + std::string(300, '0') + ".0 0 0 cm 0 0 1 1 re f\n",
                                  200) +
                               "0 0 1 1 re f"),
                   true});
  cases.push_back({"a 1e300 cm chain inside a group form",
                   OnePage("/MediaBox [0 0 200 200] /Resources << /XObject << /G 5 0 R >> >>", "/G Do",
                           {Stream("/Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >>",
                                   Repeat("1" + std::string(300, '0') + ".0 0 0 1" + std::string(300, '0') +
                                              ".0 0 0 cm 0 0 1 1 re f\n",
                                          50))}),
                   true});
  // Each run of the form draws itself twice, which without a guard means 2^n runs at depth n.
  cases.push_back({"inline forms nested through a form that draws itself",
                   OnePage("/MediaBox [0 0 200 200] /Resources << /XObject << /Me 5 0 R >> >>", "/Me Do",
                           {Stream("/Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /Me 5 0 R >> >>",
                                   "0 0 1 1 re f /Me Do /Me Do")}),
                   true});
  for (const Case &c : cases) {
    TestArena test;
    auto start = std::chrono::steady_clock::now();
    RasterImage image;
    PDF_DecodeFirstPage(&image, test.arena, AsStr8(c.pdf), 0);
    double took = Seconds(start);
    // The comparison works both ways: a refused page must not leave a valid image behind.
    EXPECT_EQ(Raster_ImageIsValid(&image), c.renders) << c.what;
    // The time is compared after the render has returned, so this catches a slow page; a render
    // that never returns shows up as a test that does not end.
    EXPECT_LT(took, kRunawaySeconds) << c.what;
    if (getenv("ORLET_PDF_TIMES")) printf("%-60s %.3f s\n", c.what.c_str(), took);
  }
}

// Truncated copies and copies with single bits flipped, at a spread of positions.
TEST(PdfPageHostile, DamagedFixturesRenderWellFormed) {
  for (const char *name : {"gs_fills.pdf", "cairo_fills.pdf", "widget_fill.pdf", "reportlab_form.pdf"}) {
    std::string pdf = pdf_test::Fixture(name);
    ASSERT_FALSE(pdf.empty()) << name;
    // The added 1 keeps the step above zero for tiny files and limits each loop below to 120
    // positions. A file of 12,000 bytes gives step 101 and 119 positions.
    size_t step = pdf.size() / 120 + 1;
    auto run = [&](const std::string &damaged, const std::string &how) {
      TestArena test;
      // The heap block has exactly the size of the input, so an address sanitizer can report a
      // read one byte past the end; a std::string would hide it behind its terminating zero. The
      // empty cut still gets a block of one byte.
      u8 *copy = (u8 *)malloc(damaged.size() ? damaged.size() : 1);
      memcpy(copy, damaged.data(), damaged.size());
      RasterImage image;
      // The fill pattern exposes fields the decoder fails to write: an untouched width would read
      // 0xABABABAB, far above 2048, and untouched pixels would not be null.
      memset(&image, 0xAB, sizeof(image));
      PDF_DecodeFirstPage(&image, test.arena, Str8Make(copy, damaged.size()), 0);
      if (image.pixels) {
        EXPECT_GE(image.width, 1u) << name << " " << how;
        EXPECT_LE(image.width, 2048u) << name << " " << how;
        EXPECT_LE(image.height, 2048u) << name << " " << how;
        // The 4ull makes the product 64 bits wide before the two u32 sides are multiplied.
        EXPECT_EQ(image.size, 4ull * image.width * image.height) << name << " " << how;
      } else {
        EXPECT_EQ(image.width, 0u) << name << " " << how;
      }
      free(copy);
    };
    for (size_t n = 0; n < pdf.size(); n += step) run(pdf.substr(0, n), "cut to " + std::to_string(n));
    for (size_t i = 0; i < pdf.size(); i += step) {
      std::string damaged = pdf;
      // The flipped bit changes with the position: with step 101, offsets 0, 101 and 202 flip bits
      // 0, 5 and 2.
      damaged[i] = (char)(damaged[i] ^ (1 << (i % 8)));
      run(damaged, "byte " + std::to_string(i) + " flipped");
    }
  }
}

}  // namespace
