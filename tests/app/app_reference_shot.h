// Whole-window reference pictures of the application tests: "ORLRGB1" and a zero byte, u32
// width, u32 height, then the zlib stream of the RGB rows (the format of empty_window.rgbz).
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tw_base/base_core.h"
#include "tw_gpu/gpu.h"

namespace app_test {

struct RgbShot {
  u32 width = 0, height = 0;
  std::vector<u8> rgb;
};

inline bool WriteRgbShot(const std::string &path, const RgbShot &shot) {
  uLongf packed_size = compressBound((uLong)shot.rgb.size());
  std::vector<u8> packed(packed_size);
  if (compress2(packed.data(), &packed_size, shot.rgb.data(), (uLong)shot.rgb.size(), 9) != Z_OK) return false;
  FILE *out = fopen(path.c_str(), "wb");
  if (!out) return false;
  fwrite("ORLRGB1", 1, 8, out);
  fwrite(&shot.width, 4, 1, out);
  fwrite(&shot.height, 4, 1, out);
  fwrite(packed.data(), 1, packed_size, out);
  return fclose(out) == 0;
}

// Empty when the file is missing or damaged.
inline RgbShot ReadRgbShot(const std::string &path) {
  RgbShot shot;
  FILE *in = fopen(path.c_str(), "rb");
  if (!in) return shot;
  std::vector<u8> bytes;
  u8 buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), in)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(in);
  if (bytes.size() < 16 || memcmp(bytes.data(), "ORLRGB1", 8) != 0) return shot;
  u32 width, height;
  memcpy(&width, &bytes[8], 4);
  memcpy(&height, &bytes[12], 4);
  if (width > 4096 || height > 4096) return shot;
  std::vector<u8> rgb((size_t)width * height * 3);
  uLongf size = (uLongf)rgb.size();
  if (uncompress(rgb.data(), &size, bytes.data() + 16, (uLong)(bytes.size() - 16)) != Z_OK || size != rgb.size()) {
    return shot;
  }
  shot.width = width;
  shot.height = height;
  shot.rgb = rgb;
  return shot;
}

// Where a window test keeps a shot that differed from its reference: the build tree's
// Testing/window_shots (it outlives the test's temporary folders), else the working folder.
inline std::string KeptShotFolder(void) {
#ifdef ORLET_TEST_LOCK_DIR
  std::string folder = ORLET_TEST_LOCK_DIR "/Testing/window_shots";
#else
  std::string folder = "window_shots";
#endif
  std::string made;
  for (size_t at = 0; at != std::string::npos;) {
    at = folder.find('/', at + 1);
    made = folder.substr(0, at);
    mkdir(made.c_str(), 0755);
  }
  return folder;
}

// Writes the shot and, against a reference of its size, a picture of where they differ (white
// where some channel differs by more than `tolerance`, else the shot dimmed) as binary PPMs
// named after the test and `name`; returns what to add to the failure message.
inline std::string KeepDifferingShot(const RgbShot &shot, const RgbShot &reference, const char *name,
                                     int tolerance = 1) {
  const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string base = KeptShotFolder() + "/";
  if (test) base += std::string(test->test_suite_name()) + "." + test->name() + ".";
  base += name;
  auto write_ppm = [](const std::string &path, u32 width, u32 height, const std::vector<u8> &rgb) {
    FILE *out = fopen(path.c_str(), "wb");
    if (!out) return false;
    fprintf(out, "P6 %u %u 255\n", width, height);
    fwrite(rgb.data(), 1, rgb.size(), out);
    return fclose(out) == 0;
  };
  std::string message = "\n  shot kept: " + base + ".actual.ppm";
  if (!write_ppm(base + ".actual.ppm", shot.width, shot.height, shot.rgb)) return "\n  the shot could not be kept at " + base;
  if (reference.width == shot.width && reference.height == shot.height && reference.rgb.size() == shot.rgb.size()) {
    std::vector<u8> diff(shot.rgb.size());
    for (size_t i = 0; i < shot.rgb.size(); i += 3) {
      bool differs = false;
      for (size_t c = 0; c < 3; c += 1) differs |= abs((int)shot.rgb[i + c] - (int)reference.rgb[i + c]) > tolerance;
      for (size_t c = 0; c < 3; c += 1) diff[i + c] = differs ? 255 : (u8)(shot.rgb[i + c] / 4);
    }
    if (write_ppm(base + ".diff.ppm", shot.width, shot.height, diff)) message += ", differences: " + base + ".diff.ppm";
  }
  return message;
}

// A window's read-back frame against the reference of that name in tests/app/reference, within
// `tolerance` levels per channel (a differing frame is kept, see KeepDifferingShot); rewritten
// instead when ORLET_UPDATE_APP_REFERENCE is set (see the README there).
inline void ExpectFrameMatchesReference(const GPU_Pixels &shot, const char *name, int tolerance = 1) {
  ASSERT_NE(shot.rgba, nullptr);
  RgbShot rgb;
  rgb.width = (u32)shot.width;
  rgb.height = (u32)shot.height;
  rgb.rgb.resize((size_t)rgb.width * rgb.height * 3);
  for (size_t i = 0; i < (size_t)rgb.width * rgb.height; i += 1) memcpy(&rgb.rgb[3 * i], shot.rgba + 4 * i, 3);
  std::string reference = std::string(ORLET_APP_REFERENCE_DIR "/") + name;
  if (getenv("ORLET_UPDATE_APP_REFERENCE")) {
    ASSERT_TRUE(WriteRgbShot(reference, rgb));
    return;
  }
  RgbShot want = ReadRgbShot(reference);
  ASSERT_EQ(want.width, 1200u) << "reference missing or damaged: " << reference;
  ASSERT_EQ(want.height, 800u);
  size_t differing = 0;
  for (size_t i = 0; i < rgb.rgb.size(); i += 1) differing += abs((int)rgb.rgb[i] - (int)want.rgb[i]) > tolerance;
  if (differing == 0) return;
  EXPECT_EQ(differing, 0u) << name << KeepDifferingShot(rgb, want, name, tolerance);
}

}  // namespace app_test
