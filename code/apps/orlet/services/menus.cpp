// The menus that areas open at the pointer: keys, target, opener, image-menu suppression, the
// rows an open menu keeps, and the section header row.
#include "apps/orlet/services/menus.h"

#include "tw_draw/draw.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_layout_widgets.h"
#include "tw_ui/widgets/ui_widgets.h"

AppMenuKeys app_menu_keys;
AppMenuTarget app_menu_target;
ImageMenuRecord image_menu;

void App_MenuKeysInit(void) {
  if (app_menu_keys.palette) return;
  app_menu_keys.palette = UI_KeyFromString(0, Str8Lit("oa_palette_menu"));
  app_menu_keys.palette_copy = UI_KeyFromString(0, Str8Lit("oa_palette_copy"));
  app_menu_keys.chart = UI_KeyFromString(0, Str8Lit("oa_chart_menu"));
  app_menu_keys.vis = UI_KeyFromString(0, Str8Lit("oa_vis_menu"));
}

void App_SuppressImageMenu(void) { image_menu.menu_suppressed = 1; }

void App_ClearImageMenuSuppressed(void) { image_menu.menu_suppressed = 0; }

void App_OpenMenuAtPointer(UI_Key menu, UI_Box *box) {
  if (!box || UI_BoxIsNil(box)) return;
  Vec2F32 anchor = UI_PointerAnchor();
  App_SuppressImageMenu();
  UI_CtxMenuOpen(menu, box->key, Vec2F32{anchor.x - box->rect.x0, anchor.y - box->rect.y0});
}

////////////////////////////////
// Rows kept while a menu is open

// The rows the open levels settled, a few at a time in practice.
#define APP_MENU_KEPT_ROW_CAP 32
struct AppMenuKeptRow {
  u64 opening;        // UI_ContextMenuOpening of the level it belongs to; 0 an empty slot
  UI_Key row;
  b32 shown;          // whether the row was available when the level opened
  u64 touched_frame;  // the UI frame that last built it: a closed level's rows go stale
};
static AppMenuKeptRow app_menu_kept_rows[APP_MENU_KEPT_ROW_CAP];

b32 App_MenuRowKept(Str8 row_id, b32 available) {
  UI_State *ui = UI_StateGet();
  u64 opening = UI_ContextMenuOpening();
  if (!ui || opening == 0) return available;
  UI_Key row = UI_KeyFromString(0, row_id);
  u64 frame = ui->frame_index;
  AppMenuKeptRow *free_slot = 0;
  for (u32 i = 0; i < APP_MENU_KEPT_ROW_CAP; i += 1) {
    AppMenuKeptRow *kept = &app_menu_kept_rows[i];
    if (kept->opening == opening && kept->row == row) {
      kept->touched_frame = frame;
      return kept->shown;
    }
    // Every open level's body is built every frame: a row not built in the last frame belongs
    // to a level that has closed.
    b32 stale = kept->opening == 0 || kept->touched_frame + 1 < frame;
    if (stale && !free_slot) free_slot = kept;
  }
  if (free_slot) *free_slot = AppMenuKeptRow{opening, row, available, frame};
  return available;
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
