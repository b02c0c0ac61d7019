// The widget library's smallest widgets: bar metrics, buttons with their hover fade, bar buttons,
// the check box; context-menu rows with hotkey caps and the meter colour ramp; the rotating app
// messages of the status bar; dialog frames, the divider and the progress bar.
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
template <class... A>
inline UI_Signal *UI_ButtonF(UI_Signal *out, FmtArg<A...> fmt, A... args) {
  TempArena scratch = ScratchBegin(0, 0);
  UI_Button(out, 0, PushStr8F(scratch.arena, fmt, args...));
  ScratchEnd(scratch);
  return out;
}
// Custom draw of buttons: the hover fill fading in with the box's hot value; user is the mode.
void UI_ButtonDrawHover(UI_Box *box, void *user);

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
// The slot of the category, else a fresh one, else UI_APP_MESSAGE_SLOT_COUNT.
u64 UI_AppMessageSlot(u64 category);
// Picks the shown message and drives the slide; 1 when the shown message changed.
u32 UI_AppMessagesTick(void);
void UI_AppMessagesArea(Str8 string);
UI_Box *UI_AppMessageLine(Str8 text, Str8 id, f32 x, f32 y, f32 line_height, f32 line_width);

////////////////////////////////
// Status strip

// The status bar's meter strip of the frame meters; graph 0 draws no extra graph. Not built
// yet: it makes no box.
void UI_StatusScenes(Str8 string, u32 graph);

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
UI_Signal *UI_ProgressBar(UI_Signal *out, f32 fraction, Str8 label);
