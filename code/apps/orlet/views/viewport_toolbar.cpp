// The viewport toolbar, its guides menu and overlay popups.
#include "apps/orlet/views/viewport_toolbar.h"

#include <math.h>

#include "apps/orlet/app_state.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/views/view_state.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_image_view_state.h"
#include "tw_ui/widgets/ui_layout_widgets.h"
#include "tw_ui/widgets/ui_widgets.h"

// Builds the toolbar under a viewport's image and the menus and popups that open from it.
// App_ViewportChrome is the entry: it makes its view current, lays out the buttons and zoom
// slider, unwinds the toolbar's stacks and then fills whichever menus are open. Rows, sliders and
// colour pickers write straight into the ImageView, and the guide overlays read those fields when
// they draw. Buttons of the single guides appear only while their guide is on, and each opens a
// popup for that guide. Begin and end helpers push and pop parents, so they have to be called in
// pairs.
#define APP_GLYPH_FIT "\xEE\xB3\x82"
#define APP_GLYPH_ACTUAL "\xEE\xAF\x99"
#define APP_GLYPH_LAYERS "\xEE\xAD\xA5"
#define APP_GLYPH_GRID "\xEE\xAC\x9D"
#define APP_GLYPH_THIRDS "\xEE\xAD\xAB"
#define APP_GLYPH_GOLDEN "\xEE\xAF\x96"
#define APP_GLYPH_SNAP "\xEE\xA9\xBA"
#define APP_GLYPH_FORWARD "\xEE\xA9\xA4"
#define APP_GLYPH_BACK "\xEE\xA9\xA3"

// The string lives in the frame arena, so it serves for this frame's keys and labels and must not
// be kept. The format takes exactly one %S, the viewport's name.
static Str8 App_Fmt(FmtArg<Str8> fmt, Str8 name) { return PushStr8F(UI_FrameArena(), fmt, name); }

static void App_Gap(f32 size) {
  UI_Size gap = {UI_SizeKind_Pixels, size, 1};
  UI_Signal sig = {};
  UI_Spacer(&sig, &gap);
}

f32 App_ViewportToolbarHeight(void) { return UI_BarHeight() + 0.7f * UI_TopFontSize(); }

// Lays a centred text over a whole box as a floating child, so it takes no room from the box's
// other content. The key is made from the owner's key, which keeps the labels of several sliders
// apart, and the text is set separately, so a changing value does not change the key.
void App_SliderValueLabel(UI_Box *box, Str8 text) {
  if (!box || UI_BoxIsNil(box)) return;
  UI_PushParent(box);
  UI_SetNextFixedX(0);
  UI_SetNextFixedY(0);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextTextAlignment(1);
  UI_SetNextTextAlignmentY(1);
  UI_Box *label =
      UI_BoxFromStringF(UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY | UI_BoxFlag_DrawText | UI_BoxFlag_NoEllipsis,
                        "###oa_status_zoom_label_%llx", (unsigned long long)box->key);
  UI_BoxSetDisplayString(label, text);
  UI_PopParent();
}

////////////////////////////////
// Popups and their rows

Vec2F32 App_ToolbarPopupOffset(Rect2F32 client, Rect2F32 button, Vec2F32 popup_size) {
  // Returns the popup's offset from the button's top left corner. It opens below and left-aligned
  // unless it does not fit there and the opposite side has more room. In an 800 by 600 client, a
  // button from (700, 560) to (730, 590) with a 200 by 100 popup has 88 to the right and -2 below,
  // so the offset becomes (-170, -100): above the button, right edges aligned.
  Rect2F32 c = {client.x0 + 12, client.y0 + 12, client.x1 - 12, client.y1 - 12};
  // A client too small for the 12 pixel margins is used up to its edges, so the space left on each
  // side is not measured from an inverted rectangle.
  if (c.x1 - c.x0 < 1) c.x0 = client.x0, c.x1 = client.x1;
  if (c.y1 - c.y0 < 1) c.y0 = client.y0, c.y1 = client.y1;
  f32 bw = button.x1 - button.x0, bh = button.y1 - button.y0;
  Vec2F32 offset = {0, bh};
  f32 below = c.y1 - button.y1, above = button.y0 - c.y0;
  if (below < popup_size.y && below < above) offset.y = -popup_size.y;
  f32 right = c.x1 - button.x0, left = button.x1 - c.x0;
  if (right < popup_size.x && right < left) offset.x = bw - popup_size.x;
  return offset;
}

// Width and height serve only to choose the side the popup opens on; the popup sizes itself from
// its content. A caller whose popup gains or loses rows has to adjust the height it passes, or the
// popup may open on the wrong side.
void App_ToolbarPopupToggle(UI_Signal signal, UI_Key popup, b32 open, f32 width, f32 height) {
  if (!UI_SignalClicked(&signal) || !signal.box || UI_BoxIsNil(signal.box)) return;
  if (open) {
    UI_CtxMenuClose();
    return;
  }
  UI_State *ui = UI_StateGet();
  Rect2F32 client = UI_WindowClientRect(ui->window);
  Vec2F32 offset = App_ToolbarPopupOffset(client, signal.box->rect, Vec2F32{width, height});
  UI_CtxMenuOpen(popup, signal.box->key, offset);
}

// Wide enough for two corner buttons side by side, each a measured label plus 1.7 font sizes of
// padding. The lower bound of 6.95 font sizes is the width of the colour picker's row: 5.5 for the
// pad, 0.25 for the gap and 1.2 for the hue bar.
f32 App_PopupContentWidth(void) {
  UI_State *ui = UI_StateGet();
  f32 f = UI_TopFontSize();
  FNT_Run run = FNT_RunNode(ui->font_stack.top->value, f, 0, ui->tab_width_stack.top->value, 0, Str8Lit("Bottom left"));
  return Max(2 * (ceilf(run.width) + 1.7f * f) + 0.25f * f, 6.95f * f);
}

// The row box of the toggle and navigation rows, pushed as parent.
static UI_Signal App_GuideRowBegin(Str8 icon, Str8 label, Str8 id) {
  // Leaves the row, a text alignment and a preferred height pushed, so the caller adds its mark at
  // the end and then calls App_GuideRowEnd. The signal covers the whole row, and the callers act
  // on it once the row is complete.
  f32 f = UI_TopFontSize();
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_SetNextCornerRadius(0.125f * f);
  UI_SetNextHoverCursor(OS_CursorKind_Hand);
  UI_Box *row = UI_BoxFromStringF(UI_BoxFlags_Clickable, "###oa_guide_%S", id);
  row->custom_draw = UI_MenuItemDrawHover;
  row->custom_draw_user = 0;
  row->custom_draw_order = 1;
  UI_Signal sig = UI_SignalFromBox(row);
  UI_PushParent(row);
  UI_PushTextAlignment(0);
  UI_PushPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  App_Gap(0.6f * f);
  UI_SetNextFont(UI_StateGet()->icons.font);
  // The icon column has a fixed width, so a row with an empty icon, such as Back, still lines its
  // label up with the others.
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 1.5f * f, 1});
  UI_Box *glyph = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
  UI_BoxSetDisplayString(glyph, icon);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_Box *text = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
  UI_BoxSetDisplayString(text, label);
  // Stretched by the menu's row layout, so the mark sits at the row's end.
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 0, 1});
  UI_BoxFromString(UI_BoxFlag_LayoutOnly, Str8Lit("##menu_item_fill"));
  return sig;
}

// Adds the right inset while the row is still the parent, then undoes the pushes of
// App_GuideRowBegin in reverse order.
static void App_GuideRowEnd(void) {
  App_Gap(0.6f * UI_TopFontSize());
  UI_PopPrefHeight();
  UI_PopTextAlignment();
  UI_PopParent();
}

// Draws the row from the flag as it was on entry and flips the flag last, so a click shows in the
// mark from the next frame on, while the caller sees the new value right away.
void App_MenuToggleRow(u32 *flag, Str8 icon, Str8 label, Str8 id) {
  if (!flag) return;
  u32 start = *flag;
  UI_Signal sig = App_GuideRowBegin(icon, label, id);
  f32 side = floorf(0.85f * UI_TopFontSize());
  UI_State *ui = UI_StateGet();
  // The mark sits centred across the row, below a gap in a column of its own width.
  UI_Size row_height = sig.box->pref_size[UI_Axis_Y];
  // Only a height given in pixels can be used to centre the mark; for another kind of size, two
  // font sizes stand in.
  f32 row_px = row_height.kind == UI_SizeKind_Pixels ? row_height.value : 2 * UI_TopFontSize();
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, side, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_PushParent(UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0));
  // With a row of 28 and a mark of 11 the gap is 8.5, floored to 8 so that the mark stays on whole
  // pixels. A mark taller than the row gets no gap.
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, floorf(Max(0.f, row_px - side) / 2), 1});
  UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, side, 1});
  UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("surface_0")));
  UI_BoxFlags flags = UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder | UI_BoxFlag_NoEllipsis;
  // The check glyph's font, size and alignment are set only when the mark shows text. They apply
  // to the next box made, so no other box may come between these lines and the mark.
  if (start) {
    UI_SetNextFont(ui->icons.font);
    UI_SetNextFontSize(floorf(0.72f * side));
    UI_SetNextTextAlignment(1);
    flags |= UI_BoxFlag_DrawText;
  }
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, side, 1});
  UI_Box *mark = UI_BoxFromStringF(flags, "##oa_guide_mark_%S", id);
  if (start) UI_BoxSetDisplayString(mark, ui->icons.glyphs[10]);
  UI_PopParent();
  App_GuideRowEnd();
  if (UI_SignalClicked(&sig)) *flag = !start;
}

// A row that changes menu level instead of a value. With back set it returns to the level above
// and submenu is ignored, so callers pass 0; otherwise it opens submenu one level deeper.
void App_MenuNavRow(Str8 icon, Str8 label, Str8 id, b32 back, UI_Key submenu) {
  UI_Signal sig = App_GuideRowBegin(icon, label, id);
  UI_SetNextFont(UI_StateGet()->icons.font);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 1.2f * UI_TopFontSize(), 1});
  UI_Box *chevron = UI_BoxFromStringF(UI_BoxFlag_DrawText, "##oa_guide_nav_%S", id);
  UI_BoxSetDisplayString(chevron, back ? Str8Lit(APP_GLYPH_BACK) : Str8Lit(APP_GLYPH_FORWARD));
  App_GuideRowEnd();
  UI_TooltipOnHover(sig, label, UI_TooltipSide_Right);
  if (!UI_SignalClicked(&sig)) return;
  if (back) {
    UI_CtxMenuPopLevel();
  } else {
    UI_CtxMenuOpenSub(submenu);
  }
}

// Returns 1 only in the frame of the click. It stores nothing itself: the caller keeps the choice
// and passes it back as selected. The label stands before the ### marker and the id after it, so
// the key rests on the id.
u32 App_GuideChoiceButton(b32 selected, Str8 label, Str8 id) {
  UI_ButtonParams params = {};
  params.kind = UI_ButtonKind_Toolbar;
  params.standout = selected ? 1 : 0;
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1.0f, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1.0f, 0});
  UI_Signal sig = {};
  UI_Button(&sig, &params, PushStr8F(UI_FrameArena(), "%S###oa_gchoice_%S", label, id));
  return UI_SignalClicked(&sig) ? 1 : 0;
}

// The pad changes saturation and value for a given hue, and the bar changes the hue for a given
// saturation and value. The pad runs first, so the bar is already built with the values the pad
// has just written.
void App_GuideColorPicker(f32 *hue, f32 *saturation, f32 *value, Str8 id) {
  if (!hue || !saturation || !value) return;
  f32 f = UI_TopFontSize();
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 5.5f * f, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_Box *row = UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
  UI_PushParent(row);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 5.5f * f, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 5.5f * f, 1});
  UI_Signal pad = {};
  UI_SatValPad(&pad, *hue, saturation, value, PushStr8F(UI_FrameArena(), "###oa_sv_%S", id));
  UI_TooltipOnHover(pad, Str8Lit("Saturation and brightness"), UI_TooltipSide_Right);
  App_Gap(0.25f * f);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 1.2f * f, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 5.5f * f, 1});
  UI_Signal bar = {};
  UI_HueBar(&bar, hue, *saturation, *value, PushStr8F(UI_FrameArena(), "###oa_hue_%S", id));
  UI_TooltipOnHover(bar, Str8Lit("Hue"), UI_TooltipSide_Right);
  UI_PopParent();
}

// Opens three nested boxes and leaves all of them as parents: a column, a row that holds the side
// insets, and the body where the caller's content goes. App_PopupEnd must follow in the same
// frame.
void App_PopupBegin(Str8 id) {
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_PushParent(UI_BoxFromStringF(0, "##oa_pop_%S", id));
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_PushParent(UI_BoxFromStringF(0, "##oa_pop_row_%S", id));
  // The body sits inset from the popup's sides by half a font size each (the width the toggle
  // places the popup by).
  App_Gap(0.5f * UI_TopFontSize());
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, App_PopupContentWidth(), 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_PushParent(UI_BoxFromStringF(0, "##oa_pop_body_%S", id));
}

void App_PopupEnd(void) {
  // The body is popped before the gap is added, so the gap becomes the row's right inset and not
  // another line in the body.
  UI_PopParent();
  App_Gap(0.5f * UI_TopFontSize());
  UI_PopParent();
  UI_PopParent();
}

void App_PopupLabel(Str8 text) {
  Vec4F32 color = UI_ColorFromTagString(Str8Lit("weak text"));
  // A theme colour without any opacity would make the label invisible, so the normal text colour
  // at 0.55 replaces it. Otherwise the weak colour is dimmed further: an opacity of 1 becomes 0.7.
  if (color.w <= 0) {
    color = UI_ColorFromTagString(Str8Lit("text"));
    color.w = 0.55f;
  } else {
    color.w *= 0.7f;
  }
  UI_SetNextTextColor(color);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 1.5f * UI_TopFontSize(), 1});
  UI_Box *box = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
  UI_BoxSetDisplayString(box, text);
}

////////////////////////////////
// The toolbar

static void App_GuideColoursInit(ImageView *view) {
  // Runs before the pickers show the colours. Only the value component is written, and the flag
  // keeps later calls from overwriting a colour the user has picked.
  if (view->guide_colours_set) return;
  view->grid_colour[2] = view->thirds_colour[2] = view->golden_colour[2] = 1.0f;
  view->guide_colours_set = 1;
}

// Sets the zoom at once, without animation, inside the limits (reset first when not ordered).
static void App_ToolbarSetZoom(ImageViewState *s, f32 z) {
  // Written as a negation so that a zoom that is not a number is turned away along with zero and
  // negative ones.
  if (!(z > 0)) return;
  if (!(s->min_zoom > 0 && s->max_zoom > s->min_zoom)) {
    s->min_zoom = 0.01f;
    s->max_zoom = 256.f;
  }
  // A running animation would go on moving the zoom towards its own target, and a pending fit
  // would replace it, so both are cancelled along with the change.
  App_StopViewAnimation();
  s->zoom = Min(s->max_zoom, Max(s->min_zoom, z));
  s->fit_request = 0;
}

// The slider moves in powers of two, so equal travel multiplies the zoom by equal amounts: zoom
// 0.5 stands at -1, 1 at 0 and 4 at 2. The same control also takes a typed percentage and carries
// the label that shows either one.
static void App_ZoomSlider(ImageView *view, Str8 name) {
  ImageViewState *s = &view->state;
  UI_State *ui = UI_StateGet();
  f32 lo = s->min_zoom, hi = s->max_zoom;
  // These limits are local, so drawing the slider leaves the view as it is; App_ToolbarSetZoom
  // writes the same defaults into the view once the zoom is really changed.
  if (!(lo > 0 && hi > lo)) lo = 0.01f, hi = 256.f;
  Vec2F32 range = ImageView_LogZoomRange(s->min_zoom, s->max_zoom);
  f32 z0 = s->zoom > 0 ? s->zoom : 1.0f;
  z0 = Min(hi, Max(lo, z0));
  f32 v = logf(z0) / logf(2.0f);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1.0f, 0});
  UI_Signal sig = {};
  UI_Slider(&sig, &v, range, 0, App_Fmt("##oa_vp_zoom_%S", name));
  UI_TooltipOnHover(sig, Str8Lit("Zoom"), UI_TooltipSide_AboveLeft);
  f32 z = powf(2.0f, Min(range.y, Max(range.x, v)));
  UI_Key key = sig.box ? sig.box->key : 0;

  // Typed percentages: the zoom changes only when the number is accepted.
  f32 percent = z * 100;
  f32 shown_before = percent;
  u32 took = UI_NumberField(key, &percent, Vec2F32{lo * 100, hi * 100}, 0);
  b32 typing = ui->number_entry_key == key && ui->number_entry_typing;
  // Escape puts back the value from before typing, which is the zoom as it stands.
  if (took && !typing && percent != shown_before) {
    f32 typed = Min(hi, Max(lo, percent / 100));
    App_ToolbarSetZoom(s, typed);
    // Reads back the clamped zoom, so the label and the check at the end work with the new value
    // and not with the slider's old one.
    z = s->zoom;
  }
  // While typing, the label shows the raw characters, copied into the frame arena because the
  // entry buffer goes on changing with the input.
  Str8 text = typing ? PushStr8Copy(UI_FrameArena(), Str8Make(ui->number_entry_buffer, ui->number_entry_length))
                     : PushStr8F(UI_FrameArena(), "%.0f%%", (f64)(z * 100));
  App_SliderValueLabel(sig.box, text);
  // The slider's value is stored only while it is held or turned by the wheel. Storing it every
  // frame would cancel each fit and animation, and the trip through logarithm and power could
  // shift the zoom slightly.
  if (((sig.flags & UI_SignalFlag_Held) || sig.scroll_notches[1] != 0) && z > 0) App_ToolbarSetZoom(s, z);
}

static UI_Signal App_ToolbarButton(f32 bar, const char *glyph, FmtArg<Str8> id, Str8 name, Str8 tooltip) {
  UI_Signal sig = {};
  UI_BarButton(&sig, bar, Str8C(glyph), App_Fmt(id, name), UI_ButtonVariant_Flat, UI_HoverTone_None);
  UI_TooltipOnHover(sig, tooltip, UI_TooltipSide_AboveLeft);
  return sig;
}

// Both the toolbar and its menus are built here in each frame. The early returns come before
// anything is pushed or made current, so they leave no state behind.
void App_ViewportChrome(Str8 name) {
  AppState *state = app_state;
  if (!state || !state->document->has_image || state->workspaces->workspace_editor.editing) return;
  ImageView *view = ImageView_FindOrCreate(name);
  if (!view) return;
  App_GuideColoursInit(view);
  ImageView *previous = state->view->current_view;
  // The fit and zoom calls below name no view, so this one has to be current while they run. A
  // return added further down would have to restore the previous view first.
  state->view->current_view = view;
  f32 f = UI_TopFontSize();
  f32 bar = App_ViewportToolbarHeight();

  // Each key includes the viewport's name, so two viewports keep separate menus. The same key
  // opens a menu from its button and fills it further down.
  UI_Key guides_key = UI_KeyFromString(0, App_Fmt("###oa_vp_guides_%S", name));
  UI_Key overlays_key = UI_KeyFromString(0, App_Fmt("###oa_vp_overlays_%S", name));
  UI_Key grid_key = UI_KeyFromString(0, App_Fmt("###oa_vp_layer_grid_%S", name));
  UI_Key thirds_key = UI_KeyFromString(0, App_Fmt("###oa_vp_layer_thirds_%S", name));
  UI_Key golden_key = UI_KeyFromString(0, App_Fmt("###oa_vp_layer_golden_%S", name));
  // The overlays menu is a level below the guides menu, so the Layers button counts either as open
  // and a second click closes it.
  b32 guides_open = UI_CtxMenuIsOpen(guides_key) || UI_CtxMenuIsOpen(overlays_key);
  // Switching a guide off also removes the button its popup belongs to, so a popup still open for
  // that guide is closed.
  if ((!view->grid_shown && UI_CtxMenuIsOpen(grid_key)) || (!view->thirds_shown && UI_CtxMenuIsOpen(thirds_key)) ||
      (!view->golden_shown && UI_CtxMenuIsOpen(golden_key))) {
    UI_CtxMenuClose();
  }

  f32 content = App_PopupContentWidth();
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, bar, 1});
  Str8 key = App_Fmt("##oa_vp_zoom_bar_%S", name);
  UI_Toolbar(&key);
  UI_Signal fit = App_ToolbarButton(bar, APP_GLYPH_FIT, "fit_%S", name, Str8Lit("Fit image"));
  if (UI_SignalClicked(&fit)) ImageView_FitCurrent(state->document->image_width, state->document->image_height);
  UI_Signal actual = App_ToolbarButton(bar, APP_GLYPH_ACTUAL, "100_%S", name, Str8Lit("Actual size"));
  if (UI_SignalClicked(&actual)) ImageView_ZoomTo(1.0f, 0, 0);
  App_ZoomSlider(view, name);
  UI_Signal layers = App_ToolbarButton(bar, APP_GLYPH_LAYERS, "layers_%S", name, Str8Lit("Layers"));
  // The width is the body plus half a font size on either side. The heights here and below are
  // estimates of each popup's rows: at font size 14 this one comes to 77.5 pixels.
  App_ToolbarPopupToggle(layers, guides_key, guides_open, content + f, 5.25f * f + 4);
  if (view->grid_shown) {
    UI_Signal sig = App_ToolbarButton(bar, APP_GLYPH_GRID, "layer_grid_%S", name, Str8Lit("Grid"));
    App_ToolbarPopupToggle(sig, grid_key, UI_CtxMenuIsOpen(grid_key), content + f, 11.95f * f + 8);
  }
  if (view->thirds_shown) {
    UI_Signal sig = App_ToolbarButton(bar, APP_GLYPH_THIRDS, "layer_thirds_%S", name, Str8Lit("Rule of thirds"));
    App_ToolbarPopupToggle(sig, thirds_key, UI_CtxMenuIsOpen(thirds_key), content + f, 8.8f * f + 8);
  }
  if (view->golden_shown) {
    UI_Signal sig = App_ToolbarButton(bar, APP_GLYPH_GOLDEN, "layer_golden_%S", name, Str8Lit("Golden ratio"));
    App_ToolbarPopupToggle(sig, golden_key, UI_CtxMenuIsOpen(golden_key), content + f, 14.2f * f + 8);
  }
  // These pops balance what UI_Toolbar left on the stacks, with the two gaps added at their own
  // levels in between. The menus come after them, so they do not inherit the toolbar's parent,
  // sizes or tags.
  UI_PopPrefWidth();
  UI_PopPrefHeight();
  UI_PopTextPadding();
  App_Gap(0.35f * f);
  UI_PopParent();
  App_Gap(0.35f * f);
  UI_PopParent();
  UI_PopTags();

  if (UI_ContextMenu(guides_key)) {
    App_MenuNavRow(Str8Lit(APP_GLYPH_LAYERS), Str8Lit("Overlays"), App_Fmt("overlays_%S", name), 0, overlays_key);
    // The value from before the row tells the click that turns snapping on from frames where it
    // was on already; without it the palette view would be thrown away in each frame the menu is
    // open.
    u32 snap_before = view->snap_to_palette;
    App_MenuToggleRow(&view->snap_to_palette, Str8Lit(APP_GLYPH_SNAP), Str8Lit("Snap to palette"),
                      App_Fmt("snap_%S", name));
    // A fresh palette view is made for the view that turns it on.
    if (view->snap_to_palette && !snap_before)
      state->palette->palette_view_key = state->palette->palette_view_failed_key = 0;
    UI_ContextMenuEnd();
  }
  if (UI_ContextMenu(overlays_key)) {
    App_MenuNavRow(Str8{}, Str8Lit("Back"), App_Fmt("overlays_back_%S", name), 1, 0);
    // The rows flip the view's flags directly. The toolbar has already been built in this frame,
    // so the guide's own button appears or goes with the next one.
    App_MenuToggleRow(&view->grid_shown, Str8Lit(APP_GLYPH_GRID), Str8Lit("Grid"), App_Fmt("grid_%S", name));
    App_MenuToggleRow(&view->thirds_shown, Str8Lit(APP_GLYPH_THIRDS), Str8Lit("Rule of thirds"),
                      App_Fmt("thirds_%S", name));
    App_MenuToggleRow(&view->golden_shown, Str8Lit(APP_GLYPH_GOLDEN), Str8Lit("Golden ratio"),
                      App_Fmt("golden_%S", name));
    UI_ContextMenuEnd();
  }
  if (UI_ContextMenu(grid_key)) {
    Str8 id = App_Fmt("grid_%S", name);
    App_PopupBegin(id);
    App_PopupLabel(Str8Lit("Grid"));
    App_PopupLabel(Str8Lit("Divisions"));
    UI_SetNextChildLayoutAxis(UI_Axis_X);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * f, 1});
    UI_PushParent(UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0));
    // A count of 0 or 1 means that none was set and shows as 4, the same reading the grid's draw
    // uses.
    f32 divisions = view->grid_divisions < 2 ? 4.f : (f32)Min(view->grid_divisions, 16u);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Signal slider = {};
    UI_Slider(&slider, &divisions, Vec2F32{2, 16}, 0, App_Fmt("##oa_vp_grid_marks_%S", name));
    UI_TooltipOnHover(slider, Str8Lit("Grid divisions"), UI_TooltipSide_AboveLeft);
    // The slider gives fractions, so 6.6 is stored as 7. This runs in each frame the popup is
    // open, so opening it on an unset view already stores 4.
    view->grid_divisions = (u32)roundf(Min(16.f, Max(2.f, divisions)));
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 2 * f, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextTextAlignment(1);
    UI_Box *count = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
    UI_BoxSetDisplayString(count, PushStr8F(UI_FrameArena(), "%u", view->grid_divisions));
    UI_PopParent();
    App_PopupLabel(Str8Lit("Color"));
    App_GuideColorPicker(&view->grid_colour[0], &view->grid_colour[1], &view->grid_colour[2], id);
    App_PopupEnd();
    UI_ContextMenuEnd();
  }
  if (UI_ContextMenu(thirds_key)) {
    Str8 id = App_Fmt("thirds_%S", name);
    App_PopupBegin(id);
    App_PopupLabel(Str8Lit("Rule of thirds"));
    App_PopupLabel(Str8Lit("Color"));
    App_GuideColorPicker(&view->thirds_colour[0], &view->thirds_colour[1], &view->thirds_colour[2], id);
    App_PopupEnd();
    UI_ContextMenuEnd();
  }
  if (UI_ContextMenu(golden_key)) {
    Str8 id = App_Fmt("golden_%S", name);
    App_PopupBegin(id);
    App_PopupLabel(Str8Lit("Golden ratio"));
    App_PopupLabel(Str8Lit("Corner"));
    // Two rows of two: top left and top right, then bottom left (3) and bottom right (2).
    struct Choice {
      const char *label;
      const char *id;
      u8 corner;
    };
    // The corner numbers are those the spiral's switch expects and run clockwise, while the
    // buttons are read row by row; hence the number is stored with each choice and not taken from
    // the index.
    static const Choice choices[4] = {
        {"Top left", "tl", 0}, {"Top right", "tr", 1}, {"Bottom left", "bl", 3}, {"Bottom right", "br", 2}};
    Str8 corner_id = App_Fmt("corner_%S", name);
    for (u32 r = 0; r < 2; r += 1) {
      UI_SetNextChildLayoutAxis(UI_Axis_X);
      UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
      UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * f, 1});
      UI_PushParent(UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0));
      for (u32 c = 0; c < 2; c += 1) {
        const Choice *choice = &choices[r * 2 + c];
        Str8 choice_id = PushStr8F(UI_FrameArena(), "%S_%S", Str8C(choice->id), corner_id);
        // Each button compares itself with the corner as it stands at that moment. After a click
        // the buttons built later in this frame follow at once, and the earlier ones in the next
        // frame.
        if (App_GuideChoiceButton(view->golden_corner == choice->corner, Str8C(choice->label), choice_id)) {
          view->golden_corner = choice->corner;
        }
      }
      UI_PopParent();
    }
    App_PopupLabel(Str8Lit("Color"));
    App_GuideColorPicker(&view->golden_colour[0], &view->golden_colour[1], &view->golden_colour[2], id);
    App_PopupEnd();
    UI_ContextMenuEnd();
  }
  state->view->current_view = previous;
}
