// Palettes and themes: the 32 built-in palettes, themes built from the built-in theme
// description over a palette and cached for the process, the light or dark variant that follows
// the desktop, applying a theme to the UI state, and the icon set.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"
#include "tw_font_cache/font_cache.h"
#include "tw_gpu/gpu_pass.h"

enum UI_PaletteSlot : u32 {
  UI_PaletteSlot_Surface0 = 0,
  UI_PaletteSlot_Surface1 = 1,
  UI_PaletteSlot_Surface2 = 2,
  UI_PaletteSlot_Edge = 3,
  UI_PaletteSlot_Ink0 = 4,
  UI_PaletteSlot_Ink1 = 5,
  UI_PaletteSlot_Ink2 = 6,
  UI_PaletteSlot_Standout = 7,
  UI_PaletteSlot_Core1 = 8,
  UI_PaletteSlot_Core2 = 9,
  UI_PaletteSlot_Core3 = 10,
  UI_PaletteSlot_Red = 11,
  UI_PaletteSlot_Orange = 12,
  UI_PaletteSlot_Yellow = 13,
  UI_PaletteSlot_Green = 14,
  UI_PaletteSlot_Purple = 15,
  UI_PaletteSlot_COUNT = 16,
};

#define UI_PALETTE_COUNT 32
#define UI_PALETTE_FAMILY_COUNT 16
#define UI_PALETTE_FAMILY_NONE 16

struct UI_Palette {
  u32 colors[UI_PaletteSlot_COUNT];  // 0xRRGGBBAA
};

struct UI_PaletteEntry {
  Str8 display_name;
  Str8 id;
  UI_Palette palette;
};

// Index = family * 2 + variant (0 dark, 1 light).
extern const UI_PaletteEntry UI_PaletteTable[UI_PALETTE_COUNT];

struct UI_ThemeRule {
  Str8 *words;
  u64 word_count;
  Vec4F32 color;  // linear RGBA
};

#define UI_TEXT_TONE_COUNT 3
#define UI_TEXT_GROUP_COUNT 7

// Tones: 0 the least contrast of at least 7, 1 the same with 4.5, 2 the highest. Groups: 0 slots
// 0-6, 1 slots 7-10, then red, orange, yellow, green and purple.
struct UI_TextContrastTable {
  u8 slot[UI_PaletteSlot_COUNT][UI_TEXT_TONE_COUNT][UI_TEXT_GROUP_COUNT];
};

struct UI_Theme {
  UI_ThemeRule *rules;
  u64 rule_count;
  Vec4F32 linear[UI_PaletteSlot_COUNT];
  Vec4F32 srgb[UI_PaletteSlot_COUNT];
  UI_TextContrastTable contrast;
};

// The palette choice of the application.
struct UI_AppearanceSettings {
  Arena *arena;
  Str8 chosen_name;
  Str8 applied_name;  // differs from the chosen one while another palette is tried out
  u32 invert_system;
  u32 trial_family;         // UI_PALETTE_FAMILY_NONE when none
  u32 last_hovered_family;  // UI_PALETTE_FAMILY_NONE when none
  u32 hold;  // a palette picked while set is applied once the picker closes
  f32 stir_phases[32];      // the palette picker's card phases in turns, one per family
};

#define UI_ICON_SLOT_COUNT 11

struct UI_IconSet {
  FNT_Key font;
  Str8 glyphs[UI_ICON_SLOT_COUNT];  // slot 0 stays empty
};

// The built-in theme description.
extern const Str8 UI_DefaultThemeText;

UI_Theme Theme_Build(Arena *arena, Str8 theme_name, Str8 palette_name);
// Built and cached on first use; the same names give the same pointer for the process's life.
UI_Theme *Theme_Get(Arena *arena, Str8 theme_name, Str8 palette_name);

// The family's dark display name for a display name or id, ignoring ASCII case; Nord when
// nothing matches. With an arena a zero-terminated copy, else the table's own string.
Str8 Palette_ResolveName(Arena *arena, Str8 name);
// The display name of the variant that follows the desktop's light or dark setting.
Str8 Palette_ResolveSystem(Arena *arena, Str8 name, u32 invert);
// The family index of a display name or id, ignoring case; 0 when nothing matches.
u32 Palette_FamilyFromName(Str8 name);

u32 UI_PaletteSlotFromName(Str8 name);
// Fills the sRGB copy from the 16 sRGB colours and the contrast table.
void Theme_BuildContrastTable(UI_Theme *theme, const Vec4F32 srgb[UI_PaletteSlot_COUNT]);
f32 Color_RelativeLuminance(const f32 srgb[3]);
f32 LinearFromSrgbChannel(f32 c);

void Theme_Apply(UI_AppearanceSettings *settings);
void Theme_SetPaletteName(UI_AppearanceSettings *settings, Str8 name);
void Theme_ApplyPending(UI_AppearanceSettings *settings);

// The icon font of the icon set: the program's own when it registered one, else the shared
// package, looked for once.
void UI_IconFontSet(FNT_Key font);
void UI_IconFontEnsure(void);
void UI_IconsGet(UI_IconSet *out);
