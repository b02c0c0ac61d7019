// The usage file's text, mimeapps.list merging and the escaping of a desktop entry's Exec value.
#include "apps/orlet/desktop/entry_text.h"

#include "tw_base/fmt.h"

////////////////////////////////
// The usage file

// Decimal digits only, and no overflow; anything else is refused.
static b32 App_UsageNumber(Str8 text, u64 *out) {
  if (text.size == 0 || text.size > 20) return 0;
  u64 value = 0;
  for (u64 i = 0; i < text.size; i += 1) {
    u8 c = text.str[i];
    if (c < '0' || c > '9') return 0;
    u64 next = value * 10 + (u64)(c - '0');
    if (value > 1844674407370955161ull || next < value * 10) return 0;
    value = next;
  }
  *out = value;
  return 1;
}

// The next line, without its line feed and a carriage return before it.
static Str8 App_UsageNextLine(Str8 text, u64 *cursor) {
  u64 start = *cursor, end = start;
  while (end < text.size && text.str[end] != '\n') end += 1;
  *cursor = end < text.size ? end + 1 : end;
  Str8 line = Str8Substr(text, start, end);
  if (line.size && line.str[line.size - 1] == '\r') line.size -= 1;
  return line;
}

UsageStats App_UsageParse(Str8 text) {
  UsageStats stats = {};
  u64 cursor = 0;
  if (!Str8Match(App_UsageNextLine(text, &cursor), Str8Lit("USAGE1"), 0)) return stats;
  if (cursor >= text.size) return stats;
  if (!Str8Match(App_UsageNextLine(text, &cursor), Str8Lit("1"), 0)) {
    stats.foreign_version = 1;
    return stats;
  }
  while (cursor < text.size) {
    Str8 line = App_UsageNextLine(text, &cursor);
    if (line.size == 0) continue;
    if (line.size >= 6 && Str8Match(Str8Prefix(line, 6), Str8Lit("total "), 0)) {
      u64 total = 0;
      if (App_UsageNumber(Str8Skip(line, 6), &total)) stats.total_us = total;
      continue;
    }
    if (line.size < 3 || line.str[0] != 's' || line.str[1] != ' ') continue;
    if (stats.session_count >= APP_USAGE_SESSIONS_MAX) continue;
    u64 fields[3] = {};
    u32 field_count = 0;
    b32 bad = 0;
    u64 at = 2;
    while (at < line.size && field_count < 3) {
      while (at < line.size && line.str[at] == ' ') at += 1;
      u64 begin = at;
      while (at < line.size && line.str[at] != ' ') at += 1;
      if (at == begin) break;
      if (!App_UsageNumber(Str8Substr(line, begin, at), &fields[field_count])) bad = 1;
      field_count += 1;
    }
    if (bad || field_count < 3 || fields[0] == 0) continue;
    stats.sessions[stats.session_count++] = UsageSession{fields[0], fields[1], fields[2]};
  }
  return stats;
}

Str8 App_UsageText(Arena *arena, UsageStats *stats) {
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8List lines = {};
  Str8ListPush(scratch.arena, &lines, Str8Lit("USAGE1\n1\n"));
  Str8ListPushF(scratch.arena, &lines, "total %llu\n", stats->total_us);
  for (u32 i = 0; i < stats->session_count; i += 1) {
    UsageSession *s = &stats->sessions[i];
    Str8ListPushF(scratch.arena, &lines, "s %llu %llu %llu\n", s->session_id, s->accumulated_us, s->last_seen_us);
  }
  Str8 text = Str8ListJoin(arena, &lines, 0);
  ScratchEnd(scratch);
  return text;
}

////////////////////////////////
// The desktop entry's Exec value

// Control bytes or broken UTF-8 cannot be carried by a desktop entry's value: a line feed would
// start a key of its own.
b32 App_DesktopValueAllowed(Str8 s) {
  for (u64 i = 0; i < s.size;) {
    UnicodeDecode d = UTF8Decode(s.str + i, s.size - i, 1);
    if (d.inc == 0 || d.codepoint == 0xFFFFFFFFu || d.codepoint < 0x20 || d.codepoint == 0x7F) return 0;
    i += d.inc;
  }
  return s.size > 0;
}

// The characters that make an Exec argument need quotes.
static b32 App_DesktopExecReserved(u8 c) {
  for (const char *r = " \t\n\"'\\><~|&;$*?#()`"; *r; r += 1) {
    if ((u8)*r == c) return 1;
  }
  return 0;
}

// The executable as the first word of Exec. A path with a reserved character is quoted: inside
// the quotes '"', '`', '$' and '\' take a backslash, then the string escapes of the format double
// every backslash. '%' is doubled either way. A plain path stays unquoted, since xdg-utils'
// generic default-application lookup takes Exec's first word literally, quotes and all.
Str8 App_DesktopExecProgram(Arena *arena, Str8 exe_path) {
  u8 *out = PushArrayNoZero(arena, u8, exe_path.size * 4 + 2);
  b32 quoted = 0;
  for (u64 i = 0; i < exe_path.size; i += 1) quoted |= App_DesktopExecReserved(exe_path.str[i]);
  u64 n = 0;
  if (quoted) out[n++] = '"';
  for (u64 i = 0; i < exe_path.size; i += 1) {
    u8 c = exe_path.str[i];
    if (c == '"' || c == '`' || c == '$') {
      out[n++] = '\\';
      out[n++] = '\\';
    } else if (c == '\\') {
      out[n++] = '\\';
      out[n++] = '\\';
      out[n++] = '\\';
    } else if (c == '%') {
      out[n++] = '%';
    }
    out[n++] = c;
  }
  if (quoted) out[n++] = '"';
  return Str8Make(out, n);
}

////////////////////////////////
// mimeapps.list

static b32 App_IsBlank(u8 c) { return c == ' ' || c == '\t'; }

static Str8 App_Trim(Str8 s) {
  while (s.size && App_IsBlank(s.str[0])) s = Str8Skip(s, 1);
  while (s.size && App_IsBlank(s.str[s.size - 1])) s.size -= 1;
  return s;
}

// The entry's value with orlet.desktop added: appended to a list of associations, put first
// (and nowhere else) in the defaults. The same value when nothing changes.
static Str8 App_MimeAppsValue(Arena *arena, Str8 value, b32 put_first) {
  Str8 id = Str8Lit(APP_DESKTOP_ID);
  Str8List others = {};
  b32 listed = 0, first_is_ours = 0, first = 1;
  for (u64 at = 0; at <= value.size;) {
    u64 end = at;
    while (end < value.size && value.str[end] != ';') end += 1;
    Str8 item = App_Trim(Str8Substr(value, at, end));
    if (item.size) {
      if (Str8Match(item, id, 0)) {
        listed = 1;
        if (first) first_is_ours = 1;
      } else {
        Str8ListPush(arena, &others, item);
      }
      first = 0;
    }
    at = end + 1;
  }
  if (put_first ? first_is_ours : listed) return value;
  Str8List items = {};
  if (put_first) Str8ListPush(arena, &items, id);
  for (Str8Node *n = others.first; n; n = n->next) Str8ListPush(arena, &items, n->string);
  if (!put_first) Str8ListPush(arena, &items, id);
  Str8List joined = {};
  for (Str8Node *n = items.first; n; n = n->next) Str8ListPushF(arena, &joined, "%S;", n->string);
  return Str8ListJoin(arena, &joined, 0);
}

Str8 App_MimeAppsMerge(Arena *arena, Str8 old_text, Str8 section, Str8List *types) {
  TempArena scratch = ScratchBegin(&arena, 1);
  b32 put_first = Str8Match(section, Str8Lit("Default Applications"), 0);
  Str8 header = PushStr8F(scratch.arena, "[%S]", section);
  u64 type_count = types->node_count;
  b32 *seen = PushArray(scratch.arena, b32, type_count + 1);

  // Every line with its own terminator; lines of our types are replaced in place, the missing
  // types go after the last entry of the section's first occurrence.
  u64 line_cap = 2;
  for (u64 i = 0; i < old_text.size; i += 1) line_cap += old_text.str[i] == '\n';
  Str8 *out = PushArray(scratch.arena, Str8, line_cap + 1);
  u64 out_count = 0;
  i64 insert_after = -1;  // out index after which the missing entries go
  b32 in_section = 0, section_seen = 0, in_first_section = 0;
  for (u64 at = 0; at < old_text.size;) {
    u64 end = at;
    while (end < old_text.size && old_text.str[end] != '\n') end += 1;
    u64 next = end < old_text.size ? end + 1 : end;
    Str8 raw = Str8Substr(old_text, at, next);
    Str8 content = Str8Substr(old_text, at, end);
    Str8 ending = Str8Substr(old_text, end, next);
    if (content.size && content.str[content.size - 1] == '\r') {
      content.size -= 1;
      ending = Str8Substr(old_text, end - 1, next);
    }
    at = next;
    Str8 trimmed = App_Trim(content);
    if (trimmed.size && trimmed.str[0] == '[') {
      in_section = Str8Match(trimmed, header, 0);
      in_first_section = in_section && !section_seen;
      if (in_first_section) {
        section_seen = 1;
        insert_after = (i64)out_count;
      }
      out[out_count++] = raw;
      continue;
    }
    if (!in_section || trimmed.size == 0 || trimmed.str[0] == '#') {
      out[out_count++] = raw;
      continue;
    }
    if (in_first_section) insert_after = (i64)out_count;
    u64 eq = Str8FindNeedle(content, 0, Str8Lit("="), 0);
    Str8 key = eq < content.size ? App_Trim(Str8Prefix(content, eq)) : Str8Zero();
    u64 index = 0;
    Str8Node *type = types->first;
    for (; type && !Str8Match(type->string, key, 0); type = type->next) index += 1;
    if (!type || seen[index]) {
      out[out_count++] = raw;
      continue;
    }
    seen[index] = 1;
    Str8 value = Str8Skip(content, eq + 1);
    Str8 merged = App_MimeAppsValue(scratch.arena, value, put_first);
    out[out_count++] = merged.str == value.str && merged.size == value.size
                           ? raw
                           : PushStr8F(scratch.arena, "%S%S%S", Str8Prefix(content, eq + 1), merged,
                                       ending.size ? ending : Str8Lit("\n"));
  }

  Str8List missing = {};
  u64 index = 0;
  for (Str8Node *type = types->first; type; type = type->next, index += 1) {
    if (!seen[index]) Str8ListPushF(scratch.arena, &missing, "%S=%s;\n", type->string, APP_DESKTOP_ID);
  }
  Str8 block = Str8ListJoin(scratch.arena, &missing, 0);

  // The line before an addition may be the file's last one, without its line feed.
  Str8List result = {};
  b32 ends_open = 0;
  for (u64 i = 0; i < out_count; i += 1) {
    Str8ListPush(scratch.arena, &result, out[i]);
    ends_open = out[i].size && out[i].str[out[i].size - 1] != '\n';
    if ((i64)i == insert_after && block.size) {
      if (ends_open) Str8ListPush(scratch.arena, &result, Str8Lit("\n"));
      Str8ListPush(scratch.arena, &result, block);
      ends_open = 0;
    }
  }
  if (!section_seen && block.size) {
    if (ends_open) Str8ListPush(scratch.arena, &result, Str8Lit("\n"));
    if (old_text.size) Str8ListPush(scratch.arena, &result, Str8Lit("\n"));
    Str8ListPushF(scratch.arena, &result, "%S\n", header);
    Str8ListPush(scratch.arena, &result, block);
  }
  Str8 text = Str8ListJoin(arena, &result, 0);
  ScratchEnd(scratch);
  return text;
}
