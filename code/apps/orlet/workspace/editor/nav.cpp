// The drag chip that labels an editor drag, and the navigator colours: the tint each zoomable
// viewport shows in a navigator, kept in the viewport's parameters as "nav_hue", "nav_sat" and
// "nav_val".
#include "apps/orlet/workspace/editor/panels.h"

#include "apps/orlet/app_state.h"
#include "apps/orlet/workspace/model/params.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_base/fmt.h"
#include "tw_color/color_spaces.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_layout_widgets.h"
#include "tw_ui/widgets/ui_widgets.h"

// The index into this table comes from a mask of the hash's low three bits, which reaches 0 to 7,
// so the table must keep eight entries unless the mask changes with it.
static const f32 workspace_editor_nav_hues[8] = {0.02f, 0.1f, 0.18f, 0.33f, 0.5f, 0.62f, 0.75f, 0.88f};

// Picks a default hue from the viewport's name, so the colour does not depend on the order of the
// panes. Two names can land on the same hue. The index matters only for an empty name.
f32 WorkspaceEditor_NavDefaultHue(Str8 name, u32 index) {
  u32 hash = 2166136261u;
  if (name.size == 0) {
    // Traced for index 0: 1 ^ 2166136261 ends in binary 100, slot 4, hue 0.5. Index 1 gives slot
    // 7, hue 0.88. Hues repeat after eight unnamed viewports.
    hash = (index + 1) ^ 2166136261u;
  } else {
    for (u64 i = 0; i < name.size; i += 1) {
      // FNV-1a: xor first, then multiply, with unsigned wrap-around. Another order or constant
      // would recolour the viewports that store no hue. The name "a" ends in slot 4, hue 0.5.
      hash ^= name.str[i];
      hash *= 16777619u;
    }
  }
  return workspace_editor_nav_hues[hash & 7];
}

// The three parts fall back separately, so a widget that stores just a hue still gets 0.72 and
// 0.92 for the others. The caller passes the same index wherever it wants the same colour for an
// unnamed viewport.
void WorkspaceEditor_NavHSV(WorkspaceWidget *widget, u32 index, f32 hsv[3]) {
  hsv[0] = Params_GetUnitF32(widget->params, Str8Lit("nav_hue"), WorkspaceEditor_NavDefaultHue(widget->name, index));
  hsv[1] = Params_GetUnitF32(widget->params, Str8Lit("nav_sat"), 0.72f);
  hsv[2] = Params_GetUnitF32(widget->params, Str8Lit("nav_val"), 0.92f);
}

// The HSV values describe an sRGB colour. It is converted to linear here, with alpha 1, so callers
// must not convert it again.
Vec4F32 WorkspaceEditor_NavColor(WorkspaceWidget *widget, u32 index) {
  f32 hsv[3], rgb[3];
  WorkspaceEditor_NavHSV(widget, index, hsv);
  RGBFromHSV(rgb, hsv);
  return LinearFromSrgbColor(Vec4F32{rgb[0], rgb[1], rgb[2], 1});
}

// Stores the colour as text with three decimals, so 0.12345 is read back as 0.123. Without a
// workspace arena there is nowhere to keep the text, and the call does nothing.
void WorkspaceEditor_SetNavColor(Workspace *ws, WorkspaceWidget *widget, f32 hue, f32 sat, f32 val) {
  if (!ws || !ws->arena || !widget) return;
  // The workspace arena is named as a conflict so the scratch arena is a different one. Otherwise
  // ScratchEnd would also release a params buffer pushed in between.
  TempArena scratch = ScratchBegin(&ws->arena, 1);
  // Built in scratch because widget->params may already point into params_buffer, the buffer
  // overwritten below. The three writes chain, so the last string carries all the changes.
  ParamString params = widget->params;
  params = Params_Set(scratch.arena, params, Str8Lit("nav_hue"), PushStr8F(scratch.arena, "%.3f", (f64)hue));
  params = Params_Set(scratch.arena, params, Str8Lit("nav_sat"), PushStr8F(scratch.arena, "%.3f", (f64)sat));
  params = Params_Set(scratch.arena, params, Str8Lit("nav_val"), PushStr8F(scratch.arena, "%.3f", (f64)val));
  // A drag writes every frame: the text goes into the widget's own buffer, which grows only
  // when the text outgrows it, so the workspace arena does not grow with the drag.
  if (!widget->params_buffer || widget->params_buffer_cap < params.size + 1) {
    // One byte for the closing zero and 32 spare. A text of 60 bytes gets a capacity of 93, which
    // serves texts of up to 92 bytes before a new buffer is needed.
    u64 cap = params.size + 1 + 32;
    widget->params_buffer = PushArrayNoZero(ws->arena, u8, cap);
    widget->params_buffer_cap = (u32)cap;
  }
  MemoryCopy(widget->params_buffer, params.str, params.size);
  // The zero lies outside the string's size, which is why the capacity test adds 1.
  widget->params_buffer[params.size] = 0;
  // From here on the widget's string is a view of its buffer. The next colour change can overwrite
  // the same bytes, so a copy of this Str8 held across calls may change its text.
  widget->params = Str8Make(widget->params_buffer, params.size);
  ScratchEnd(scratch);
}

void WorkspaceEditor_DragChip(void) {
  AppState *state = app_state;
  UI_State *ui = UI_StateGet();
  if (!state || !ui || UI_BoxIsNil(ui->root)) return;
  UI_DragPayload *payload = 0;
  // Stops at the first active slot, so a single chip is shown even when several payloads are
  // active.
  for (u32 i = 0; i < UI_DRAG_PAYLOAD_COUNT && !payload; i += 1) {
    if (ui->drag_payloads[i].active) payload = &ui->drag_payloads[i];
  }
  if (!payload) return;
  WorkspaceEditorState *ed = &state->workspaces->workspace_editor;
  f32 font = UI_TopFontSize();
  Str8 text = payload->label.size ? payload->label : Str8Lit("Add");
  // Half a font size right of and below the pointer: with the mouse at 200, 100 and a font of 16
  // the chip starts at 208, 108.
  Vec2F32 at = {ui->mouse.x + 0.5f * font, ui->mouse.y + 0.5f * font};
  if (ed->drop_pending) {
    // Over a drop target the chip leaves the pointer and snaps to the target cell. An origin of
    // 300, cell 2 and a cell width of 40 put it at x 380.
    at.x = ed->drop_origin[0] + ed->drop_cell_x * WorkspaceEditor_CellWidthPx();
    at.y = ed->drop_origin[1] + ed->drop_cell_y * WorkspaceEditor_CellHeightPx();
  }
  // In the drag layer: built last under the root, the chip would lie beneath the editor.
  UI_Box *layer = UI_DragLayer();
  if (UI_BoxIsNil(layer)) return;
  UI_PushParent(layer);
  // Fixed positions count from the parent box, while the point above is in screen pixels, so the
  // layer's origin is taken off.
  UI_SetNextFixedX(at.x - layer->rect.x0);
  UI_SetNextFixedY(at.y - layer->rect.y0);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_SetNextCornerRadius(0.25f * font);
  UI_SetNextBackgroundColor(Vec4F32{0, 0, 0, 0.82f});
  UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("core_2")));
  UI_Box *chip = UI_BoxFromString(UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder, Str8Lit("###oaw_dnd_chip"));
  UI_PushParent(chip);
  UI_PushPrefHeight(UI_Size{UI_SizeKind_Pixels, 1.7f * font, 1});
  UI_Signal ignored = {};
  UI_Size pad = {UI_SizeKind_Pixels, 0.5f * font, 1};
  UI_Spacer(&ignored, &pad);
  UI_PushTags(Str8Lit("standout text"));
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0.5f * font, 1});
  // The id is constant and the text is set separately, so the box keeps its identity when the
  // label changes.
  UI_Box *label = UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("###oaw_dnd_chip_text"));
  UI_BoxSetDisplayString(label, text);
  UI_PopTags();
  UI_Spacer(&ignored, &pad);
  UI_PopPrefHeight();
  UI_PopParent();
  UI_PopParent();
}

void WorkspaceEditor_NavigatorColors(Workspace *ws, WorkspaceWidget *widget) {
  AppState *state = app_state;
  if (!state || !ws || !widget) return;
  if (widget->kind != WidgetKind_Viewport && widget->kind != WidgetKind_ViewportBasic) return;
  // A viewport that can itself be zoomed is not a navigator and gets no colour list.
  if (Widget_AllowsZoom(widget)) return;
  b32 any = 0;
  for (WorkspacePane *pane = ws->first_pane; pane && !any; pane = pane->next) {
    for (WorkspaceWidget *w = pane->first_widget; w && !any; w = w->next) {
      // Both loop conditions test the flag, so a later widget cannot reset it once one is found.
      // This first pass keeps the heading from appearing over an empty list.
      any = w != widget && Widget_AllowsZoom(w);
    }
  }
  if (!any) return;
  TempArena scratch = ScratchBegin(0, 0);
  f32 font = UI_TopFontSize();
  UI_Signal ignored = {};
  UI_Size half = {UI_SizeKind_Pixels, 0.5f * font, 1};
  UI_Size quarter = {UI_SizeKind_Pixels, 0.25f * font, 1};
  UI_Spacer(&ignored, &half);
  WorkspaceEditor_WeakLabel(Str8Lit("Navigator colors"));
  UI_Spacer(&ignored, &quarter);
  // Counts the listed viewports across all panes, not the widgets passed over. It decides the
  // default hue of unnamed ones.
  u32 index = 0;
  for (WorkspacePane *pane = ws->first_pane; pane; pane = pane->next) {
    for (WorkspaceWidget *w = pane->first_widget; w; w = w->next) {
      if (w == widget || !Widget_AllowsZoom(w)) continue;
      f32 hsv[3];
      WorkspaceEditor_NavHSV(w, index, hsv);
      Vec4F32 swatch_color = WorkspaceEditor_NavColor(w, index);
      index += 1;

      UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
      UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 2 * font, 1});
      UI_Row(PushStr8F(scratch.arena, "###oaw_nav_row_%S", w->name));
      UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
      UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
      UI_Box *name = UI_BoxFromStringF(UI_BoxFlag_DrawText, "###oaw_nav_name_%S", w->name);
      UI_BoxSetDisplayString(name, w->name.size ? w->name : Str8Lit("Viewport"));
      f32 swatch_h = 1.35f * font;
      UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, swatch_h * 1.8f, 1});
      UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, swatch_h, 1});
      UI_SetNextCornerRadius(0.28f * swatch_h);
      UI_SetNextBackgroundColor(swatch_color);
      UI_SetNextBorderColor(UI_ColorFromTagString(Str8Lit("border")));
      UI_SetNextBorderThickness(1);
      UI_SetNextHoverCursor(8);
      UI_Box *swatch = UI_BoxFromStringF(
          UI_BoxFlag_MouseClickable | UI_BoxFlag_KeyboardClickable | UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder,
          "##oaw_nav_swatch_%S", w->name);
      UI_PopParent();
      UI_Signal signal = UI_SignalFromBox(swatch);
      UI_TooltipOnHover(signal, Str8Lit("Choose color"), 0);
      // The key contains the viewport's name, so each differently named row has its own menu. It
      // opens one swatch height down, just below the swatch.
      UI_Key menu_key = UI_KeyFromString(0, PushStr8F(scratch.arena, "###oaw_nav_color_%S", w->name));
      if (UI_SignalClicked(&signal)) UI_CtxMenuOpen(menu_key, swatch->key, Vec2F32{0, swatch_h});
      if (UI_ContextMenu(menu_key)) {
        // The pad and the bar edit these copies. The swatch was already given its colour, so it
        // shows a change on the next frame.
        f32 h = hsv[0], s = hsv[1], v = hsv[2];
        UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 9.25f * font, 1});
        UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 8 * font, 1});
        UI_Row(PushStr8F(scratch.arena, "###oaw_nav_pick_%S", w->name));
        UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 8 * font, 1});
        UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 8 * font, 1});
        UI_Signal pad = {};
        UI_SatValPad(&pad, h, &s, &v, PushStr8F(scratch.arena, "##oaw_nav_sv_%S", w->name));
        UI_TooltipOnHover(pad, Str8Lit("Saturation and brightness"), 0);
        UI_Size gap = {UI_SizeKind_Pixels, 0.35f * font, 1};
        UI_Spacer(&ignored, &gap);
        UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 0.9f * font, 1});
        UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 8 * font, 1});
        UI_Signal bar = {};
        UI_HueBar(&bar, &h, s, v, PushStr8F(scratch.arena, "##oaw_nav_hue_%S", w->name));
        UI_TooltipOnHover(bar, Str8Lit("Hue"), 0);
        UI_PopParent();
        // Writes while the mouse holds a control and once more on release. Without this test,
        // merely opening the menu would store the default colour in the widget.
        u32 touched = UI_SignalFlag_Held | UI_SignalFlag_Released;
        if ((pad.flags & touched) || (bar.flags & touched)) WorkspaceEditor_SetNavColor(ws, w, h, s, v);
        UI_ContextMenuEnd();
      }
      UI_Spacer(&ignored, &half);
    }
  }
  ScratchEnd(scratch);
}
