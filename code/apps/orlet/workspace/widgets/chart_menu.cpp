// The chart menu that chart widgets open: the image menu's entries below a "Visualization" row.
#include "apps/orlet/workspace/widgets/chart_menu.h"

#include "apps/orlet/services/menus.h"
#include "apps/orlet/views/image_menu.h"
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
