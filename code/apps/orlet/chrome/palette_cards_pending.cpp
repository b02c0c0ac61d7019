// Stand-ins for the palette cards: the swatch is an empty box of its size, the grid builds
// nothing.
#include "apps/orlet/chrome/palette_cards_pending.h"

#include "tw_ui/ui_inc.h"

UI_Box *UI_PaletteSplotchBox(u64, f32 size, Str8 label, f32, f32) {
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, size, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, size, 1});
  return UI_BoxFromString(UI_BoxFlag_Clip, label);
}

void UI_StatusPaletteGrid(UI_AppearanceSettings *) {}
