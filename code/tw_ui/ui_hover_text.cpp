// The truncated-text hover panel.
#include "tw_ui/ui_hover_text.h"

#include "tw_os/os_time.h"
#include "tw_ui/ui_box_text.h"
#include "tw_ui/ui_internal.h"
#include "tw_ui/ui_popup.h"
#include "tw_ui/widgets/ui_widgets.h"

static void UI_HoverTextDrop(UI_State *ui) {
  ArenaClear(ui->hover_panel_arena);
  ui->hover_text = Str8Zero();
  ui->hold_last_frame = 0;
}

static b32 UI_HoverTextCaptures(UI_State *ui, UI_Box *e) {
  if (!(e->flags & UI_BoxFlag_DrawText) || (e->flags & UI_BoxFlag_NoEllipsis)) return 0;
  if (!FNT_KeyIsZero(ui->icons.font) && FNT_KeyMatch(e->font, ui->icons.font)) return 0;
  f32 top = e->rect.y0, right = e->rect.x1, bottom = e->rect.y1;
  for (UI_Box *b = e->parent; !UI_BoxIsNil(b); b = b->parent) {
    if (!(b->flags & UI_BoxFlag_Clip)) continue;
    top = Max(top, b->rect.y0);
    right = Min(right, b->rect.x1);
    bottom = Min(bottom, b->rect.y1);
  }
  f32 tx = UI_BoxTextPosition(e).x;
  f32 tw = e->runs.width;
  f32 available = Max(0.f, right - tx);
  if (!(tw > available + 0.5f)) return 0;
  Vec2F32 p = ui->mouse;
  if (!(p.x >= tx && p.x < tx + Min(tw, available) && p.y >= top && p.y < bottom)) return 0;
  Rect2F32 occluder = UI_OccluderRect(e);
  if (p.x >= occluder.x0 && p.x < occluder.x1 && p.y >= occluder.y0 && p.y < occluder.y1) return 0;
  return !(e->flags & UI_BoxFlag_NoTruncationPanel);
}

void UI_TruncatedTextCapture(void) {
  UI_State *ui = UI_S();
  for (u32 b = 0; b < UI_MOUSE_BUTTON_COUNT; b += 1) {
    if (ui->active_key[b] != 0) return;
  }
  for (UI_Box *e = ui->root; !UI_BoxIsNil(e); e = UI_BoxPreOrderNext(e, ui->root)) {
    if (!UI_HoverTextCaptures(ui, e)) continue;
    Str8 text = UI_BoxDisplayString(e);
    b32 same = Str8Match(text, ui->hover_text, 0) && FNT_KeyMatch(e->font, ui->hover_font) && e->font_size == ui->hover_font_size;
    if (!same) {
      ArenaClear(ui->hover_panel_arena);
      ui->hover_text = PushStr8Copy(ui->hover_panel_arena, text);
      ui->hover_font = e->font;
      ui->hover_font_size = e->font_size;
      ui->hold_start_us = OS_NowMicroseconds();
    }
    ui->hold_last_frame = ui->frame_index;
    if (!UI_HeldFor500ms()) ui->frame_requested = 1;
    return;
  }
  UI_HoverTextDrop(ui);
}

static void UI_HoverSpacer(UI_Box *parent, f32 s) {
  UI_Size along = {UI_SizeKind_Pixels, s, 1}, across = {UI_SizeKind_Pixels, 0, 1};
  if (parent->child_layout_axis == UI_Axis_X) {
    UI_SetNextPrefWidth(along);
    UI_SetNextPrefHeight(across);
  } else {
    UI_SetNextPrefHeight(along);
    UI_SetNextPrefWidth(across);
  }
  UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
}

void UI_TruncatedTextPanel(void) {
  UI_State *ui = UI_S();
  if (!UI_HeldFor500ms() || ui->hover_text.size == 0 || UI_BoxIsNil(ui->tooltip_root)) return;
  ui->tooltip.placement_off = 0;
  ui->tooltip.fade = 1;
  UI_TooltipBegin();
  UI_SetNextTransparency(1 - ui->tooltip.fade);
  UI_BoxFlags flags = UI_SetNextGlassStyle();
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Size sum = {UI_SizeKind_ChildrenSum, 0, 1};
  UI_Box *panel = UI_PanelBegin(flags | UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY,
                                Str8Lit("###truncated_hover_panel"), 0.25f * UI_TopFontSize());

  f32 s = ui->hover_font_size;
  UI_PushFont(ui->hover_font);
  UI_PushFontSize(s);
  UI_PushTextAlignment(0);
  UI_HoverSpacer(panel, s);
  UI_SetNextPrefWidth(sum);
  UI_SetNextPrefHeight(sum);
  UI_Box *row = UI_Row(Str8Zero());
  UI_HoverSpacer(row, s);
  UI_SetNextPrefWidth(sum);
  UI_SetNextPrefHeight(sum);
  UI_Column(Str8Zero());
  // The text wraps at 28 font sizes.
  UI_BodyTextParams params = {28 * s, 1, 0};
  UI_Signal body = {};
  UI_BodyText(&body, 0, &params, ui->hover_text);
  UI_SignalFromBox(UI_PopParent());
  UI_HoverSpacer(row, s);
  UI_SignalFromBox(UI_PopParent());
  UI_HoverSpacer(panel, s);
  UI_PopTextAlignment();
  UI_PopFontSize();
  UI_PopFont();
  UI_PopParent();
  UI_PopTags();
  UI_PopTags();
  UI_PopFontSize();
  UI_PopTextRasterFlags();
  UI_PopFlags();
  UI_PopParent();
  UI_PopParent();
}
