// Themes: built from the built-in description over one palette, cached per (theme, palette)
// for the process; palette names, the desktop's light or dark variant, applying a theme to the
// UI state and the icon set.
#include "tw_ui/theme/theme.h"

#include <math.h>

#include "tw_base/log.h"
#include "tw_os/os_window.h"
#include "tw_ui/theme/markup.h"
#include "tw_ui/ui_internal.h"

////////////////////////////////
// Slots and colours

u32 UI_PaletteSlotFromName(Str8 name) {
  static const Str8 names[] = {Str8Lit("surface_0"), Str8Lit("surface_1"), Str8Lit("surface_2"), Str8Lit("edge"),
                               Str8Lit("ink_0"),     Str8Lit("ink_1"),     Str8Lit("ink_2"),     Str8Lit("standout"),
                               Str8Lit("core_1"),    Str8Lit("core_2"),    Str8Lit("core_3"),    Str8Lit("red"),
                               Str8Lit("orange"),    Str8Lit("yellow"),    Str8Lit("green"),     Str8Lit("purple")};
  for (u32 i = 0; i < ArrayCount(names); i += 1) {
    if (Str8Match(names[i], name, 0)) return i;
  }
  struct Alias {
    Str8 name;
    u32 slot;
  };
  static const Alias aliases[] = {
      {Str8Lit("dark_0"), 0},    {Str8Lit("neutral_0"), 0}, {Str8Lit("dark_1"), 1},    {Str8Lit("neutral_1"), 1},
      {Str8Lit("dark_2"), 2},    {Str8Lit("neutral_2"), 2}, {Str8Lit("dark_3"), 3},    {Str8Lit("neutral_3"), 3},
      {Str8Lit("surface_3"), 3}, {Str8Lit("light_0"), 4},   {Str8Lit("inverse_0"), 4}, {Str8Lit("light_1"), 5},
      {Str8Lit("inverse_1"), 5}, {Str8Lit("light_2"), 6},   {Str8Lit("inverse_2"), 6},
  };
  for (u32 i = 0; i < ArrayCount(aliases); i += 1) {
    if (Str8Match(aliases[i].name, name, 0)) return aliases[i].slot;
  }
  return UI_PaletteSlot_COUNT;
}

f32 LinearFromSrgbChannel(f32 c) { return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f); }

f32 Color_RelativeLuminance(const f32 srgb[3]) {
  f32 r = LinearFromSrgbChannel(srgb[0]);
  f32 g = LinearFromSrgbChannel(srgb[1]);
  f32 b = LinearFromSrgbChannel(srgb[2]);
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

void Theme_BuildContrastTable(UI_Theme *theme, const Vec4F32 srgb[UI_PaletteSlot_COUNT]) {
  f32 luminance[UI_PaletteSlot_COUNT];
  for (u32 s = 0; s < UI_PaletteSlot_COUNT; s += 1) {
    theme->srgb[s] = srgb[s];
    f32 rgb[3] = {srgb[s].x, srgb[s].y, srgb[s].z};
    luminance[s] = Color_RelativeLuminance(rgb);
  }
  static const u8 group_low[UI_TEXT_GROUP_COUNT] = {0, 7, 11, 12, 13, 14, 15};
  static const u8 group_high[UI_TEXT_GROUP_COUNT] = {6, 10, 11, 12, 13, 14, 15};
  for (u32 s = 0; s < UI_PaletteSlot_COUNT; s += 1) {
    for (u32 g = 0; g < UI_TEXT_GROUP_COUNT; g += 1) {
      u32 low = group_low[g], high = group_high[g];
      f32 contrast[UI_PaletteSlot_COUNT] = {};
      for (u32 c = low; c <= high; c += 1) {
        f32 a = luminance[c], b = luminance[s];
        contrast[c] = (Max(a, b) + 0.05f) / (Min(a, b) + 0.05f);
      }
      for (u32 t = 0; t < UI_TEXT_TONE_COUNT; t += 1) {
        u32 best = low;
        for (u32 c = low + 1; c <= high; c += 1) {
          f32 cc = contrast[c], cb = contrast[best];
          b32 take = 0;
          if (t == 2) {
            take = cc > cb;
          } else {
            f32 need = t == 0 ? 7.0f : 4.5f;
            take = (cc >= need && cb < need) || (cc >= need && cb >= need && cc < cb) ||
                   (cc < need && cb < need && cc > cb);
          }
          if (take) best = c;
        }
        theme->contrast.slot[s][t][g] = (u8)best;
      }
    }
  }
}

////////////////////////////////
// Building and caching

static Vec4F32 UI_ThemeSrgbFromPacked(u32 rgba) {
  return Vec4F32{((rgba >> 24) & 0xFF) / 255.f, ((rgba >> 16) & 0xFF) / 255.f, ((rgba >> 8) & 0xFF) / 255.f,
                 (rgba & 0xFF) / 255.f};
}

static u32 UI_ThemeHexDigit(u8 c) {
  c &= 0x7F;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Splits at blanks, dropping empty pieces; the words are slices of the text.
static Str8 *UI_ThemeSplitWords(Arena *arena, Str8 text, u64 *count) {
  u64 n = 0;
  for (u64 i = 0; i < text.size;) {
    while (i < text.size && text.str[i] == ' ') i += 1;
    if (i < text.size) n += 1;
    while (i < text.size && text.str[i] != ' ') i += 1;
  }
  Str8 *words = PushArrayNoZero(arena, Str8, n);
  u64 k = 0;
  for (u64 i = 0; i < text.size;) {
    while (i < text.size && text.str[i] == ' ') i += 1;
    u64 start = i;
    while (i < text.size && text.str[i] != ' ') i += 1;
    if (i > start) words[k++] = Str8Substr(text, start, i);
  }
  *count = n;
  return words;
}

UI_Theme Theme_Build(Arena *arena, Str8 theme_name, Str8 palette_name) {
  UI_Theme theme = {};
  TempArena scratch = ScratchBegin(&arena, 1);
  Str8 text = UI_DefaultThemeText;
  Markup_TokenizeResult tokens = Markup_Tokenize(scratch.arena, text);
  Markup_ParseResult parse = Markup_Parse(scratch.arena, theme_name, text, tokens.tokens);
  if (Str8Match(theme_name, Str8Lit("Default"), 0) && Markup_NodeIsNil(parse.root->first)) {
    parse = Markup_Parse(scratch.arena, theme_name, text, tokens.tokens);
  }

  u32 palette_index = 0;
  for (u32 i = 0; i < UI_PALETTE_COUNT; i += 1) {
    if (Str8Match(UI_PaletteTable[i].display_name, palette_name, 0)) {
      palette_index = i;
      break;
    }
  }
  const UI_Palette *palette = &UI_PaletteTable[palette_index].palette;
  for (u32 s = 0; s < UI_PaletteSlot_COUNT; s += 1) {
    Vec4F32 c = UI_ThemeSrgbFromPacked(palette->colors[s]);
    theme.linear[s] = Vec4F32{LinearFromSrgbChannel(c.x), LinearFromSrgbChannel(c.y), LinearFromSrgbChannel(c.z), c.w};
  }

  // Count the rules, then fill them in a second walk.
  u64 rule_count = 0;
  for (Markup_Node *n = parse.root; !Markup_NodeIsNil(n); n = Markup_NodeDepthFirstNext(n)) {
    if (n->kind == Markup_NodeKind_Main && Str8Match(n->string, Str8Lit("theme_color"), 0)) rule_count += 1;
  }
  theme.rules = PushArray(arena, UI_ThemeRule, rule_count);
  u64 k = 0;
  for (Markup_Node *n = parse.root; !Markup_NodeIsNil(n) && k < rule_count; n = Markup_NodeDepthFirstNext(n)) {
    if (n->kind != Markup_NodeKind_Main || !Str8Match(n->string, Str8Lit("theme_color"), 0)) continue;
    UI_ThemeRule *rule = &theme.rules[k++];
    Str8 tags = Markup_ChildFromString(n, Str8Lit("tags"))->first->string;
    Str8 color = Markup_ChildFromString(n, Str8Lit("color"))->first->string;
    Markup_Node *alpha_node = Markup_ChildFromString(n, Str8Lit("alpha"));
    rule->words = UI_ThemeSplitWords(arena, tags, &rule->word_count);
    f32 alpha = 1.f;
    if (!Markup_NodeIsNil(alpha_node)) {
      Str8 digits = alpha_node->first->string;
      u64 value = 0;
      for (u64 i = 0; i < digits.size && i < 16; i += 1) value = value * 16 + UI_ThemeHexDigit(digits.str[i]);
      alpha = (f32)value / 255.f;
    }
    u32 slot = UI_PaletteSlotFromName(color);
    if (slot < UI_PaletteSlot_COUNT) {
      rule->color = theme.linear[slot];
      rule->color.w *= alpha;
    } else {
      rule->color = Vec4F32{1, 1, 1, 1};
    }
  }
  theme.rule_count = k;
  ScratchEnd(scratch);

  Vec4F32 srgb[UI_PaletteSlot_COUNT];
  for (u32 s = 0; s < UI_PaletteSlot_COUNT; s += 1) {
    f32 lin[3] = {theme.linear[s].x, theme.linear[s].y, theme.linear[s].z};
    f32 out[3];
    SrgbFromLinearRgb(out, lin);
    srgb[s] = Vec4F32{out[0], out[1], out[2], theme.linear[s].w};
  }
  Theme_BuildContrastTable(&theme, srgb);
  return theme;
}

struct UI_ThemeCacheEntry {
  UI_ThemeCacheEntry *next;
  Str8 theme_name;
  Str8 palette_name;
  UI_Theme theme;
};

static Arena *ui_theme_arena;
static UI_ThemeCacheEntry *ui_theme_cache;

UI_Theme *Theme_Get(Arena *arena, Str8 theme_name, Str8 palette_name) {
  (void)arena;  // cached themes live in the theme arena
  for (UI_ThemeCacheEntry *e = ui_theme_cache; e; e = e->next) {
    if (Str8Match(e->theme_name, theme_name, 0) && Str8Match(e->palette_name, palette_name, 0)) return &e->theme;
  }
  if (!ui_theme_arena) ui_theme_arena = ArenaAllocDefault();
  UI_ThemeCacheEntry *entry = PushStruct(ui_theme_arena, UI_ThemeCacheEntry);
  entry->theme_name = PushStr8Copy(ui_theme_arena, theme_name);
  entry->palette_name = PushStr8Copy(ui_theme_arena, palette_name);
  entry->theme = Theme_Build(ui_theme_arena, theme_name, palette_name);
  entry->next = ui_theme_cache;
  ui_theme_cache = entry;
  return &entry->theme;
}

////////////////////////////////
// Palette names

static u32 Palette_IndexFromName(Str8 name) {
  for (u32 i = 0; i < UI_PALETTE_COUNT; i += 1) {
    if (Str8Match(UI_PaletteTable[i].display_name, name, StringMatchFlag_CaseInsensitive) ||
        Str8Match(UI_PaletteTable[i].id, name, StringMatchFlag_CaseInsensitive)) {
      return i;
    }
  }
  return 0;
}

u32 Palette_FamilyFromName(Str8 name) { return Palette_IndexFromName(name) / 2; }

static Str8 Palette_NameOut(Arena *arena, Str8 name) { return arena ? PushStr8Copy(arena, name) : name; }

Str8 Palette_ResolveName(Arena *arena, Str8 name) {
  return Palette_NameOut(arena, UI_PaletteTable[Palette_FamilyFromName(name) * 2].display_name);
}

Str8 Palette_ResolveSystem(Arena *arena, Str8 name, u32 invert) {
  u32 family = Palette_FamilyFromName(name);
  b32 dark = OS_DesktopPrefersDark();
  b32 light = (dark && invert) || (!dark && !invert);
  return Palette_NameOut(arena, UI_PaletteTable[family * 2 + (light ? 1 : 0)].display_name);
}

////////////////////////////////
// Applying

void Theme_Apply(UI_AppearanceSettings *settings) {
  UI_State *ui = UI_StateGet();
  if (!settings || !settings->arena || settings->applied_name.size == 0 || !ui) return;
  // The theme cache keeps its own copy of the name: the table's string is enough here.
  Str8 palette = Palette_ResolveSystem(0, settings->applied_name, settings->invert_system);
  UI_Theme *theme = Theme_Get(settings->arena, Str8Lit("Default"), palette);
  UI_ColorCacheMarkStale();
  if (theme) {
    ui->theme = theme;
    ui->last_theme = theme;
  }
}

void Theme_SetPaletteName(UI_AppearanceSettings *settings, Str8 name) {
  if (!settings || name.size == 0) return;
  Str8 resolved = Palette_ResolveName(settings->arena, name);
  settings->chosen_name = resolved;
  settings->applied_name = resolved;
  settings->trial_family = UI_PALETTE_FAMILY_NONE;
  Theme_Apply(settings);
}

void Theme_ApplyPending(UI_AppearanceSettings *settings) {
  if (!settings) return;
  settings->trial_family = UI_PALETTE_FAMILY_NONE;
  settings->last_hovered_family = UI_PALETTE_FAMILY_NONE;
  if (settings->chosen_name.size) {
    settings->applied_name = settings->chosen_name;
    Theme_Apply(settings);
  }
}

////////////////////////////////
// Icons

static FNT_Key ui_icon_font;
static b32 ui_icon_font_tried;

void UI_IconFontEnsure(void) {
  // A missing package is looked for once per process, not at every frame.
  if (!FNT_KeyIsZero(ui_icon_font) || ui_icon_font_tried || !FNT_Initialised()) return;
  ui_icon_font_tried = 1;
  ui_icon_font = FNT_SharedPackage(Str8Lit("b91e44d0"));
}

void UI_IconFontSet(FNT_Key font) {
  ui_icon_font = font;
  ui_icon_font_tried = 0;
}

void UI_IconsGet(UI_IconSet *out) {
  UI_IconFontEnsure();
  static const Str8 glyphs[UI_ICON_SLOT_COUNT] = {
      Str8Zero(),
      Str8Lit("\xEE\xA9\xA4"), Str8Lit("\xEE\xA9\xA1"), Str8Lit("\xEE\xA9\xA3"), Str8Lit("\xEE\xA9\xA5"),
      Str8Lit("\xEE\xA9\xA4"), Str8Lit("\xEE\xA9\xA1"), Str8Lit("\xEE\xA9\xA3"), Str8Lit("\xEE\xA9\xA5"),
      Str8Lit("\xEE\xB1\x80"), Str8Lit("\xEE\xB1\x81"),
  };
  out->font = ui_icon_font;
  for (u32 i = 0; i < UI_ICON_SLOT_COUNT; i += 1) out->glyphs[i] = glyphs[i];
}
