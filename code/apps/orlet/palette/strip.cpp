// The palette strip: one swatch per palette colour along the strip's long side; a right press opens
// the palette menu.
#include "apps/orlet/palette/strip.h"

#include "apps/orlet/app_state.h"
#include "apps/orlet/services/menus.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/workspace/host_state.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_widgets.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

// Draws the palette as a row or column of coloured boxes and offers a menu on them.
// App_PaletteStrip makes the outer box under a fixed key, settles the size, has
// App_PaletteStripLayout divide it and fills each swatch with a colour from App_SwatchColor. It
// then adds the strip's rectangle to the list of menu regions that the rose widget also fills. The
// key is kept in a static and made on first use.
UI_Key App_PaletteStripKey(void) {
  static UI_Key key = 0;
  if (!key) key = UI_KeyFromString(0, Str8Lit("oa_palette_strip"));
  return key;
}

AppStripLayout App_PaletteStripLayout(f32 width, f32 height, u64 count) {
  AppStripLayout layout = {};
  // A square lies flat. Without a usable size the layout is vertical and both measures fall back
  // to 1.
  layout.horizontal = width > 1 && height > 1 && width >= height;
  layout.length = Max(1.f, layout.horizontal ? width : height);
  layout.thickness = Max(1.f, layout.horizontal ? height : width);
  count = Min(count, (u64)APP_PALETTE_MAX);
  layout.count = (u32)count;
  f32 share = count ? 1.0f / (f32)count : 0;
  f32 placed = 0;
  for (u64 i = 0; i < count; i += 1) {
    // The last swatch takes the remainder, so rounding leaves no gap at the end: 100 over 3 gives
    // 33.33, 33.33 and what is left.
    f32 length = i + 1 < count ? layout.length * share : Max(0.f, layout.length - placed);
    layout.lengths[i] = length;
    placed += length;
  }
  return layout;
}

Vec4F32 App_SwatchColor(Vec4F32 colour, Vec4F32 background, f32 fade) {
  // Written as a negated test so that NaN also becomes 0, which yields the plain background.
  f32 t = !(fade > 0) ? 0 : Min(fade, 1.f);
  return Vec4F32{t * colour.x + (1 - t) * background.x, t * colour.y + (1 - t) * background.y,
                 t * colour.z + (1 - t) * background.z, t * colour.w + (1 - t) * background.w};
}

void App_PaletteStrip(f32 width, f32 height) {
  AppState *state = app_state;
  // Without a state the count is 0, so the swatch loop, which reads the state, never runs.
  u64 count = state ? Min(state->palette->marker_count, (u64)APP_PALETTE_MAX) : 0;
  b32 sized = width > 1 && height > 1;
  UI_SetNextPrefWidth(sized ? UI_Size{UI_SizeKind_Pixels, width, 1} : UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  UI_SetNextPrefHeight(sized ? UI_Size{UI_SizeKind_Pixels, height, 1} : UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_Box *strip =
      UI_BoxFromKey(UI_BoxFlag_MouseClickable | UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder | UI_BoxFlag_Clip,
                    App_PaletteStripKey());
  UI_Signal signal = UI_SignalFromBox(strip);
  UI_TooltipOnHover(signal, Str8Lit("Right-click for palette options"), 0);
  Vec4F32 background = UI_ColorFromTagString(Str8Lit("background"));
  // The parent decides the size here, so the layout works from the box's own rectangle; an empty
  // one still gives lengths, through the minimum of 1.
  if (!sized) {
    width = Max(0.f, strip->rect.x1 - strip->rect.x0);
    height = Max(0.f, strip->rect.y1 - strip->rect.y0);
  }
  AppStripLayout layout = App_PaletteStripLayout(width, height, count);
  UI_PushParent(strip);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 1});
  UI_SetNextChildLayoutAxis(layout.horizontal ? UI_Axis_X : UI_Axis_Y);
  UI_Box *stack = UI_BoxFromString(UI_BoxFlag_Clip, Str8Lit("###oa_palette_stack"));
  UI_PushParent(stack);
  for (u64 i = 0; i < layout.count; i += 1) {
    // Pixel sizes are given along and across the strip, then assigned to width and height by its
    // direction.
    UI_Size along = {UI_SizeKind_Pixels, layout.lengths[i], 1};
    UI_Size across = {UI_SizeKind_Pixels, layout.thickness, 1};
    UI_SetNextPrefWidth(layout.horizontal ? along : across);
    UI_SetNextPrefHeight(layout.horizontal ? across : along);
    UI_SetNextBackgroundColor(
        App_SwatchColor(state->palette->marker_colors[i], background, state->palette->palette_opacity));
    // The index in the name gives each swatch a key of its own.
    UI_BoxFromStringF(UI_BoxFlag_DrawBackground | UI_BoxFlag_MouseClickable, "###oa_palette_swatch_%llu",
                      (unsigned long long)i);
  }
  UI_PopParent();
  UI_PopParent();
  Rect2F32 r = strip->rect;
  PaletteRoseMenuRegions *regions = &palette_rose_menu_regions;
  // An empty rectangle is not listed, and a full list drops the strip instead of writing past its
  // end.
  if (r.x1 > r.x0 && r.y1 > r.y0 && regions->count < WORKSPACE_FRAME_REGION_MAX) {
    regions->regions[regions->count] = PaletteRoseMenuRegion{r, 0};
    regions->count += 1;
  }
  if (signal.flags & UI_SignalFlagButton(UI_SignalFlag_Pressed, 2)) {
    // The keys are prepared before app_menu_keys.palette is read for opening the menu.
    App_MenuKeysInit();
    app_menu_target.visualisation_row = 0;
    App_OpenMenuAtPointer(app_menu_keys.palette, strip);
  }
}
