// Small operations the editor's parts share: parameter value labels, growing a widget on its
// grid, the grid dots of a pane, the trash button, a weak label, and taking pointer events away
// from the boxes built later in the frame.
#include "apps/orlet/workspace/editor/editor.h"

#include <math.h>

#include "apps/orlet/workspace/model/grid.h"
#include "tw_draw/draw.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_widgets.h"

// Gives the editor's panels a few helpers that keep no state of their own between calls. Growing a
// widget and drawing the dots measure the pane alike, with columns from PaneGrid_Columns and rows
// from EditorPaneRows, so a widget grows down no further than the dots reach. Growing works on
// local copies and writes to the widget and the pane only once the result has passed a last check.
// Taking pointer events away relies on build order: it must run before the boxes that should not
// see them.
struct EditorValueLabel {
  Str8 value;
  Str8 label;
  b32 any_case;
};

static const EditorValueLabel editor_value_labels[] = {
    {Str8Lit("0"), Str8Lit("Off"), 0},
    {Str8Lit("1"), Str8Lit("On"), 0},
    {Str8Lit("metric"), Str8Lit("Metric"), 1},
    {Str8Lit("chroma"), Str8Lit("Chroma"), 0},
    {Str8Lit("imperial"), Str8Lit("Imperial"), 1},
    {Str8Lit("palette"), Str8Lit("Palette"), 0},
    {Str8Lit("hist"), Str8Lit("Histogram"), 0},
    {Str8Lit("line"), Str8Lit("Line"), 0},
    {Str8Lit("bins"), Str8Lit("Bins"), 0},
    {Str8Lit("rgb"), Str8Lit("RGB"), 0},
    {Str8Lit("hue"), Str8Lit("Hue"), 0},
    {Str8Lit("lightness"), Str8Lit("Lightness"), 0},
    {Str8Lit("hue_lightness"), Str8Lit("Hue x lightness"), 0},
    {Str8Lit("hue_chroma"), Str8Lit("Hue x chroma"), 0},
};

// An empty value gets a placeholder and an unknown one comes back unchanged, so the result may
// point into the caller's string. "METRIC" finds "Metric", but "RGB" matches no row and is
// returned as it is.
Str8 WorkspaceEditor_ParamValueLabel(Str8 value) {
  if (value.size == 0) return Str8Lit("\xE2\x80\x94");
  for (u64 i = 0; i < ArrayCount(editor_value_labels); i += 1) {
    const EditorValueLabel *row = &editor_value_labels[i];
    // Equal sizes first: the comparison below reads value.size bytes from both strings.
    if (row->value.size != value.size) continue;
    b32 same = row->any_case ? MemoryCompareCaseInsensitive(row->value.str, value.str, value.size) == 0
                             : MemoryMatch(row->value.str, value.str, value.size);
    if (same) return row->label;
  }
  return value;
}

// Rows of the widgets' grid: their bottom edge clamped to 16..64, 16 without widgets.
static u32 EditorPaneRows(WorkspacePane *pane) {
  if (!pane->first_widget) return 16;
  u32 bottom = 1;
  // A stored height of 0 counts as one row. A widget at y 20 with h 6 gives 26 rows; one at y 3
  // with h 0 gives 4, which is raised to 16.
  for (WorkspaceWidget *w = pane->first_widget; w; w = w->next) bottom = Max(bottom, (u32)w->y + Max((u32)w->h, 1u));
  return Min(Max(bottom, 16u), (u32)PANE_GRID_MAX_CELLS);
}

// Tries the wanted directions in the order right, left, down, up, one cell at a time, each
// starting from what the earlier ones gained. With 8 columns and a free row, x 2 and w 3 grow
// right to w 6, then left to x 0 and w 8. Returns 1 only when the widget changed.
u32 PaneGrid_GrowWidget(WorkspacePane *pane, WorkspaceWidget *widget, u32 right, u32 left, u32 down, u32 up) {
  if (!pane || !widget) return 0;
  u32 x = widget->x, y = widget->y;
  u32 w = Max((u32)widget->w, 1u), h = Max((u32)widget->h, 1u);
  u32 cols = PaneGrid_Columns(pane);
  u32 rows = EditorPaneRows(pane);
  b32 grew = 0;
  if (right) {
    while (x + w < cols && !PaneGrid_IsRectBlocked(pane, x, y, w + 1, h, widget)) w += 1, grew = 1;
  }
  if (left) {
    while (x > 0 && !PaneGrid_IsRectBlocked(pane, x - 1, y, w + 1, h, widget)) x -= 1, w += 1, grew = 1;
  }
  if (down) {
    while (y + h < rows && !PaneGrid_IsRectBlocked(pane, x, y, w, h + 1, widget)) h += 1, grew = 1;
  }
  if (up) {
    while (y > 0 && !PaneGrid_IsRectBlocked(pane, x, y - 1, w, h + 1, widget)) y -= 1, h += 1, grew = 1;
  }
  if (!grew) return 0;
  // Nothing is stored yet, so a refusal from here on leaves the widget as it was.
  if (x + w > PANE_GRID_MAX_CELLS || y + h > PANE_GRID_MAX_CELLS) return 0;
  for (WorkspaceWidget *o = pane->first_widget; o; o = o->next) {
    if (o == widget) continue;
    u32 ox1 = (u32)o->x + Max((u32)o->w, 1u), oy1 = (u32)o->y + Max((u32)o->h, 1u);
    // Edges are half-open: a widget ending at column 4 does not collide with one starting there.
    if (x < ox1 && o->x < x + w && y < oy1 && o->y < y + h) return 0;
  }
  widget->x = (u16)x;
  widget->y = (u16)y;
  widget->w = (u16)w;
  widget->h = (u16)h;
  if (pane->lattice < x + w) pane->lattice = (u16)(x + w);
  return 1;
}

void WorkspaceEditor_DrawGridDots(UI_Box *box, void *user) {
  WorkspacePane *pane = (WorkspacePane *)user;
  if (UI_BoxIsNil(box) || !pane) return;
  Rect2F32 r = box->rect;
  f32 W = Max(r.x1 - r.x0, 0.f), H = Max(r.y1 - r.y0, 0.f);
  u32 C = PaneGrid_Columns(pane);
  u32 R = EditorPaneRows(pane);
  f32 cw = W > 1 ? Max(1.f, W / (f32)C) : 1.f;
  f32 ch = H > 1 ? Max(1.f, H / (f32)R) : 1.f;
  Vec4F32 color = UI_ColorFromTagString(Str8Lit("core_1"));
  color.w = pane->first_widget ? 0.65f : 0.9f;
  f32 radius = Max(1.75f, 0.12f * box->font_size);
  // Both loops include their end because the dots mark cell corners: 16 columns and 16 rows take
  // 17 x 17 dots.
  for (u32 row = 0; row <= R; row += 1) {
    for (u32 col = 0; col <= C; col += 1) {
      f32 cx = r.x0 + (f32)col * cw, cy = r.y0 + (f32)row * ch;
      Rect2F32 dot = {cx - radius, cy - radius, cx + radius, cy + radius};
      DR_Rect(&dot, &color, radius, 0, 0);
    }
  }
}

UI_Signal WorkspaceEditor_TrashButton(UI_Signal *out, Str8 label, Str8 id, f32 size, f32 inset) {
  UI_Signal local = {};
  if (!out) out = &local;
  f32 s = floorf(1.35f * UI_BarUnit(size, inset));
  f32 p = roundf(0.35f * UI_TopFontSize());
  f32 side = 2 * p + s;
  // The UI_SetNext calls hold for the next box only, so no other box may be built before the
  // button. A bar unit of 20 at font size 14 gives s 27, p 5 and a side of 37.
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, side, 1});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, side, 1});
  UI_SetNextFont(UI_StateGet()->icons.font);
  UI_SetNextFontSize(floorf(Min(Max(s - 2, 10.f), 22.f)));
  UI_SetNextTextAlignment(1);
  UI_SetNextTextAlignmentY(0);
  UI_SetNextTextRasterFlags(1);
  UI_SetNextHoverCursor(OS_CursorKind_Hand);
  TempArena scratch = ScratchBegin(0, 0);
  UI_Button(out, 0, PushStr8F(scratch.arena, "%S###%S", label, id));
  ScratchEnd(scratch);
  UI_TooltipOnHover(*out, Str8Lit("Delete widget"), 0);
  return *out;
}

void WorkspaceEditor_WeakLabel(Str8 text) {
  UI_PushTags(Str8Lit("weak text"));
  UI_Box *box = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
  UI_BoxSetDisplayString(box, text);
  UI_PopTags();
}

void WorkspaceEditor_EatPointerEvents(f32 x0, f32 y0, f32 x1, f32 y1) {
  if (x0 >= x1 || y0 >= y1) return;
  UI_State *ui = UI_StateGet();
  if (!ui || UI_InteractionActive()) return;
  for (UI_Event *ev = 0; UI_NextEvent(&ev);) {
    if (ev->kind != UI_EventKind_Press && ev->kind != UI_EventKind_Release && ev->kind != UI_EventKind_Scroll) continue;
    // The release of a button some box holds belongs to that box (a splitter or a dragged pane
    // let go over this rectangle); taking it would leave the box holding the button.
    if (ev->kind == UI_EventKind_Release && ev->key >= OS_Key_LeftMouseButton && ev->key <= OS_Key_RightMouseButton &&
        ui->active_key[ev->key - OS_Key_LeftMouseButton] != 0) {
      continue;
    }
    Vec2F32 p = ev->position;
    if (p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1) UI_EventConsume(ev);
  }
}
