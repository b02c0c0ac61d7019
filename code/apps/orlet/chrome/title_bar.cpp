// The drawn title bar, its auto-hide step and the pointer it takes from the content.
#include "apps/orlet/chrome/title_bar.h"

#include <math.h>

#include "apps/orlet/chrome/menus.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/lifecycle_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/services/refused_press.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

// Draws the window's title bar and, while it auto-hides, slides it over the content and keeps the
// pointer from what lies beneath. TitleBar_UpdateReveal starts the frame by clearing the last
// registration and stepping the slide, then App_TitleBar builds the row and registers its box and
// key in title_bar_frame if it floats. TitleBar_SwallowPointer needs that registration, so it
// belongs after the bar and before the content; TitleBar_FrameFixups follows the content and
// undoes the pointer change. Slide progress and target live in the chrome state's title_reveal,
// and button clicks leave requests or flags there for other code to carry out.
TitleBarFrameValues title_bar_frame;

// UTF-8 of the icon font's glyphs.
#define TITLE_GLYPH_MENU "\xEE\xAE\x9B"      // U+EB9B
#define TITLE_GLYPH_MINIMIZE "\xEE\xAE\xA0"  // U+EBA0
#define TITLE_GLYPH_MAXIMIZE "\xEE\xA8\xA1"  // U+EA21
#define TITLE_GLYPH_RESTORE "\xEE\xA8\xA2"   // U+EA22
#define TITLE_GLYPH_CLOSE "\xEE\xAA\x89"     // U+EA89

static Vec2F32 TitleBar_WindowPointer(void) {
  AppState *state = app_state;
  // Without a window the pointer is put far outside, so no reveal zone or bar can hold it.
  if (!state || !state->chrome->window) return Vec2F32{-100000, -100000};
  return OS_MouseFromWindow(state->chrome->window);
}

static Rect2F32 TitleBar_WindowClientRect(void) {
  AppState *state = app_state;
  if (!state || !state->chrome->window) return Rect2F32{};
  return OS_WindowClientRect(state->chrome->window);
}

Vec2F32 (*title_bar_pointer)(void) = TitleBar_WindowPointer;
Rect2F32 (*title_bar_client_rect)(void) = TitleBar_WindowClientRect;

b32 TitleBar_IsFloating(AppState *state) {
  return state && state->preferences->pref.title_quake && !state->workspaces->workspace_editor.editing;
}

// The wanted height is the larger of the glyph line with its padding and two font sizes, but the
// bar less 0.6 font sizes caps it. With b 32, fs 14 and u 16: r is 5, wanted is max(21 + 10, 28) =
// 31, the cap is 23.6, so the button is 23 pixels high.
f32 TitleBar_ButtonHeight(f32 b, f32 f, f32 s) {
  f32 fs = UI_TopFontSize();
  f32 u = UI_BarUnit(f, s);
  f32 r = roundf(0.35f * fs);
  f32 wanted = Max(floorf(1.35f * u) + 2 * r, floorf(0.5f * fs + 0.5f * fs + fs));
  return floorf(Min(Max(1.f, b - (0.3f * fs + 0.3f * fs)), wanted));
}

// Fits the glyph inside the button's padding and keeps it between 10 and 22 pixels. With b 32, fs
// 14 and u 16 it is min(21 - 2, 23 - 10) = 13.
f32 TitleBar_GlyphSize(f32 b, f32 f, f32 s) {
  f32 fs = UI_TopFontSize();
  f32 u = UI_BarUnit(f, s);
  f32 r = roundf(0.35f * fs);
  f32 glyph = Min(floorf(1.35f * u) - 2, TitleBar_ButtonHeight(b, f, s) - 2 * r);
  return floorf(Min(22.f, Max(10.f, glyph)));
}

static void TitleBar_Gap(f32 pixels) {
  UI_Size size = {UI_SizeKind_Pixels, pixels, 1};
  UI_Signal gap = {};
  UI_Spacer(&gap, &size);
}

static void TitleBar_Flexible(void) {
  UI_Size size = {UI_SizeKind_ParentPercent, 1, 0};
  UI_Signal gap = {};
  UI_Spacer(&gap, &size);
}

// Builds a square button centred in a column as high as the bar and leaves its signal in out. The
// next-box settings apply to the box built right after them, so each group must stay directly
// before its box.
UI_Signal *TitleBar_Button(UI_Signal *out, f32 b, f32 f, f32 s, Str8 glyph, Str8 id, u32 open, u32 close_style,
                           Str8 tooltip) {
  f32 hb = TitleBar_ButtonHeight(b, f, s);
  f32 glyph_size = TitleBar_GlyphSize(b, f, s);
  f32 top = floorf(Max(0.f, b - hb) * 0.5f);
  // The lower gap takes the odd pixel: for a bar of 32 and a button of 23, top is 4 and bottom 5,
  // which together fill the bar exactly.
  f32 bottom = Max(0.f, b - hb) - top;

  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, hb, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Column(Str8Zero());
  UI_PushPrefWidth(UI_Size{UI_SizeKind_Pixels, hb, 1});
  TitleBar_Gap(top);

  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, hb, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, hb, 1});
  UI_SetNextFont(UI_StateGet()->icons.font);
  UI_SetNextFontSize(glyph_size);
  UI_SetNextTextAlignment(1);
  UI_SetNextTextAlignmentY(0);
  UI_SetNextTextRasterFlags(1);
  if (close_style) {
    // Without a theme there is no palette to read, so the colour falls back to fully transparent.
    // The push is undone after the button under the same close_style test.
    Vec4F32 red = UI_StateGet()->theme ? UI_PaletteShade(11) : Vec4F32{0, 0, 0, 0};
    UI_PushBackgroundColor(red);
  }
  if (open) {
    UI_SetNextFlags(UI_BoxFlag_DrawBackground);
    UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("lighter background")));
  }
  if (tooltip.size) UI_SetNextTooltip(tooltip);
  TempArena scratch = ScratchBegin(0, 0);
  UI_Button(out, 0, PushStr8F(scratch.arena, "%S%S", glyph, id));
  ScratchEnd(scratch);
  if (close_style) UI_PopBackgroundColor();

  TitleBar_Gap(bottom);
  UI_PopPrefWidth();
  UI_PopParent();
  return out;
}

// The button's column stays client area of the custom frame; the rest of the caption strip
// drags the window.
static void TitleBar_RegisterHitRect(UI_Signal *signal) {
  AppState *state = app_state;
  if (!state || !state->chrome->window || !state->chrome->window->custom_frame || UI_BoxIsNil(signal->box)) return;
  // Excluding the column rather than the button also takes the gaps above and below it out of the
  // drag area.
  UI_CaptionExclude(UI_BoxIsNil(signal->box->parent) ? signal->box : signal->box->parent);
}

// Builds the whole row from left to right. The pushes made here are popped in reverse order at the
// end; an early return between them would leave the UI stacks unbalanced for whatever is built
// next.
void App_TitleBar(f32 b, f32 f, f32 s) {
  AppState *state = app_state;
  UI_State *ui = UI_StateGet();
  if (!state || !ui) return;
  b32 floating = TitleBar_IsFloating(state);
  f32 fs = UI_TopFontSize();

  UI_PushFocusHot(UI_Focus_Off);
  UI_PushFocusActive(UI_Focus_Off);

  // Bottom border: the second of the four side-border flags (top, bottom, left, right).
  UI_BoxFlags flags = UI_BoxFlag_DrawBackground | (1ull << 32);
  if (floating) {
    flags |= UI_BoxFlags_Clickable | UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY;
    UI_SetNextFixedX(0);
    // Progress 0 puts the row a full bar height above the top edge and 1 puts it at 0; with b 32
    // and progress 0.5 it sits at -16.
    UI_SetNextFixedY((state->chrome->title_reveal[0] - 1) * b);
    UI_Box *parent = UI_TopParent();
    f32 parent_width = parent->rect.x1 - parent->rect.x0;
    // A parent not yet laid out has no useful width; the row then keeps the full-parent width
    // pushed below.
    if (!UI_BoxIsNil(parent) && parent_width > 8) UI_SetNextFixedWidth(parent_width);
  }
  UI_SetNextFlags(flags);
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_SetNextBorderThickness(1);
  UI_SetNextCornerRadius(0);
  UI_PushPrefHeight(UI_Size{UI_SizeKind_Pixels, b, 1});
  UI_PushPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_PushTags(Str8Lit("accent"));
  UI_Box *row = UI_Row(Str8Lit("##oa_title_bar"));
  if (floating) {
    title_bar_frame.floating_box = row;
    title_bar_frame.floating_key = row->key;
  }

  UI_PushPrefWidth(UI_Size{UI_SizeKind_TextContent, 2, 1});
  UI_PushPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  TitleBar_Gap(0.5f * fs);
  f32 hb = TitleBar_ButtonHeight(b, f, s);

  // Left: the menu button.
  UI_PushPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_PushPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Row(Str8Zero());
  {
    UI_Key menu_key = App_FileMenuKey();
    // Read before the button is built, so that the same value drives the highlight and decides
    // whether a click closes the menu or opens it.
    u32 open = UI_CtxMenuIsOpen(menu_key);
    UI_Signal menu = {};
    TitleBar_Button(&menu, b, f, s, Str8Lit(TITLE_GLYPH_MENU), Str8Lit("##oa_app_menu"), open, 0, Str8Lit("Menu"));
    TitleBar_RegisterHitRect(&menu);
    if (UI_SignalClicked(&menu)) {
      if (open) {
        UI_CtxMenuClose();
      } else {
        f32 height = menu.box->rect.y1 - menu.box->rect.y0;
        // The menu hangs from the button's lower edge. A button that has no laid-out height yet
        // uses the computed hb instead.
        UI_CtxMenuOpen(menu_key, menu.box->key, Vec2F32{0, height > 1 ? height : hb});
      }
    }
  }
  UI_PopParent();
  UI_PopPrefHeight();
  UI_PopPrefWidth();

  // The empty middle: the window's drag area.
  TitleBar_Flexible();

  // Right: minimise, maximise or restore, close.
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_Row(Str8Zero());
  UI_PushPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  {
    UI_Signal minimize = {};
    TitleBar_Button(&minimize, b, f, s, Str8Lit(TITLE_GLYPH_MINIMIZE), Str8Lit("##oa_title_min"), 0, 0,
                    Str8Lit("Minimize"));
    TitleBar_RegisterHitRect(&minimize);
    if (UI_SignalClicked(&minimize)) state->chrome->minimize_request = 1;
    TitleBar_Gap(0.25f * fs);

    // Asked afresh for each build, so that glyph, tooltip and the requested target agree even when
    // the system changed the window's state.
    b32 maximized = state->chrome->window && OS_WindowIsMaximized(state->chrome->window);
    UI_Signal maximize = {};
    TitleBar_Button(&maximize, b, f, s, maximized ? Str8Lit(TITLE_GLYPH_RESTORE) : Str8Lit(TITLE_GLYPH_MAXIMIZE),
                    Str8Lit("##oa_title_max"), 0, 0, maximized ? Str8Lit("Restore") : Str8Lit("Maximize"));
    TitleBar_RegisterHitRect(&maximize);
    if (UI_SignalClicked(&maximize)) {
      state->chrome->maximize_request = 1;
      state->chrome->maximize_target = maximized ? 0 : 1;
    }
    TitleBar_Gap(0.25f * fs);

    UI_PushTags(Str8Lit("bad_pop"));
    UI_Signal close = {};
    TitleBar_Button(&close, b, f, s, Str8Lit(TITLE_GLYPH_CLOSE), Str8Lit("##oa_title_close"), 0, 1, Str8Lit("Close"));
    TitleBar_RegisterHitRect(&close);
    // Closing works while a file dialog keeps clicks from the window, as the system's close does.
    if (UI_SignalClicked(&close) || App_RefusedPressOn(close.box)) {
      state->quit = 1;
      app_lifecycle.run_loop.quit_requested = 1;
    }
    UI_PopTags();
  }
  UI_PopPrefHeight();
  UI_PopParent();

  TitleBar_Gap(0.5f * fs);
  UI_PopPrefHeight();
  UI_PopPrefWidth();
  UI_PopParent();
  UI_PopTags();
  UI_PopPrefWidth();
  UI_PopPrefHeight();
  UI_PopFocusActive();
  UI_PopFocusHot();
}

void App_TitleBarCallback(u64 ctx, f32 b, f32 f, f32 s) {
  (void)ctx;
  App_TitleBar(b, f, s);
}

////////////////////////////////
// Auto-hide

void TitleBar_UpdateReveal(f32 dt, f32 b, f32 zone) {
  AppState *state = app_state;
  // A new frame: nothing of the last one's bar is registered any more.
  title_bar_frame.floating_box = 0;
  title_bar_frame.floating_key = 0;
  title_bar_frame.pointer_swallowed = 0;
  if (!state) return;
  f32 *progress = &state->chrome->title_reveal[0], *target = &state->chrome->title_reveal[1];
  // A docked bar counts as fully shown, so switching auto-hide on starts from a visible bar that
  // then slides away.
  if (!TitleBar_IsFloating(state)) {
    *progress = *target = 1;
    return;
  }
  Vec2F32 p = title_bar_pointer();
  Rect2F32 client = title_bar_client_rect();
  b32 in_zone = 0, on_bar = 0;
  if (client.x0 <= p.x && p.x <= client.x1) {
    in_zone = client.y0 <= p.y && p.y <= client.y0 + zone;
    // The zone brings the bar out, and the part already visible plus 3 pixels keeps it out: with b
    // 32 and progress 0.5 that reaches 19 pixels down. The 0.02 threshold stops an almost hidden
    // bar from holding itself open.
    on_bar = *progress > 0.02f && client.y0 <= p.y && p.y <= client.y0 + *progress * b + 3;
  }
  // An open menu holds the bar, since the pointer leaves the bar on its way to the menu's rows.
  b32 menu_open = UI_StateGet() && UI_CtxMenuIsOpen(App_FileMenuKey());
  *target = (menu_open || on_bar || in_zone) ? 1.f : 0.f;
  f32 v = ExpSmoothHalfLife(*progress, *target, dt, TITLE_BAR_REVEAL_HALF_LIFE);
  // An exponential approach slows down near its target; the snap ends it, so that
  // TitleBar_Animating turns false.
  if (fabsf(v - *target) < TITLE_BAR_REVEAL_SNAP) v = *target;
  *progress = Min(1.f, Max(0.f, v));
}

b32 TitleBar_Animating(AppState *state) {
  return state && fabsf(state->chrome->title_reveal[0] - state->chrome->title_reveal[1]) > 0.001f;
}

// The bar's rectangle within the client area; false when the bar does not claim anything.
static b32 TitleBar_ClaimRect(Rect2F32 *out) {
  AppState *state = app_state;
  UI_State *ui = UI_StateGet();
  // The test uses the key, which TitleBar_FrameFixups leaves set, so the claim can still be asked
  // for after the content is built. A modal takes precedence over the bar.
  if (!state || !ui || !TitleBar_IsFloating(state) || ui->modal_active || !title_bar_frame.floating_key) return 0;
  UI_Box *bar = UI_BoxFromKeyLookup(title_bar_frame.floating_key);
  if (UI_BoxIsNil(bar)) return 0;
  Rect2F32 client = title_bar_client_rect();
  // Clipping leaves the visible part: a bar from -16 to 16 claims 0 to 16, and a fully hidden one
  // claims an empty rectangle that holds no point.
  out->x0 = Max(bar->rect.x0, client.x0);
  out->y0 = Max(bar->rect.y0, client.y0);
  out->x1 = Min(bar->rect.x1, client.x1);
  out->y1 = Min(bar->rect.y1, client.y1);
  return 1;
}

static b32 TitleBar_RectHolds(Rect2F32 r, Vec2F32 p) { return r.x0 <= p.x && p.x < r.x1 && r.y0 <= p.y && p.y < r.y1; }

b32 TitleBar_ClaimsPointer(Vec2F32 p) {
  Rect2F32 r = {};
  return TitleBar_ClaimRect(&r) && TitleBar_RectHolds(r, p);
}

void TitleBar_SwallowPointer(void) {
  title_bar_frame.pointer_swallowed = 0;
  UI_Box *bar = title_bar_frame.floating_box;
  UI_State *ui = UI_StateGet();
  // A docked bar registers no box, so its frames end here and the pointer stays untouched.
  if (!bar || UI_BoxIsNil(bar) || !ui || ui->modal_active) return;
  // A drag that began outside the bar (a splitter below it) keeps its events.
  for (u32 button = 0; button < UI_MOUSE_BUTTON_COUNT; button += 1) {
    // Each held button must belong to the bar or a box inside it, found by climbing the parents. A
    // key whose box no longer exists finds no such ancestor and counts as outside.
    if (ui->active_key[button] == 0) continue;
    UI_Box *held = UI_BoxFromKeyLookup(ui->active_key[button]);
    b32 inside = 0;
    for (UI_Box *a = held; !UI_BoxIsNil(a) && !inside; a = a->parent) inside = a == bar;
    if (!inside) return;
  }
  if (!TitleBar_ClaimsPointer(ui->mouse)) return;
  Rect2F32 r = {};
  TitleBar_ClaimRect(&r);
  for (UI_Event *e = 0; UI_NextEvent(&e);) {
    b32 pointer_kind = e->kind == UI_EventKind_Press || e->kind == UI_EventKind_Release ||
                       e->kind == UI_EventKind_MouseMove || e->kind == UI_EventKind_Scroll;
    // Each event is judged by its own position, so one that happened off the bar stays with the
    // content even though the pointer is over the bar now.
    if (!pointer_kind || !TitleBar_RectHolds(r, e->position)) continue;
    if (e->kind == UI_EventKind_Press && e->key == OS_Key_RightMouseButton) {
      // Recorded before the event is consumed, since the content will not see it. A later right
      // press replaces an earlier one not yet taken.
      title_bar_frame.pending.kind = e->kind;
      title_bar_frame.pending.timestamp = e->timestamp;
      title_bar_frame.pending.x = e->position.x;
      title_bar_frame.pending.y = e->position.y;
    }
    UI_EventConsume(e);
  }
  // The real position must be saved before the move; TitleBar_FrameFixups puts it back. Until then
  // content built in between finds the pointer nowhere near it and shows no hover.
  title_bar_frame.saved_pointer = ui->mouse;
  ui->mouse = Vec2F32{-100000, -100000};
  title_bar_frame.pointer_swallowed = 1;
}

void TitleBar_FrameFixups(void) {
  UI_State *ui = UI_StateGet();
  UI_Box *bar = title_bar_frame.floating_box;
  // The draw pass paints the first of overlapping siblings on top, and the bar is built before
  // the content: it must stay its parent's first child to lie over the content. Floating on both
  // axes, its place among the siblings does not change the layout.
  if (bar && !UI_BoxIsNil(bar) && !UI_BoxIsNil(bar->parent) && bar->parent->first != bar) {
    UI_Box *parent = bar->parent;
    // The bar is not first here, so prev is a real sibling. Siblings A, bar, B become bar, A, B.
    bar->prev->next = bar->next;
    // The nil box is shared by all lists and must not be written to, hence the test.
    if (!UI_BoxIsNil(bar->next)) bar->next->prev = bar->prev;
    if (parent->last == bar) parent->last = bar->prev;
    bar->prev = &UI_NilBox;
    bar->next = parent->first;
    parent->first->prev = bar;
    parent->first = bar;
  }
  // Restored only when it was swallowed this frame; otherwise saved_pointer holds an older
  // position.
  if (title_bar_frame.pointer_swallowed && ui) ui->mouse = title_bar_frame.saved_pointer;
  title_bar_frame.floating_box = 0;
  title_bar_frame.pointer_swallowed = 0;
}

// Copies the press out and resets the record, so one press is handed over once.
TitleBarPendingPress TitleBar_TakePendingPress(void) {
  TitleBarPendingPress pending = title_bar_frame.pending;
  title_bar_frame.pending = TitleBarPendingPress{};
  return pending;
}
