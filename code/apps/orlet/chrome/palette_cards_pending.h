// The palette cards of the colour-scheme row: the animated swatch of one palette and the grid
// of palettes to pick from. Stand-ins until the palette exports land.
#pragma once

#include "tw_ui/theme/theme.h"
#include "tw_ui/ui_box.h"

UI_Box *UI_PaletteSplotchBox(u64 scheme, f32 size, Str8 label, f32 phase, f32 stir);
void UI_StatusPaletteGrid(UI_AppearanceSettings *settings);
