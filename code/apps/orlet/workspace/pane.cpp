// Pane drawing by kind.
#include "apps/orlet/workspace/pane.h"

#include <math.h>

#include "apps/orlet/views/file_name_header.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/workspace/widgets/widget_dispatch.h"
#include "apps/orlet/workspace/editor/editor.h"
#include "apps/orlet/workspace/model/grid.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

// Flags of panes and cells (bit numbers of UI_BoxFlags).
#define PANE_EDIT_FLAGS ((UI_BoxFlags)UI_BoxFlags_Clickable)
// Wraps widgets that are drawn while the editor is open: the box is disabled and clips what it
// holds.
#define PANE_INERT_FLAGS (UI_BoxFlag_Disabled | UI_BoxFlag_Clip)
// The content column may grow taller than the view. PaneDrawFields compares the two heights to
// decide whether a scroll bar is needed, so the Y overflow flag has to stay.
#define PANE_FIELDS_VIEW_FLAGS \
  (UI_BoxFlag_Scroll | UI_BoxFlag_ScrollContentY | UI_BoxFlag_ClampScrollX | UI_BoxFlag_ClampScrollY | \
   UI_BoxFlag_AllowOverflowY | UI_BoxFlag_Clip)
// A lattice cell takes its position and size from PaneDrawLattice, not from the layout of its
// siblings, so cells may overlap.
#define PANE_CELL_FLAGS (UI_BoxFlag_FloatingX | UI_BoxFlag_FloatingY | UI_BoxFlag_FixedWidth | UI_BoxFlag_FixedHeight)

// The sidebar's limits: at least 120 px, and room left for the viewport's minimum, the splitter
// and the sidebar's margin.
#define PANE_SIDEBAR_MIN 120.f

static UI_Size PaneFull(f32 strictness = 0) { return UI_Size{UI_SizeKind_ParentPercent, 1, strictness}; }
static UI_Size PanePx(f32 v) { return UI_Size{UI_SizeKind_Pixels, v, 1}; }
static UI_Size PaneChildSum(void) { return UI_Size{UI_SizeKind_ChildrenSum, 0, 1}; }

// Pair each call with PanePopFull on every path out; a size left on the stacks would reach the
// boxes built afterwards.
static void PanePushFull(void) {
  UI_PushPrefWidth(PaneFull());
  UI_PushPrefHeight(PaneFull());
}
static void PanePopFull(void) {
  UI_PopPrefHeight();
  UI_PopPrefWidth();
}

// Asks for the parent's whole size at strictness 0, so it gives way to its siblings. One on each
// side of a box leaves that box in the middle.
static void PaneFlexibleSpacer(void) {
  UI_Size full = PaneFull();
  UI_Signal ignored = {};
  UI_Spacer(&ignored, &full);
}

// The text cut after the last whole word that fits the width, with an ellipsis (trailing spaces
// and dashes dropped); nothing when not even the first word fits; the whole text when it fits
// or the width is not known yet.
static Str8 PaneFitWords(Arena *arena, Str8 text, f32 width) {
  // A box that has not been laid out yet has an empty rect; cutting against it would drop the
  // whole text.
  if (width < 1) return text;
  UI_State *ui = UI_StateGet();
  FNT_Key font = ui->font_stack.top->value;
  f32 size = UI_TopFontSize(), tab = ui->tab_width_stack.top->value;
  // Measured with the font, size and tab width now on top of the stacks, so these must already be
  // the ones the text will be drawn with.
  if (FNT_RunNode(font, size, 0, tab, 0, text).width <= width) return text;
  // Walks back from the end and tries a cut at each space, so the first cut that fits is the
  // longest. In "Empty pane — drop a widget here." the cut before "drop" also sheds the dash and
  // the space before it, giving "Empty pane…".
  for (u64 end = text.size; end > 0; end -= 1) {
    if (text.str[end - 1] != ' ') continue;
    u64 keep = end - 1;
    // Loops because spaces and dashes can alternate. The em dash is three bytes in UTF-8 and goes
    // as a unit, so no partial character is left before the ellipsis.
    for (;;) {
      if (keep >= 1 && text.str[keep - 1] == ' ') {
        keep -= 1;
      } else if (keep >= 3 && MemoryMatch(text.str + keep - 3, "\xE2\x80\x94", 3)) {
        keep -= 3;
      } else if (keep >= 1 && text.str[keep - 1] == '-') {
        keep -= 1;
      } else {
        break;
      }
    }
    // Only spaces and dashes stood before this space; an ellipsis alone would say nothing.
    if (keep == 0) continue;
    // Each candidate is pushed on the arena, even those that turn out too wide, so pass one that
    // is cleared often, such as the frame arena.
    Str8 cut = PushStr8F(arena, "%S\xE2\x80\xA6", Str8Make(text.str, keep));
    if (FNT_RunNode(font, size, 0, tab, 0, cut).width <= width) return cut;
  }
  return Str8Zero();
}

// A hint text in the middle of the space, under the tags, cut at a word to the space's width.
static void PaneCentredMessage(Str8 text, Str8 tags) {
  PanePushFull();
  UI_Box *column = UI_Column(Str8Zero());
  text = PaneFitWords(UI_FrameArena(), text, column->rect.x1 - column->rect.x0);
  PaneFlexibleSpacer();
  UI_SetNextPrefHeight(PanePx(2 * UI_TopFontSize()));
  UI_Row(Str8Zero());
  PaneFlexibleSpacer();
  // The tags cover only the text box; the spacers and rows stay outside them.
  UI_PushTags(tags);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 0, 1});
  UI_Box *box = UI_BoxFromKey(UI_BoxFlag_DrawText, 0);
  UI_BoxSetDisplayString(box, text);
  UI_PopTags();
  PaneFlexibleSpacer();
  // Closes the row first, so that the next spacer lands in the column below it and balances the
  // one above.
  UI_PopParent();
  PaneFlexibleSpacer();
  UI_PopParent();
  PanePopFull();
}

// The box a UI_BoxFromString of the text would find under the current parent, or nil.
static UI_Box *PaneLookupUnderParent(Str8 text) {
  // The seed is the key of the nearest ancestor that has one. It must be found the same way as
  // when the box is built, and under the same parent, or the lookup misses the box of the frame
  // before.
  UI_Key seed = 0;
  for (UI_Box *b = UI_TopParent(); !UI_BoxIsNil(b); b = b->parent) {
    if (b->key != 0) {
      seed = b->key;
      break;
    }
  }
  return UI_BoxFromKeyLookup(UI_KeyFromString(seed, text));
}

////////////////////////////////
// Viewport and sidebar

static void PaneDrawViewportSidebar(WorkspacePane *pane, WorkspaceHostParams *params) {
  AppState *state = app_state;
  PanePushFull();
  UI_Row(Str8Zero());
  Widget_DrawViewport(pane->first_widget, params);
  Str8 key = Str8Lit("###sidebar_splitter");
  // Without app state there is no stored width to drag, and the lock preference forbids it. The
  // splitter keeps the same key either way.
  if (!state || state->preferences->pref.workspace_lock_size) {
    UI_Splitter(UI_Axis_X, key, 0);
  } else {
    // At 1000 px available the sidebar may reach 742. At 300 px the difference is only 42, so the
    // maximum is raised to 120 and never falls below the minimum.
    f32 max = Max(PANE_SIDEBAR_MIN, params->avail_width - 200 - 10 - 48);
    UI_Signal signal = {};
    UI_SplitterDragSize(&signal, UI_Axis_X, 1, &state->chrome->side_panel_width, PANE_SIDEBAR_MIN, max, key);
    UI_TooltipOnHover(signal, Str8Lit("Resize sidebar"), 0);
  }
  // Read after the drag above, which writes to the stored width, so a resize shows in the same
  // frame. 240 stands in when there is no app state.
  f32 sidebar = state ? state->chrome->side_panel_width : 240;
  // The 48 is the margin already taken off the maximum above; change both together.
  UI_SetNextPrefWidth(PanePx(sidebar + 48));
  UI_Column(Str8Zero());
  UI_PushPrefHeight(PaneFull());
  App_FileNameHeader();
  UI_Row(Str8Zero());
  UI_PushPrefHeight(PaneFull());
  // Sidebars and palettes share the row in list order. Widgets of other kinds, such as fields or
  // charts, do not appear in this part of the layout.
  for (WorkspaceWidget *widget = pane->first_widget; widget; widget = widget->next) {
    if (widget->kind == WidgetKind_Sidebar) Widget_DrawSidebar(params);
    else if (widget->kind == WidgetKind_Palette) Widget_DrawPalette(params);
  }
  UI_PopPrefHeight();
  UI_PopParent();
  UI_PopPrefHeight();
  UI_PopParent();
  UI_PopParent();
  PanePopFull();
}

////////////////////////////////
// Fill

static void PaneDrawFill(WorkspacePane *pane, WorkspaceHostParams *params) {
  PanePushFull();
  UI_Box *fill = UI_BoxFromStringF(params->editing ? PANE_EDIT_FLAGS : 0, "##oaw_fill_%S", pane->name);
  UI_PushParent(fill);
  PanePushFull();
  // A Fill pane shows its first widget only; later ones in the list are not drawn.
  WorkspaceWidget *widget = pane->first_widget;
  // Pane_Draw handles a pane without widgets outside the editor, so there this branch is reached
  // only by a first widget of kind None, and the pane stays blank.
  if (!widget || widget->kind == WidgetKind_None) {
    if (params->editing) {
      PaneCentredMessage(Str8Lit("Empty panel \xE2\x80\x94 pick a widget type"), Str8Lit("weak text"));
    }
  } else if (!params->editing) {
    Widget_Draw(widget, params);
  } else {
    PanePushFull();
    // In the editor the widget sits in a disabled box of its own, inside the clickable fill box
    // that stands for the pane.
    UI_Box *inert = UI_BoxFromStringF(PANE_INERT_FLAGS, "##oaw_fill_vis_%S", pane->name);
    UI_PushParent(inert);
    PanePushFull();
    Widget_Draw(widget, params);
    PanePopFull();
    UI_PopParent();
    PanePopFull();
  }
  PanePopFull();
  UI_PopParent();
  PanePopFull();
}

////////////////////////////////
// Fields

u32 Pane_PackFieldRows(const f32 *natural, u32 count, f32 view_width, f32 *final_widths, u32 *row_starts) {
  // Packs widgets in order into rows and stretches each row to the view. final_widths needs count
  // entries and row_starts PANE_ROWS_MAX + 1; row r covers row_starts[r] up to row_starts[r + 1].
  // With a view of 300 and widths 100, 120 and 150, the starts are 0, 2, 3 and the final widths
  // about 136.4, 163.6 and 300.
  u32 rows = 0;
  u32 i = 0;
  while (i < count && rows < PANE_ROWS_MAX) {
    u32 start = i;
    f32 width = 0;
    while (i < count) {
      // The first widget of a row is taken even if it is wider than the view; otherwise the outer
      // loop would never advance. The half pixel absorbs rounding in the sums.
      if (i > start && width + natural[i] > view_width + 0.5f) break;
      width += natural[i];
      i += 1;
      if (width >= view_width - 0.5f) break;
    }
    row_starts[rows] = start;
    // Justify: the extra width goes to the row's widgets by their share; the last takes the rest.
    f32 sum = 0;
    for (u32 k = start; k < i; k += 1) sum += natural[k];
    // Zero when a single oversized widget fills the row; the last-widget rule below then cuts it
    // to the view.
    f32 extra = Max(0.f, view_width - sum);
    f32 given = 0;
    for (u32 k = start; k < i; k += 1) {
      // The last widget gets what is left rather than its computed share, so rounding leaves no
      // gap at the right edge. In the row of 100 and 120 the extra is 80, and the first gets 100 +
      // 100 / 220 * 80. The sum test avoids dividing by almost nothing.
      f32 w = k + 1 < i ? (sum > 1 ? natural[k] + natural[k] / sum * extra : natural[k]) : view_width - given;
      w = Max(1.f, w);
      final_widths[k] = w;
      given += w;
    }
    rows += 1;
  }
  // The closing entry gives the last row its end. If the rows ran out first, it is below count,
  // and the widgets from there on have no final width and must not be drawn.
  row_starts[rows] = i;
  return rows;
}

// Without bar input the old offset is kept, but still clamped, so it comes back into range when
// the content shrinks. With index 40, fraction 0.5 and max 100, a drag gives 40.5 and a step gives
// 40. A null result counts as no input.
f32 Pane_FieldsScrollTarget(f32 old_offset, i64 index, f32 fraction, const UI_ScrollResult *result, f32 max) {
  f32 target = old_offset;
  if (result && result->dragging) {
    target = (f32)index + fraction;
  } else if (result && (result->steps || result->pages)) {
    // The bar keeps index + fraction where it was on a step (it moves the fraction back by as
    // much), so the whole position alone is where a step or page lands.
    target = (f32)index;
  }
  return Min(Max(target, 0.f), Max(0.f, max));
}

static void PaneDrawFields(WorkspacePane *pane, WorkspaceHostParams *params) {
  f32 s = UI_TopFontSize();
  PanePushFull();
  // The view and the scroll bar are both children of this box and stand side by side.
  UI_SetNextChildLayoutAxis(UI_Axis_X);
  UI_Box *stack = UI_BoxFromStringF(params->editing ? PANE_EDIT_FLAGS : 0, "##oaw_stack_%S", pane->name);
  f32 W = params->slot_width;
  // Falls back to the width of the stack's own rect when the host gave no usable slot size.
  if (params->slot_width <= 1 || params->slot_height <= 1) W = Max(0.f, stack->rect.x1 - stack->rect.x0);

  WorkspaceWidget *fields[PANE_FIELDS_MAX];
  WorkspaceWidget *visuals[PANE_VISUALS_MAX];
  u32 field_count = 0, visual_count = 0;
  // Splits the list in two: viewports and palettes are stacked below, and everything else, charts
  // and dials included, is packed into rows like a field. List order is kept within each group
  // only. Widgets past either array's size are not drawn.
  for (WorkspaceWidget *widget = pane->first_widget; widget; widget = widget->next) {
    if (widget->kind == WidgetKind_None) continue;
    b32 visual = widget->kind == WidgetKind_Viewport || widget->kind == WidgetKind_Palette ||
                 widget->kind == WidgetKind_ViewportBasic;
    if (visual) {
      if (visual_count < PANE_VISUALS_MAX) visuals[visual_count++] = widget;
    } else if (field_count < PANE_FIELDS_MAX) {
      fields[field_count++] = widget;
    }
  }

  UI_PushParent(stack);
  PanePushFull();
  Str8 view_key = PushStr8F(UI_FrameArena(), "##oaw_fields_scroll_%S", pane->name);
  // Looked up before the view is built, because the bar's width must be known before the rows are
  // packed. The heights are those of the last layout, so the bar appears a frame after the content
  // outgrows the view; on the first frame there is none.
  UI_Box *last_view = PaneLookupUnderParent(view_key);
  f32 view_height = 0, content_height = 0;
  if (!UI_BoxIsNil(last_view)) {
    view_height = last_view->rect.y1 - last_view->rect.y0;
    UI_Box *content = last_view->first;
    if (!UI_BoxIsNil(content)) {
      content_height = Max(content->fixed_size[UI_Axis_Y], content->rect.y1 - content->rect.y0);
    }
  }
  // The 2 px of slack keep a rounding difference from bringing up the bar.
  b32 bar_shown = view_height > 8 && content_height > view_height + 2;
  // Uses the root font size, so a font size pushed around the pane does not change the bar.
  f32 bar_width = 1.25f * UI_StateGet()->font_size_stack.root_value;
  if (bar_shown) {
    UI_SetNextPrefWidth(PanePx(Max(1.f, W - bar_width)));
    // Rows are packed to the width beside the bar.
    W -= bar_width;
  } else {
    UI_SetNextPrefWidth(PaneFull(1));
  }
  UI_SetNextPrefHeight(PaneFull(1));
  UI_Box *view = UI_BoxFromString(PANE_FIELDS_VIEW_FLAGS, view_key);
  UI_PushParent(view);
  f32 view_width = Max(8.f, W);
  PanePushFull();

  UI_SetNextPrefWidth(PaneFull(1));
  UI_SetNextPrefHeight(PaneChildSum());
  UI_Column(Str8Zero());
  if (field_count == 0 && visual_count == 0 && params->editing) {
    PaneCentredMessage(Str8Lit("Empty Fields \xE2\x80\x94 pick fields in the sidebar"), Str8Lit("weak text"));
  } else {
    f32 natural[PANE_FIELDS_MAX];
    f32 widths[PANE_FIELDS_MAX];
    u32 row_starts[PANE_ROWS_MAX + 1];
    for (u32 i = 0; i < field_count; i += 1) {
      // At least four font sizes wide, but the view's width wins when it is narrower than that.
      natural[i] = Min(Max(Field_MeasureWidth(fields[i], params), 4 * s), view_width);
    }
    u32 rows = Pane_PackFieldRows(natural, field_count, view_width, widths, row_starts);
    for (u32 r = 0; r < rows; r += 1) {
      UI_SetNextPrefWidth(PaneFull());
      UI_SetNextPrefHeight(PaneChildSum());
      UI_Row(Str8Zero());
      for (u32 i = row_starts[r]; i < row_starts[r + 1]; i += 1) {
        // Tells the widget the width it was given, which after stretching can be more than it
        // measured.
        params->field_width = widths[i];
        UI_SetNextPrefWidth(PanePx(widths[i]));
        UI_SetNextPrefHeight(PaneChildSum());
        if (!params->editing) {
          Widget_Draw(fields[i], params);
        } else {
          // The sizes set just above go to the next box built, which here is the cell; the pushed
          // full width then makes the widget fill it.
          UI_Box *cell = UI_BoxFromStringF(PANE_INERT_FLAGS, "##oaw_fields_cell_%S", fields[i]->name);
          UI_PushParent(cell);
          UI_PushPrefWidth(PaneFull());
          Widget_Draw(fields[i], params);
          UI_PopPrefWidth();
          UI_PopParent();
        }
      }
      UI_PopParent();
    }
    // The params are shared with whatever is drawn next, so the last field's width must not
    // linger.
    params->field_width = 0;
    for (u32 i = 0; i < visual_count; i += 1) {
      PanePushFull();
      Pane_DrawFieldsVisual(pane, visuals[i], params);
      PanePopFull();
    }
  }
  UI_PopParent();  // content column
  PanePopFull();
  UI_PopParent();  // view
  // Comes before the bar code, which reads the view's scroll target, so a change made here is
  // already in the offset the bar gets.
  UI_SignalFromBox(view);

  if (bar_shown && !UI_BoxIsNil(last_view)) {
    // Whole pixels, since the bar's range is in integers: content of 500.6 in a view of 200 gives
    // 300.
    f32 max = floorf(Max(0.f, content_height - view_height));
    f32 offset = Min(Max(view->scroll_offset_target[UI_Axis_Y], 0.f), max);
    // The bar takes a whole position and a fraction, so 120.25 goes in as 120 and 0.25.
    UI_ScrollPosition in = {(i64)floorf(offset), offset - floorf(offset)};
    Rng1S64 range = {0, (i64)max};
    UI_ScrollPosition out = {};
    UI_ScrollResult result = {};
    UI_PushFocusHot(0);
    UI_PushFocusActive(0);
    UI_SetNextFixedWidth(bar_width);
    UI_SetNextFixedHeight(view_height);
    UI_ScrollArea(&out, UI_Axis_Y, PanePx(bar_width), &in, &range, (i64)floorf(Max(1.f, view_height)), &result);
    // The view's own target stays the only stored scroll position; the bar is fed from it and
    // writes back to it each frame.
    view->scroll_offset_target[UI_Axis_Y] = Pane_FieldsScrollTarget(offset, out.index, out.fraction, &result, max);
    UI_PopFocusActive();
    UI_PopFocusHot();
  }
  PanePopFull();
  UI_PopParent();  // stack
  PanePopFull();
}

void Pane_DrawFieldsVisual(WorkspacePane *pane, WorkspaceWidget *widget, WorkspaceHostParams *params) {
  (void)pane;
  if (!widget || !params) return;
  PanePushFull();
  if (!params->editing) {
    Widget_Draw(widget, params);
  } else {
    // The rect read from this box is that of the last layout, so the area withheld from the widget
    // follows a resize one frame late.
    UI_Box *inert = UI_BoxFromStringF(PANE_INERT_FLAGS, "##oaw_fields_vis_%S", widget->name);
    // In the editor the pointer over the visual belongs to the editor, not to the widget.
    WorkspaceEditor_EatPointerEvents(inert->rect.x0, inert->rect.y0, inert->rect.x1, inert->rect.y1);
    UI_PushParent(inert);
    PanePushFull();
    Widget_Draw(widget, params);
    PanePopFull();
    UI_PopParent();
  }
  PanePopFull();
}

////////////////////////////////
// Lattice

static void PaneDrawLattice(WorkspacePane *pane, WorkspaceHostParams *params) {
  f32 s = UI_TopFontSize();
  UI_SetNextPrefWidth(PaneFull());
  UI_SetNextPrefHeight(PaneFull());
  // Clipped: nothing a widget draws reaches past its pane, over the other panes or the chrome.
  UI_Box *lattice = UI_BoxFromStringF((params->editing ? PANE_EDIT_FLAGS : 0) | UI_BoxFlag_Clip, "##oaw_lattice_%S",
                                      pane->name);
  // Cells are one pixel until the pane has a usable size.
  f32 cw = 1, ch = 1;
  f32 w = lattice->rect.x1 - lattice->rect.x0, h = lattice->rect.y1 - lattice->rect.y0;
  b32 sized = w > 8 && h > 8;
  if (params->editing) {
    // While a menu is up the editor keeps the metrics it had; the widget shells read them.
    if (sized && WorkspaceEditor_GridMetricsLive()) {
      PaneGrid_CellSize(pane, w, h, 1, &cw, &ch);
    } else {
      if (sized) WorkspaceEditor_UpdateGridMetrics(pane, w, h);
      // Read back from the editor, so that the boxes and the widget shells agree on the cell size,
      // also while the pane has no size yet.
      cw = WorkspaceEditor_CellWidthPx();
      ch = WorkspaceEditor_CellHeightPx();
    }
  } else if (sized) {
    // The editor's metrics follow the pane laid out last, so an editor opened later starts from them.
    WorkspaceEditor_UpdateGridMetrics(pane, w, h);
    PaneGrid_CellSize(pane, w, h, 0, &cw, &ch);
    // A grid of fewer than 16 rows is not stretched over the pane's height: its rows are two font
    // sizes tall, 28 px at size 14.
    if (PaneGrid_Rows(pane) < 16 && 2 * s > 1) ch = 2 * s;
  }
  UI_PushParent(lattice);
  u32 columns = PaneGrid_Columns(pane);
  u32 rows = params->editing ? PaneGrid_FullRows(pane) : Min(PaneGrid_Rows(pane), (u32)PANE_GRID_MAX_CELLS);
  f32 field_offset = 0;
  for (WorkspaceWidget *widget = pane->first_widget; widget; widget = widget->next) {
    if (widget->kind == WidgetKind_None) continue;
    u32 cell_x = 0, cell_y = 0, cell_w = 1, cell_h = 1;
    PaneGrid_ClampCells(widget, columns, rows, &cell_x, &cell_y, &cell_w, &cell_h);
    f32 x = cell_x * cw, y = cell_y * ch;
    f32 width = cell_w * cw, height = cell_h * ch;
    b32 field = widget->kind == WidgetKind_Field;
    if (!params->editing && h > 8) {
      // Outside the editor fields ignore their cell's y and stack from the top in list order. At
      // font size 20 a field one cell high takes 23 px, and the next starts at y 23.
      if (field) {
        y = field_offset;
        height = cell_h * 1.15f * s;
        field_offset += height;
      }
      // A palette that comes after fields in the list starts at the top beside them and is at
      // least as tall as their stack so far. Fields later in the list do not count.
      if (widget->kind == WidgetKind_Palette && field_offset > 1) {
        y = 0;
        height = Max(height, field_offset);
      }
      // These kinds reach down to the pane's bottom: at y 100 in a pane 600 high, a height of 200
      // becomes 500.
      if (widget->kind == WidgetKind_Palette || widget->kind == WidgetKind_Viewport ||
          widget->kind == WidgetKind_ViewportBasic) {
        height = Max(h - y, height);
      }
    }
    // A widget being moved or resized is drawn at the editor's eased preview.
    if (params->editing && app_state) {
      WorkspaceEditorState *ed = &app_state->workspaces->workspace_editor;
      if (WorkspaceEditor_IsMovingWidget(widget)) {
        x = ed->move_anim_pos[0];
        y = ed->move_anim_pos[1];
      } else if (WorkspaceEditor_IsResizingWidget(widget)) {
        x = ed->resize_anim_pos[0];
        y = ed->resize_anim_pos[1];
        width = Max(1.f, ed->resize_anim_size[0]);
        height = Max(1.f, ed->resize_anim_size[1]);
      }
    }
    // The box stays inside the pane: one that would start past its end (fields stacked below the
    // bottom) is not built, and the others are cut at its edges. The editor's shell of a widget
    // being dragged there stays, on the pane's last pixel, so the drag keeps its box.
    if (sized) {
      if (!params->editing && (x >= w || y >= h)) continue;
      // The position is clamped before the size, which relies on at least one pixel being left. In
      // a pane 400 wide, a box at 390 with width 50 is cut to 10, and a shell dragged to 450 sits
      // at 399 with width 1.
      x = Min(Max(x, 0.f), w - 1);
      y = Min(Max(y, 0.f), h - 1);
      width = Max(1.f, Min(width, w - x));
      height = Max(1.f, Min(height, h - y));
    }
    // These four values go to the next box built, so no other box may come between them and the
    // cell.
    UI_SetNextFixedX(x);
    UI_SetNextFixedY(y);
    UI_SetNextFixedWidth(width);
    UI_SetNextFixedHeight(height);
    UI_BoxFlags flags = PANE_CELL_FLAGS | (field && !params->editing ? (UI_BoxFlags)UI_BoxFlag_AllowOverflowY : 0);
    UI_Box *cell = UI_BoxFromStringF(flags, "##oaw_cell_%S", widget->name);
    UI_PushParent(cell);
    PanePushFull();
    // A palette is told its own cell as the slot, other widgets keep the host's. The saved values
    // are put back after each widget because the same params serve the next one.
    f32 slot_width = params->slot_width, slot_height = params->slot_height;
    if (widget->kind == WidgetKind_Palette) {
      params->slot_width = width;
      params->slot_height = height;
    }
    if (params->editing) WorkspaceEditor_WidgetShell(pane, widget, params);
    else Widget_Draw(widget, params);
    params->slot_width = slot_width;
    params->slot_height = slot_height;
    PanePopFull();
    UI_PopParent();
  }
  UI_PopParent();
}

////////////////////////////////

void Pane_Draw(WorkspacePane *pane, WorkspaceHostParams *params) {
  if (!pane || !params) return;
  // In the editor an empty pane goes on to its kind's own drawing, so that it still has a
  // clickable box.
  if (!pane->first_widget && !params->editing) {
    PaneCentredMessage(Str8Lit("Empty pane \xE2\x80\x94 drop a widget here."), Str8Lit("weak"));
    return;
  }
  b32 viewport = 0, sidebar = 0, palette = 0;
  for (WorkspaceWidget *widget = pane->first_widget; widget; widget = widget->next) {
    viewport |= widget->kind == WidgetKind_Viewport || widget->kind == WidgetKind_ViewportBasic;
    sidebar |= widget->kind == WidgetKind_Sidebar;
    palette |= widget->kind == WidgetKind_Palette;
  }
  // Goes before the pane's kind: with an image loaded, a Fill pane holding a viewport and a
  // palette gets the splitter layout instead of showing one widget.
  if (viewport && (sidebar || palette) && params->has_image) {
    PaneDrawViewportSidebar(pane, params);
  } else if (pane->kind == PaneKind_Fill) {
    PaneDrawFill(pane, params);
  } else if (pane->kind == PaneKind_Fields) {
    PaneDrawFields(pane, params);
  } else {
    // Also takes a kind number outside the enum, so a pane with an unknown kind is still drawn.
    PaneDrawLattice(pane, params);
  }
}
