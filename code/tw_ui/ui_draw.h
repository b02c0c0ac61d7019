// The UI draw pass: turns a laid-out box tree into draw-layer commands (backgrounds, shadows,
// blur, borders, hover and pressed looks, border glow, focus rings, the disabled veil, text with
// ellipsis, custom draws, the modal's opening animation) and three developer overlays.
#pragma once

#include "tw_ui/ui_box.h"

// Developer overlays, all off at start-up; the application toggles them.
extern u32 UI_DebugShowTextPosition;
extern u32 UI_DebugShowMouseCrosshair;
extern f32 UI_DebugBorderWidth;  // outline width of layout-only boxes; 0 = off
// Duration of the last pass.
extern u64 UI_DrawMicroseconds;

// Draws root's subtree into the current draw bucket; boxes built earlier lie on top.
void UI_Draw(UI_Box *root);
// Appends a closed rounded rectangle, clockwise on screen; radii below 0 count as 0. Corner
// order: top-left, bottom-left, top-right, bottom-right.
void UI_PathRoundRect(DR_Path *path, Rect2F32 rect, f32 top_left, f32 bottom_left, f32 top_right, f32 bottom_right);
