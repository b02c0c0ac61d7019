// Shared helpers of the workspace tests.
#pragma once

#include <string>

#include "test_temp_folder.h"
#include "tw_base/arena.h"

// Gives tests an arena that is released at scope exit, fixture files as byte strings, and
// little-endian access to integers inside such strings.
struct WsArena {
  Arena *arena = ArenaAllocDefault();
  WsArena() = default;
  WsArena(const WsArena &) = delete;
  WsArena &operator=(const WsArena &) = delete;
  ~WsArena() { ArenaRelease(arena); }
};

inline std::string WsFixture(const char *name) {
  return TestReadFile(std::string(ORLET_FIXTURES_DIR) + "/workspace/" + name);
}

// The u8 cast comes first because a signed char of 0x80 or more would otherwise widen with its
// upper bits set.
inline u32 WsGet32(const std::string &s, size_t at) {
  return (u32)(u8)s[at] | (u32)(u8)s[at + 1] << 8 | (u32)(u8)s[at + 2] << 16 | (u32)(u8)s[at + 3] << 24;
}
inline void WsPut32(std::string &s, size_t at, u32 v) {
  for (int i = 0; i < 4; i += 1) s[at + i] = (char)(v >> (8 * i));
}
inline void WsPut64(std::string &s, size_t at, u64 v) {
  for (int i = 0; i < 8; i += 1) s[at + i] = (char)(v >> (8 * i));
}
