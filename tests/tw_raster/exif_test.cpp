// The Exif reader against exiftool's values for II and MM blocks and PNG eXIf chunks, and the
// reader's own rules on hand-built blocks; MNG's first image against ImageMagick's.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "raster_test_files.h"
#include "tw_protocols/raster/exif.h"
#include "tw_protocols/raster/png.h"

namespace exif_test {

using raster_test::ReadFixture;

static Str8 S8(const std::vector<u8> &v) { return Str8Make(v.data(), v.size()); }

// The arena lives as long as the enclosing block, so a failed ASSERT that returns early, or a
// `continue`, still releases it. Whatever a decoder puts in the arena must be read before the
// scope ends.
struct ArenaScope {
  Arena *arena = ArenaAlloc(ArenaParams{0, MB(256), MB(1), 0, "exif_test"});
  ~ArenaScope() { ArenaRelease(arena); }
};

// The length comes from `size` and not from a terminator, so a zero byte inside a field would show
// up in the comparison.
static std::string Text(Str8 s) { return std::string((const char *)s.str, s.size); }

// A key missing from `want` is an expectation too: the string must then be empty, the orientation
// 0 and the present flag 0. A reader that invents a field fails just as one that drops a field
// does.
static void ExpectRecord(const ImageMetadata *m, const std::map<std::string, std::string> &want) {
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->valid, 1u);
  auto str = [&](const char *key, Str8 got) {
    auto it = want.find(key);
    EXPECT_EQ(Text(got), it == want.end() ? "" : it->second) << key;
    // This looks at the byte just past the string's length, so it is done only for strings that
    // hold something.
    if (got.size) {
      EXPECT_EQ(got.str[got.size], 0) << key << " is zero-terminated";
    }
  };
  str("make", m->make);
  str("model", m->model);
  str("date_time", m->date_time);
  str("date_time_original", m->date_time_original);
  auto it = want.find("orientation");
  // Orientation has no present flag; 0 stands for a missing one.
  EXPECT_EQ(m->orientation, it == want.end() ? 0u : (u32)std::stoul(it->second));
  it = want.find("iso");
  EXPECT_EQ(m->iso_present, it != want.end() ? 1u : 0u);
  if (it != want.end()) {
    EXPECT_EQ(m->iso, (u32)std::stoul(it->second));
  }
  // The flag is compared exactly, and the value only when the reference has one. The tolerance
  // absorbs the decimal rounding of the reference text.
  auto real = [&](const char *key, u32 present, f64 value, f64 tolerance) {
    auto found = want.find(key);
    EXPECT_EQ(present, found != want.end() ? 1u : 0u) << key;
    if (found != want.end()) {
      EXPECT_NEAR(value, std::stod(found->second), tolerance) << key;
    }
  };
  real("exposure_time", m->exposure_present, m->exposure_time, 1e-6);
  real("f_number", m->f_number_present, m->f_number, 1e-5);
  real("focal_length", m->focal_length_present, m->focal_length, 1e-5);
  // Latitude and longitude share one flag, so a reference line must name both or neither.
  real("latitude", m->gps_present, m->latitude, 1e-6);
  real("longitude", m->gps_present, m->longitude, 1e-6);
}

// Each line of the reference is a file name followed by tab-separated `key=value` fields, or by
// the single word `refused` or `none`.
TEST(Exif, BlocksAndPngChunksMatchTheReference) {
  std::vector<u8> text = ReadFixture("exif/reference.txt");
  std::istringstream in(std::string(text.begin(), text.end()));
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    // A blank line would give no fields at all, and `fields[0]` is read right after this, so the
    // reference must not contain one.
    for (std::string f; std::getline(parts, f, '\t');) fields.push_back(f);
    SCOPED_TRACE(fields[0]);
    std::vector<u8> bytes = ReadFixture("exif/" + fields[0]);
    ASSERT_FALSE(bytes.empty());
    ArenaScope scope;
    // The length test comes first because `size() - 4` would wrap around for a shorter name.
    bool is_png = fields[0].size() > 4 && fields[0].compare(fields[0].size() - 4, 4, ".png") == 0;
    ImageMetadata *m;
    if (is_png) {
      // Through the decoder, which attaches the chunk's record to the image.
      RasterImage image;
      PNG_Decode(&image, scope.arena, S8(bytes));
      ASSERT_NE(image.pixels, nullptr);
      m = image.metadata;
      // The chunk reader called on its own must agree with the decoder on whether there is a
      // record.
      EXPECT_EQ(PNG_ReadExifChunk(scope.arena, S8(bytes)) != nullptr, m != nullptr);
    } else {
      m = EXIF_ParseBlock(scope.arena, S8(bytes));
    }
    cases++;
    if (fields.size() == 2 && (fields[1] == "refused" || fields[1] == "none")) {
      EXPECT_EQ(m, nullptr);
      continue;
    }
    std::map<std::string, std::string> want;
    for (size_t i = 1; i < fields.size(); i++) {
      // The split is at the first `=`, so a value may contain another one: `iso=100` splits at 3
      // into `iso` and `100`.
      size_t eq = fields[i].find('=');
      want[fields[i].substr(0, eq)] = fields[i].substr(eq + 1);
    }
    ExpectRecord(m, want);
  }
  // Pinning the count keeps an empty or shortened reference from passing with few or no cases run.
  EXPECT_EQ(cases, 17);
}

TEST(Exif, ShortAndDamagedBlocks) {
  ArenaScope scope;
  EXPECT_EQ(EXIF_ParseBlock(scope.arena, Str8Zero()), nullptr);
  // A TIFF header takes 8 bytes: the order mark, the number 42 and a 4-byte offset. This one lacks
  // the last byte of the offset.
  const u8 seven[] = {'I', 'I', 42, 0, 8, 0, 0};
  EXPECT_EQ(EXIF_ParseBlock(scope.arena, Str8Make(seven, 7)), nullptr);
  const u8 not_42[] = {'M', 'M', 0, 43, 0, 0, 0, 8};
  EXPECT_EQ(EXIF_ParseBlock(scope.arena, Str8Make(not_42, 8)), nullptr);
  // Every truncation of a real block gives a record with at most the full block's fields.
  std::vector<u8> bytes = ReadFixture("exif/camera_mm.exif");
  // The loop starts at 8 because shorter input is refused, as shown above. From there on, a cut
  // must cost fields and not the record.
  for (size_t n = 8; n < bytes.size(); n++) {
    ImageMetadata *m = EXIF_ParseBlock(scope.arena, Str8Make(bytes.data(), n));
    ASSERT_NE(m, nullptr);
    EXPECT_LE(m->make.size, 17u);
  }
}

TEST(Mng, FirstImageAndRefusals) {
  ArenaScope scope;
  std::vector<u8> bytes = ReadFixture("mng/two_images.mng");
  std::vector<u8> want = ReadFixture("mng/first.rgba");
  RasterImage image;
  MNG_Decode(&image, scope.arena, S8(bytes));
  ASSERT_NE(image.pixels, nullptr);
  EXPECT_EQ(image.format, (u32)RasterFormat_Mng);
  EXPECT_EQ(image.width, 16u);
  EXPECT_EQ(image.height, 12u);
  // The sizes must agree before the memcmp, which reads `want.size()` bytes from both sides.
  ASSERT_EQ(image.size, want.size());
  EXPECT_EQ(memcmp(image.pixels, want.data(), want.size()), 0);
  // `image` still holds the good decode when the first refusal runs, so a null here also shows
  // that the decoder clears the old result.
  for (const char *name : {"mng/jng_inside.mng", "mng/no_iend.mng", "mng/png_signature.mng"}) {
    std::vector<u8> refused = ReadFixture(name);
    MNG_Decode(&image, scope.arena, S8(refused));
    EXPECT_EQ(image.pixels, nullptr) << name;
  }
  // Nothing is expected of these results; the loop is there to run the decoder over every cut,
  // from no bytes at all to one byte short.
  for (size_t n = 0; n < bytes.size(); n++) MNG_Decode(&image, scope.arena, Str8Make(bytes.data(), n));
}

}  // namespace exif_test
