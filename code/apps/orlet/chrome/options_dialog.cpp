// The options dialog's frame: the header with the search field and close button, the page of
// groups with its own scroll rail (arrows, track, thumb), the group headings and the palette
// upkeep that runs every frame.
#include <math.h>

#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/chrome/dialogs.h"
#include "apps/orlet/chrome/options.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_layout_widgets.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

// Builds the dialog anew each frame from state that outlives it: the search text and cursor in the
// chrome state, and the scroll offsets and sizes held by last frame's boxes. Options_Dialog opens
// the modal and runs the header before the page, so text typed this frame already filters the rows
// below it. The page builds groups and rows, then its rail, and writes the resulting scroll back
// to the page box. Palette upkeep runs once per frame, from the page when it is built and
// otherwise from Options_Dialog.
OptionsFrame options_frame;

// A key of 0 means not computed yet; the first call hashes the name and later calls return the
// stored key.
UI_Key Options_DialogKey(void) {
  static UI_Key key;
  if (!key) key = UI_KeyFromString(0, Str8Lit("##oa_options_dialog"));
  return key;
}

UI_Key Options_PageKey(void) {
  static UI_Key key;
  if (!key) key = UI_KeyFromString(0, Str8Lit("##oa_options_page"));
  return key;
}

// Returns a view into the live edit buffer, not a copy, so it changes as the field is edited. The
// size is held to the buffer's capacity. app_state must be set.
static Str8 Options_SearchText(void) {
  AppState *s = app_state;
  return Str8{s->chrome->options_search, Min(s->chrome->options_search_size, (u64)OPTIONS_SEARCH_CAP)};
}

// Tries each start at which the needle still fits: 5 bytes of text and a needle of 3 give the
// starts 0, 1 and 2.
static b32 Options_ContainsFolded(Str8 hay, Str8 needle) {
  if (needle.size == 0) return 1;
  if (needle.size > hay.size) return 0;
  for (u64 i = 0; i + needle.size <= hay.size; i += 1) {
    if (MemoryCompareCaseInsensitive(hay.str + i, needle.str, needle.size) == 0) return 1;
  }
  return 0;
}

b32 Options_SearchMatches(Str8 label, Str8 description) {
  // Without an application state the search counts as empty, so every row matches.
  Str8 search = app_state ? Options_SearchText() : Str8Zero();
  if (search.size == 0) return 1;
  return Options_ContainsFolded(label, search) || Options_ContainsFolded(description, search);
}

static void Options_Gap(f32 pixels) { UI_WGap(UI_WParentAxis(), UI_Size{UI_SizeKind_Pixels, pixels, 1}); }

void Options_Group(Str8 title) {
  f32 fs = UI_TopFontSize();
  // Search results are listed flat: while a search is active headings are left out and in_group is
  // cleared, so rows lose their indent. An empty title does the same outside a search, which ends
  // the current group.
  if (Options_SearchText().size != 0 || title.size == 0) {
    options_frame.in_group = 0;
    return;
  }
  options_frame.in_group = 1;
  // The first heading sits close to the top, while one that follows rows gets a wider gap. It is
  // rows that count here, not headings.
  Options_Gap(options_frame.row_count ? 2 * fs : 0.5f * fs);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_SetNextBorderThickness(1);
  // The title is part of the box's string, so two groups on the page need different titles to get
  // different boxes.
  UI_Box *group = UI_BoxFromStringF(OPTIONS_BOTTOM_BORDER, "###oa_opt_group_%S", title);
  UI_PushParent(group);
  Options_Gap(0.25f * fs);
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_Box *row = UI_BoxFromStringF(0, "###oa_opt_group_row_%S", title);
  UI_PushParent(row);
  Options_Gap(fs);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_SetNextTextAlignment(0);
  UI_SetNextTextAlignmentY(0);
  UI_Box *text = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
  UI_BoxSetDisplayString(text, title);
  UI_PopParent();
  Options_Gap(0.25f * fs);
  UI_PopParent();
}

UI_Signal *Options_ScrollArrow(UI_Signal *out, Str8 glyph, Str8 id, f32 y, f32 size) {
  UI_State *ui = UI_StateGet();
  UI_SetNextFixedX(0);
  UI_SetNextFixedY(y);
  UI_SetNextFixedWidth(size);
  UI_SetNextFixedHeight(size);
  UI_SetNextFont(ui->icons.font);
  // The glyph takes 70 % of the arrow's side, rounded down and at least 8: a side of 20 gives 14,
  // a side of 10 gives 8.
  UI_SetNextFontSize(floorf(Max(8.f, 0.7f * size)));
  UI_SetNextTextAlignment(1);
  UI_SetNextTextAlignmentY(0);
  UI_SetNextTextRasterFlags(1);
  UI_SetNextHoverCursor(OS_CursorKind_Hand);
  UI_SetNextCornerRadius(0);
  Vec4F32 surface = UI_ColorFromTagString(Str8Lit("surface_1"));
  // A translucent theme surface is made opaque so that nothing behind the arrow shows through, and
  // a text colour without alpha is replaced by white so that the glyph stays visible.
  if (surface.w < 1) surface.w = 1;
  Vec4F32 text = UI_ColorFromTagString(Str8Lit("text"));
  if (text.w <= 0) text = Vec4F32{1, 1, 1, 1};
  UI_SetNextBackgroundColor(surface);
  UI_SetNextTextColor(text);
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_SetNextBorderThickness(1);
  UI_Box *box = UI_BoxFromString(UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY | UI_BoxFlags_Clickable |
                                     UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder | UI_BoxFlag_DrawText |
                                     UI_BoxFlag_DrawHotEffects | UI_BoxFlag_DrawActiveEffects | UI_BoxFlag_NoEllipsis,
                                 id);
  // The id makes the box and the glyph is only what it shows, so both arrows keep their own
  // identity whatever glyph the icon set supplies.
  UI_BoxSetDisplayString(box, glyph);
  *out = UI_SignalFromBox(box);
  return out;
}

// Only reports the close button through the out parameter; Options_Dialog acts on it once the
// whole dialog is built.
static void Options_Header(UI_Signal *close) {
  AppState *s = app_state;
  f32 fs = UI_TopFontSize();
  Vec4F32 bg = UI_ColorFromTagString(Str8Lit("background"));
  bg.w *= 0.55f;
  UI_SetNextBackgroundColor(bg);
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
  UI_SetNextBorderThickness(1);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Box *header = UI_BoxFromString(UI_BoxFlag_DrawBackground | OPTIONS_BOTTOM_BORDER, Str8Lit("##oa_options_header"));
  UI_PushParent(header);
  Options_Gap(0.25f * fs);
  f32 bar = UI_BarHeight() + 0.7f * fs;
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, bar, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_Box *title_row = UI_BoxFromString(0, Str8Lit("##oa_options_title_row"));
  UI_PushParent(title_row);
  Options_Gap(0.5f * fs);

  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentFill, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  // The column becomes the parent of what follows, up to the first UI_PopParent after the second
  // spacer. The equal spacers above and below the field centre it in the bar.
  UI_Column(Str8Zero());
  UI_Signal spacer = {};
  UI_Size flex = UI_Size{UI_SizeKind_ParentPercent, 1, 0};
  UI_Spacer(&spacer, &flex);
  if (s->chrome->options_search_cursor.line == 0) {
    s->chrome->options_search_cursor = UI_TextPointMake(1, 1);
    s->chrome->options_search_mark = s->chrome->options_search_cursor;
  }
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * fs, 1});
  UI_SetNextTextPadding(0.5f * fs);
  UI_Signal edit = {};
  // The field edits the search text in place; what it shows idle is a copy, as the field copies
  // it into its buffer when an edit starts.
  Str8 shown = PushStr8Copy(UI_FrameArena(), Options_SearchText());
  UI_LineEdit(&edit, &s->chrome->options_search_cursor, &s->chrome->options_search_mark, s->chrome->options_search,
              OPTIONS_SEARCH_CAP, &s->chrome->options_search_size, shown, Str8Lit("##oa_options_search"));
  UI_TooltipOnHover(edit, Str8Lit("Search settings"), UI_TooltipSide_BelowLeft);
  // The placeholder shows only over an empty field without focus. Both the focus flag and its
  // animated value are tested, so the text stays hidden until the focus has faded below half. It
  // floats inside the field's box and takes no room in its layout.
  if (s->chrome->options_search_size == 0 && !UI_BoxIsNil(edit.box) && edit.box->focus_active_t < 0.5f &&
      !(edit.box->flags & UI_BoxFlag_FocusActive)) {
    UI_PushParent(edit.box);
    UI_SetNextFixedX(0.5f * fs);
    UI_SetNextFixedY(0);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextTextAlignment(0);
    UI_SetNextTextAlignmentY(0);
    UI_PushTags(Str8Lit("weak"));
    UI_Box *placeholder =
        UI_BoxFromString(UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY | UI_BoxFlag_NoEllipsis | UI_BoxFlag_DrawText,
                         Str8Lit("###oa_options_search_placeholder"));
    UI_BoxSetDisplayString(placeholder, Str8Lit("Search"));
    UI_PopTags();
    UI_PopParent();
  }
  UI_Spacer(&spacer, &flex);
  UI_PopParent();

  Options_Gap(0.5f * fs);
  UI_SetNextTooltip(Str8Lit("Close"));
  UI_BarButton(close, bar, Str8Lit("\xEE\xAA\x89"), Str8Lit("##oa_options_close"), 0, UI_HoverTone_Bad);
  Options_Gap(0.5f * fs);
  UI_PopParent();
  Options_Gap(0.25f * fs);
  UI_PopParent();
}

b32 Options_RailShown(f32 page_height, f32 content_height) {
  // The margin of 2 px keeps rounding from raising a rail: a page of 400 px with 402 px of content
  // has none, with 403 px it has one.
  return page_height > 8 && content_height > page_height + 2;
}

f32 Options_ThumbHeight(f32 track_height, f32 page_height, f32 content_height, f32 font_size) {
  // A track of 300 with a page of 400 over 1600 of content gives a thumb of 75. With 16000 of
  // content the share is raised to 5 %, or 15, and the font minimum then makes it 21 at 14 px. The
  // minimum is itself capped at the track's height, so the thumb cannot outgrow the track and its
  // travel cannot turn negative.
  f32 share = content_height > 0 ? page_height / content_height : 1;
  f32 h = track_height * Options_Clamp(0.05f, share, 1.f);
  return Max(h, Min(1.5f * font_size, track_height));
}

// Sets the offset along with its target, so the page jumps there instead of easing. max_scroll
// must not be negative, as the clamp would then return it for a scroll of 0; the one caller runs
// only while the rail shows, when it is above 2.
static void Options_SetScroll(UI_Box *page, f32 scroll, f32 max_scroll) {
  scroll = Options_Clamp(0.f, scroll, max_scroll);
  page->scroll_offset[UI_Axis_Y] = scroll;
  page->scroll_offset_target[UI_Axis_Y] = scroll;
}

// Thumb drag data recorded at the press.
struct OptionsThumbDrag {
  // Scroll offset in pixels when the thumb was pressed.
  f32 start_scroll;
  // Pixels the thumb could move along the track at the press.
  f32 travel;
  // Scroll range at the press. It is kept with the travel so that a drag maps pointer to scroll
  // the same way throughout, even if the content's height changes meanwhile.
  f32 max_scroll;
};

static void Options_Page(void) {
  UI_State *ui = UI_StateGet();
  AppState *s = app_state;
  f32 fs = UI_TopFontSize();
  UI_Key page_key = Options_PageKey();
  UI_Key content_key = UI_KeyFromString(0, Str8Lit("###oa_options_content"));
  // This frame's boxes have no layout yet, so the sizes come from the boxes of the last frame. On
  // the first frame neither exists: both heights are 0 and no rail shows.
  UI_Box *old_page = UI_BoxFromKeyLookup(page_key);
  UI_Box *old_content = UI_BoxFromKeyLookup(content_key);
  f32 ph = UI_BoxIsNil(old_page) ? 0 : old_page->rect.y1 - old_page->rect.y0;
  f32 ch = UI_BoxIsNil(old_content)
               ? ph
               : Max(old_content->fixed_size[UI_Axis_Y], old_content->rect.y1 - old_content->rect.y0);
  b32 rail = Options_RailShown(ph, ch);
  // The width follows the root font size, and the empty gutter uses it too, so the rows do not
  // change width when the rail comes or goes.
  f32 wr = 1.25f * ui->font_size_stack.root_value;
  f32 max_scroll = ch - ph;

  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentFill, 1, 0});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_Box *host = UI_BoxFromString(0, Str8Lit("##oa_options_scroll_host"));
  UI_PushParent(host);

  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentFill, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentFill, 1, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Box *page = UI_BoxFromKey(UI_BoxFlag_Scroll | UI_BoxFlag_ScrollContentY | UI_BoxFlag_ClampScrollX |
                                   UI_BoxFlag_ClampScrollY | UI_BoxFlag_Clip,
                               page_key);
  UI_PushParent(page);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Box *content = UI_BoxFromKey(0, content_key);
  UI_PushParent(content);
  // Must be reset before the first row: the headings choose their gap by this count, and the
  // no-match text below depends on it.
  options_frame.row_count = 0;
  i32 menu_open = Options_Settings();
  Options_Group(Str8Lit("Updates"));
  // The last argument is the default that the row's reset goes back to: on for this row, off for
  // the experimental one.
  Options_BoolRow(Str8Lit("Check regularly"), Str8Lit("Look for an update once a day at startup."),
                  Str8Lit("##oa_opt_update_check"), &s->preferences->pref.check_regularly, 1);
  Options_Group(Str8Lit("Experimental"));
  Options_BoolRow(Str8Lit("Experimental features"), Str8Lit("Workspace tools that are still in progress."),
                  Str8Lit("##oa_opt_experimental"), &s->preferences->pref.experimental, 0);
  // Tested after the last row, as only then does a count of 0 mean that the search matched
  // nothing.
  if (Options_SearchText().size != 0 && options_frame.row_count == 0) {
    Options_Gap(fs);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_TextContent, 0, 1});
    UI_SetNextTextAlignment(1);
    UI_PushTags(Str8Lit("weak"));
    UI_Box *none = UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("###oa_options_no_match"));
    UI_BoxSetDisplayString(none, Str8Lit("No matching settings."));
    UI_PopTags();
  }
  UI_PopParent();
  UI_PopParent();
  // The wheel over the page moves its scroll target.
  UI_SignalFromBox(page);

  if (!rail) {
    // Content that now fits goes back to the top, so an offset left from a longer page cannot hide
    // its first rows.
    page->scroll_offset_target[UI_Axis_Y] = 0;
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, wr, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentFill, 1, 1});
    UI_BoxFromString(0, Str8Lit("##oa_options_scroll_gutter"));
  } else {
    // The page's signal was taken above, so the target already holds this frame's wheel movement.
    // It is clamped because it may lie past either end.
    f32 scroll = Options_Clamp(0.f, page->scroll_offset_target[UI_Axis_Y], max_scroll);
    page->scroll_offset[UI_Axis_Y] = scroll;
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, wr, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentFill, 1, 1});
    UI_SetNextChildLayoutAxis(UI_Axis_Y);
    UI_Box *rail_box = UI_BoxFromString(UI_BoxFlag_Clip, Str8Lit("##oa_options_scroll_rail"));
    UI_PushParent(rail_box);
    UI_IconSet *icons = &ui->icons;
    f32 arrow_y = 0.25f * fs;
    UI_Signal up = {}, down = {};
    Options_ScrollArrow(&up, icons->glyphs[8], Str8Lit("##oa_options_scroll_up"), arrow_y, wr);
    UI_TooltipOnHover(up, Str8Lit("Scroll up"), UI_TooltipSide_Right);
    // The down arrow sits at the page's bottom but no higher than the up arrow's lower edge. With
    // a font size of 14 and an arrow of 17.5, a page of 400 puts it at 379 and a page of 20 at 21.
    f32 down_y = Max(0.25f * fs + wr, ph - 0.25f * fs - wr);
    Options_ScrollArrow(&down, icons->glyphs[6], Str8Lit("##oa_options_scroll_down"), down_y, wr);
    UI_TooltipOnHover(down, Str8Lit("Scroll down"), UI_TooltipSide_Right);

    UI_Key track_key = UI_KeyFromString(0, Str8Lit("##oa_options_scroll_track"));
    UI_Box *old_track = UI_BoxFromKeyLookup(track_key);
    // The track fills what the arrows and their margins leave, 358 of a 400 px page at those
    // sizes; once it has been laid out, its height from the last frame is used instead.
    f32 th = Max(1.f, ph - 2 * (0.25f * fs + wr));
    if (!UI_BoxIsNil(old_track) && old_track->rect.y1 - old_track->rect.y0 > 1)
      th = old_track->rect.y1 - old_track->rect.y0;
    f32 thumb_h = Options_ThumbHeight(th, ph, ch, fs);
    f32 travel = th - thumb_h;
    // Scroll and thumb position are proportional. With a track of 358, a page of 400 and content
    // of 1600, the thumb is 89.5 high and travels 268.5; a scroll of 600 out of 1200 puts it at
    // 134.25.
    f32 thumb_y = max_scroll > 0 ? scroll / max_scroll * travel : 0;

    Vec4F32 track_color = UI_ColorFromTagString(Str8Lit("scroll_bar track"));
    // A theme colour without alpha would leave the track invisible, so a general surface colour
    // stands in; the thumb falls back to the edge colour in the same way.
    if (track_color.w <= 0) track_color = UI_ColorFromTagString(Str8Lit("surface_0"));
    UI_SetNextBackgroundColor(track_color);
    UI_SetNextFixedX(0);
    UI_SetNextFixedY(arrow_y + wr);
    UI_SetNextFixedWidth(wr);
    UI_SetNextFixedHeight(th);
    UI_Box *track = UI_BoxFromKey(
        UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY | UI_BoxFlags_Clickable | UI_BoxFlag_DrawBackground, track_key);
    UI_PushParent(track);
    Vec4F32 thumb_color = UI_ColorFromTagString(Str8Lit("scroll_bar background"));
    if (thumb_color.w <= 0) thumb_color = UI_ColorFromTagString(Str8Lit("edge"));
    UI_SetNextBackgroundColor(thumb_color);
    UI_SetNextHoverCursor(OS_CursorKind_Hand);
    UI_SetNextFixedX(1);
    UI_SetNextFixedY(thumb_y);
    UI_SetNextFixedWidth(Max(1.f, wr - 2));
    UI_SetNextFixedHeight(thumb_h);
    UI_Box *thumb = UI_BoxFromString(
        UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY | UI_BoxFlag_MouseClickable | UI_BoxFlag_DrawBackground,
        Str8Lit("##oa_options_scroll_thumb"));
    // The thumb is asked before the track that contains it, and the paging test below ignores a
    // track press that is also a thumb press.
    UI_Signal thumb_sig = UI_SignalFromBox(thumb);
    UI_PopParent();
    UI_Signal track_sig = UI_SignalFromBox(track);
    UI_PopParent();

    // A press moves 2.5 font sizes at once; holding adds six such steps per second, scaled by the
    // frame time. At 14 px that is 35 px per press, then 210 px per second.
    f32 step = 2.5f * fs;
    f32 held_step = step * 6 * ui->dt;
    if (up.flags & (UI_SignalFlag_Pressed | UI_SignalFlag_KeyboardPressed)) scroll -= step;
    else if (up.flags & UI_SignalFlag_Held) scroll -= held_step;
    if (down.flags & (UI_SignalFlag_Pressed | UI_SignalFlag_KeyboardPressed)) scroll += step;
    else if (down.flags & UI_SignalFlag_Held) scroll += held_step;
    if ((track_sig.flags & UI_SignalFlag_Pressed) && !(thumb_sig.flags & UI_SignalFlag_Pressed)) {
      // thumb_y counts from the track's top while the pointer is in window coordinates, so the
      // track's top is added. A press above the thumb pages up by one page height, one below it
      // pages down.
      f32 thumb_top = track->rect.y0 + thumb_y;
      if (ui->mouse.y < thumb_top) scroll -= ph;
      else if (ui->mouse.y >= thumb_top + thumb_h) scroll += ph;
    }
    if (thumb_sig.flags & UI_SignalFlag_Pressed) {
      OptionsThumbDrag drag = {scroll, travel, max_scroll};
      UI_DragDataSet(Str8Make(&drag, sizeof(drag)));
    } else if (thumb_sig.flags & UI_SignalFlag_Held) {
      Str8 data = UI_DragDataGet(sizeof(OptionsThumbDrag));
      // Drag data of a smaller size is not read as this struct, and the travel test prevents a
      // division by zero when the thumb fills the track. The scroll is worked out from the press
      // instead of added up per frame, so moving the pointer back restores the start: with a
      // travel of 268.5 and a range of 1200, 26.85 px of drag scroll by 120.
      if (data.size >= sizeof(OptionsThumbDrag)) {
        OptionsThumbDrag drag;
        MemoryCopy(&drag, data.str, sizeof(drag));
        if (drag.travel > 0)
          scroll = drag.start_scroll + (ui->mouse.y - ui->drag_start.y) / drag.travel * drag.max_scroll;
      }
    }
    // Arrows, paging and drag have only changed the local value, which may now lie out of range;
    // this one call clamps and stores it.
    Options_SetScroll(page, scroll, max_scroll);
  }
  UI_PopParent();
  Options_PaletteUpkeep(menu_open);
}

void Options_Dialog(void) {
  AppState *s = app_state;
  if (!s) return;
  UI_State *ui = UI_StateGet();
  UI_Key modal_key = App_OptionsModalKey();
  b32 built = 0;
  // Asked of the menu directly because Options_Settings, which otherwise reports it, does not run
  // in a frame without the dialog.
  b32 menu_open = UI_CtxMenuIsOpen(Options_SchemeMenuKey());
  if (UI_Modal(modal_key)) {
    built = 1;
    f32 fs = UI_TopFontSize();
    // At a large font zoom the dialog would outgrow the window and put its controls out of
    // reach: it keeps a font size clear of each edge, and its page scrolls what does not fit.
    Rect2F32 client = UI_WindowClientRect(ui->window);
    // At 14 px the full size is 812 by 504; a client area of 1000 by 480 keeps the width but cuts
    // the height to 452. The inner limit of 0 covers a window smaller than the margins.
    f32 width = Min(58 * fs, Max(0.f, client.x1 - client.x0 - 2 * fs));
    f32 height = Min(36 * fs, Max(0.f, client.y1 - client.y0 - 2 * fs));
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, width, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, height, 1});
    // The returned flags have to go into the dialog box's own flags below.
    UI_BoxFlags glass = UI_SetNextGlassStyle();
    UI_SetNextCornerRadius(0.25f * fs);
    UI_SetNextChildLayoutAxis(UI_Axis_Y);
    UI_Box *dialog = UI_BoxFromKey(glass | UI_BoxFlag_Clip | UI_BoxFlag_ShareCornerRadii, Options_DialogKey());
    UI_PushParent(dialog);
    UI_Signal close = {};
    Options_Header(&close);
    Options_Page();
    UI_PopParent();
    if (UI_SignalClicked(&close)) ui->modal.requested = 0;
  }
  UI_ModalEnd();
  // The built test keeps a scrim signal from being acted on in a frame that did not build this
  // modal.
  if (built && UI_SignalClicked(&ui->modal.scrim_signal)) ui->modal.requested = 0;
  if (!built) Options_PaletteUpkeep(menu_open);
}

void Options_PaletteUpkeep(b32 scheme_menu_open) {
  AppState *s = app_state;
  UI_AppearanceSettings *a = &s->preferences->appearance;
  // The order matters: the first call that finds the menu closed with hold still set applies the
  // pending palette, and only then is hold cleared. The name is updated last so that it follows
  // the palette just applied; while the menu is open it is left alone.
  if (!scheme_menu_open && a->hold) Theme_ApplyPending(a);
  a->hold = scheme_menu_open ? 1 : 0;
  if (!scheme_menu_open) Options_PaletteNameFollows();
}
