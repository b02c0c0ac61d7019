// The system's own small files: an OAW1 workspace as Workspace_Parse reads it, or an OAR1
// rule file as Rules_Parse reads it (by the magic). The payload's
// CRC-32C is stamped on a copy first, so that mutations get past the check and reach the
// section walk and the records. What parses is written again, and that must read back.
#include "fuzz_driver.h"

#include "apps/orlet/workspace/model/rules.h"
#include "apps/orlet/workspace/model/file.h"
#include "apps/orlet/workspace/model/grid.h"
#include "tw_base/checksum.h"

static void Fuzz_StampCrc(u8 *copy, u64 size) {
  if (size < 32) return;
  u64 payload_size = 0;
  memcpy(&payload_size, copy + 16, 8);
  if (payload_size > size - 32) return;
  u32 crc = HashCrc32C(copy + 32, payload_size);
  memcpy(copy + 24, &crc, 4);
}

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  u8 *copy = (u8 *)malloc(bytes.size ? bytes.size : 1);
  memcpy(copy, bytes.str, bytes.size);
  Fuzz_StampCrc(copy, bytes.size);
  Str8 file = Str8Make(copy, bytes.size);
  if (bytes.size >= 4 && memcmp(copy, "OAR1", 4) == 0) {
    RuleSet *set = Rules_Parse(arena, file);
    if (set) {
      RouteSubject subject = {Str8Lit("/art/sprites/hero_pixel.png"), RasterFormat_Png, Str8Lit("pixel_art")};
      for (RoutingRule *rule = set->first_rule; rule; rule = rule->next) Rules_RuleMatches(rule, &subject);
      Str8 saved = {};
      Assert(Rules_Serialize(arena, set, &saved));
      RuleSet *again = Rules_Parse(arena, saved);
      Assert(again && again->rule_count == set->rule_count);
    }
    free(copy);
    return;
  }
  Workspace *ws = Workspace_Parse(arena, file);
  if (ws) {
    for (WorkspacePane *pane = ws->first_pane; pane; pane = pane->next) {
      PaneGrid_Columns(pane);
      PaneGrid_FullRows(pane);
      PaneGrid_IsRectBlocked(pane, 0, 0, 1, 1, 0);
    }
    Str8 saved = {};
    Assert(Workspace_Serialize(arena, ws, &saved));
    Assert(Workspace_Parse(arena, saved) != 0);
  }
  free(copy);
}
