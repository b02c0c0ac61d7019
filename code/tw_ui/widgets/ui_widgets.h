// The widget library's smallest widgets: bar metrics, buttons with their hover fade, bar buttons,
// the check box; context-menu rows with hotkey caps and the meter colour ramp; the rotating app
// messages of the status bar; dialog frames, the divider and the progress bar; in-window drag
// and drop, the hue bar and saturation/value pad, the slider and typed number entry.
//
// Every widget writes its signal into its first parameter and returns that pointer; sizes are
// multiples of the current font size; a widget only sets a size, alignment or cursor that the
// caller has not already set for the next box. A caller treats a signal as clicked when its flags
// hold UI_SIGNAL_CLICKED_MASK.
#pragma once

#include "tw_ui/ui_box_text.h"
#include "tw_ui/ui_ctx_menu.h"
#include "tw_ui/ui_popup.h"
#include "tw_ui/ui_state.h"

// Left click or keyboard accept.
#define UI_SIGNAL_CLICKED_MASK 0x1008000u
inline b32 UI_SignalClicked(const UI_Signal *s) { return (s->flags & UI_SIGNAL_CLICKED_MASK) != 0; }

////////////////////////////////
// Buttons and bars

enum : u32 {
  UI_ButtonKind_Standard = 0,
  UI_ButtonKind_Toolbar = 1,
  UI_ButtonKind_Tab = 2,
  UI_ButtonKind_TextLink = 3,
};
enum : u32 {
  UI_ButtonVariant_Outlined = 0,
  UI_ButtonVariant_Flat = 1,
  UI_ButtonVariant_Filled = 2,
};
enum : u32 {
  UI_HoverTone_None = 0,
  UI_HoverTone_Good = 1,
  UI_HoverTone_Warn = 2,
  UI_HoverTone_Bad = 3,
};

// All zero is a standard outlined button without icon.
struct UI_ButtonParams {
  u32 kind;
  u32 variant;
  u32 hover_tone;
  u32 icon;  // 1 to 10, 0 none
  u32 standout;
  u32 disabled;
};

UI_Signal *UI_Button(UI_Signal *out, const UI_ButtonParams *params, Str8 string);
// Custom draw of buttons: the hover fill fading in with the box's hot value; user is the mode.
void UI_ButtonDrawHover(UI_Box *box, void *user);

// The unit the bars are measured in: the font size less two pixels a display scale step, never
// below 10 2/3 pixels.
f32 UI_BarUnit(f32 font_size, f32 scale);
// The height of the window's title and status bars.
f32 UI_WindowBarHeight(f32 font_size, f32 scale);
f32 UI_BarHeight(void);
f32 UI_BarHeightPadded(void);
f32 UI_BarButtonHeight(f32 available);
// The glyph size of bar buttons.
f32 UI_BarGlyphSize(void);
// An icon button centred across a bar; the signal is the button's.
UI_Signal *UI_BarButton(UI_Signal *out, f32 bar_height, Str8 label, Str8 id, u32 variant, u32 hover_tone);
// Default size of the next field box: 2 font sizes high, the given width.
void UI_DefaultFieldSize(UI_Size width);
// A check-box row; the caller keeps the value and flips it when the signal is clicked.
UI_Signal *UI_Checkbox(UI_Signal *out, u32 ticked, u32 mixed, Str8 label);

////////////////////////////////
// Menu rows and hotkey caps

UI_Signal *UI_MenuItemHotkey(UI_Signal *out, u32 icon, Str8 hotkey, Str8 label);
// The same row, greyed in its place when not enabled: it takes no click and no Return, and the
// menu stays open.
UI_Signal *UI_MenuItemHotkeyEnabled(UI_Signal *out, b32 enabled, u32 icon, Str8 hotkey, Str8 label);
UI_Signal *UI_SubmenuItem(UI_Signal *out, Str8 label, u32 back);
void UI_MenuSeparator(void);
void UI_MenuItemDrawHover(UI_Box *box, void *user);
UI_Box *UI_MenuHotkeyGroupBegin(Str8 string);
// Pops the group and rounds its outer caps; the first cap draws the dividers.
void UI_MenuHotkeyGroupEnd(void);
UI_Signal *UI_HotkeyCap(UI_Signal *out, const UI_ButtonParams *params, Str8 string);
void UI_MenuHotkeyGroupDividers(UI_Box *box, void *user);
// Green to yellow to orange to red over t in 0..1; alpha 1.
Vec4F32 *UI_MeterRampColor(Vec4F32 *out, f32 t);

////////////////////////////////
// App messages

#define UI_APP_MESSAGE_TEXT_CAP 192

// The microsecond clock of the messages (OS_NowMicroseconds); tests put their own in.
extern u64 (*ui_app_message_now_us)(void);

void UI_AppMessagePost(u64 category, Str8 text);
// The same for news: a post that is new in its slot (the slot's first, or another text than the
// last) is shown at once, any slide ended, and keeps the strip its full time before the next.
void UI_AppMessagePostNews(u64 category, Str8 text);
// News that is shown at once even when its slot holds the same text: a message said again (the
// same failure a second time) is seen to be said.
void UI_AppMessagePostNewsAgain(u64 category, Str8 text);
// The slot of the category, else a fresh one, else UI_APP_MESSAGE_SLOT_COUNT.
u64 UI_AppMessageSlot(u64 category);
// Picks the shown message and drives the slide; 1 when the shown message changed.
u32 UI_AppMessagesTick(void);
void UI_AppMessagesArea(Str8 string);
UI_Box *UI_AppMessageLine(Str8 text, Str8 id, f32 x, f32 y, f32 line_height, f32 line_width);

////////////////////////////////
// Status strip

// The status bar's meter strip: one column of seven dots per published frame meter, filled from
// the bottom; a click on the dots opens the status grid. Every call also samples the frame time
// into the UI state's statistics. graph 0 draws no extra graph (no other value is used).
void UI_StatusScenes(Str8 string, u32 graph);
// Adds one frame (seconds; the UI's raw frame time when that is larger) to the statistics.
void UI_FrameStatsSample(f32 dt);
void UI_StatusStripDraw(UI_Box *box, void *user);
// The strip's dots in a box: the meter area (all zero without meters) and the cell size.
Rect2F32 UI_StatusStripLayout(Rect2F32 box, u32 meter_count, f32 *cell_out);
// Rows lit from the bottom of a seven-dot column or cells from the left of a seven-cell bar for a
// fill fraction, and the part of the next one lit (0 when at most 0.001).
void UI_MeterDotsLit(f32 fraction, u32 *lit_out, f32 *partial_out);
// The status strip's clock (OS_NowMicroseconds); tests put their own in.
extern u64 (*ui_frame_stats_now_us)(void);

////////////////////////////////
// Meters panes

// The status grid modal's key, the same for every caller; 0 without a UI state.
UI_Key UI_GridMetersModalKey(void);
// A titled pane filling its parent; what is built until UI_MetersPaneEnd goes into its content.
void UI_MetersPaneBegin(Str8 id, Str8 title);
void UI_MetersPaneBlurb(Str8 text);
void UI_MetersPaneEnd(void);
// Every published meter as label, seven-cell bar and value, beside the frame-value graph.
void UI_GridMetersModal(void);
// user: the meter index.
void UI_GridMeterBarDraw(UI_Box *box, void *user);
void UI_GridFrameGraphDraw(UI_Box *box, void *user);
// The meter ramp level of a frame value against a budget: 0 up to 80 %, 0.33 at the budget,
// 1 from 150 % on.
f32 UI_FrameBudgetLevel(f32 ratio);

////////////////////////////////
// Dialogs, divider and progress bar

// The close button's signal of the dialog built last; clicked means the caller closes it.
extern UI_Signal ui_dialog_close;

UI_Box *UI_Dialog(Str8 title, Str8 string);
UI_Box *UI_DialogButtonsBegin(void);
UI_Signal *UI_DialogButtonsEnd(UI_Signal *out);
UI_Signal *UI_DialogEnd(UI_Signal *out);
void UI_Divider(UI_Size size);

struct UI_FillBarParams {
  f32 fraction;
  Vec4F32 track;  // alpha 0 or below: the theme's "surface_0"
  Vec4F32 fill;
};
void UI_FillBarDraw(UI_Box *box, void *user);
// Draws the box as a fill bar at fraction: the track from the box's tags, the fill from the
// FillColor stack, else the "core_2" tag.
void UI_FillBarAttach(UI_Box *box, f32 fraction);
UI_Signal *UI_ProgressBar(UI_Signal *out, f32 fraction, Str8 label);

////////////////////////////////
// Drag and drop

// Where a dragged list row would land: the index it would have after the move, the row and
// edge (0 top, 1 bottom) the insertion line marks, whether that index differs from the row's
// own, and whether the result can be used.
struct UI_ListDropResult {
  u32 target_index;
  u32 marker_row;
  u32 marker_edge;
  u32 changed;
  u32 valid;
};

// Registers the payload of a drag source in its own slot, else in the first free one; label and
// data are copied into the slot (cut to 127 and 511 bytes). 0 without a UI state, for a kind
// above 63 or when all slots hold other sources.
i32 UI_DragPayloadSet(u32 source_id, u32 kind, u64 value, Str8 label, Str8 data);
// The slot 0 to 7 of the source's active payload, else -1.
i32 UI_DragPayloadSlot(u32 source_id);
u32 UI_DragPayloadActive(u32 source_id);
// 0 when the source has no payload.
u32 UI_DragPayloadKind(u32 source_id);
// The payload's label or data, pointing into its slot (valid until the slot changes), or empty;
// written to *out when out is given.
Str8 UI_DragPayloadLabel(Str8 *out, u32 source_id);
Str8 UI_DragPayloadData(Str8 *out, u32 source_id);
// Where the left button came up on the source's drag, once it has: a drop is decided there.
b32 UI_DragPayloadReleasedAt(u32 source_id, Vec2F32 *out);
void UI_DragPayloadClear(u32 source_id);
void UI_DragPayloadClearAll(void);
// The layer for what a drag shows over the window (built on first use in a frame, under the
// root, above the application's boxes and below modals, menus and tooltips); nil without a root.
UI_Box *UI_DragLayer(void);
// The source's payload as a chip near the pointer, in the tooltip layer, for this frame.
void UI_DragDropGhost(u32 source_id);
// The drop-site look for this frame when the box is some active payload's drop target.
void UI_DropSiteHighlight(UI_Box *box);
// The insertion line along the top (edge 0) or bottom (any other edge but 2) of a rectangle in
// screen pixels; edge 2 draws nothing. The line is a floating box under the current parent:
// built before the rows it marks, it draws over them.
void UI_DragInsertMarker(Rect2F32 rect, i32 edge);
// Where the dragged row (an index not below count: an item from elsewhere) lands for a pointer
// at pointer_y over rows laid out top to bottom.
UI_ListDropResult *UI_ListDropTarget(UI_ListDropResult *out, const Rect2F32 *rows, u32 count, f32 pointer_y,
                                     u32 dragged_index);

////////////////////////////////
// Colour picking

// The colour the pickers' custom draws and the read-out show, each component 0..1.
struct UI_ColorHSV {
  f32 hue;
  f32 saturation;
  f32 value;
};

// A vertical hue bar: dragging sets *hue from the pointer's height; saturation and value only
// colour the read-out. Escape during the drag puts back the hue from before it.
UI_Signal *UI_HueBar(UI_Signal *out, f32 *hue, f32 saturation, f32 value, Str8 string);
// A saturation (left to right) and value (bottom to top) pad of one hue.
UI_Signal *UI_SatValPad(UI_Signal *out, f32 hue, f32 *saturation, f32 *value, Str8 string);
// Custom draws of the two; user is a UI_ColorHSV.
void UI_HueBarDraw(UI_Box *box, void *user);
void UI_SatValPadDraw(UI_Box *box, void *user);
// The read-out panel (swatch, hex, RGB and HSV figures) in the tooltip layer for this frame.
void UI_ColorReadoutTooltip(UI_ColorHSV color);

////////////////////////////////
// Slider and number field

// Edits *value within range (x min, y max) by dragging, the wheel and typed numbers; step may be
// null. The label is the box's string; a label starting with "##" shows no text and takes no
// typed entry.
UI_Signal *UI_Slider(UI_Signal *out, f32 *value, Vec2F32 range, const f32 *step, Str8 label);
// Typed digits, a leading minus, one '.' and pasted numbers for the control of the key while it
// is the number-entry target: the value follows the typed number within range, Return or a left
// press elsewhere commits it snapped to step, Escape restores the value from before typing. 1
// when it took input or an entry is under way or ended this frame.
u32 UI_NumberField(UI_Key key, f32 *value, Vec2F32 range, f32 step);

////////////////////////////////
// Text positions and text operations

// 1-based line and byte column; column c stands before byte c - 1, so n bytes have columns
// 1 to n + 1. Points order by line, then column.
struct UI_TextPoint {
  i64 line;
  i64 column;
};
inline UI_TextPoint UI_TextPointMake(i64 line, i64 column) { return UI_TextPoint{line, column}; }
inline b32 UI_TextPointMatch(UI_TextPoint a, UI_TextPoint b) { return a.line == b.line && a.column == b.column; }
inline b32 UI_TextPointLess(UI_TextPoint a, UI_TextPoint b) {
  return a.line < b.line || (a.line == b.line && a.column < b.column);
}
inline UI_TextPoint UI_TextPointMin(UI_TextPoint a, UI_TextPoint b) { return UI_TextPointLess(b, a) ? b : a; }
inline UI_TextPoint UI_TextPointMax(UI_TextPoint a, UI_TextPoint b) { return UI_TextPointLess(a, b) ? b : a; }

enum : u32 {
  UI_TextOpFlag_Invalid = 0x1,
  UI_TextOpFlag_Copy = 0x2,
};

// One text action's outcome: the range [start, end) gives way to the replacement; strings live
// in the arena the operation was given.
struct UI_TextOp {
  u32 flags;
  Str8 replacement;
  Str8 copy;
  UI_TextPoint range_start;
  UI_TextPoint range_end;
  UI_TextPoint caret;
  UI_TextPoint mark;
};

enum : u32 {
  UI_TextSelectMode_Word = 0x1,
  UI_TextSelectMode_Line = 0x2,
  UI_TextSelectMode_KeepMark = 0x4,
};

// Word bytes are ASCII letters, digits and '_'; blanks are the space and bytes 9 to 13.
b32 UI_ByteIsWord(u8 c);
b32 UI_ByteIsBlank(u8 c);
// The next word start after (direction 1) or the word start before (any other) a column.
i64 UI_WordBoundaryStep(Str8 text, i64 column, i32 direction);
// One navigation, edit or text action over a one-line text. Home and End (a delta of INT32_MIN
// or INT32_MAX in character or word units) act in line units. A copy of an empty selection
// gives no copy flag: the clipboard keeps what it holds.
UI_TextOp UI_SingleLineTextOp(Arena *arena, const UI_Event *event, Str8 text, UI_TextPoint caret, UI_TextPoint mark);
// Caret and mark for a click at point (modes UI_TextSelectMode_*); text may hold '\n' lines.
void UI_TextPointSelect(Str8 text, UI_TextPoint point, UI_TextPoint mark, u32 mode, UI_TextPoint *caret_out,
                        UI_TextPoint *mark_out);
// The word around a column of one line: [*start, *end) as columns.
void UI_TextWordRange(Str8 line, i64 column, i64 *start, i64 *end);

// Lines of '\n'-separated text: the count (1 for an empty text), a line's byte length (0 for no
// such line), and a line's slice and offset.
u64 Str8LineCount(Str8 text);
u64 Str8LineLength(Str8 text, u64 n);
Str8 Str8Line(Str8 text, u64 n, u64 *offset_out);
// Byte offset of a point (clamped to the text) and the point of a byte offset.
u64 UI_TextOffsetFromPoint(Str8 text, UI_TextPoint point);
UI_TextPoint UI_TextPointFromOffset(Str8 text, u64 offset);

////////////////////////////////
// Line edit

// Signal flag of the frame an edit ended other than by Escape: the accept key, a press outside
// the field, or the focus gone elsewhere (Tab, a click on another field).
#define UI_SIGNAL_COMMITTED 0x8000000u

struct UI_LineEditDrawData {
  Str8 text;
  UI_TextPoint caret;
  UI_TextPoint mark;
  u32 trail;
};

// The one-line text field. Idle it shows the pre-edit value (or the id's text before "##" when
// that is empty); focused it edits the caller's buffer of capacity bytes, of which *edit_size
// are used. The caller copies the buffer into its value when the signal holds
// UI_SIGNAL_COMMITTED; Escape alone ends an edit without it. A buffer cut to its capacity ends
// at a code-point boundary.
UI_Signal *UI_LineEdit(UI_Signal *out, UI_TextPoint *caret, UI_TextPoint *mark, u8 *buffer, u64 capacity,
                       u64 *edit_size, Str8 pre_edit_value, Str8 id);
void UI_LineEditDraw(UI_Box *box, void *user);
// The field of this id edited in the last frame built (or in this one, once built): its buffer
// holds text being typed.
b32 UI_LineEditEditing(Str8 id);
// Recomputes the double and triple press flags over the field's three boxes.
void UI_LineEditMultiClick(UI_Signal *signal, UI_Key field_key);
b32 UI_LineEditOwnsKey(UI_Key key, UI_Key field_key);

////////////////////////////////
// Text selection drawing

// One corner of a closed selection outline, in order round the shape; radius 0 is sharp.
struct UI_OutlineCorner {
  Vec2F32 p;
  f32 radius;
};

struct UI_SelectionOutline {
  UI_OutlineCorner *corners;
  u64 corner_count;
};

// Draws the selection behind boxes[first..last], one rectangle each; the rectangles are eased
// from frame to frame (kept in the boxes) and replaced by the eased ones. t is the owning
// widget's focus fade.
void UI_DrawTextSelection(Arena *arena, u64 tag_key, f32 t, UI_Box **boxes, Rect2F32 *rects, u64 first, u64 last);
// Eases one box's stored rectangle toward target over dt seconds (half-life 1/30 s; snaps within
// 0.5 pixel); restart_x is where a restarted rectangle begins (NAN: at the target). Returns 1
// while it still moves.
b32 UI_SelectionEase(UI_Box *box, Rect2F32 target, f32 dt, u64 frame, f32 restart_x, Rect2F32 *eased);
// The closed outlines of consecutive line rectangles: one per run that overlaps horizontally by
// more than 1 pixel; a rounded rectangle when the edges line up, else a staircase.
u64 UI_SelectionOutlines(Arena *arena, const Rect2F32 *rects, u64 count, f32 radius, UI_SelectionOutline **out);
Vec4F32 UI_SelectionPhraseColor(u64 tag_key, Str8 phrase);
// The colour of selected glyphs over the highlight S (alpha 0: glyphs keep their colour).
Vec4F32 UI_SelectedTextColor(u64 tag_key, Vec4F32 selection);
// The same from the theme's "selection text" and "surface_0" colours.
Vec4F32 UI_SelectedTextColorFrom(Vec4F32 selection, Vec4F32 selection_text, Vec4F32 surface_0);
// A light tint of a coloured run's hue, or the fallback for grey or transparent text.
Vec4F32 UI_SelectionTintForColor(Vec4F32 text_color, Vec4F32 fallback);

// A part of a selection rectangle tinted for the coloured text run under it.
struct UI_SelectionSegment {
  Rect2F32 rect;
  Vec4F32 color;
  f32 radii[4];  // top-left, bottom-left, top-right, bottom-right
};
// The tinted segments of rectangle r over the box's runs (one over all of r for a box with a
// single colour), each keeping r's corner radii only at r's own ends.
u64 UI_SelectionRunSegments(Arena *arena, UI_Box *box, Rect2F32 r, Vec4F32 selection, const f32 radii[4],
                            UI_SelectionSegment **out);
// OKLab lightness of a linear sRGB colour.
f32 UI_OklabLightness(Vec4F32 c);
// (top, bottom) of all the box's glyphs, and of the glyphs of a byte range of its display string
// (all of them for an empty range; a descender letter reaches a descent lower).
Vec2F32 UI_BoxTextVerticalExtent(UI_Box *box);
Vec2F32 UI_BoxTextRangeVerticalExtent(UI_Box *box, u64 start, u64 end);

////////////////////////////////
// Body text

// Caller-owned; the body text whose key it holds shows and edits its selection.
struct UI_TextSelection {
  UI_Key key;
  UI_TextPoint caret;
  UI_TextPoint mark;
};

// One displayed line: its source line (1-based), its byte offset in the whole text, a copy.
struct UI_TextLine {
  u64 line;
  u64 offset;
  Str8 text;
};

// All zero: one line per source line, as wide as the text. width > 0 fixes the width; wrap
// word-wraps into line boxes; fit (without wrap) takes the parent's width, ends cut text with
// an ellipsis and shows the whole text, wrapped, in a tooltip.
struct UI_BodyTextParams {
  f32 width;
  u32 wrap;
  u32 fit;
};

struct UI_WrapOptions {
  u32 wrap;
  f32 width;
  FNT_Key font;
  f32 font_size;
  u32 raster_flags;
};

struct UI_BodyTextDrawData {
  Str8 text;
  UI_TextLine *lines;
  UI_Box **line_boxes;
  u64 line_count;
  UI_TextPoint caret;
  UI_TextPoint mark;
  u64 tag_key;
  u32 selection_visible;
};

// Read-only text the user can select and copy; selection and params may be null.
UI_Signal *UI_BodyText(UI_Signal *out, UI_TextSelection *selection, const UI_BodyTextParams *params, Str8 text);
UI_Signal *UI_BodyTextLayout(UI_Signal *out, UI_Key key, const UI_BodyTextParams *params, UI_TextPoint *caret,
                             UI_TextPoint *mark, Str8 text, b32 accept_actions, b32 draw_selection);
UI_Key UI_BodyTextKey(void);
// Never an empty array: an empty text gives one empty record.
UI_TextLine *UI_WrapTextLines(u64 *count_out, Arena *arena, Str8 text, const UI_WrapOptions *options);
// A navigation or copy action over multi-line read-only text; text-changing actions come back
// invalid. Home and End act in line units; a copy of an empty selection gives no copy flag.
UI_TextOp UI_TextActionApply(Arena *arena, const UI_Event *event, Str8 text, UI_TextPoint caret, UI_TextPoint mark);
void UI_BodyTextDrawSelection(UI_Box *box, void *user);

////////////////////////////////
// Licences view

// One notice: the name listed and its plain text with hard line breaks.
struct NoticeEntry {
  Str8 name;
  Str8 text;
};

#define UI_LICENSES_SLOT_COUNT 4

// What a licences view keeps between frames; the slot of the least recently drawn view is
// taken when a fifth view appears.
struct LicensesPaneState {
  u64 key;
  u64 selected;    // position in the sorted list
  u64 last_touch;  // UI frame
  UI_TextSelection selection;
};
extern LicensesPaneState ui_licenses_slots[UI_LICENSES_SLOT_COUNT];

// The list of names (sorted, empty names left out) beside the selected notice's reflowed text.
void UI_LicensesView(Str8 id, const NoticeEntry *entries, u64 count);
// Joins hard-wrapped lines into paragraphs separated by a blank line, keeping short lines, list
// items, copyright, licence-identifier and address lines and rule lines on lines of their own.
Str8 UI_ReflowNoticeText(Arena *arena, Str8 text);
// The positions of the entries with names, in listing order; returns how many.
u64 UI_LicensesSortedOrder(u64 *positions, const NoticeEntry *entries, u64 count);
// The view's slot: its own, else a free one, else the least recently drawn one, cleared.
LicensesPaneState *UI_LicensesSlot(UI_Key key, u64 frame);
