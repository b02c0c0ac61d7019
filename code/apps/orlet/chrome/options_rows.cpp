// The option rows: the row anatomy (title, reset button, control, wrapped description), the
// switch and slider rows, the colour-scheme row with its menu, and the table of options they
// edit. Every change goes into the state's mirror and is saved at once.
#include <math.h>

#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/chrome/options.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "tw_ui/widgets/ui_palette_splotch.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_layout_widgets.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

// Valid between Options_RowBegin and Options_RowEnd of one row.
struct OptionsRowScratch {
  // Both the title and the description slot live in this line. Options_RowEnd may raise its
  // height, so the pointer is kept until then.
  UI_Box *head;
  UI_Box *title;
  UI_Box *slot;
  // Width the description wraps to, taken from the slot's last layout. Options_RowEnd sets it back
  // to zero, which makes Options_Description measure the page instead.
  f32 description_width;
};
// One shared instance serves the rows in turn, so a row must be ended before the next begins; rows
// cannot nest.
static OptionsRowScratch options_row;

// The gap runs along the current parent's axis: the same call gives vertical space in a row's
// block and horizontal space in its head.
static void Options_Gap(f32 pixels) { UI_WGap(UI_WParentAxis(), UI_Size{UI_SizeKind_Pixels, pixels, 1}); }
// Takes whatever space the siblings leave. Placed in pairs, before and after some content, it
// centres that content.
static void Options_Flex(void) {
  UI_Signal s = {};
  UI_Size flex = UI_Size{UI_SizeKind_ParentPercent, 1, 0};
  UI_Spacer(&s, &flex);
}

UI_Key Options_SchemeMenuKey(void) {
  static UI_Key key;
  // A zero key means not computed yet. Opening, testing and building the menu must all use this
  // one key.
  if (!key) key = UI_KeyFromString(0, Str8Lit(OPTIONS_SCHEME_MENU_NAME));
  return key;
}

// Leaves two parents pushed, the block and the head inside it, which Options_RowEnd pops. Whatever
// the caller builds in between lands in the head, to the right of the title and the description
// slot.
void Options_RowBegin(Str8 label, Str8 id, u32 clickable) {
  f32 fs = UI_TopFontSize();
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_SetNextBorderThickness(1);
  UI_Box *block = UI_BoxFromStringF(OPTIONS_BOTTOM_BORDER, "%S##rule", id);
  UI_PushParent(block);
  options_frame.row_count += 1;
  Options_Gap(0.5f * fs);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  // Two font sizes is only the starting height; Options_RowEnd raises it when the wrapped
  // description is taller.
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * fs, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_Box *head = UI_BoxFromString(0, id);
  UI_PushParent(head);
  options_row.head = head;
  // Rows in a group are indented by one more font size: at 16 px the title starts 32 px in instead
  // of 16.
  if (options_frame.in_group) Options_Gap(fs);
  Options_Gap(fs);

  UI_SetNextFontSize(0.9f * fs);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0.5f * fs, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextTextAlignment(0);
  UI_SetNextTextAlignmentY(0);
  UI_BoxFlags title_flags = UI_BoxFlag_MouseClickable | UI_BoxFlag_DrawText | UI_BoxFlag_NoEllipsis;
  if (clickable) {
    title_flags |= UI_BoxFlag_KeyboardClickable;
    UI_SetNextHoverCursor(OS_CursorKind_Hand);
  }
  // The box gets its identity from the id and its text separately, so changing the label does not
  // change the key.
  UI_Box *title = UI_BoxFromStringF(title_flags, "%S##title", id);
  UI_BoxSetDisplayString(title, label);
  options_row.title = title;
  Options_Gap(0.5f * fs);

  // Finds the slot as it was laid out before, since this frame's rectangle is not known yet. The
  // seed and the string must agree with those of the slot built below, or the lookup misses and
  // the width stays on the fallback.
  UI_Box *old_slot = UI_BoxFromKeyLookup(UI_KeyFromStringF(head->key, "%S##blurb_slot", id));
  f32 w = UI_BoxIsNil(old_slot) ? 0 : old_slot->rect.x1 - old_slot->rect.x0;
  // A missing or very narrow slot is not believed. With a 16 px font, anything under 128 px,
  // including the zero of a first frame, gives 480 px.
  options_row.description_width = w < 8 * fs ? 30 * fs : w;
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentFill, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  // Clipping holds back a description wrapped to the fallback or to an older, wider slot until the
  // measured width catches up.
  options_row.slot = UI_BoxFromStringF(UI_BoxFlag_Clip, "%S##blurb_slot", id);
  Options_Gap(0.5f * fs);
}

// Fills the slot, fits the head's height to the text, closes both parents and then reads the
// clicks. The description is built after the control yet appears left of it, because its slot was
// already placed by Options_RowBegin.
b32 Options_RowEnd(Str8 description, Str8 id, u32 clickable) {
  f32 fs = UI_TopFontSize();
  UI_Box *block = &UI_NilBox;
  if (description.size && !UI_BoxIsNil(options_row.slot)) {
    UI_PushParent(options_row.slot);
    Options_Flex();
    TempArena scratch = ScratchBegin(0, 0);
    block = Options_Description(description, PushStr8F(scratch.arena, "%S##blurb", id), clickable);
    ScratchEnd(scratch);
    Options_Flex();
    UI_PopParent();
  }
  options_row.slot = &UI_NilBox;
  options_row.description_width = 0;
  // The head was built before the number of lines was known, so its height is corrected here. With
  // a 16 px font and 18.4 px lines, one line fits the 32 px head, while three lines raise it to
  // 55.2 px.
  if (!UI_BoxIsNil(block) && block->pref_size[UI_Axis_Y].kind == UI_SizeKind_Pixels &&
      block->pref_size[UI_Axis_Y].value > 2 * fs && !UI_BoxIsNil(options_row.head)) {
    options_row.head->pref_size[UI_Axis_Y] = UI_Size{UI_SizeKind_Pixels, block->pref_size[UI_Axis_Y].value, 1};
  }
  options_row.head = &UI_NilBox;
  // This gap is horizontal, at the right end of the head; the one after the pop is vertical, at
  // the bottom of the block.
  Options_Gap(0.5f * fs);
  UI_PopParent();
  Options_Gap(0.5f * fs);
  UI_PopParent();
  b32 clicked = 0;
  if (clickable) {
    // The title and the description act as one click target. A row without a description has a nil
    // block and contributes an empty signal.
    UI_Signal t = UI_BoxIsNil(options_row.title) ? UI_Signal{} : UI_SignalFromBox(options_row.title);
    UI_Signal d = UI_BoxIsNil(block) ? UI_Signal{} : UI_SignalFromBox(block);
    clicked = UI_SignalClicked(&t) || UI_SignalClicked(&d);
  }
  options_row.title = &UI_NilBox;
  return clicked;
}

b32 Options_ResetButton(Str8 id) {
  UI_State *ui = UI_StateGet();
  f32 fs = UI_TopFontSize();
  // The button's label is a glyph of the icon font, so that font has to be set before the button
  // is built.
  UI_SetNextFont(ui->icons.font);
  UI_SetNextTextAlignment(1);
  UI_SetNextTextAlignmentY(0);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, fs, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, fs, 1});
  UI_SetNextTooltip(Str8Lit("Reset to default"));
  UI_ButtonParams params = {};
  params.variant = UI_ButtonVariant_Flat;
  TempArena scratch = ScratchBegin(0, 0);
  UI_Signal sig = {};
  // The id follows the glyph and must start with "##", so that it feeds the key without being
  // drawn.
  UI_Button(&sig, &params, PushStr8F(scratch.arena, "%S%S", Str8Lit("\xEE\xB0\x87"), id));
  ScratchEnd(scratch);
  return UI_SignalClicked(&sig);
}

// The column is built whether or not there is anything to reset, so the control beside it does not
// shift when a value becomes modified.
b32 Options_ResetSlot(Str8 id, u32 modified) {
  f32 fs = UI_TopFontSize();
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, fs, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Box *column = UI_BoxFromStringF(0, "%S##rslot", id);
  UI_PushParent(column);
  Options_Flex();
  b32 clicked = 0;
  if (modified) {
    TempArena scratch = ScratchBegin(0, 0);
    clicked = Options_ResetButton(PushStr8F(scratch.arena, "%S##reset", id));
    ScratchEnd(scratch);
  } else {
    // The column is vertical, so this stands in for the button's height; the width is already
    // fixed by the column.
    Options_Gap(fs);
  }
  Options_Flex();
  UI_PopParent();
  Options_Gap(0.5f * fs);
  return clicked;
}

// Pushes two parents for a switch and three for a slider, which needs an extra line one font size
// high. Options_ControlEnd must get the same is_switch, or the parent stack goes out of balance.
void Options_ControlBegin(Str8 id, u32 is_switch) {
  f32 fs = UI_TopFontSize();
  // A switch shrinks to its content, while sliders share a fixed width, 192 px with a 16 px font,
  // so they line up from row to row.
  UI_SetNextPrefWidth(is_switch ? UI_Size{UI_SizeKind_ChildrenSum, 0, 1} : UI_Size{UI_SizeKind_Pixels, 12 * fs, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_PushParent(UI_BoxFromStringF(0, "%S##ctrl", id));
  UI_SetNextPrefWidth(is_switch ? UI_Size{UI_SizeKind_ChildrenSum, 0, 1} : UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_PushParent(UI_BoxFromStringF(0, "%S##ctrl_v", id));
  Options_Flex();
  if (!is_switch) {
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, fs, 1});
    UI_SetNextChildLayoutAxis(UI_Axis_X);
    UI_PushParent(UI_BoxFromStringF(0, "%S##ctrl_line", id));
  }
}

void Options_ControlEnd(u32 is_switch, u32 trailing_gap) {
  if (!is_switch) UI_PopParent();
  Options_Flex();
  UI_PopParent();
  // Added after the vertical column is popped, so it is horizontal space to the right of the
  // control.
  if (trailing_gap) Options_Gap(0.5f * UI_TopFontSize());
  UI_PopParent();
}

// Wraps the text itself and builds one box per line, so the height is known at once and
// Options_RowEnd can fit the row to it.
UI_Box *Options_Description(Str8 text, Str8 id, u32 clickable) {
  f32 fs = UI_TopFontSize();
  f32 fd = 0.85f * fs;
  FNT_FontMetrics m = FNT_Metrics(UI_StateGet()->font_stack.top->value, fd);
  // The line height has a floor based on the full font size, not the reduced one: at 16 px it is
  // at least 18.4 px.
  f32 lh = Max(1.15f * fs, m.ascent + m.descent + m.line_gap);
  f32 w = options_row.description_width;
  // Reached when no row has set a width. With a 16 px font, a 600 px page gives 600, a 100 px page
  // is raised to 160, and a page under 32 px or not found gives 480.
  if (!(w > 1)) {
    UI_Box *page = UI_BoxFromKeyLookup(Options_PageKey());
    f32 pw = UI_BoxIsNil(page) ? 0 : page->rect.x1 - page->rect.x0;
    w = pw >= 32 ? Max(pw, 10 * fs) : 30 * fs;
  }
  // The wrapped lines go on the frame arena, not on scratch, because the boxes carry their text
  // after this function returns.
  Arena *frame = UI_FrameArena();
  UI_WrapOptions wrap = {};
  wrap.wrap = 1;
  wrap.width = w;
  // Font, size and raster flags must be the ones the lines are drawn with, or the measured breaks
  // would not fit the drawn text.
  wrap.font = UI_StateGet()->font_stack.top->value;
  wrap.font_size = fd;
  wrap.raster_flags = UI_StateGet()->text_raster_flags_stack.top->value;
  u64 count = 0;
  UI_TextLine *lines = UI_WrapTextLines(&count, frame, text, &wrap);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, w, 1});
  // Text that wraps to no lines still takes the height of one.
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, Max((u64)1, count) * lh, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_BoxFlags flags = 0;
  if (clickable) {
    flags = UI_BoxFlags_Clickable;
    UI_SetNextHoverCursor(OS_CursorKind_Hand);
  }
  UI_Box *block = UI_BoxFromString(flags, id);
  UI_PushParent(block);
  UI_PushTags(Str8Lit("weak text"));
  for (u64 i = 0; i < count; i += 1) {
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, w, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, lh, 1});
    UI_SetNextFontSize(fd);
    UI_SetNextTextAlignment(0);
    UI_SetNextTextAlignmentY(0);
    // Keyed by index rather than by text, so two equal lines in one description do not share a
    // box.
    UI_Box *line = UI_BoxFromKey(UI_BoxFlag_DrawText | UI_BoxFlag_Clip,
                                 UI_KeyFromStringF(block->key, "_ln_%llu", (unsigned long long)i));
    UI_BoxSetDisplayString(line, lines[i].text);
  }
  UI_PopTags();
  UI_PopParent();
  return block;
}

// Changes nothing itself and reports through two halves of the result: bit 0 for a toggle, bit 32
// for a reset. A reset suppresses the toggle, so the result is 0, 1 or 1 << 32.
u64 Options_SwitchRow(Str8 label, Str8 description, Str8 id, u32 value, u32 modified) {
  Options_RowBegin(label, id, 1);
  b32 reset = Options_ResetSlot(id, modified);
  Options_ControlBegin(id, 1);
  TempArena scratch = ScratchBegin(0, 0);
  UI_Signal check = {};
  UI_Checkbox(&check, value, 0, PushStr8F(scratch.arena, "%S##sw", id));
  ScratchEnd(scratch);
  // Closes what Options_ControlBegin opened for a switch: the second spacer and two parents. No
  // trailing gap is added here, as Options_RowEnd adds its own.
  Options_Flex();
  UI_PopParent();
  UI_PopParent();
  b32 clicked = Options_RowEnd(description, id, 1);
  b32 toggled = !reset && (clicked || UI_SignalClicked(&check));
  return (u64)(toggled ? 1 : 0) | ((u64)(reset ? 1 : 0) << 32);
}

// Returns 1 only when the value was changed and saved, so callers can hang side effects on it. A
// row filtered out by the search returns 0 and builds nothing.
b32 Options_BoolRow(Str8 label, Str8 description, Str8 id, b32 *value, b32 default_value) {
  if (!Options_SearchMatches(label, description)) return 0;
  // Reduced to 0 or 1 so that the comparison with the default does not depend on which nonzero
  // value is stored.
  b32 current = *value ? 1 : 0;
  u64 r = Options_SwitchRow(label, description, id, current, current != (default_value ? 1 : 0));
  if (r >> 32) *value = default_value;
  else if (r & 1) *value = !current;
  else return 0;
  App_SavePrefs(app_state);
  return 1;
}

static void Options_InvalidateStatus(void) { app_state->chrome->status_snapshot.valid = 0; }

// Store function of the zoom slider: the base size is 16 px times the zoom, so 1.25 gives 20.
// Saving is left to Options_SliderRow.
static void Options_SetFontZoom(f32 zoom) {
  AppState *s = app_state;
  s->preferences->pref.font_zoom = zoom;
  s->chrome->base_font_size = 16 * zoom;
  Options_InvalidateStatus();
  // The next frame lays the interface out at the new size.
  UI_StateGet()->frame_requested = 1;
}

// The slider rows: value in the stored unit, the typed number in the display unit.
struct OptionsSlider {
  Str8 label;
  Str8 description;
  Str8 id;
  Str8 slider_id;
  // The row only reads through this pointer; writes go through store.
  f32 *value;
  Vec2F32 range;
  f32 default_value;
  f32 unit;  // display value = stored value x unit
  f32 typed_step;
  b32 pixels;  // the label is "%d px", else "%d%%"
  // Writes the preference and applies its side effects, but does not save. It must write the same
  // field that value points at, since the row compares against that field afterwards.
  void (*store)(f32 value);
};

// Works on a local copy of the value, which the slider and the typed number may both change, and
// stores it only when the user acted.
static void Options_SliderRow(const OptionsSlider *row) {
  UI_State *ui = UI_StateGet();
  AppState *s = app_state;
  f32 *stored = row->value;
  Options_RowBegin(row->label, row->id, 0);
  // A stored value outside the range is shown as the default but not overwritten. A zoom of 3
  // shows 100%, and the reset button appears because 3 differs from the default.
  b32 in_range = *stored >= row->range.x && *stored <= row->range.y;
  f32 value = in_range ? *stored : row->default_value;
  if (Options_ResetSlot(row->id, fabsf(*stored - row->default_value) > 0.001f)) {
    row->store(row->default_value);
    App_SavePrefs(s);
    value = row->default_value;
  }
  Options_ControlBegin(row->id, 0);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentFill, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  // The step is in the stored unit, so for the zoom it means 5 percentage points.
  f32 step = 0.05f;
  UI_Signal sig = {};
  UI_Slider(&sig, &value, row->range, &step, row->slider_id);
  UI_Key key = UI_BoxIsNil(sig.box) ? 0 : sig.box->key;
  b32 touched = (sig.flags & (UI_SignalFlag_Pressed | UI_SignalFlag_Held)) || sig.scroll_notches[1] != 0;
  // A unit of zero turns number entry off, which also avoids dividing by it below.
  if (row->unit > 0) {
    // Typing happens in the display unit: a zoom of 1.25 is edited as 125 within 50 to 200, and an
    // entry of 150 comes back as 1.5.
    f32 shown = value * row->unit;
    Vec2F32 range = {row->range.x * row->unit, row->range.y * row->unit};
    if (UI_NumberField(key, &shown, range, row->typed_step)) {
      value = shown / row->unit;
      touched = 1;
    }
  }
  value = Options_Clamp(row->range.x, value, row->range.y);
  // Only what the user did is stored: the slider snaps what it shows to its step, and showing a
  // value is no reason to overwrite the preference.
  if (touched && fabsf(value - *stored) > 0.001f) {
    row->store(value);
    App_SavePrefs(s);
  } else if (sig.flags & UI_SignalFlag_Released || sig.scroll_notches[1] != 0) {
    // Saves at the end of a drag even if the last frame moved nothing, and on a scroll that left
    // the value as it was.
    App_SavePrefs(s);
  }
  // While a number is being typed into this slider, the label shows the raw entry, so
  // half-finished input is not reformatted.
  b32 typing = key && ui->number_entry_key == key && ui->number_entry_typing;
  TempArena scratch = ScratchBegin(0, 0);
  Str8 text = typing        ? PushStr8Copy(scratch.arena, Str8Make(ui->number_entry_buffer, ui->number_entry_length))
              : row->pixels ? PushStr8F(scratch.arena, "%d px", (int)(value * row->unit + 0.5f))
                            : PushStr8F(scratch.arena, "%d%%", (int)(value * row->unit + 0.5f));
  App_SliderValueLabel(sig.box, text);
  ScratchEnd(scratch);
  Options_ControlEnd(0, 1);
  Options_RowEnd(row->description, row->id, 0);
}

static void Options_StoreZone(f32 v) { app_state->preferences->pref.title_quake_zone = v; }

// The right and bottom edges are excluded, so a point on the border of two adjoining rectangles
// belongs to just one.
static b32 Options_PointIn(Rect2F32 r, Vec2F32 p) { return p.x >= r.x0 && p.x < r.x1 && p.y >= r.y0 && p.y < r.y1; }

// Accepts a display name or an id in any letter case and returns the first match, or -1 when there
// is none.
static i32 Options_PaletteIndexFolded(Str8 name) {
  for (u32 i = 0; i < UI_PALETTE_COUNT; i += 1) {
    if (Str8Match(UI_PaletteTable[i].display_name, name, StringMatchFlag_CaseInsensitive) ||
        Str8Match(UI_PaletteTable[i].id, name, StringMatchFlag_CaseInsensitive))
      return (i32)i;
  }
  return -1;
}

// The name lives on the appearance settings' own arena for the run; the application's name
// points at it, so following it every frame allocates nothing.
void Options_PaletteNameFollows(void) {
  AppState *s = app_state;
  // An empty applied name leaves the previous palette name in place.
  if (s->preferences->appearance.applied_name.size)
    s->preferences->palette_name = s->preferences->appearance.applied_name;
}

// Returns whether the palette menu is open at the end of the row, and 0 when the search hides the
// row.
static i32 Options_SchemeRow(void) {
  UI_State *ui = UI_StateGet();
  AppState *s = app_state;
  UI_AppearanceSettings *a = &s->preferences->appearance;
  f32 fs = UI_TopFontSize();
  Str8 label = Str8Lit("Color scheme");
  Str8 description = Str8Lit("Palette applied to the interface.");
  Str8 id = Str8Lit("##oa_opt_scheme");
  UI_Key menu_key = Options_SchemeMenuKey();
  Str8 current = a->chosen_name.size ? a->chosen_name : Str8Lit("Nord");
  b32 menu_open = UI_CtxMenuIsOpen(menu_key) && UI_CtxMenuActiveKey() == menu_key;

  if (menu_open) {
    UI_Box *dialog = UI_BoxFromKeyLookup(Options_DialogKey());
    // A left press outside the menu closes it. If the press is inside the dialog it is also
    // consumed, so the swatch built below does not take the same press and reopen the menu.
    // Presses beyond the dialog are left for others.
    for (UI_Event *e = 0; UI_NextEvent(&e);) {
      if (e->kind != UI_EventKind_Press || e->key != OS_Key_LeftMouseButton) continue;
      b32 in_menu = !UI_BoxIsNil(ui->ctx_menu_root) && Options_PointIn(ui->ctx_menu_root->rect, e->position);
      if (in_menu) continue;
      UI_CtxMenuClose();
      menu_open = 0;
      if (!UI_BoxIsNil(dialog) && Options_PointIn(dialog->rect, e->position)) UI_EventConsume(e);
      break;
    }
  }
  if (!Options_SearchMatches(label, description)) {
    // The menu is anchored to this row's swatch, so it cannot stay open once the row is filtered
    // out.
    if (menu_open) UI_CtxMenuClose();
    return 0;
  }
  Options_RowBegin(label, id, 0);
  if (Options_ResetSlot(id, !Str8Match(current, Str8Lit("Nord"), 0))) {
    Theme_SetPaletteName(a, Str8Lit("Nord"));
    Options_PaletteNameFollows();
    Cfg_SetPaletteName(s->preferences->prefs, a->chosen_name);
    App_SavePrefs(s);
  }
  // Laid out as a switch so that the control shrinks to the swatch instead of taking a slider's
  // width.
  Options_ControlBegin(id, 1);
  i32 found = Options_PaletteIndexFolded(current);
  // The table is read as pairs: index 5 is family 2, variant 1. An unknown name falls back to
  // family 0.
  u32 family = found < 0 ? 0 : (u32)found / 2;
  u32 variant = 0;
  {
    TempArena scratch = ScratchBegin(0, 0);
    // The variant comes from the name resolved with the system setting, not from the chosen name,
    // so the swatch can show the other half of the pair. Without a match it stays 0.
    Str8 resolved = Palette_ResolveSystem(scratch.arena, current, a->invert_system);
    for (u32 i = 0; i < UI_PALETTE_COUNT; i += 1) {
      if (Str8Match(UI_PaletteTable[i].display_name, resolved, 0)) {
        variant = i & 1;
        break;
      }
    }
    ScratchEnd(scratch);
  }
  f32 p = 1.65f * fs;
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, p, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, p, 1});
  UI_SetNextHoverCursor(OS_CursorKind_Hand);
  UI_Box *hit = UI_BoxFromString(UI_BoxFlags_Clickable, Str8Lit("##oa_opt_scheme_hit"));
  UI_Signal hit_sig = UI_SignalFromBox(hit);
  f32 dt = ui->dt;
  UI_AnimParams stir_params = {};
  stir_params.target = UI_Hot(hit_sig) ? 1.f : 0.f;
  // The rate follows the frame time, so the hover fade takes equally long at any frame rate. At 60
  // frames per second it is about 0.31 per frame, and with no elapsed time it is 0.
  stir_params.rate = dt > 0 ? 1 - exp2f(-32 * dt) : 0;
  f32 stir = UI_AnimValue(UI_KeyFromString(hit->key, Str8Lit("splotch_stir")), &stir_params);
  // Each family keeps its own phase, with the modulo keeping the index inside the array. The phase
  // advances by 0.11 per second at rest and 0.59 when fully hovered.
  f32 *phase = &s->chrome->scheme_phases[family % ArrayCount(s->chrome->scheme_phases)];
  *phase += (stir * 0.48f + 0.11f) * (dt > 0 ? dt : 0);
  UI_PushParent(hit);
  UI_PaletteSplotchBox(2 * family + variant, p, Str8Lit("##oa_opt_scheme_splotch"), *phase, stir);
  UI_PopParent();
  if (UI_SignalClicked(&hit_sig)) {
    if (menu_open) {
      UI_CtxMenuClose();
      menu_open = 0;
    } else {
      f32 h = hit->rect.y1 - hit->rect.y0;
      // Opens just below the swatch. A swatch not laid out yet has no height, so two font sizes
      // stand in for it.
      UI_CtxMenuOpen(menu_key, hit->key, Vec2F32{0, h < 1 ? 2 * fs : h});
      menu_open = 1;
    }
  }
  Options_ControlEnd(1, 1);
  Options_RowEnd(description, id, 0);

  if (UI_ContextMenu(menu_key)) {
    TempArena scratch = ScratchBegin(0, 0);
    // A copy is needed because the grid edits the settings in place, and the old name has to
    // survive for the comparison.
    Str8 before = PushStr8Copy(scratch.arena, a->chosen_name);
    UI_StatusPaletteGrid(a);
    Options_PaletteNameFollows();
    if (!Str8Match(before, a->chosen_name, 0)) {
      Cfg_SetPaletteName(s->preferences->prefs, a->chosen_name);
      App_SavePrefs(s);
    }
    ScratchEnd(scratch);
  }
  // Called whether or not the menu was open, so it stays outside the condition.
  UI_ContextMenuEnd();
  // Asked afresh, since the click or the grid may have opened or closed the menu since the top of
  // the row.
  return UI_CtxMenuIsOpen(menu_key) && UI_CtxMenuActiveKey() == menu_key;
}

// Builds the groups in display order and returns the scheme row's answer, that is, whether its
// menu is open.
i32 Options_Settings(void) {
  AppState *s = app_state;
  AppPrefsMirror *pref = &s->preferences->pref;
  f32 fs = UI_TopFontSize();

  Options_Group(Str8Lit("Interface"));
  {
    // The values are matched to the fields of OptionsSlider by position, so a new field there must
    // be added here and in the reveal zone slider too.
    OptionsSlider zoom = {Str8Lit("Font zoom"),
                          Str8Lit("Scale of the interface."),
                          Str8Lit("##oa_opt_font"),
                          Str8Lit("###oa_font_zoom"),
                          &pref->font_zoom,
                          Vec2F32{0.5f, 2.f},
                          1,
                          100,
                          5,
                          0,
                          Options_SetFontZoom};
    // Options_SliderRow does not consult the search itself, unlike Options_BoolRow, so the caller
    // has to.
    if (Options_SearchMatches(zoom.label, zoom.description)) Options_SliderRow(&zoom);
  }
  Options_BoolRow(Str8Lit("Button tooltips"), Str8Lit("Show a name when the pointer rests on an icon button."),
                  Str8Lit("##oa_opt_button_tooltips"), &pref->button_tooltips, 1);

  Options_Group(Str8Lit("Workspaces"));
  Options_BoolRow(Str8Lit("Pin on switch"), Str8Lit("Choosing a workspace keeps it until you quit."),
                  Str8Lit("##oa_opt_pin_on_switch"), &pref->workspace_pin_on_switch, 1);

  Options_Group(Str8Lit("Status bar"));
  if (Options_BoolRow(Str8Lit("Status bar"), Str8Lit("Show the bar along the bottom."), Str8Lit("##oa_opt_status"),
                      &pref->status_bar, 1))
    Options_InvalidateStatus();
  // Tested after the row above, so switching the bar off drops these rows in the same frame. Their
  // stored values are kept.
  if (pref->status_bar) {
    struct {
      const char *label, *description, *id;
      b32 *value;
      b32 default_value;
      b32 invalidates;
    } items[] = {
        {"Dev meter", "Frame meters on the status bar. Click them for the status grid.", "##oa_opt_status_meters",
         &pref->status_meters, 0, 1},
        {"Message bar", "Path and status messages.", "##oa_opt_status_messages", &pref->status_messages, 1, 1},
        {"Workspace label", "Current workspace. Click it for workspace options.", "##oa_opt_status_workspace",
         &pref->status_workspace, 1, 0},
        {"Workspace pin", "Pin and unpin from the status bar.", "##oa_opt_status_pin", &pref->status_pin, 1, 0},
        {"Workspace lock", "Lock and unlock pane sizes from the status bar.", "##oa_opt_status_lock",
         &pref->status_lock, 1, 0},
    };
    for (u32 i = 0; i < ArrayCount(items); i += 1) {
      // The row call must stay first in the condition: it builds the row, and would be skipped for
      // entries that invalidate nothing if the flag came first.
      if (Options_BoolRow(Str8C(items[i].label), Str8C(items[i].description), Str8C(items[i].id), items[i].value,
                          items[i].default_value) &&
          items[i].invalidates)
        Options_InvalidateStatus();
    }
  }
  if (Options_BoolRow(Str8Lit("Auto-hide title bar"), Str8Lit("Hide it until the pointer is at the top edge."),
                      Str8Lit("##oa_opt_quake"), &pref->title_quake, 0)) {
    // Jumps straight to the end state: hidden when auto-hide is turned on, fully shown when it is
    // turned off.
    f32 reveal = pref->title_quake ? 0.f : 1.f;
    s->chrome->title_reveal[0] = s->chrome->title_reveal[1] = reveal;
    Options_InvalidateStatus();
  }
  if (pref->title_quake) {
    // The zone is stored in font sizes and shown in pixels. With a 16 px font the default of 1
    // reads 16 px, the range is 4 to 64 px, and typed steps are 0.8 px.
    OptionsSlider zone = {Str8Lit("Reveal zone"),
                          Str8Lit("How far from the top edge the pointer reveals the bar."),
                          Str8Lit("##oa_opt_quake_zone"),
                          Str8Lit("###oa_quake_zone"),
                          &pref->title_quake_zone,
                          Vec2F32{0.25f, 4.f},
                          1,
                          fs > 0 ? fs : 0,
                          0.05f * fs,
                          1,
                          Options_StoreZone};
    if (Options_SearchMatches(zone.label, zone.description)) Options_SliderRow(&zone);
  }

  Options_Group(Str8Lit("Theme"));
  {
    Str8 label = Str8Lit("System scheme"), description = Str8Lit("On follows the system. Off uses the inverse.");
    if (Options_SearchMatches(label, description)) {
      UI_AppearanceSettings *a = &s->preferences->appearance;
      // The switch shows the opposite of the stored flag, so on means not inverted, which is also
      // the default.
      u64 r =
          Options_SwitchRow(label, description, Str8Lit("##oa_opt_system"), !a->invert_system, a->invert_system != 0);
      if (r) {
        if (r >> 32) a->invert_system = 0;
        else a->invert_system = !a->invert_system;
        Theme_Apply(a);
        Options_PaletteNameFollows();
        // This setting is not in the mirror the other rows edit, so it is written to the
        // preferences by key before the save.
        Cfg_SetB32(s->preferences->prefs, Str8Lit("appearance.invert_system"), a->invert_system);
        App_SavePrefs(s);
      }
    }
  }
  return Options_SchemeRow();
}
