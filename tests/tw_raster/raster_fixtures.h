// Shared steps of the simple-format decoder tests: reading fixtures and their reference decodes,
// comparing pixels, damaging files (every truncation, bit flips) and reading encoder output
// back with an outside tool when one is installed.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tw_base/arena.h"
#include "tw_protocols/raster/raster_dispatch.h"

namespace raster_fixtures {

inline std::string FixtureDir(const char *format) {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/../fixtures/" + format + "/";
}

inline std::string ReadWholeFile(const std::string &path) {
  std::string data;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return data;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) data.append(buffer, n);
  fclose(f);
  return data;
}

inline std::string Fixture(const char *format, const std::string &name) {
  std::string data = ReadWholeFile(FixtureDir(format) + name);
  EXPECT_FALSE(data.empty()) << "missing fixture " << format << "/" << name;
  return data;
}

inline Str8 AsStr8(const std::string &s) { return Str8Make(s.data(), s.size()); }

// An arena for one test; every decode runs inside a temp scope of it.
struct TestArena {
  Arena *arena = ArenaAllocDefault();
  ~TestArena() { ArenaRelease(arena); }
};

// Expects the pixels to equal the reference bytes, naming the first differing pixel.
inline void ExpectPixelsEqual(const RasterImage &image, const std::string &reference, const std::string &what) {
  ASSERT_TRUE(Raster_ImageIsValid(&image)) << what << ": refused";
  u64 byte_count = (u64)image.width * image.height * 4;
  ASSERT_EQ(image.size, byte_count) << what;
  ASSERT_EQ(reference.size(), byte_count) << what << ": " << image.width << " x " << image.height;
  for (u64 i = 0; i < byte_count; i += 4) {
    if (memcmp(image.pixels + i, reference.data() + i, 4) != 0) {
      const u8 *got = image.pixels + i;
      const u8 *want = (const u8 *)reference.data() + i;
      u64 pixel = i / 4;
      ADD_FAILURE() << what << ": pixel (" << pixel % image.width << ", " << pixel / image.width << ") is "
                    << (int)got[0] << " " << (int)got[1] << " " << (int)got[2] << " " << (int)got[3] << ", want "
                    << (int)want[0] << " " << (int)want[1] << " " << (int)want[2] << " " << (int)want[3];
      return;
    }
  }
}

// A refused decode leaves every field 0; an accepted one has pixels for its whole size: one
// frame, or where frames are allowed at least one, with a duration for each of several.
inline void ExpectWellFormed(const RasterImage &image, const std::string &what, bool frames_allowed = false) {
  if (!image.pixels) {
    RasterImage zero = {};
    EXPECT_EQ(memcmp(&image, &zero, sizeof(zero)), 0) << what << ": refused but not zeroed";
    return;
  }
  EXPECT_TRUE(Raster_ImageIsValid(&image)) << what;
  if (frames_allowed) {
    EXPECT_GE(image.frame_count, 1u) << what;
    if (image.frame_count > 1) {
      EXPECT_NE(image.frame_durations, nullptr) << what;
    }
  } else {
    EXPECT_EQ(image.frame_count, 1u) << what;
  }
  EXPECT_EQ(image.size, (u64)image.width * image.height * 4 * image.frame_count) << what;
  // Touch both ends so that a short block shows under the address sanitizer.
  volatile u8 first = image.pixels[0];
  volatile u8 last = image.pixels[image.size - 1];
  (void)first;
  (void)last;
}

inline RasterImage DecodeOnce(RasterDecodeFn *decode, Arena *arena, const std::string &bytes) {
  RasterImage image;
  memset(&image, 0xAB, sizeof(image));  // a decoder must zero what it does not fill
  decode(&image, arena, AsStr8(bytes));
  return image;
}

// Every truncation and a spread of single-bit flips (all bits of the first 64 bytes, then one
// bit of every 7th byte) decode without a sanitizer report into a well-formed result. Each
// damaged copy is a heap block of its exact size, so a read past the end is caught.
inline void ExpectSurvivesDamage(RasterDecodeFn *decode, const std::string &bytes, const std::string &what,
                                 bool frames_allowed = false) {
  TestArena test;
  auto run = [&](const std::string &damaged, const std::string &how) {
    TempArena temp = TempArenaBegin(test.arena);
    u8 *copy = (u8 *)malloc(damaged.size() ? damaged.size() : 1);
    memcpy(copy, damaged.data(), damaged.size());
    RasterImage image;
    memset(&image, 0xAB, sizeof(image));
    decode(&image, test.arena, Str8Make(copy, damaged.size()));
    ExpectWellFormed(image, what + " " + how, frames_allowed);
    free(copy);
    TempArenaEnd(temp);
  };
  for (size_t n = 0; n < bytes.size(); n += 1) {
    run(bytes.substr(0, n), "cut to " + std::to_string(n));
    if (::testing::Test::HasFailure()) return;
  }
  for (size_t i = 0; i < bytes.size(); i += (i < 64 ? 1 : 7)) {
    for (u32 bit = 0; bit < 8; bit += (i < 64 ? 1 : 3)) {
      std::string damaged = bytes;
      damaged[i] = (char)(damaged[i] ^ (1 << bit));
      run(damaged, "bit " + std::to_string(bit) + " of byte " + std::to_string(i) + " flipped");
      if (::testing::Test::HasFailure()) return;
    }
  }
}

////////////////////////////////
// Outside tools

inline bool ToolInstalled(const char *name) {
  std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

// Writes bytes to a temporary file with the given ending and returns its path.
inline std::string WriteTempFile(const std::string &bytes, const char *ending) {
  char path[] = "/tmp/orlet_raster_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return std::string();
  ssize_t written = write(fd, bytes.data(), bytes.size());
  close(fd);
  if (written != (ssize_t)bytes.size()) return std::string();
  std::string named = std::string(path) + ending;
  if (rename(path, named.c_str()) != 0) return std::string();
  return named;
}

// The standard output of a shell command.
inline std::string CommandOutput(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// ImageMagick's RGBA decode of a file (its origin applied), or empty when it failed.
inline std::string ImageMagickRgba(const std::string &path) {
  return CommandOutput("/usr/bin/convert '" + path + "' -auto-orient -depth 8 rgba:- 2>/dev/null");
}

}  // namespace raster_fixtures
