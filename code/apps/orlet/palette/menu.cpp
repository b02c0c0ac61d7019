// The menus that workspace widgets open at the pointer: the palette menu with its Copy submenu,
// the visualisation submenu shared with the chart menu, their openers and the menu-target record,
// and the section header row.
#include "apps/orlet/document/open.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/menus.h"
#include "apps/orlet/chrome/image_menu.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/workspace/widgets/chart_export.h"
#include "apps/orlet/workspace/widgets/chart_view.h"
#include "apps/orlet/palette/export.h"
#include "apps/orlet/palette/rose_widget.h"
#include "tw_draw/draw.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_layout_widgets.h"
#include "tw_ui/widgets/ui_widgets.h"

AppMenuKeys app_menu_keys;
AppMenuTarget app_menu_target;

void App_MenuKeysInit(void) {
  if (app_menu_keys.palette) return;
  app_menu_keys.palette = UI_KeyFromString(0, Str8Lit("oa_palette_menu"));
  app_menu_keys.palette_copy = UI_KeyFromString(0, Str8Lit("oa_palette_copy"));
  app_menu_keys.chart = UI_KeyFromString(0, Str8Lit("oa_chart_menu"));
  app_menu_keys.vis = UI_KeyFromString(0, Str8Lit("oa_vis_menu"));
}

Vec2F32 App_PointerAnchor(void) {
  UI_State *ui = UI_StateGet();
  if (!ui) return Vec2F32{};
  u32 right = OS_Key_RightMouseButton - OS_Key_LeftMouseButton;
  if (ui->press_time[right][0] != 0) return ui->press_position[right][0];
  return ui->mouse;
}

void App_OpenMenuAtPointer(UI_Key menu, UI_Box *box) {
  if (!box || UI_BoxIsNil(box)) return;
  Vec2F32 anchor = App_PointerAnchor();
  App_SuppressImageMenu();
  UI_CtxMenuOpen(menu, box->key, Vec2F32{anchor.x - box->rect.x0, anchor.y - box->rect.y0});
}

void App_OpenRoseMenu(UI_Box *box) {
  if (!box || UI_BoxIsNil(box)) return;
  App_MenuKeysInit();
  AppMenuTarget *t = &app_menu_target;
  t->chart_option = t->chart_option2 = 0;
  t->target_key = box->key;
  MemoryZero(t->kind_name, sizeof(t->kind_name));
  MemoryCopy(t->kind_name, "rose", 4);
  t->kind_name_size = 4;
  t->visualisation_row = 1;
  t->rose = 1;
  App_OpenMenuAtPointer(app_menu_keys.palette, box);
}

////////////////////////////////
// Palette and visualisation menus

// Without entries nothing is copied and the message says so; without a state nothing happens.
static void App_CopyPalette(b32 as_png) {
  AppState *state = app_state;
  if (!state) return;
  if (state->palette->marker_count == 0) {
    App_SetStatusMessage(Str8Lit("No palette to copy"));
    return;
  }
  u64 count = Min(state->palette->marker_count, (u64)APP_PALETTE_MAX);
  if (as_png) {
    b32 ok = Palette_CopyPng(state->palette->marker_colors, count);
    App_SetStatusMessage(ok ? Str8Lit("Copied palette PNG strip") : Str8Lit("Failed to copy palette strip"));
  } else {
    b32 ok = Palette_CopyJascPal(state->palette->marker_colors, count);
    App_SetStatusMessage(ok ? Str8Lit("Copied palette .pal") : Str8Lit("Failed to copy palette"));
  }
}

void App_PaletteMenu(void) {
  App_MenuKeysInit();
  UI_Signal row = {};
  if (UI_ContextMenu(app_menu_keys.palette)) {
    UI_SubmenuItem(&row, Str8Lit("Palette###oa_pal_sub"), 0);
    if (UI_SignalClicked(&row)) UI_CtxMenuOpenSub(app_menu_keys.palette_copy);
    if (app_menu_target.visualisation_row) {
      UI_SubmenuItem(&row, Str8Lit("Visualization###oa_pal_vis"), 0);
      if (UI_SignalClicked(&row)) UI_CtxMenuOpenSub(app_menu_keys.vis);
    }
    UI_MenuSeparator();
    App_ImageContextMenu();
  }
  UI_ContextMenuEnd();

  if (UI_ContextMenu(app_menu_keys.palette_copy)) {
    UI_SubmenuItem(&row, Str8Lit("Back###oa_pal_copy_back"), 1);
    if (UI_SignalClicked(&row)) UI_CtxMenuPopLevel();
    App_MenuHeader(Str8Lit("Copy###oa_pal_copy_hdr"));
    UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit(".pal"));
    if (UI_SignalClicked(&row)) App_CopyPalette(0);
    UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit("PNG (px strip)"));
    if (UI_SignalClicked(&row)) App_CopyPalette(1);
  }
  UI_ContextMenuEnd();

  // Built every frame, whether reached from the palette menu or from the chart menu.
  App_VisualizationMenu();
}

void App_VisualizationMenu(void) {
  App_MenuKeysInit();
  if (UI_ContextMenu(app_menu_keys.vis)) {
    UI_Signal row = {};
    UI_SubmenuItem(&row, Str8Lit("Back###oa_vis_back"), 1);
    if (UI_SignalClicked(&row)) UI_CtxMenuPopLevel();
    App_MenuHeader(Str8Lit("Copy###oa_vis_copy_hdr"));
    UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit("Copy chart"));
    if (UI_SignalClicked(&row)) App_CopyChartImage(1);
    UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit("Copy view"));
    if (UI_SignalClicked(&row)) App_CopyChartImage(0);
    UI_MenuSeparator();
    UI_MenuItemHotkey(&row, 0, Str8Zero(), Str8Lit("Reset"));
    if (UI_SignalClicked(&row)) {
      if (app_menu_target.rose) {
        Rose_RequestReset();
        App_SetStatusMessage(Str8Lit("Rose reset"));
      } else {
        ChartViewState *view = ChartView_StateForKey(app_menu_target.target_key);
        if (view) {
          // What a newly loaded image clears as well: both zooms, the drag and the selection mode.
          view->x_zoomed = view->y_zoomed = 0;
          view->dragging = 0;
          view->mode = 0;
        }
        App_SetStatusMessage(Str8Lit("Chart reset"));
      }
    }
  }
  UI_ContextMenuEnd();
}

void App_CopyChartImage(u32 whole) {
  AppMenuTarget *t = &app_menu_target;
  u32 ok = 0;
  if (t->rose) {
    ok = Rose_RenderImage(whole);
  } else {
    u32 x_zoomed = 0, y_zoomed = 0;
    f64 x_start = 0, x_end = 0, y_start = 0, y_end = 0;
    // "Copy view" of a chart that has no view state renders the whole chart.
    ChartViewState *view = whole ? 0 : ChartView_StateForKey(t->target_key);
    if (view) {
      x_zoomed = view->x_zoomed, x_start = view->x_start, x_end = view->x_end;
      y_zoomed = view->y_zoomed, y_start = view->y_start, y_end = view->y_end;
    }
    Str8 kind = Str8Make(t->kind_name, Min(t->kind_name_size, (u32)sizeof(t->kind_name) - 1));
    ok = Chart_RenderImage(kind, t->chart_option, whole, x_zoomed, x_start, x_end, y_zoomed, y_start, y_end);
  }
  if (whole) {
    App_SetStatusMessage(ok ? Str8Lit("Copied chart") : Str8Lit("Failed to copy chart"));
  } else {
    App_SetStatusMessage(ok ? Str8Lit("Copied view") : Str8Lit("Failed to copy view"));
  }
  UI_CtxMenuClose();
}

////////////////////////////////
// Section header

void App_MenuHeader(Str8 label) {
  f32 s = UI_TopFontSize();
  UI_Signal gap = {};
  UI_Size before = {UI_SizeKind_Pixels, 0.5f * s, 1};
  UI_Spacer(&gap, &before);
  Vec4F32 color = UI_ColorFromTagString(Str8Lit("weak text"));
  color.w *= 0.7f;
  if (color.w <= 0) {
    color = UI_ColorFromTagString(Str8Lit("text"));
    color.w = 0.55f;
  }
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_Box *row = UI_BoxFromString(UI_BoxFlag_FocusNavSkip, label);
  UI_PushParent(row);
  f32 small = 0.72f * s;
  UI_PushFontSize(small);
  UI_PushPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_PushPrefHeight(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_PushTextPadding(0);
  UI_PushTextColor(color);
  UI_Size lead = {UI_SizeKind_Pixels, 0.6f * small, 1};
  UI_Spacer(&gap, &lead);
  UI_Box *text = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
  UI_BoxSetDisplayString(text, Str8Prefix(label, Str8FindNeedle(label, 0, Str8Lit("##"), 0)));
  UI_Size after_text = {UI_SizeKind_Pixels, 0.45f * small, 1};
  UI_Spacer(&gap, &after_text);
  // The menu's row layout spreads the filler over the rest of the row.
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 0, 1});
  UI_Box *fill = UI_BoxFromString(0, Str8Lit("##menu_item_fill"));
  fill->custom_draw = App_MenuHeaderLine;
  fill->custom_draw_user = 0;
  UI_Size trail = {UI_SizeKind_Pixels, 0.55f * small, 1};
  UI_Spacer(&gap, &trail);
  UI_PopTextColor();
  UI_PopTextPadding();
  UI_PopPrefHeight();
  UI_PopPrefWidth();
  UI_PopFontSize();
  UI_PopParent();
  UI_Size below = {UI_SizeKind_Pixels, 0.25f * s, 1};
  UI_Spacer(&gap, &below);
}

void App_MenuHeaderLine(UI_Box *box, void *user) {
  (void)user;
  if (!box || UI_BoxIsNil(box)) return;
  f32 width = box->rect.x1 - box->rect.x0, height = box->rect.y1 - box->rect.y0;
  if (width < 1 || height < 1) return;
  Vec4F32 color = UI_ColorFromTagString(Str8Lit("border"));
  if (color.w <= 0) {
    color = UI_ColorFromTagString(Str8Lit("text"));
    color.w = 0.25f;
  }
  f32 top = box->rect.y0 + (height - 1) / 2;
  Rect2F32 line = {box->rect.x0, top, box->rect.x1, top + 1};
  DR_Rect(&line, &color, 0, 0, 0);
}
