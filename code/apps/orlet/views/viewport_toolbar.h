// The viewport toolbar below a zoomable viewport: fit and actual size, the logarithmic zoom
// slider with typed percentages, the Layers menu (overlays and the palette view) and a settings
// popup per overlay that is on; and the row widgets its menus and popups are made of.
#pragma once

#include "tw_base/str8.h"
#include "tw_ui/ui_state.h"

// Builds the toolbar and its open popups for the view of that name.
void App_ViewportChrome(Str8 name);
// The toolbar's height at the current font size.
f32 App_ViewportToolbarHeight(void);

// Where a popup of the given size opens relative to its button's top-left corner: below it, or
// above when it fits there better; left-aligned, or right-aligned when that fits better.
Vec2F32 App_ToolbarPopupOffset(Rect2F32 client, Rect2F32 button, Vec2F32 popup_size);
// On a click of the button: opens the popup at its button, or closes every menu when it is open.
void App_ToolbarPopupToggle(UI_Signal signal, UI_Key popup, b32 open, f32 width, f32 height);

void App_MenuToggleRow(u32 *flag, Str8 icon, Str8 label, Str8 id);
void App_MenuNavRow(Str8 icon, Str8 label, Str8 id, b32 back, UI_Key submenu);
u32 App_GuideChoiceButton(b32 selected, Str8 label, Str8 id);
void App_GuideColorPicker(f32 *hue, f32 *saturation, f32 *value, Str8 id);
void App_PopupBegin(Str8 id);
void App_PopupEnd(void);
void App_PopupLabel(Str8 text);
f32 App_PopupContentWidth(void);

// A text label over a slider's box; nothing for a null or nil box.
void App_SliderValueLabel(UI_Box *box, Str8 text);
