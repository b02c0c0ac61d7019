// The options dialog: a header with the search field and the close button over one scrolling
// page of option rows under group headings, with the page's own scroll rail; and the rows.
#pragma once

#include "apps/orlet/app_state.h"
#include "apps/orlet/views/viewport_toolbar.h"
#include "tw_ui/widgets/ui_widgets.h"

#define OPTIONS_SEARCH_CAP 128
// The second of the four side-border flags (top, bottom, left, right).
#define OPTIONS_BOTTOM_BORDER (1ull << 32)
#define OPTIONS_SCHEME_MENU_NAME "oa_opt_scheme_menu"

inline f32 Options_Clamp(f32 lo, f32 v, f32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Process-wide values of the dialog for the frame being built.
struct OptionsFrame {
  u32 row_count;  // rows built this frame
  b32 in_group;   // a heading is shown, so rows are indented
};
extern OptionsFrame options_frame;

void Options_Dialog(void);
// The dialog box and the page are keyed from their names alone (no parent seed), so the rows
// find them from the last frame.
UI_Key Options_DialogKey(void);
UI_Key Options_PageKey(void);
// 1 for an empty search text, else when the text occurs in the label or the description,
// ASCII letters compared without regard to case.
b32 Options_SearchMatches(Str8 label, Str8 description);
void Options_Group(Str8 title);
// The rail shows when the content is more than 2 px taller than a page of more than 8 px.
b32 Options_RailShown(f32 page_height, f32 content_height);
// The thumb's share of the track, never below 1.5 font sizes while the track is taller.
f32 Options_ThumbHeight(f32 track_height, f32 page_height, f32 content_height, f32 font_size);
UI_Signal *Options_ScrollArrow(UI_Signal *out, Str8 glyph, Str8 id, f32 y, f32 size);

// The rows (options_rows.cpp). Options_Settings returns 1 while the colour-scheme menu is the
// open top level.
i32 Options_Settings(void);
void Options_RowBegin(Str8 label, Str8 id, u32 clickable);
b32 Options_RowEnd(Str8 description, Str8 id, u32 clickable);
b32 Options_ResetSlot(Str8 id, u32 modified);
b32 Options_ResetButton(Str8 id);
void Options_ControlBegin(Str8 id, u32 is_switch);
void Options_ControlEnd(u32 is_switch, u32 trailing_gap);
// Low half 1 when toggled, high half 1 when the reset button was clicked.
u64 Options_SwitchRow(Str8 label, Str8 description, Str8 id, u32 value, u32 modified);
UI_Box *Options_Description(Str8 text, Str8 id, u32 clickable);
// The switch row of one boolean preference: toggles or resets it and saves at once; 1 when it
// changed.
b32 Options_BoolRow(Str8 label, Str8 description, Str8 id, b32 *value, b32 default_value);
// Palette upkeep of every frame, also while the dialog is closed.
void Options_PaletteUpkeep(b32 scheme_menu_open);
// The application's palette name follows the applied palette of the appearance settings.
void Options_PaletteNameFollows(void);
UI_Key Options_SchemeMenuKey(void);
