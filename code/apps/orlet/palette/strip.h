// The palette strip that workspace widgets place in panes: a swatch per palette colour, the
// pointer over it shows the palette markers, a right press opens the palette menu.
#pragma once

#include "apps/orlet/app_state.h"
#include "tw_ui/ui_box.h"

// The strip's swatches along its long side: each of count swatches takes length / count, the
// last what remains.
struct AppStripLayout {
  b32 horizontal;
  f32 length;
  f32 thickness;
  u32 count;
  f32 lengths[APP_PALETTE_MAX];
};
AppStripLayout App_PaletteStripLayout(f32 width, f32 height, u64 count);
// The swatch colour at fade t (clamped to 0..1) between the strip's background and the colour.
Vec4F32 App_SwatchColor(Vec4F32 colour, Vec4F32 background, f32 fade);
// Key of the strip's box, made once.
UI_Key App_PaletteStripKey(void);

// The strip in the current parent, sized width x height when both exceed 1, else the parent's.
void App_PaletteStrip(f32 width, f32 height);
