// Palettes and themes: names and the desktop's variant, the built theme's rules and contrast
// table, the palette table's light-variant pattern; colours by tag phrase from the theme and the
// colour cache.
#include <math.h>
#include <stdlib.h>

#include "tests/tw_ui/ui_test_support.h"

namespace ui_theme_test {

using namespace ui_test;

static Vec4F32 LinearFromPacked(u32 rgba, f32 alpha) {
  f32 c[3] = {((rgba >> 24) & 0xFF) / 255.f, ((rgba >> 16) & 0xFF) / 255.f, ((rgba >> 8) & 0xFF) / 255.f};
  return Vec4F32{LinearFromSrgbChannel(c[0]), LinearFromSrgbChannel(c[1]), LinearFromSrgbChannel(c[2]), alpha};
}

static void ExpectColorNear(Vec4F32 a, Vec4F32 b, const char *what, f32 tolerance = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
  EXPECT_NEAR(a.w, b.w, tolerance) << what;
}

static UI_ThemeRule *RuleOf(UI_Theme *theme, std::vector<const char *> words) {
  for (u64 r = 0; r < theme->rule_count; r += 1) {
    UI_ThemeRule *rule = &theme->rules[r];
    if (rule->word_count != words.size()) continue;
    b32 same = 1;
    for (u64 i = 0; i < words.size(); i += 1) same &= Str8Match(rule->words[i], Str8C(words[i]), 0);
    if (same) return rule;
  }
  return 0;
}

// The desktop's look is faked through GTK_THEME, which the window manager reads when it has no
// desktop settings (no display here).
struct DesktopTheme {
  explicit DesktopTheme(const char *value) {
    if (value) setenv("GTK_THEME", value, 1);
    else unsetenv("GTK_THEME");
  }
  ~DesktopTheme() { unsetenv("GTK_THEME"); }
};

TEST(Palette, NamesAndTheDesktopVariant) {
  struct Case {
    const char *name;
    const char *family;
  } cases[] = {{"NORD_LIGHT", "Nord"}, {"Nord Light", "Nord"}, {"nord", "Nord"},     {"no such palette", "Nord"},
               {"", "Nord"},           {"pine_light", "Pine"}, {"MYTH", "Myth"},     {"Dessert Light", "Dessert"}};
  Arena *arena = ArenaAllocDefault();
  for (const Case &c : cases) {
    Str8 resolved = Palette_ResolveName(arena, Str8C(c.name));
    EXPECT_TRUE(Str8Match(resolved, Str8C(c.family), 0)) << c.name;
    EXPECT_EQ(resolved.str[resolved.size], 0) << "a copy ends in a zero";
    EXPECT_TRUE(Str8Match(Palette_ResolveName(0, Str8C(c.name)), Str8C(c.family), 0)) << c.name;
  }

  struct SystemCase {
    const char *gtk_theme;
    u32 invert;
    const char *result;
  } system_cases[] = {
      {"Adwaita:dark", 0, "Pine"}, {"Adwaita:dark", 1, "Pine Light"}, {"Adwaita", 0, "Pine Light"},
      {"Adwaita", 1, "Pine"},      {"Yaru-dark", 0, "Pine"},          {0, 0, "Pine"},  // unknown counts as dark
  };
  for (const SystemCase &c : system_cases) {
    DesktopTheme desktop(c.gtk_theme);
    EXPECT_TRUE(Str8Match(Palette_ResolveSystem(arena, Str8Lit("Pine Light"), c.invert), Str8C(c.result), 0))
        << (c.gtk_theme ? c.gtk_theme : "(none)") << " invert " << c.invert;
  }
  ArenaRelease(arena);
}

TEST(Palette, TableFollowsTheLightVariantPattern) {
  u32 opaque = 0;
  for (u32 f = 0; f < UI_PALETTE_FAMILY_COUNT; f += 1) {
    const UI_PaletteEntry &dark = UI_PaletteTable[f * 2];
    const UI_PaletteEntry &light = UI_PaletteTable[f * 2 + 1];
    std::string light_name = std::string((char *)dark.display_name.str, dark.display_name.size) + " Light";
    EXPECT_TRUE(Str8Match(light.display_name, Str8C(light_name.c_str()), 0));
    for (u32 s = 0; s < 3; s += 1) EXPECT_EQ(light.palette.colors[s], dark.palette.colors[4 + s]) << light_name;
    EXPECT_EQ(light.palette.colors[4], dark.palette.colors[3]) << light_name;
    EXPECT_EQ(light.palette.colors[5], dark.palette.colors[2]) << light_name;
    EXPECT_EQ(light.palette.colors[6], dark.palette.colors[1]) << light_name;
    for (u32 s = 11; s < 16; s += 1) {
      if (s == UI_PaletteSlot_Yellow && (f == 5 || f == 9)) continue;  // Factory and Lapis Light
      EXPECT_EQ(light.palette.colors[s], dark.palette.colors[s]) << light_name << " slot " << s;
    }
    for (u32 s = 0; s < 16; s += 1) {
      opaque += (dark.palette.colors[s] & 0xFF) == 0xFF;
      opaque += (light.palette.colors[s] & 0xFF) == 0xFF;
    }
  }
  EXPECT_EQ(opaque, 512u);
}

TEST(Theme, NordRulesAndContrastTable) {
  UI_Theme *nord = Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord"));
  EXPECT_EQ(Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord")), nord);
  EXPECT_NE(Theme_Get(0, Str8Lit("Default"), Str8Lit("Nord Light")), nord);
  EXPECT_EQ(nord->rule_count, 91u);

  UI_ThemeRule *focus_overlay = RuleOf(nord, {"focus", "overlay"});
  ASSERT_TRUE(focus_overlay);
  ExpectColorNear(focus_overlay->color, LinearFromPacked(0x88C0D0FF, 18 / 255.f), "focus overlay");
  struct RuleCase {
    std::vector<const char *> words;
    u32 packed;
    f32 alpha;
  } rules[] = {
      {{"surface_3"}, 0x4C566AFF, 1},       {{"dark_2"}, 0x434C5EFF, 1},
      {{"ink_0", "text"}, 0xD8DEE9FF, 1},   {{"floating", "border"}, 0x4C566AFF, 0x1F / 255.f},
      {{"selection"}, 0xECEFF4FF, 0xE0 / 255.f}, {{"implicit", "border"}, 0x2E3440FF, 0},
      {{"hover_good", "hover"}, 0xA3BE8CFF, 1},
  };
  for (const RuleCase &c : rules) {
    UI_ThemeRule *rule = RuleOf(nord, c.words);
    ASSERT_TRUE(rule) << c.words[0];
    ExpectColorNear(rule->color, LinearFromPacked(c.packed, c.alpha), c.words[0]);
  }

  const u8(*table)[UI_TEXT_GROUP_COUNT] = nord->contrast.slot[UI_PaletteSlot_Surface0];
  EXPECT_EQ(table[0][0], UI_PaletteSlot_Ink0);
  EXPECT_EQ(table[2][0], UI_PaletteSlot_Ink2);
  EXPECT_EQ(table[0][1], UI_PaletteSlot_Core1);
  EXPECT_EQ(table[1][1], UI_PaletteSlot_Core2);
  // Single-slot groups always give their slot.
  EXPECT_EQ(table[2][5], UI_PaletteSlot_Green);
  // The sRGB copy round-trips the palette bytes.
  EXPECT_NEAR(nord->srgb[UI_PaletteSlot_Core1].x * 255.f, 0x88, 0.01f);

  struct SlotCase {
    const char *name;
    u32 slot;
  } slots[] = {{"surface_0", 0}, {"neutral_1", 1}, {"dark_2", 2}, {"surface_3", 3}, {"light_0", 4},
               {"inverse_2", 6}, {"purple", 15},   {"Purple", 16}, {"", 16},       {"ink_3", 16}};
  for (const SlotCase &c : slots) EXPECT_EQ(UI_PaletteSlotFromName(Str8C(c.name)), c.slot) << c.name;

  f32 white[3] = {1, 1, 1}, black[3] = {0, 0, 0};
  EXPECT_NEAR(Color_RelativeLuminance(white), 1.f, 1e-5f);
  EXPECT_EQ(Color_RelativeLuminance(black), 0.f);
}

////////////////////////////////
// Colours by tag phrase, inside frames of the test harness.

class UITagColors : public UITest {
 protected:
  u64 CacheEntries(void) {
    u64 n = 0;
    for (UI_ColorCacheEntry *e = ui->color_lru_first; e; e = e->lru_next) n += 1;
    return n;
  }
  Vec4F32 Slot(u32 slot) { return ui->theme->linear[slot]; }
};

TEST_F(UITagColors, PhrasesFromTheNordTheme) {
  BeginFrame();
  EXPECT_EQ(UI_ColorFromTagString(Str8Zero()).w, 0);
  EXPECT_EQ(UI_ColorFromTagString(Str8Lit("   ")).w, 0);
  EXPECT_EQ(CacheEntries(), 0u);

  struct Case {
    const char *phrase;
    u32 slot;
    f32 alpha;
  } cases[] = {
      {"text", UI_PaletteSlot_Ink0, 1},           {"weak  text", UI_PaletteSlot_Ink0, 1},
      {"strong text", UI_PaletteSlot_Ink2, 1},    {"good text", UI_PaletteSlot_Green, 1},
      {"ink_0 text", UI_PaletteSlot_Ink0, 1},     {"floating border", UI_PaletteSlot_Edge, 0x1F / 255.f},
      {"border", UI_PaletteSlot_Edge, 1},         {"hover_good hover", UI_PaletteSlot_Green, 1},
      {"selection text", UI_PaletteSlot_Surface0, 1},
  };
  for (const Case &c : cases) {
    Vec4F32 want = Slot(c.slot);
    want.w *= c.alpha;
    ExpectColorNear(UI_ColorFromTagString(Str8C(c.phrase)), want, c.phrase, 2e-3f);
  }
  EXPECT_EQ(UI_ColorFromTagString(Str8Lit("zebra")).w, 0);

  // Under enclosing tags: a strong parent strengthens weak text; a lighter background changes
  // the contrast row.
  UI_PushTags(Str8Lit("strong"));
  ExpectColorNear(UI_ColorFromTagString(Str8Lit("weak text")), Slot(UI_PaletteSlot_Ink2), "inherited strong", 2e-3f);
  UI_PopTags();
  UI_PushTags(Str8Lit("lighter background"));
  u32 slot = ui->theme->contrast.slot[2][1][0];
  ExpectColorNear(UI_ColorFromTagString(Str8Lit("weak text")), Slot(slot), "weak text on lighter", 2e-3f);
  UI_PopTags();

  // One phrase under two tag-set keys: two entries.
  u64 before = CacheEntries();
  UI_PushTags(Str8Lit("k1"));
  UI_ColorFromTagString(Str8Lit("border"));
  UI_PopTags();
  UI_PushTags(Str8Lit("k2"));
  UI_ColorFromTagString(Str8Lit("border"));
  UI_PopTags();
  EXPECT_EQ(CacheEntries(), before + 2);

  Vec4F32 orange = UI_AccentColor(7);
  ExpectColorNear(orange, Vec4F32{Slot(UI_PaletteSlot_Orange).x, Slot(UI_PaletteSlot_Orange).y,
                                  Slot(UI_PaletteSlot_Orange).z, 1},
                  "accent 7", 2e-3f);
  EXPECT_EQ(UI_PaletteShade(16).w, 0);
  ExpectColorNear(UI_PaletteShade(UI_PaletteSlot_Red), Slot(UI_PaletteSlot_Red), "shade red");
  EXPECT_EQ(UI_ThemeColorFromPhrase(0, Str8Lit("text")).w, 0);
  ExpectColorNear(UI_ThemeColorFromPhrase(ui->theme, Str8Lit("focus border")), Slot(UI_PaletteSlot_Core1), "phrase");
  EndFrame();
}

TEST_F(UITagColors, UnknownWordsKeepAnExistingColour) {
  // An entry whose phrase stops matching keeps its colour: the theme answers nothing new.
  BeginFrame();
  Vec4F32 first = UI_ColorFromTagString(Str8Lit("zebra"));
  EndFrame();
  EXPECT_EQ(first.w, 0);
  UI_ColorCacheEntry *e = ui->color_lru_last;
  ASSERT_TRUE(e);
  e->current = e->target = Vec4F32{0.5f, 0.5f, 0.5f, 1};
  BeginFrame();
  ExpectColorNear(UI_ColorFromTagString(Str8Lit("zebra")), Vec4F32{0.5f, 0.5f, 0.5f, 1}, "kept");
  EndFrame();
}

}  // namespace ui_theme_test
