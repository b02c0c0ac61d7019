// Popup layers other than the context menu's levels: the modal with its opening animation, the
// glass look, placing a popup where it sticks out least, the frame end's fitting of the tooltip
// and context-menu layers, text tooltips with their delay rules, tooltip panels and the toolbar.
#pragma once

#include "tw_ui/ui_state.h"

////////////////////////////////
// Modal

// Requests the modal; it grows out of source (no animation when source is empty).
void UI_ModalOpenFrom(UI_Key key, Rect2F32 source);
u32 UI_ModalIsActive(UI_Key key);
// 1 with the centre row as the current parent when key's modal is shown; always close with
// UI_ModalEnd.
u32 UI_Modal(UI_Key key);
void UI_ModalEnd(void);
// The scrim behind a modal at a fade: the theme's drop shadow at least 0.72 opaque, else its
// surface at 0.72, times the fade.
Vec4F32 UI_ModalScrimColor(f32 fade);

////////////////////////////////
// Glass and placement

// Translucent blurred panel, or an opaque one under light chrome.
void UI_BoxMakeGlass(UI_Box *box);
// The glass colours (and blur when allowed) for the next box; returns the flags to build it with.
UI_BoxFlags UI_SetNextGlassStyle(void);
// The requested position, or its mirror image about the anchor, that overflows the bounds least;
// then clamped into the bounds (a popup larger than the bounds starts at their near edge).
Vec2F32 UI_PopupPlace(Vec2F32 request, Vec2F32 size, Rect2F32 bounds, Vec2F32 anchor);
// Frame end: sizes and places the tooltip and context-menu layers inside the window.
void UI_PopupsFit(void);

////////////////////////////////
// Tooltips and toolbar

// Anchor sides of a tooltip: below left-aligned, below right-aligned, above left-aligned, above
// right-aligned, right of the box top-aligned.
enum : u32 {
  UI_TooltipSide_BelowLeft = 0,
  UI_TooltipSide_BelowRight = 1,
  UI_TooltipSide_AboveLeft = 2,
  UI_TooltipSide_AboveRight = 3,
  UI_TooltipSide_Right = 4,
};

#define UI_TOOLTIP_DELAY 0.4f

// The text tooltip of the signal's box: after 0.4 s of hover, at once while armed.
void UI_TooltipOnHover(UI_Signal signal, Str8 text, u32 side);
// Opens the tooltip layer's scope (root and tooltip root as parents, base text style, "floating").
// A panel sized by its children at (0, 0) with the given corner radius, made the parent.
UI_Box *UI_PanelBegin(UI_BoxFlags flags, Str8 key, f32 corner_radius);
void UI_TooltipBegin(void);
// The scope and a glass panel; what follows goes into the panel's column.
void UI_TooltipPanel(void);
void UI_TooltipEnd(void);
// A full-width strip of items in a row; key is replaced when empty. See the closing order in
// the toolbar's comment in the source.
UI_Box *UI_Toolbar(Str8 *key);
