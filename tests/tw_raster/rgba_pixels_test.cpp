// The row converters against a per-pixel reading, for every count that exercises the vector
// steps and the remainders; sources sit in heap blocks of their exact size.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

#include "tw_protocols/raster/rgba_pixels.h"

namespace rgba_pixels_test {

TEST(RgbaPixels, ConvertersMatchThePerPixelReading) {
  for (u64 count = 0; count <= 41; count += 1) {
    for (u32 layout = 0; layout < 5; layout += 1) {
      u64 in_size = count * (layout == 4 ? 1 : layout >= 2 ? 4 : 3);
      u8 *src = (u8 *)malloc(in_size ? in_size : 1);
      for (u64 i = 0; i < in_size; i += 1) src[i] = (u8)(i * 37 + count + (i % 5 == 3 ? 0 : 1) * (i % 4 == 3 ? 0 : 11));
      std::vector<u8> got(count * 4 + 4, 0xCD), want(count * 4 + 4, 0xCD);
      for (u64 i = 0; i < count; i += 1) {
        u32 rgba = 0;
        switch (layout) {
          case 0: rgba = Rgba_Pack(src[i * 3], src[i * 3 + 1], src[i * 3 + 2], 255); break;
          case 1: rgba = Rgba_Pack(src[i * 3 + 2], src[i * 3 + 1], src[i * 3], 255); break;
          case 2: rgba = Rgba_Pack(src[i * 4 + 2], src[i * 4 + 1], src[i * 4], src[i * 4 + 3]); break;
          case 3: rgba = Rgba_Pack(src[i * 4 + 2], src[i * 4 + 1], src[i * 4], src[i * 4 + 3] ? src[i * 4 + 3] : 255); break;
          default: rgba = Rgba_Pack(src[i], src[i], src[i], 255); break;
        }
        Rgba_Store(want.data() + i * 4, rgba);
      }
      switch (layout) {
        case 0: Rgba_FromRgb(got.data(), src, count); break;
        case 1: Rgba_FromBgr(got.data(), src, count); break;
        case 2: Rgba_FromBgra(got.data(), src, count, 0); break;
        case 3: Rgba_FromBgra(got.data(), src, count, 1); break;
        default: Rgba_FromGrey(got.data(), src, count); break;
      }
      EXPECT_EQ(got, want) << "layout " << layout << ", " << count << " pixels";
      free(src);
    }
  }
}

}  // namespace rgba_pixels_test
