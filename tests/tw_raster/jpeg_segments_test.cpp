// The JPS descriptor and MPO index readers on hand-made segment layouts.
#include <gtest/gtest.h>

#include "raster_test_bytes.h"
#include "tw_protocols/raster/raster_sniff.h"

namespace jpeg_segments_test {
using namespace raster_test;

TEST(JpegSegments, JpsDescriptor) {
  struct Case {
    const char *what;
    std::string bytes;
    b32 found;
    u32 descriptor;
  } cases[] = {
      {"descriptor", JpsFile(4, 0x00000102), 1, 0x00000102},
      {"block of 2 bytes", JpsFile(2, 0x00000102), 1, 0},
      {"block longer than the segment", JpsFile(9, 0x00000102), 1, 0},
      {"wrong identifier", Put(JpsFile(4, 1), 6, "_JPSJPX_"), 0, 0},
      {"SOS first", Bytes({0xFF, 0xD8, 0xFF, 0xDA, 0, 2}) + JpsFile(4, 1).substr(2), 0, 0},
      {"fill byte before the marker", Bytes({0xFF, 0xD8, 0xFF}) + JpsFile(4, 1).substr(2), 0, 0},
      {"not a JPEG", Put(JpsFile(4, 1), 0, "\xFF\xD9"), 0, 0},
  };
  for (const Case &c : cases) {
    u32 descriptor = 77;
    EXPECT_EQ(JPS_HasStereoMarker(S8(c.bytes), &descriptor), c.found) << c.what;
    EXPECT_EQ(descriptor, c.descriptor) << c.what;
    EXPECT_EQ(JPS_HasStereoMarker(S8(c.bytes), 0), c.found) << c.what;
  }
}

TEST(JpegSegments, MpoIndex) {
  std::string mpo = MpoFile();
  struct Case {
    const char *what;
    std::string bytes;
    u32 found;
    u64 first_size;
  } cases[] = {
      {"big-endian index", mpo, 1, 82},
      {"little-endian index", MpoFile(0), 1, 82},
      {"first size beyond the file", MpoFile(1, 2, 100000), 1, mpo.size()},
      {"one image", MpoFile(1, 1), 0, 0},
      {"second image not a JPEG", MpoFile(1, 2, 0, 0), 0, 0},
      {"second image past the end", MpoFile(1, 2, 0, 1, 2), 0, 0},
      {"wrong magic", Put(mpo, 12, U16BE(43)), 0, 0},
      {"SOS first", Bytes({0xFF, 0xD8, 0xFF, 0xDA, 0, 2}) + mpo.substr(2), 0, 0},
      // FF FF E2: the second FF is taken as the marker and E2 xx as its length.
      {"fill byte", Bytes({0xFF, 0xD8, 0xFF}) + mpo.substr(2), 0, 0},
      {"truncated", mpo.substr(0, 60), 0, 0},
  };
  for (const Case &c : cases) {
    MpoIndex index;
    memset(&index, 0xAB, sizeof(index));
    MPO_ParseIndex(&index, S8(c.bytes));
    EXPECT_EQ(index.found, c.found) << c.what;
    EXPECT_EQ(index.first_image_size, c.first_size) << c.what;
    if (c.found) {
      EXPECT_EQ(index.second_image_size, 4u) << c.what;
      // From the start of the file: after the first image's EOI.
      EXPECT_EQ(index.second_image_offset, 82u) << c.what;
    } else {
      EXPECT_EQ(index.second_image_offset, 0u) << c.what;
    }
  }
  u8 word[4] = {1, 2, 3, 4};
  EXPECT_EQ(MPO_ReadU32(word, 1), 0x01020304u);
  EXPECT_EQ(MPO_ReadU32(word, 0), 0x04030201u);
}

}  // namespace jpeg_segments_test
