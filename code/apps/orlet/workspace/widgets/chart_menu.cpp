// The chart menu that chart widgets open: the image menu's entries below a "Visualization" row;
// the visualisation submenu, which the palette menu opens for a colour rose as well.
#include "apps/orlet/workspace/widgets/chart_menu.h"

#include "apps/orlet/palette/export.h"
#include "apps/orlet/palette/rose_widget.h"
#include "apps/orlet/services/menus.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/views/image_menu.h"
#include "apps/orlet/workspace/widgets/chart_export.h"
#include "apps/orlet/workspace/widgets/chart_view.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_widgets.h"

void App_OpenChartMenu(UI_Box *box, UI_Key target, Str8 kind, u32 a, u32 b) {
  if (!box || UI_BoxIsNil(box)) return;
  App_MenuKeysInit();
  AppMenuTarget *t = &app_menu_target;
  t->rose = 0;
  t->chart_option = a;
  t->chart_option2 = b;
  t->target_key = target;
  MemoryZero(t->kind_name, sizeof(t->kind_name));
  u64 size = Min(kind.size, (u64)sizeof(t->kind_name) - 1);
  if (size) MemoryCopy(t->kind_name, kind.str, size);
  t->kind_name_size = (u32)size;
  App_OpenMenuAtPointer(app_menu_keys.chart, box);
}

void App_ChartMenuBuild(void) {
  // Built every frame, whether reached from the palette menu or from the chart menu.
  App_VisualizationMenu();
  App_MenuKeysInit();
  if (UI_ContextMenu(app_menu_keys.chart)) {
    UI_Signal row = {};
    UI_SubmenuItem(&row, Str8Lit("Visualization###oa_chart_vis"), 0);
    if (UI_SignalClicked(&row) || UI_Hot(row)) UI_CtxMenuOpenSub(app_menu_keys.vis);
    UI_MenuSeparator();
    App_ImageContextMenu();
  }
  UI_ContextMenuEnd();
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
