// A settings file as Cfg_Parse reads it (CFG1 when it carries the magic, else text lines), then
// the readers of the parsed values and the writer, which walk every node the parse made.
#include "fuzz_driver.h"

#include "tw_base/cfg.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  u32 magic = 0;
  if (bytes.size >= 4) memcpy(&magic, bytes.str, 4);
  Cfg cfg = {arena, 0, 0, 0};
  if (magic == CFG1_MAGIC) {
    // The payload's FNV-1a hash is stamped on a copy first, so that mutated entries get past
    // the check and reach the entry parser.
    u8 *copy = (u8 *)malloc(bytes.size);
    memcpy(copy, bytes.str, bytes.size);
    u64 payload_size = 0;
    if (bytes.size >= CFG1_HEADER_SIZE) memcpy(&payload_size, copy + 16, 8);
    if (bytes.size >= CFG1_HEADER_SIZE && payload_size <= bytes.size - CFG1_HEADER_SIZE) {
      u32 hash = 0x811C9DC5u;
      for (u64 i = 0; i < payload_size; i += 1) hash = (hash ^ copy[CFG1_HEADER_SIZE + i]) * 16777619u;
      memcpy(copy + 24, &hash, 4);
    }
    Cfg_ParseBinary(&cfg, Str8Make(copy, bytes.size));
    free(copy);
  } else {
    Cfg_ParseText(&cfg, bytes);
  }
  Cfg_RecentList(arena, &cfg);
  Cfg_WindowPlacement(&cfg, WindowPlacement{});
  Str8 saved = Cfg_Serialize(arena, &cfg);
  if (saved.size) {
    // What was written reads back whole.
    Cfg again = {arena, 0, 0, 0};
    Assert(Cfg_ParseBinary(&again, saved));
    Assert(again.count == cfg.count);
  }
}
