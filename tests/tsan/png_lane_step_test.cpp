// The PNG step on a group of lanes under ThreadSanitizer: lane 0 inflates while lane 1 unfilters
// the rows and raises the view's row count, with the band buffers taken by turns between them.
// A reader watching the view finds every row below that count already final, and the image is
// the one-thread decode's.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "lane_test_support.h"
#include "tw_raster/raster_lane_run.h"
#include "tw_protocols/raster/png.h"
#include "tw_protocols/raster/raster_formats.h"
#include "tw_protocols/raster/raster_view.h"

namespace png_lane_step_test {

TEST(PngLaneStep, RowsShownReadyAreFinal) {
  // Smooth gradients with noise, so that the data inflates in many pieces.
  u32 width = 400, height = 300;
  std::vector<u8> pixels((size_t)width * height * 4);
  std::mt19937 rng(3);
  for (u32 y = 0; y < height; y++) {
    for (u32 x = 0; x < width; x++) {
      u8 *p = &pixels[((size_t)y * width + x) * 4];
      p[0] = (u8)(x + rng() % 9), p[1] = (u8)(y + rng() % 9), p[2] = (u8)((x ^ y) + rng() % 5), p[3] = 255;
    }
  }
  Arena *arena = ArenaAllocDefault();
  RasterImage source = {pixels.data(), pixels.size(), width, height, 4, RasterFormat_Png, 0, 0, 1, 0, 0, 0, 0};
  RasterEncoded encoded;
  PNG_Encode(&encoded, arena, &source, 0);
  ASSERT_NE(encoded.data, nullptr);
  Str8 file = Str8Make(encoded.data, encoded.size);
  u64 row_bytes = (u64)width * 4;
  u64 default_room = png_band_room;
  for (u64 lanes : {2u, 4u}) {
    lane_test::StartLanes(lanes);
    // Rounds 3 and 4 with the least band buffers: lane 0 turns between them many times while
    // lane 1 reads the rows from the buffers they were completed in.
    for (int round = 0; round < 5; round++) {
      png_band_room = round < 3 ? default_room : 0;
      Arena *decode_arena = ArenaAllocDefault();
      void *state = ArenaPush(decode_arena, PNG_ProgressiveStateSize(), 16, 1);
      lane_test::StepRun step = {PNG_ProgressiveLaneStep, state, decode_arena, file, {}, {}, 0, 0, 0};
      u32 mismatches = 0, shrinks = 0, looks = 0;
      std::thread reader([&] {
        u32 last = 0;
        for (;;) {
          RasterImageView v = Raster_ViewSnapshot(&step.view);
          if (v.rows_ready < last) shrinks++;
          last = v.rows_ready;
          if (v.pixels && v.rows_ready > 0) {
            looks++;
            if (memcmp(v.pixels, pixels.data(), v.rows_ready * row_bytes) != 0) mismatches++;
          }
          if (v.finished) break;
          std::this_thread::yield();
        }
      });
      lane_test::StepOnLanes(&step);
      reader.join();
      EXPECT_EQ(mismatches, 0u) << looks << " looks";
      EXPECT_EQ(shrinks, 0u);
      ASSERT_EQ(step.image.size, pixels.size());
      EXPECT_EQ(memcmp(step.image.pixels, pixels.data(), pixels.size()), 0);
      ArenaRelease(decode_arena);
    }
    Async_Shutdown();
  }
  png_band_room = default_room;
  ArenaRelease(arena);
}

}  // namespace png_lane_step_test
