// Fixture access for the raster tests: whole files read from tests/fixtures into vectors.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tw_base/base_core.h"

namespace raster_test {

inline std::string FixturePath(const std::string &relative) { return std::string(ORLET_FIXTURES_DIR) + "/" + relative; }

// The file's bytes; empty when it cannot be read.
inline std::vector<u8> ReadFixture(const std::string &relative) {
  std::vector<u8> bytes;
  FILE *f = fopen(FixturePath(relative).c_str(), "rb");
  if (!f) return bytes;
  u8 buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(f);
  return bytes;
}

inline bool FixtureExists(const std::string &relative) {
  FILE *f = fopen(FixturePath(relative).c_str(), "rb");
  if (f) fclose(f);
  return f != nullptr;
}

}  // namespace raster_test
