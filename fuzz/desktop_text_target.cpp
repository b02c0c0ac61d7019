// The desktop files read from outside: mimeapps.list merged under both sections, and the usage
// file parsed. A merge must be a fixed point (merging again changes nothing) and keep every
// line it does not own; the usage record must read back from its own text.
#include "fuzz_driver.h"

#include "apps/orlet/desktop/entry_text.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes) {
  Str8List types = {};
  Str8ListPush(arena, &types, Str8Lit("image/png"));
  Str8ListPush(arena, &types, Str8Lit("image/jpeg"));
  Str8ListPush(arena, &types, Str8Lit("application/pdf"));
  Str8 sections[] = {Str8Lit("Added Associations"), Str8Lit("Default Applications")};
  for (Str8 section : sections) {
    Str8 merged = App_MimeAppsMerge(arena, bytes, section, &types);
    Str8 again = App_MimeAppsMerge(arena, merged, section, &types);
    Assert(Str8Match(merged, again, 0));
  }

  UsageStats stats = App_UsageParse(bytes);
  Assert(stats.session_count <= APP_USAGE_SESSIONS_MAX);
  if (!stats.foreign_version) {
    UsageStats read_back = App_UsageParse(App_UsageText(arena, &stats));
    Assert(read_back.total_us == stats.total_us && read_back.session_count == stats.session_count);
    for (u32 i = 0; i < stats.session_count; i += 1) {
      Assert(read_back.sessions[i].session_id == stats.sessions[i].session_id);
      Assert(read_back.sessions[i].accumulated_us == stats.sessions[i].accumulated_us);
      Assert(read_back.sessions[i].last_seen_us == stats.sessions[i].last_seen_us);
    }
  }

  // A path made of the bytes: refused, or escaped into a value without control bytes.
  if (App_DesktopValueAllowed(bytes)) Assert(App_DesktopValueAllowed(App_DesktopExecProgram(arena, bytes)));
}
