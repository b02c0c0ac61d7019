// Routing rules: the model and condition matching.
#include "apps/orlet/workspace/model/rules.h"

#include "tw_base/intrinsics.h"

// Builds routing-rule sets and decides whether a rule matches an opened image. A set is a linked
// list of rules, each with its own linked list of conditions, and both grow at the tail so that
// walking them gives the order of adding. Every record and text is put on the set's arena and
// nothing is freed singly. Matching runs from the rule to its conditions, and each condition's
// kind selects the extension, format, glob or label test.
RuleSet *Rules_New(Arena *arena) {
  if (!arena) return 0;
  RuleSet *set = PushStruct(arena, RuleSet);
  set->arena = arena;
  set->workspace = PushStr8Copy(arena, Str8Lit("default"));
  return set;
}

// The texts are copied, so the caller may drop its own. Until a condition is added, first_kind
// stays 0, and such a rule matches nothing.
RoutingRule *Rules_AddRule(RuleSet *set, Str8 name, Str8 workspace, u32 enabled) {
  if (!set || !set->arena) return 0;
  RoutingRule *rule = PushStruct(set->arena, RoutingRule);
  rule->name = PushStr8Copy(set->arena, name);
  rule->workspace = PushStr8Copy(set->arena, workspace);
  rule->enabled = enabled ? 1 : 0;
  if (set->last_rule) {
    set->last_rule->next = rule;
  } else {
    set->first_rule = rule;
  }
  set->last_rule = rule;
  set->rule_count += 1;
  return rule;
}

// A null rule is refused, so the result of Rules_AddRule can be passed on unchecked. A kind
// outside Extensions..Label gives null and leaves the rule as it was.
RuleCondition *Rules_AddCondition(RuleSet *set, RoutingRule *rule, u32 kind, Str8 text) {
  if (!set || !set->arena || !rule || kind < RuleConditionKind_Extensions || kind > RuleConditionKind_Label) return 0;
  RuleCondition *condition = PushStruct(set->arena, RuleCondition);
  condition->kind = kind;
  condition->text = PushStr8Copy(set->arena, text);
  if (rule->last_condition) {
    rule->last_condition->next = condition;
  } else {
    rule->first_condition = condition;
    // The copies are taken from the first condition only and share its text on the arena; later
    // conditions leave them alone.
    rule->first_kind = kind;
    rule->first_text = condition->text;
  }
  rule->last_condition = condition;
  rule->condition_count += 1;
  return condition;
}

static b32 Rules_IsTrimmed(u8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The list is comma separated, and its items may be written with or without the dot. With the list
// "png, .JPG" and the path "a/b.jpg", the second item is trimmed to ".JPG" and equals ".jpg" when
// case is ignored.
b32 Rules_ExtensionListMatches(Str8 list, Str8 path) {
  u64 dot = path.size;
  // Searching from the end finds the last dot, so "a.tar.gz" has the extension "gz".
  for (u64 i = path.size; i > 0; i -= 1) {
    if (path.str[i - 1] == '.') {
      dot = i - 1;
      break;
    }
  }
  // A path without a dot, or one that ends in its dot, has no extension and matches no list.
  if (dot == path.size || dot + 1 == path.size) return 0;
  Str8 extension = Str8Skip(path, dot + 1);
  Str8 dotted = Str8Skip(path, dot);
  u64 pos = 0;
  // The last item ends at list.size and sets pos one past it, which ends the loop; an empty list
  // still makes one pass, over an empty item.
  while (pos <= list.size) {
    u64 end = pos;
    while (end < list.size && list.str[end] != ',') end += 1;
    Str8 item = Str8Substr(list, pos, end);
    pos = end + 1;
    while (item.size && Rules_IsTrimmed(item.str[0])) item = Str8Skip(item, 1);
    while (item.size && Rules_IsTrimmed(item.str[item.size - 1])) item.size -= 1;
    if (item.size == 0) continue;
    if (Str8Match(item, dotted, StringMatchFlag_CaseInsensitive) ||
        Str8Match(item, extension, StringMatchFlag_CaseInsensitive)) {
      return 1;
    }
  }
  return 0;
}

// Several spellings may lead to one format, as JPEG and JPG do. Entries that differ only in case
// agree on the format, so it does not matter which is found first.
static const struct {
  const char *name;
  RasterFormat format;
} rules_format_names[] = {
    {"PNG", RasterFormat_Png},           {"JPEG", RasterFormat_Jpeg},         {"JPG", RasterFormat_Jpeg},
    {"BMP", RasterFormat_Bmp},           {"TGA", RasterFormat_Tga},           {"PSD", RasterFormat_Psd},
    {"GIF", RasterFormat_Gif},           {"HDR", RasterFormat_Hdr},           {"PIC", RasterFormat_Pic},
    {"PNM", RasterFormat_Pnm},           {"PAM", RasterFormat_Pnm},           {"WEBP", RasterFormat_WebP},
    {"WebP", RasterFormat_WebP},         {"ORA", RasterFormat_Ora},           {"KRA", RasterFormat_Kra},
    {"TIFF", RasterFormat_Tiff},         {"RAW", RasterFormat_Raw},           {"APNG", RasterFormat_Apng},
    {"AVIF", RasterFormat_Avif},         {"HEIC", RasterFormat_Heic},         {"UltraHDR", RasterFormat_UltraHdr},
    {"ASEPRITE", RasterFormat_Aseprite}, {"Aseprite", RasterFormat_Aseprite}, {"FARBFELD", RasterFormat_Farbfeld},
    {"Farbfeld", RasterFormat_Farbfeld}, {"QOI", RasterFormat_Qoi},           {"XBM", RasterFormat_Xbm},
    {"XPM", RasterFormat_Xpm},           {"EXR", RasterFormat_Exr},           {"ICO", RasterFormat_Ico},
    {"JXL", RasterFormat_Jxl},           {"JPX", RasterFormat_Jp2},           {"JP2", RasterFormat_Jp2},
    {"J2K", RasterFormat_Jp2},           {"PCX", RasterFormat_Pcx},           {"DDS", RasterFormat_Dds},
    {"SGI", RasterFormat_Sgi},           {"RGB", RasterFormat_Sgi},           {"SVG", RasterFormat_Svg},
    {"HPGL", RasterFormat_Hpgl},         {"HP-GL", RasterFormat_Hpgl},        {"CGM", RasterFormat_Cgm},
    {"TVG", RasterFormat_TinyVg},        {"TinyVG", RasterFormat_TinyVg},     {"XCF", RasterFormat_Xcf},
    {"PSP", RasterFormat_Psp},           {"PICT", RasterFormat_Pict},         {"EPS", RasterFormat_Eps},
    {"MPO", RasterFormat_Mpo},           {"JPS", RasterFormat_Jps},           {"PNS", RasterFormat_Pns},
    {"VICAR", RasterFormat_Vicar},       {"EMF", RasterFormat_Emf},           {"WMF", RasterFormat_Wmf},
    {"ILBM", RasterFormat_Ilbm},         {"LBM", RasterFormat_Ilbm},          {"IFF", RasterFormat_Ilbm},
    {"RAS", RasterFormat_SunRaster},     {"SunRAS", RasterFormat_SunRaster},  {"MNG", RasterFormat_Mng},
    {"FITS", RasterFormat_Fits},         {"FIT", RasterFormat_Fits},          {"FTS", RasterFormat_Fits},
    {"ODG", RasterFormat_Odg},
};
// Adding or removing a name means changing this count too.
static_assert(ArrayCount(rules_format_names) == 64, "the format name table has 64 entries");

RasterFormat Rules_FormatFromName(Str8 name) {
  for (u64 i = 0; i < ArrayCount(rules_format_names); i += 1) {
    if (Str8Match(name, Str8C(rules_format_names[i].name), StringMatchFlag_CaseInsensitive)) {
      return rules_format_names[i].format;
    }
  }
  return RasterFormat_Unknown;
}

b32 Rules_ConditionMatches(u32 kind, Str8 text, RouteSubject *subject) {
  if (!subject) return 0;
  switch (kind) {
    case RuleConditionKind_Extensions:
      return Rules_ExtensionListMatches(text, subject->path);
    case RuleConditionKind_Format: {
      RasterFormat format = Rules_FormatFromName(text);
      // Without the test for Unknown, a misspelt format name would match every image whose own
      // format is unknown.
      return format != RasterFormat_Unknown && format == subject->format;
    }
    case RuleConditionKind_PathGlob: {
      if (text.size == 0) return 0;
      if (PathMatchesGlob(text, subject->path)) return 1;
      // Or the base name alone.
      return PathMatchesGlob(text, PathLeafFromStr8(subject->path));
    }
    case RuleConditionKind_Label:
      // Both must be non-empty, or a condition without text would match every image without a
      // label. Unlike formats and extensions, labels are compared with their case.
      return text.size && subject->label.size && Str8Match(text, subject->label, 0);
    default:
      return 0;
  }
}

b32 Rules_RuleMatches(RoutingRule *rule, RouteSubject *subject) {
  if (!rule || !rule->enabled) return 0;
  // A rule without a condition list is judged by its copies; one fresh from Rules_AddRule has kind
  // 0 there and fails.
  if (!rule->first_condition) return Rules_ConditionMatches(rule->first_kind, rule->first_text, subject);
  for (RuleCondition *c = rule->first_condition; c; c = c->next) {
    // One failed condition settles it, so the rest are not tried.
    if (!Rules_ConditionMatches(c->kind, c->text, subject)) return 0;
  }
  return 1;
}

// Both examples are added disabled, so they route nothing until someone enables them.
void Rules_AddExamples(RuleSet *set) {
  RoutingRule *pixel = Rules_AddRule(set, Str8Lit("ex_pixel_name"), Str8Lit("default"), 0);
  Rules_AddCondition(set, pixel, RuleConditionKind_PathGlob, Str8Lit("*_pixel*"));
  RoutingRule *sprites = Rules_AddRule(set, Str8Lit("ex_sprites_dir"), Str8Lit("default"), 0);
  Rules_AddCondition(set, sprites, RuleConditionKind_PathGlob, Str8Lit("*/sprites/*"));
}

// A NaN score fails the comparison and gives no label.
Str8 Rules_LabelFromPixelArtScore(f32 score) {
  return score >= RULES_PIXEL_ART_THRESHOLD ? Str8Lit("pixel_art") : Str8Zero();
}
