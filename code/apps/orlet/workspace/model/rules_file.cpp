// The OAR1 routing-rule file: reader, writer and the start-up step that keeps one in place.
#include "apps/orlet/workspace/model/rules.h"

#include "tw_base/fmt.h"
#include "tw_base/intrinsics.h"
#include "tw_base/sectioned.h"
#include "tw_os/os_file.h"

// Turns a rule set into OAR1 bytes and back, and looks after the file that holds them. Texts go
// into one string pool, and fixed-size records refer to them by offset and length, all numbers
// being little-endian. Reading measures everything the set would take before it builds the set
// through Rules_AddRule and Rules_AddCondition. Saving builds all the bytes in memory before it
// touches the file, and the keeping functions first move a file that cannot be read out of the
// way.
static u32 Oar_Get32(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
static void Oar_Put32(u8 *p, u32 v) {
  for (u32 i = 0; i < 4; i += 1) p[i] = (u8)(v >> (8 * i));
}

// Out of range (64-bit sum) or empty reads as empty.
static Str8 Oar_PoolString(Str8 pool, const u8 *pair) {
  // In 32 bits an offset of 0xFFFFFFFF and a length of 2 would add up to 1 and pass the range
  // test. The result points into the pool and is not a copy.
  u64 offset = Oar_Get32(pair);
  u64 length = Oar_Get32(pair + 4);
  if (length == 0 || offset + length > pool.size) return Str8Zero();
  return Str8Make(pool.str + offset, length);
}

// Spelled out beside the bounds so the refusal names the number it broke.
#define RULES_STRINGIFY_(x) #x
// The second step lets the argument expand before # quotes it: the rule bound becomes "1024"
// instead of the macro's name.
#define RULES_STRINGIFY(x) RULES_STRINGIFY_(x)

// Returns null so that a caller can set the sentence and return in one statement. The sentence is
// not copied, so it must outlive the call, as a literal does.
static RuleSet *Oar_Refuse(Str8 *problem, Str8 why) {
  if (problem) *problem = why;
  return 0;
}

// The same range as Rules_AddCondition accepts; the measuring pass and the building pass must skip
// the same records.
static b32 Oar_KindValid(u32 kind) { return kind >= RuleConditionKind_Extensions && kind <= RuleConditionKind_Label; }

// Works in two passes over the same records: the first only measures and may refuse, the second
// builds on the arena. The texts are copied, so bytes need not outlive the call.
RuleSet *Rules_Parse(Arena *arena, Str8 bytes, Str8 *problem) {
  if (problem) *problem = Str8Zero();
  if (!arena || !bytes.str || bytes.size == 0) return 0;
  SectionedReader reader;
  if (!SectionedFileOpen(bytes, Str8Lit("OAR1"), &reader)) return 0;
  // Indexed by section type 1..4, with slot 0 unused. Other types are ignored, and when a type
  // occurs twice the later section counts.
  Str8 sections[5] = {};
  b32 present[5] = {};
  SectionedSection section;
  while (SectionedFileNextSection(&reader, &section)) {
    u64 size = section.data.size;
    // The header may be longer than its record, but rules and conditions must be whole records: 33
    // bytes of rules refuse the file.
    if (section.type == OarSection_Header && size < OAR_HEADER_RECORD_SIZE) return 0;
    if (section.type == OarSection_Rules && size % OAR_RULE_RECORD_SIZE != 0) return 0;
    if (section.type == OarSection_Conditions && size % OAR_CONDITION_RECORD_SIZE != 0) return 0;
    if (section.type >= 1 && section.type <= 4) {
      sections[section.type] = section.data;
      present[section.type] = 1;
    }
  }
  // Only the header is required; any other section that is absent reads as empty.
  if (!present[OarSection_Header]) return 0;
  const u8 *h = sections[OarSection_Header].str;
  Str8 pool = sections[OarSection_Strings];
  Str8 records = sections[OarSection_Rules];
  Str8 extras = sections[OarSection_Conditions];
  // The smaller of the stated and the present count is used. A header that says 5 over 96 bytes of
  // rules gives 96 / 32 = 3, so no record is read past the section.
  u64 count = Min((u64)Oar_Get32(h + 4), records.size / OAR_RULE_RECORD_SIZE);
  u64 extra_count = extras.size / OAR_CONDITION_RECORD_SIZE;

  // Every record may name the same long string of the pool; what the set would copy is
  // bounded and checked before the first copy.
  if (count > RULES_FILE_MAX_RULES) {
    return Oar_Refuse(problem, Str8Lit("it holds more than " RULES_STRINGIFY(RULES_FILE_MAX_RULES) " rules"));
  }
  // Each rule record carries its first condition itself, so rules and extra records together bound
  // all the conditions.
  if (count + extra_count > RULES_FILE_MAX_CONDITIONS) {
    return Oar_Refuse(problem, Str8Lit("it holds more than " RULES_STRINGIFY(RULES_FILE_MAX_CONDITIONS) " conditions"));
  }
  TempArena scratch = ScratchBegin(&arena, 1);
  // One slot for the workspace, three for each rule and one for each extra condition: 2 rules and
  // 1 extra need 8. Skipped records leave slots at the end unused, and string_count says how many
  // are filled.
  Str8 *strings = PushArrayNoZero(scratch.arena, Str8, 1 + 3 * count + extra_count);
  b32 *kept = PushArray(scratch.arena, b32, count ? count : 1);
  u64 string_count = 0;
  u64 set_bytes = sizeof(RuleSet);
  strings[string_count++] = Oar_PoolString(pool, h + 8);
  for (u64 i = 0; i < count; i += 1) {
    const u8 *r = records.str + i * OAR_RULE_RECORD_SIZE;
    if (!Oar_KindValid(Oar_Get32(r))) continue;
    // Remembers which records become rules, as an extra condition counts only when its rule does.
    kept[i] = 1;
    set_bytes += sizeof(RoutingRule) + sizeof(RuleCondition);
    // The pairs at 8, 16 and 24 are the name, the first condition's text and the workspace.
    for (u32 at = 8; at <= 24; at += 8) strings[string_count++] = Oar_PoolString(pool, r + at);
  }
  for (u64 i = 0; i < extra_count; i += 1) {
    const u8 *r = extras.str + i * OAR_CONDITION_RECORD_SIZE;
    u64 index = Oar_Get32(r);
    // The index counts records, skipped ones included: if record 1 is skipped, index 2 still means
    // the third record.
    if (index >= count || !kept[index] || !Oar_KindValid(Oar_Get32(r + 4))) continue;
    set_bytes += sizeof(RuleCondition);
    strings[string_count++] = Oar_PoolString(pool, r + 8);
  }
  Str8 why = Str8Zero();
  for (u64 i = 0; i < string_count; i += 1) {
    if (strings[i].size > RULES_FILE_MAX_STRING) {
      why = Str8Lit("a string in it is longer than " RULES_STRINGIFY(RULES_FILE_MAX_STRING) " bytes");
    }
    set_bytes += strings[i].size;
  }
  // Shared bytes would be copied once for each record that names them, so a small pool could grow
  // into a large set. The earlier test keeps its sentence when several fail.
  if (!why.size && !SectionedStringsDisjoint(strings, string_count)) why = Str8Lit("two of its strings share bytes");
  if (!why.size && set_bytes > RULES_FILE_MAX_SET_BYTES) why = Str8Lit("its rules would take more than 2 MiB");
  ScratchEnd(scratch);
  if (why.size) return Oar_Refuse(problem, why);

  RuleSet *set = Rules_New(arena);
  // Nothing refuses the file from here on, so a refusal leaves no half-built set on the arena.
  set->flags = Oar_Get32(h) & 1;
  Str8 workspace = Oar_PoolString(pool, h + 8);
  // An empty workspace keeps the "default" that Rules_New put there.
  if (workspace.size) set->workspace = PushStr8Copy(arena, workspace);

  // The rule made for each record (null for a skipped one), so extra conditions find theirs.
  scratch = ScratchBegin(&arena, 1);
  RoutingRule **made = PushArray(scratch.arena, RoutingRule *, count ? count : 1);
  for (u64 i = 0; i < count; i += 1) {
    const u8 *r = records.str + i * OAR_RULE_RECORD_SIZE;
    u32 kind = Oar_Get32(r);
    if (!Oar_KindValid(kind)) continue;
    RoutingRule *rule =
        Rules_AddRule(set, Oar_PoolString(pool, r + 8), Oar_PoolString(pool, r + 24), Oar_Get32(r + 4) & 1);
    // The record's own condition must go in before the extras, since the first one added also
    // becomes the rule's first_kind and first_text.
    Rules_AddCondition(set, rule, kind, Oar_PoolString(pool, r + 16));
    made[i] = rule;
  }
  for (u64 i = 0; i < extra_count; i += 1) {
    const u8 *r = extras.str + i * OAR_CONDITION_RECORD_SIZE;
    u64 index = Oar_Get32(r);
    if (index >= count || !made[index]) continue;
    // A kind out of range is refused by Rules_AddCondition itself, which skips the same extras as
    // the measuring pass did.
    Rules_AddCondition(set, made[index], Oar_Get32(r + 4), Oar_PoolString(pool, r + 8));
  }
  ScratchEnd(scratch);
  return set;
}

// The offset is the pool's size before the push, so it must be written first: after "default" the
// next string starts at 7. An empty string adds no bytes and is stored with length 0.
static void Oar_PoolPut(Arena *arena, Str8List *pool, u8 *pair, Str8 s) {
  Oar_Put32(pair, SafeCastU32(pool->total_size));
  Oar_Put32(pair + 4, SafeCastU32(s.size));
  if (s.size) Str8ListPush(arena, pool, s);
}

// Walks the set once to count the records and size the buffers, then again to fill them.
b32 Rules_Serialize(Arena *arena, RuleSet *set, Str8 *out) {
  if (!arena || !set || !out) return 0;
  u32 rule_count = 0;
  u32 extra_count = 0;
  for (RoutingRule *rule = set->first_rule; rule; rule = rule->next) {
    rule_count += 1;
    // Adds 1 for every condition but the first, which travels in the rule's record.
    for (RuleCondition *c = rule->first_condition; c; c = c->next) extra_count += c != rule->first_condition;
  }
  // Temporaries go on the output arena: the set may live on a scratch arena itself.
  Str8List pool = {};
  u8 *header = PushArray(arena, u8, OAR_HEADER_RECORD_SIZE);
  u8 *rules = PushArray(arena, u8, (u64)rule_count * OAR_RULE_RECORD_SIZE);
  u8 *extras = PushArray(arena, u8, (u64)extra_count * OAR_CONDITION_RECORD_SIZE);
  Oar_Put32(header, set->flags ? 1 : 0);
  Oar_Put32(header + 4, rule_count);
  Oar_PoolPut(arena, &pool, header + 8, set->workspace);
  u32 index = 0;
  for (RoutingRule *rule = set->first_rule; rule; rule = rule->next, index += 1) {
    u8 *r = rules + (u64)index * OAR_RULE_RECORD_SIZE;
    RuleCondition *first = rule->first_condition;
    // The list decides when there is one; the copies serve only a rule without it.
    Oar_Put32(r, first ? first->kind : rule->first_kind);
    Oar_Put32(r + 4, rule->enabled ? 1 : 0);
    Oar_PoolPut(arena, &pool, r + 8, rule->name);
    Oar_PoolPut(arena, &pool, r + 16, first ? first->text : rule->first_text);
    Oar_PoolPut(arena, &pool, r + 24, rule->workspace);
  }
  index = 0;
  u32 extra = 0;
  for (RoutingRule *rule = set->first_rule; rule; rule = rule->next, index += 1) {
    // index names the rule while extra runs on across all rules. Rules with 2 and 3 conditions
    // give three records with the indices 0, 1 and 1.
    for (RuleCondition *c = rule->first_condition ? rule->first_condition->next : 0; c; c = c->next, extra += 1) {
      u8 *r = extras + (u64)extra * OAR_CONDITION_RECORD_SIZE;
      Oar_Put32(r, index);
      Oar_Put32(r + 4, c->kind);
      Oar_PoolPut(arena, &pool, r + 8, c->text);
    }
  }
  // The pool is joined only after the last Oar_PoolPut, when all its strings are in.
  SectionedSection sections[4] = {
      {OarSection_Header, Str8Make(header, OAR_HEADER_RECORD_SIZE)},
      {OarSection_Strings, Str8ListJoin(arena, &pool, 0)},
      {OarSection_Rules, Str8Make(rules, (u64)rule_count * OAR_RULE_RECORD_SIZE)},
      {OarSection_Conditions, Str8Make(extras, (u64)extra_count * OAR_CONDITION_RECORD_SIZE)},
  };
  // Extras exist only where rules do, so dropping empty sections from the end of the array is
  // enough.
  u64 section_count = extra_count ? 4 : (rule_count ? 3 : 2);
  *out = SectionedFileWrite(arena, Str8Lit("OAR1"), sections, section_count);
  return 1;
}

// The records and the pool come to 32768 + 131072 + 2097152 = 2260992 bytes, which leaves ample
// room for the headers below 3 MiB.
static_assert(RULES_FILE_MAX_BYTES >= SECTIONED_HEADER_SIZE + 8 + 4 * SECTIONED_SECTION_HEADER_SIZE +
                                          OAR_HEADER_RECORD_SIZE + RULES_FILE_MAX_RULES * OAR_RULE_RECORD_SIZE +
                                          RULES_FILE_MAX_CONDITIONS * OAR_CONDITION_RECORD_SIZE +
                                          RULES_FILE_MAX_SET_BYTES,
              "the file of the largest set the reader takes must not be refused for its size");

RuleSet *Rules_LoadFileBounded(Arena *arena, Str8 path, Str8 *problem) {
  if (problem) *problem = Str8Zero();
  if (!arena || path.size == 0) return 0;
  Str8 too_large = Str8Lit("it is larger than 3 MiB");
  if (OS_FilePropertiesFromPath(path).size > RULES_FILE_MAX_BYTES) return Oar_Refuse(problem, too_large);
  TempArena scratch = ScratchBegin(&arena, 1);
  // One byte past the bound shows a file that grew since its size was taken.
  Str8 bytes = OS_DataFromFilePathRange(scratch.arena, path, R1U64(0, RULES_FILE_MAX_BYTES + 1));
  RuleSet *set = 0;
  // A read that gives no bytes skips both branches and returns null without a sentence.
  if (bytes.size > RULES_FILE_MAX_BYTES) {
    Oar_Refuse(problem, too_large);
  } else if (bytes.size) {
    set = Rules_Parse(arena, bytes, problem);
  }
  ScratchEnd(scratch);
  return set;
}

RuleSet *Rules_LoadFile(Arena *arena, Str8 path) { return Rules_LoadFileBounded(arena, path); }

// The set's arena is named to ScratchBegin so that the scratch arena is a different one. If
// serializing fails, the file is not written.
b32 Rules_SaveFile(RuleSet *set, Str8 path) {
  if (!set || path.size == 0) return 0;
  TempArena scratch = ScratchBegin(&set->arena, 1);
  Str8 bytes = {};
  b32 ok = Rules_Serialize(scratch.arena, set, &bytes) && OS_WriteDataToFilePath(path, bytes);
  ScratchEnd(scratch);
  return ok;
}

b32 Rules_KeepUnreadFile(Arena *arena, Str8 path, Str8 *kept_as) {
  if (kept_as) *kept_as = Str8Zero();
  if (!arena || path.size == 0) return 0;
  OS_FileStamp stamp = OS_FileStampFromPath(path);
  if (stamp.flags & FilePropertyFlag_Folder) return 0;
  // A missing or empty file holds nothing to keep, so the path may be written at once.
  if (!stamp.exists || stamp.size == 0) return 1;
  TempArena scratch = ScratchBegin(&arena, 1);
  // The test is a full read with all its bounds; the set it makes goes away with the scratch
  // arena.
  b32 read = Rules_LoadFileBounded(scratch.arena, path) != 0;
  b32 kept = read;
  if (!read) {
    b32 oar = Str8EndsWith(path, Str8Lit(".oar"), StringMatchFlag_CaseInsensitive);
    // "rules.oar" gives the stem "rules" and the name "rules.unread.oar"; a path with another
    // ending keeps it within the stem.
    Str8 stem = oar ? Str8Prefix(path, path.size - 4) : path;
    for (u32 n = 1; n <= RULES_UNREAD_MAX_NUMBER && !kept; n += 1) {
      Str8 name = n == 1 ? PushStr8F(scratch.arena, "%S.unread.oar", stem)
                         : PushStr8F(scratch.arena, "%S.unread-%u.oar", stem, n);
      // Never over a name that is taken, also by another start that took it since a look.
      OS_RenameResult renamed = OS_RenameNoReplace(path, name);
      // Only a taken name leads to the next number. Any other failure ends the loop below, and
      // with all 99 names taken kept stays 0.
      if (renamed == OS_Rename_Exists) continue;
      kept = renamed == OS_Rename_Done;
      // The name lies on the scratch arena, so it is copied before that is popped.
      if (kept && kept_as) *kept_as = PushStr8Copy(arena, name);
      if (!kept) break;
    }
  }
  ScratchEnd(scratch);
  return kept;
}

b32 Rules_SaveFileKeepingUnread(Arena *arena, RuleSet *set, Str8 path, Str8 *kept_as) {
  if (kept_as) *kept_as = Str8Zero();
  if (!set || path.size == 0) return 0;
  // The order matters: the save runs only once the old file has been read or moved aside.
  return Rules_KeepUnreadFile(arena, path, kept_as) && Rules_SaveFile(set, path);
}

b32 Rules_EnsureFile(Arena *arena, Str8 path, Str8 *kept_as, Str8 *unwritten) {
  if (kept_as) *kept_as = Str8Zero();
  if (unwritten) *unwritten = Str8Zero();
  if (!arena || path.size == 0) return 0;
  TempArena scratch = ScratchBegin(&arena, 1);
  b32 ok = 0;
  if (OS_FileExists(path)) {
    Str8 head = OS_DataFromFilePathRange(scratch.arena, path, R1U64(0, 4));
    // Only the first four bytes are looked at, so a file with the magic is left in place even when
    // the rest of it would not parse.
    ok = head.size >= 4 && MemoryMatch(head.str, "OAR1", 4);
  }
  if (!ok) {
    // A file that is no rules file is kept beside the examples, never replaced unread.
    RuleSet *set = Rules_New(scratch.arena);
    Rules_AddExamples(set);
    Str8 bytes = {};
    // The old file is moved before the examples are written to its path, and when it cannot be
    // moved nothing is written.
    ok = Rules_KeepUnreadFile(arena, path, kept_as) && Rules_Serialize(scratch.arena, set, &bytes);
    if (ok) ok = OS_WriteDataToFilePathWhy(arena, path, bytes, unwritten);
  }
  ScratchEnd(scratch);
  return ok;
}
