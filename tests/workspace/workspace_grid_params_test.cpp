// Pane grid metrics, placement rules and widget parameter strings.
#include <gtest/gtest.h>

#include "apps/orlet/workspace/model/grid.h"
#include "apps/orlet/workspace/model/params.h"
#include "workspace/workspace_test_util.h"

// Lattice columns start from 16, follow a smaller pane->lattice and grow with the widgets' right
// edges up to a cap of 64. Rows counts the rows in use and is 1 even for a pane with no widgets.
TEST(PaneGrid, ColumnsRowsAndHitTest) {
  WsArena a;
  Workspace *ws = Workspace_New(a.arena, Str8Lit("w"), Str8Lit("W"));
  WorkspacePane *pane = Workspace_AddPane(ws, Str8Lit("p"), 0);
  pane->kind = PaneKind_Lattice;
  EXPECT_EQ(PaneGrid_Columns(pane), 16u);
  EXPECT_EQ(PaneGrid_FullRows(pane), 16u);
  EXPECT_EQ(PaneGrid_Rows(pane), 1u);
  // The pane was added with a lattice of 0, which gave 16 columns. 24 leaves them at 16 as well,
  // while 12 below brings them down to 12.
  pane->lattice = 24;
  EXPECT_EQ(PaneGrid_Columns(pane), 16u);
  pane->lattice = 12;
  EXPECT_EQ(PaneGrid_Columns(pane), 12u);
  // The right edge is 20 + 4 = 24, which outgrows the lattice of 12. The height of 0 still leaves
  // Rows at 1.
  Pane_AddWidget(ws, pane, WidgetKind_Rect, Str8Lit("r"), 20, 0, 4, 0, Str8Zero());
  EXPECT_EQ(PaneGrid_Columns(pane), 24u);
  EXPECT_EQ(PaneGrid_Rows(pane), 1u);
  EXPECT_EQ(PaneGrid_Columns(nullptr), 24u);

  // Widgets from a file can reach past 16 bits: the sums are not allowed to wrap.
  Pane_AddWidget(ws, pane, WidgetKind_Rect, Str8Lit("far"), 65535, 65535, 2, 2, Str8Zero());
  // Both edges are 65535 + 2 = 65537, which 16 bits would turn into 1. Columns and FullRows stop
  // at 64, but Rows reports the uncapped value, so a caller can't take it as bounded by the grid.
  EXPECT_EQ(PaneGrid_Columns(pane), 64u);
  EXPECT_EQ(PaneGrid_FullRows(pane), 64u);
  EXPECT_EQ(PaneGrid_Rows(pane), 65537u);

  WorkspacePane *empty = Workspace_AddPane(ws, Str8Lit("q"), 0);
  empty->kind = PaneKind_Lattice;
  Rect2F32 rect = {100, 50, 260, 210};  // 160 x 160: 10-pixel cells on 16 x 16
  // 99 is no cell of this grid, so the zeros below prove that the hit test wrote both outputs.
  u32 col = 99, row = 99;
  EXPECT_TRUE(PaneGrid_HitTest(rect, empty, 100, 50, &col, &row));
  EXPECT_EQ(col, 0u);
  EXPECT_EQ(row, 0u);
  // (259.5 - 100) / 10 = 15.95, cut down to cell 15. The left and top edges belong to the grid and
  // the right edge at 260 does not, so a hit can't yield column 16.
  EXPECT_TRUE(PaneGrid_HitTest(rect, empty, 259.5f, 209.5f, &col, &row));
  EXPECT_EQ(col, 15u);
  EXPECT_EQ(row, 15u);
  EXPECT_FALSE(PaneGrid_HitTest(rect, empty, 99, 50, &col, &row));
  EXPECT_FALSE(PaneGrid_HitTest(rect, empty, 100, 49, &col, &row));
  EXPECT_FALSE(PaneGrid_HitTest(rect, empty, 260, 60, &col, &row));
  EXPECT_FALSE(PaneGrid_HitTest(rect, nullptr, 120, 60, &col, &row));

  f32 cw = 0, ch = 0;
  // Even over a single row, 0.5 of height would give cells of 0.5; the result of 1 shows the lower
  // bound on a cell's size.
  PaneGrid_CellSize(empty, 160, 0.5f, 0, &cw, &ch);
  EXPECT_FLOAT_EQ(cw, 10.0f);
  EXPECT_FLOAT_EQ(ch, 1.0f);
  // With the last flag set, the height is divided by the 16 full rows: 160 / 16 = 10. Dividing by
  // the one row in use would give 160.
  PaneGrid_CellSize(empty, 160, 160, 1, &cw, &ch);
  EXPECT_FLOAT_EQ(ch, 10.0f);
}

TEST(PaneGrid, BlockedRectangles) {
  WsArena a;
  Workspace *ws = Workspace_New(a.arena, Str8Lit("w"), Str8Lit("W"));
  WorkspacePane *pane = Workspace_AddPane(ws, Str8Lit("p"), 0);
  pane->kind = PaneKind_Lattice;
  // The grid ends at 64: 62 + 3 = 65 sticks out, 61 + 3 = 64 just fits.
  EXPECT_TRUE(PaneGrid_IsRectBlocked(pane, 62, 0, 3, 1, nullptr));
  EXPECT_FALSE(PaneGrid_IsRectBlocked(pane, 61, 0, 3, 1, nullptr));
  EXPECT_TRUE(PaneGrid_IsRectBlocked(pane, 65535, 0, 2, 1, nullptr));  // a 16-bit sum would be 1
  // Here a 32-bit sum would wrap as well, to 1, so the bounds check has to hold for the full u32
  // range.
  EXPECT_TRUE(PaneGrid_IsRectBlocked(pane, 0, 0xFFFFFFFFu, 2, 1, nullptr));
  // A null pane counts as blocked, so a caller that tests first places nothing in it.
  EXPECT_TRUE(PaneGrid_IsRectBlocked(nullptr, 0, 0, 1, 1, nullptr));

  WorkspaceWidget *dot = Pane_AddWidget(ws, pane, WidgetKind_Rect, Str8Lit("dot"), 2, 2, 0, 0, Str8Zero());
  // The dot is stored with size 0 x 0 but takes up the one cell (2, 2). Rectangles that merely
  // touch that cell are free: 2 x 2 from (0, 0) covers cells 0 and 1 and misses it, while 3 x 3
  // reaches cell 2 and hits it.
  struct {
    u32 x, y, w, h;
    bool blocked;
  } cases[] = {{2, 2, 1, 1, true}, {1, 1, 2, 2, true},  {3, 2, 1, 1, false}, {2, 3, 0, 0, false},
               {1, 2, 1, 1, false}, {0, 0, 2, 2, false}, {0, 0, 3, 3, true}};
  for (auto &c : cases) {
    EXPECT_EQ(PaneGrid_IsRectBlocked(pane, c.x, c.y, c.w, c.h, nullptr), c.blocked) << c.x << "," << c.y;
  }
  // The last argument is a widget to leave out of the test, so a widget being moved is not blocked
  // by its own cells.
  EXPECT_FALSE(PaneGrid_IsRectBlocked(pane, 2, 2, 1, 1, dot));
}

TEST(PaneGrid, AddWidgetDefaultFollowsThePaneKind) {
  WsArena a;
  Workspace *ws = Workspace_New(a.arena, Str8Lit("w"), Str8Lit("W"));
  WorkspacePane *fields = Workspace_AddPane(ws, Str8Lit("fields"), 8);
  fields->kind = PaneKind_Fields;
  // A fields pane refuses these three kinds without any error result; the unchanged widget count
  // is the sign.
  Pane_AddWidgetDefault(ws, fields, WidgetKind_Viewport, 0, 0, 1, 1);
  Pane_AddWidgetDefault(ws, fields, WidgetKind_Palette, 0, 0, 1, 1);
  Pane_AddWidgetDefault(ws, fields, WidgetKind_Rose, 0, 0, 1, 1);
  EXPECT_EQ(fields->widget_count, 0u);
  // The requested cell and size are overridden: the field lands at x = 0 with width 1, whatever
  // was asked for.
  Pane_AddWidgetDefault(ws, fields, WidgetKind_Field, 5, 5, 3, 3);
  ASSERT_EQ(fields->widget_count, 1u);
  EXPECT_EQ(fields->first_widget->x, 0);
  EXPECT_EQ(fields->first_widget->w, 1);
  EXPECT_EQ(TestStdString(fields->first_widget->params), "field_id=width");

  // A fill pane under a height split: its palette gets a fixed height.
  WorkspacePane *fill = Workspace_AddPane(ws, Str8Lit("fill"), 24);
  LayoutTree_Refresh(ws);  // two panes stacked: the parent divides the height
  // The basic variant is stored as a plain Viewport; what sets it apart is its default parameters
  // and its name.
  Pane_AddWidgetDefault(ws, fill, WidgetKind_ViewportBasic, 3, 3, 2, 2);
  ASSERT_EQ(fill->widget_count, 1u);
  EXPECT_EQ(fill->first_widget->kind, WidgetKind_Viewport);
  EXPECT_EQ(TestStdString(fill->first_widget->name), "viewport_basic");  // named after the request
  EXPECT_EQ(TestStdString(fill->first_widget->params), "rulers=1;zoom=1;units=metric");
  // A fill pane holds one widget, so a second add replaces the first instead of joining it.
  Pane_AddWidgetDefault(ws, fill, WidgetKind_Chart, 0, 0, 1, 1);
  ASSERT_EQ(fill->widget_count, 1u);
  EXPECT_EQ(fill->first_widget->kind, WidgetKind_Chart);
  EXPECT_EQ(TestStdString(fill->first_widget->params), "chart_kind=rgb;show_x=1;show_y=1");
  // One field plus one chart: the replaced viewport has left the workspace's total too.
  EXPECT_EQ(ws->widget_count, 2u);
  // Axis 1 is the height and axis 0 the width. The parent divides the height, so the palette fixes
  // that at 48 and leaves fixed_w at 0.
  Pane_AddWidgetDefault(ws, fill, WidgetKind_Palette, 0, 0, 1, 1);
  EXPECT_EQ(fill->size_mode, (u32)PaneSizeMode_Fixed);
  EXPECT_EQ(fill->fixed_w, 0);
  EXPECT_EQ(fill->fixed_h, 48);
  EXPECT_TRUE(Pane_ParentSplitsAxis(ws, fill, 1));
  EXPECT_FALSE(Pane_ParentSplitsAxis(ws, fill, 0));
  // The sibling is fixed on that axis now, so the other pane cannot be.
  EXPECT_FALSE(Pane_CanFixSize(ws, fields, 1));
  // The pane's own fixed height does not count against it, only its sibling's would. On axis 0 no
  // parent splits, so the width can't be fixed at all.
  EXPECT_TRUE(Pane_CanFixSize(ws, fill, 1));
  EXPECT_FALSE(Pane_CanFixSize(ws, fill, 0));

  WorkspacePane *grid = Workspace_AddPane(ws, Str8Lit("grid"), 12);
  grid->kind = PaneKind_Lattice;
  // A height of 0 is stored as 1. The chart covers columns 0 to 3, so the next one collides at x =
  // 3 and fits at x = 4.
  Pane_AddWidgetDefault(ws, grid, WidgetKind_Chart, 0, 0, 4, 0);
  Pane_AddWidgetDefault(ws, grid, WidgetKind_Chart, 3, 0, 2, 2);  // overlaps: refused
  Pane_AddWidgetDefault(ws, grid, WidgetKind_Chart, 4, 0, 2, 2);
  ASSERT_EQ(grid->widget_count, 2u);
  EXPECT_EQ(grid->first_widget->h, 1);
  // The fill pane's chart was replaced by the palette, so its name is free again.
  EXPECT_EQ(TestStdString(grid->first_widget->name), "chart");
  EXPECT_EQ(TestStdString(grid->last_widget->name), "chart_2");
  // The cell at (8, 0) is free; it is the kind None that gets refused.
  Pane_AddWidgetDefault(ws, grid, WidgetKind_None, 8, 0, 1, 1);
  EXPECT_EQ(grid->widget_count, 2u);
}

TEST(Params, GettersAndSetter) {
  // A key must match whole and in the same case, so "zoomx" does not answer for "zoom". The first
  // of two equal keys wins, and the value starts after the first '=', which lets "a=b=c" give
  // "b=c".
  struct {
    const char *params, *key, *value;
  } gets[] = {{"zoomx=1;zoom=0", "zoom", "0"}, {"zoom", "zoom", ""},       {"zoom=", "zoom", ""},
              {"a=1;a=2", "a", "1"},           {"a=b=c", "a", "b=c"},      {";;k=v;", "k", "v"},
              {"K=1", "k", ""},                {"k=1", "", ""},            {"", "k", ""}};
  for (auto &g : gets) {
    EXPECT_EQ(TestStdString(Params_Get(Str8C(g.params), Str8C(g.key))), g.value) << g.params;
  }
  // "true" is not read as true, and the fallback of 1 does not rescue it. The fallback stands in
  // for an empty or absent value.
  EXPECT_FALSE(Params_GetBool(Str8Lit("z=true"), Str8Lit("z"), 1));
  EXPECT_TRUE(Params_GetBool(Str8Lit("z=1"), Str8Lit("z"), 0));
  EXPECT_TRUE(Params_GetBool(Str8Lit("z="), Str8Lit("z"), 1));
  EXPECT_FALSE(Params_GetBool(Str8Lit(""), Str8Lit("z"), 0));
  // A value outside 0 to 1 is replaced by the fallback, not clamped: 1.5 gives 0.25, not 1. Both
  // ends are accepted, and so is -0.
  EXPECT_FLOAT_EQ(Params_GetUnitF32(Str8Lit("v=1.5"), Str8Lit("v"), 0.25f), 0.25f);
  EXPECT_FLOAT_EQ(Params_GetUnitF32(Str8Lit("v=1"), Str8Lit("v"), 0.25f), 1.0f);
  EXPECT_FLOAT_EQ(Params_GetUnitF32(Str8Lit("v=-0"), Str8Lit("v"), 0.25f), 0.0f);
  EXPECT_FLOAT_EQ(Params_GetUnitF32(Str8Lit("v=-0.01"), Str8Lit("v"), 0.25f), 0.25f);
  EXPECT_FLOAT_EQ(Params_GetF32(Str8Lit("v=12.5"), Str8Lit("v"), 0), 12.5f);
  EXPECT_FLOAT_EQ(Params_GetF32(Str8Lit("v="), Str8Lit("v"), 3), 3.0f);

  WsArena a;
  // Setting a key drops each pair that has it and appends the new one at the end: "k=1;k=2;x=3"
  // shrinks to "x=3", then becomes "x=3;k=9". An empty value only removes, and empty segments
  // vanish on the way.
  struct {
    const char *params, *key, *value, *result;
  } sets[] = {
      {"zoom=1;;rulers=1", "zoom", "", "rulers=1"},
      {"rulers=1;zoom=1;units=metric", "zoom", "0", "rulers=1;units=metric;zoom=0"},
      {"flag;a=1", "a", "2", "flag;a=2"},
      {"flag;a=1", "b", "", "flag;a=1"},
      {"", "k", "v", "k=v"},
      {"k=1;k=2;x=3", "k", "9", "x=3;k=9"},
  };
  for (auto &s : sets) {
    Str8 result = Params_Set(a.arena, Str8C(s.params), Str8C(s.key), Str8C(s.value));
    EXPECT_EQ(TestStdString(result), s.result) << s.params;
    // The result carries a terminating zero that its size does not count.
    EXPECT_EQ(result.str[result.size], 0);
  }
  Str8 same = Str8Lit("a=1");
  // With no arena or no key there is nothing to build, so the input itself comes back; comparing
  // the pointers shows that no copy was made.
  EXPECT_EQ(Params_Set(nullptr, same, Str8Lit("a"), Str8Lit("2")).str, same.str);
  EXPECT_EQ(Params_Set(a.arena, same, Str8Zero(), Str8Lit("2")).str, same.str);
}

TEST(Params, OptionRowsAndEffectiveValues) {
  u32 count = 0;
  const WidgetParamOption *chart = WidgetParamOptions_ForKind(WidgetKind_Chart, &count);
  // An ASSERT, because the rows are indexed below and a shorter table would be read past its end.
  ASSERT_EQ(count, 4u);
  WorkspaceWidget widget = {};
  widget.kind = WidgetKind_Chart;
  // The effective series depends on the chart kind when none is stored: "line" with no parameters,
  // "bins" for the kinds listed. A stored "line" wins even for hue_lightness, where the parameter
  // does not apply.
  struct {
    const char *params;
    bool series, show_x, show_y;
    const char *series_value;
  } charts[] = {{"chart_kind=hue_chroma", false, true, true, "bins"},
                {"chart_kind=pie", false, false, false, "bins"},
                {"", true, true, true, "line"},
                {"chart_kind=lightness", true, true, true, "bins"},
                {"chart_kind=hue_lightness;series=line", false, true, true, "line"}};
  for (auto &c : charts) {
    widget.params = Str8C(c.params);
    EXPECT_EQ(Widget_ParamApplies(&widget, Str8Lit("series")), c.series) << c.params;
    EXPECT_EQ(Widget_ParamApplies(&widget, Str8Lit("show_x")), c.show_x) << c.params;
    EXPECT_EQ(Widget_ParamApplies(&widget, Str8Lit("show_y")), c.show_y) << c.params;
    EXPECT_EQ(TestStdString(Widget_ParamEffectiveValue(&widget, &chart[1])), c.series_value) << c.params;
  }
  widget.params = Str8Zero();
  EXPECT_EQ(TestStdString(Widget_ParamEffectiveValue(&widget, &chart[0])), "rgb");
  EXPECT_EQ(TestStdString(Widget_ParamEffectiveValue(&widget, &chart[2])), "1");

  const WidgetParamOption *viewport = WidgetParamOptions_ForKind(WidgetKind_ViewportBasic, &count);
  ASSERT_EQ(count, 4u);
  widget.kind = WidgetKind_Viewport;
  widget.params = Str8Lit("rulers=1");
  // The navigator applies once zoom is 0, and units applies while the rulers are on. A missing
  // zoom key counts as zoom allowed.
  EXPECT_FALSE(Widget_ParamApplies(&widget, Str8Lit("navigator")));
  EXPECT_TRUE(Widget_AllowsZoom(&widget));
  EXPECT_TRUE(Widget_ParamApplies(&widget, Str8Lit("units")));
  EXPECT_EQ(TestStdString(Widget_ParamEffectiveValue(&widget, &viewport[2])), "metric");
  widget.params = Str8Lit("zoom=0;rulers=0");
  EXPECT_TRUE(Widget_ParamApplies(&widget, Str8Lit("navigator")));
  EXPECT_FALSE(Widget_AllowsZoom(&widget));
  EXPECT_FALSE(Widget_ParamApplies(&widget, Str8Lit("units")));
  // A key that no rule mentions counts as applying.
  EXPECT_TRUE(Widget_ParamApplies(&widget, Str8Lit("anything")));
  widget.kind = WidgetKind_Chart;
  EXPECT_FALSE(Widget_AllowsZoom(&widget));

  const WidgetParamOption *field = WidgetParamOptions_ForKind(WidgetKind_Field, &count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(Widget_ParamEffectiveValue(&widget, &field[1]).size, 0u);
  // A kind without options returns null and also resets the count, which still held 2 from the
  // field rows.
  EXPECT_EQ(WidgetParamOptions_ForKind(WidgetKind_Rose, &count), nullptr);
  EXPECT_EQ(count, 0u);

  EXPECT_TRUE(ParamOption_IsToggle(&viewport[0]));
  EXPECT_FALSE(ParamOption_IsToggle(&viewport[2]));
  EXPECT_FALSE(ParamOption_IsToggle(&field[0]));
  // Two choices are not enough for a toggle: "1|1" fails and "1|0" passes, since it needs both an
  // on and an off value.
  WidgetParamOption odd = {Str8Lit("k"), Str8Lit("K"), WidgetParamOptionType_Choice, Str8Lit("1|1")};
  EXPECT_FALSE(ParamOption_IsToggle(&odd));
  odd.choices = Str8Lit("1|0");
  EXPECT_TRUE(ParamOption_IsToggle(&odd));
}
