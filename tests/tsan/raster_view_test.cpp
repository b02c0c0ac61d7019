// A decoding thread publishes rows of an image view while another reads the ready rows: the
// view's release stores and acquire loads order the pixel writes before the reads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tw_protocols/raster/raster_view.h"

namespace raster_view_test {

TEST(RasterViewThreads, ReaderSeesEveryReadyRowComplete) {
  const u32 width = 64, height = 400;
  std::vector<u8> pixels((size_t)width * height * 4);
  RasterImageView view = {};

  std::thread writer([&] {
    for (u32 row = 0; row < height; row++) {
      memset(pixels.data() + (size_t)row * width * 4, (int)(row % 251) + 1, width * 4);
      RasterImageView next = {width, height, pixels.data(), row + 1, 0, row + 1 == height, row + 1 == height,
                              RasterStage_Rows, 1};
      Raster_ViewPublish(&view, &next);
    }
  });

  u32 rows_checked = 0;
  for (;;) {
    RasterImageView seen = Raster_ViewSnapshot(&view);
    for (; rows_checked < seen.rows_ready; rows_checked++) {
      const u8 *row = seen.pixels + (size_t)rows_checked * width * 4;
      for (u32 i = 0; i < width * 4; i++) ASSERT_EQ(row[i], (u8)(rows_checked % 251 + 1)) << rows_checked;
    }
    if (seen.finished) {
      EXPECT_EQ(seen.rows_ready, height) << "finished is published after the last row count";
      EXPECT_EQ(seen.valid, 1u);
      break;
    }
  }
  writer.join();
  EXPECT_EQ(rows_checked, height);
}

}  // namespace raster_view_test
