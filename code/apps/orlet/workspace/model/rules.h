// Routing rules: an ordered list of rules, each naming a workspace and holding conditions that
// must all match the opened image (extension list, format name, path glob, heuristic label),
// and the OAR1 file that stores them. All records of a set live in the set's arena.
#pragma once

#include "tw_base/str8.h"
#include "tw_protocols/raster/raster_image.h"

enum RuleConditionKind : u32 {
  RuleConditionKind_None = 0,
  RuleConditionKind_Extensions = 1,
  RuleConditionKind_Format = 2,
  RuleConditionKind_PathGlob = 3,
  RuleConditionKind_Label = 4,
};

struct RuleCondition {
  u32 kind;  // RuleConditionKind
  Str8 text;
  RuleCondition *next;
};

struct RoutingRule {
  Str8 name;
  u32 first_kind;  // copies of the first condition
  Str8 first_text;
  Str8 workspace;
  u32 enabled;
  RuleCondition *first_condition;
  RuleCondition *last_condition;
  u32 condition_count;
  RoutingRule *next;
};

struct RuleSet {
  Arena *arena;
  Str8 workspace;  // "default" for a new set; stored, not used when routing
  u32 flags;
  RoutingRule *first_rule;
  RoutingRule *last_rule;
  u32 rule_count;
};

struct RouteSubject {
  Str8 path;
  RasterFormat format;
  Str8 label;  // "pixel_art" or empty
};

#define RULES_PIXEL_ART_THRESHOLD 0.55f

RuleSet *Rules_New(Arena *arena);
RoutingRule *Rules_AddRule(RuleSet *set, Str8 name, Str8 workspace, u32 enabled);
RuleCondition *Rules_AddCondition(RuleSet *set, RoutingRule *rule, u32 kind, Str8 text);
b32 Rules_ConditionMatches(u32 kind, Str8 text, RouteSubject *subject);
b32 Rules_RuleMatches(RoutingRule *rule, RouteSubject *subject);
b32 Rules_ExtensionListMatches(Str8 list, Str8 path);
RasterFormat Rules_FormatFromName(Str8 name);
void Rules_AddExamples(RuleSet *set);
// "pixel_art" at a score of at least 0.55, else empty.
Str8 Rules_LabelFromPixelArtScore(f32 score);

// OAR1
enum OarSectionType : u32 {
  OarSection_Header = 1,
  OarSection_Strings = 2,
  OarSection_Rules = 3,
  OarSection_Conditions = 4,
};
#define OAR_HEADER_RECORD_SIZE 24
#define OAR_RULE_RECORD_SIZE 32
#define OAR_CONDITION_RECORD_SIZE 16

// What one rules file may ask for, checked before anything is copied: the rules read, all their
// conditions (first ones included), each string, and the bytes the whole set takes.
#define RULES_FILE_MAX_RULES 1024
#define RULES_FILE_MAX_CONDITIONS 8192
#define RULES_FILE_MAX_STRING 4096
#define RULES_FILE_MAX_SET_BYTES MB(2)
// What the file of the largest set above may take: the container, the header record, every rule
// and condition record, and a pool no larger than the set, rounded up.
#define RULES_FILE_MAX_BYTES MB(3)

// A file past the bounds above, or whose records point into the same pool bytes, is refused
// with a sentence saying why in problem (when given); other refusals leave it empty.
RuleSet *Rules_Parse(Arena *arena, Str8 bytes, Str8 *problem = 0);
b32 Rules_Serialize(Arena *arena, RuleSet *set, Str8 *out);
// A rules file: a file larger than RULES_FILE_MAX_BYTES is refused before a byte of it is read,
// and the bytes are read straight from the file, past the file caches, so nothing of it stays
// once the arenas are popped. Refusals as Rules_Parse. Rules_LoadFile is the same without the
// sentence: rules.oar as routing and the rules page read it, bounded like an import.
RuleSet *Rules_LoadFile(Arena *arena, Str8 path);
RuleSet *Rules_LoadFileBounded(Arena *arena, Str8 path, Str8 *problem = 0);
b32 Rules_SaveFile(RuleSet *set, Str8 path);
// A rules file that is there but cannot be read (Rules_LoadFileBounded refuses it) is renamed,
// within its folder, to the first free name of "<stem>.unread.oar", "<stem>.unread-2.oar"…, so
// that what replaces it does not overwrite it; the name it got is put on the arena in kept_as.
// 1 when the path may be written now (missing, empty, read, or kept aside).
#define RULES_UNREAD_MAX_NUMBER 99
b32 Rules_KeepUnreadFile(Arena *arena, Str8 path, Str8 *kept_as = 0);
// Rules_SaveFile after Rules_KeepUnreadFile; nothing is written when the unread file could not be
// kept aside.
b32 Rules_SaveFileKeepingUnread(Arena *arena, RuleSet *set, Str8 path, Str8 *kept_as = 0);
// Writes a set of the two example rules unless the file exists and begins with "OAR1"; a file
// there without the magic is kept aside first, as Rules_KeepUnreadFile does (its name in kept_as).
// When the examples could not be written, why (the system's words) is put on the arena in
// unwritten.
b32 Rules_EnsureFile(Arena *arena, Str8 path, Str8 *kept_as = 0, Str8 *unwritten = 0);
