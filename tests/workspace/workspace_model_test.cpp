// The workspace model: pane and widget limits, the split tree, deletion, unique names and kind
// names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/orlet/workspace/model/workspace.h"
#include "apps/orlet/workspace/model/grid.h"
#include "workspace/workspace_test_util.h"

namespace {

// Each name is asked for just before its pane is added, so that the search sees the earlier panes:
// "pane", "pane_2" and so on. The helper does not refresh the layout tree, and it ignores a
// refused add, so an n above 8 would still give 8 panes.
Workspace *WorkspaceWithPanes(Arena *arena, u32 n) {
  Workspace *ws = Workspace_New(arena, Str8Lit("w"), Str8Lit("W"));
  for (u32 i = 0; i < n; i += 1) {
    Str8 name = Workspace_UniquePaneName(arena, ws);
    Workspace_AddPane(ws, name, 24);
  }
  return ws;
}

}  // namespace

// Eight panes are the limit. In a tree where each split has two children, 8 leaves need 7 splits,
// hence 15 nodes.
TEST(WorkspaceModel, NinthPaneIsRefusedByEveryWayOfAddingOne) {
  WsArena a;
  Workspace *ws = WorkspaceWithPanes(a.arena, 8);
  LayoutTree_Refresh(ws);
  ASSERT_EQ(ws->pane_count, 8u);
  ASSERT_EQ(ws->node_count, 15u);
  // Kept to show that a refused call leaves the tree alone: the same root and still 15 nodes, with
  // no half-made split left behind.
  LayoutNode *root = ws->layout_root;
  EXPECT_EQ(Workspace_AddPane(ws, Str8Lit("x"), 24), nullptr);
  // The four sides are the values 0 to 3, and each must be refused before the tree is touched.
  for (u32 side = 0; side < 4; side += 1) EXPECT_EQ(Workspace_AddPaneSplit(ws, side), nullptr);
  EXPECT_EQ(Workspace_SplitPane(ws, ws->first_pane, 0), nullptr);
  EXPECT_EQ(ws->pane_count, 8u);
  EXPECT_EQ(ws->layout_root, root);
  EXPECT_EQ(LayoutTree_Count(ws->layout_root), 15u);
}

// A pane holds what its full 64 x 64 grid holds in one-cell widgets, the most the editor can
// place; a fields pane, whose widgets all sit in the first cell, stops there too.
TEST(WorkspaceModel, APaneHoldsAtMostWhatItsFullGridHolds) {
  WsArena a;
  Workspace *ws = Workspace_New(a.arena, Str8Lit("w"), Str8Lit("W"));
  // The lattice of 16 does not limit where widgets may go; the blocked test below accepts cells up
  // to 63 on both axes.
  WorkspacePane *grid = Workspace_AddPane(ws, Str8Lit("grid"), 16);
  WorkspacePane *fields = Workspace_AddPane(ws, Str8Lit("fields"), 0);
  fields->kind = PaneKind_Fields;
  for (u32 y = 0; y < PANE_GRID_MAX_CELLS; y += 1) {
    for (u32 x = 0; x < PANE_GRID_MAX_CELLS; x += 1) {
      // Pane_AddWidget does not itself look for overlaps, so the free cell is checked first, which
      // also shows that the widgets already placed do not spill over.
      ASSERT_FALSE(PaneGrid_IsRectBlocked(grid, x, y, 1, 1, 0));
      ASSERT_NE(Pane_AddWidget(ws, grid, WidgetKind_Rect, Str8Lit("r"), (u16)x, (u16)y, 1, 1, Str8Zero()), nullptr);
    }
  }
  // 4096 is 64 x 64. These fields all share one cell, so what stops the next one can only be the
  // count.
  for (u32 i = 0; i < 4096; i += 1) {
    ASSERT_NE(Pane_AddWidget(ws, fields, WidgetKind_Field, Str8Lit("f"), 0, 0, 1, 1, Str8Zero()), nullptr);
  }
  EXPECT_EQ(grid->widget_count, 4096u);
  EXPECT_TRUE(PaneGrid_IsRectBlocked(grid, 63, 63, 1, 1, 0));
  // x = 64 is off the grid, but that is not the reason for the refusal: Pane_AddWidget takes
  // positions far outside it while the pane has room. The pane is full at 4096.
  EXPECT_EQ(Pane_AddWidget(ws, grid, WidgetKind_Rect, Str8Lit("r"), 64, 0, 1, 1, Str8Zero()), nullptr);
  EXPECT_EQ(Pane_AddWidget(ws, fields, WidgetKind_Field, Str8Lit("f"), 0, 0, 1, 1, Str8Zero()), nullptr);
  // The editor's way of adding returns no widget to check, so the unchanged counts below show that
  // it meets the same limit.
  Pane_AddWidgetDefault(ws, fields, WidgetKind_Field, 0, 0, 1, 1);
  EXPECT_EQ(grid->widget_count, 4096u);
  EXPECT_EQ(fields->widget_count, 4096u);
  EXPECT_EQ(ws->widget_count, 8192u);
}

// The editor places no widget past what a frame draws: a workspace whose widgets take the whole
// frame budget (roses topped up with rectangles) takes no new one in any kind of pane, a fill
// pane's widget is swapped only for one the budget still takes, and light widgets (40 fields,
// more than 32) leave room for more.
TEST(WorkspaceModel, TheEditorAddsNoWidgetPastWhatAFrameDraws) {
  // Each case fills the first pane, then tries one add in the second. A kind_after of 0 means the
  // add was refused and the pane is still empty; one equal to holding means the old widget was
  // kept.
  struct Case {
    const char *what;
    b32 to_budget;   // the first pane takes roses and rectangles up to the budget, else 40 fields
    u32 pane_kind;   // of the second pane
    i32 holding;     // the kind of a widget the second pane holds already; 0 for none
    i32 added;       // the kind then added to the second pane
    i32 kind_after;  // the second pane's first widget afterwards; 0 for none
  } cases[] = {
      {"lattice", 1, PaneKind_Lattice, 0, WidgetKind_Rect, 0},
      {"fields", 1, PaneKind_Fields, 0, WidgetKind_Field, 0},
      {"empty fill", 1, PaneKind_Fill, 0, WidgetKind_Chart, 0},
      {"fill holding a rose, swapped for a palette", 1, PaneKind_Fill, WidgetKind_Rose, WidgetKind_Palette,
       WidgetKind_Palette},
      {"fill holding a rectangle, kept from a chart", 1, PaneKind_Fill, WidgetKind_Rect, WidgetKind_Chart,
       WidgetKind_Rect},
      {"fields after 40 fields", 0, PaneKind_Fields, 0, WidgetKind_Field, WidgetKind_Field},
      {"a chart after 40 fields", 0, PaneKind_Lattice, 0, WidgetKind_Chart, WidgetKind_Chart},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WsArena a;
    Workspace *ws = WorkspaceWithPanes(a.arena, 2);
    WorkspacePane *full = ws->first_pane, *pane = ws->last_pane;
    full->kind = PaneKind_Lattice;
    pane->kind = c.pane_kind;
    // The held widget goes in before the first pane is filled, so its cost is part of the budget
    // that the roses and rectangles then use up.
    if (c.holding) ASSERT_NE(Pane_AddWidget(ws, pane, c.holding, Str8Lit("h"), 0, 0, 1, 1, Str8Zero()), nullptr);
    // One counter runs through the filling loops, so the rectangles carry on in the cells after
    // the last rose. Rows are 64 wide: i = 70 gives x = 6, y = 1.
    u32 i = 0;
    // Roses go first because they use up the budget in fewer widgets, which keeps the pane below
    // its own limit of 4096.
    for (; c.to_budget && Workspace_HasRoomForWidget(ws, WidgetKind_Rose, 0); i += 1) {
      ASSERT_NE(Pane_AddWidget(ws, full, WidgetKind_Rose, Str8Lit("r"), (u16)(i % 64), (u16)(i / 64), 1, 1, Str8Zero()),
                nullptr);
    }
    // Rectangles fill what is too small for another rose. They must use it up exactly, as the
    // check for a cost equal to the budget demands.
    for (; c.to_budget && Workspace_HasRoomForWidget(ws, WidgetKind_Rect, 0); i += 1) {
      ASSERT_NE(Pane_AddWidget(ws, full, WidgetKind_Rect, Str8Lit("r"), (u16)(i % 64), (u16)(i / 64), 1, 1, Str8Zero()),
                nullptr);
    }
    // The other kind of case: 40 fields and no more, leaving the frame cost short of the budget.
    for (; !c.to_budget && i < 40; i += 1) {
      ASSERT_NE(Pane_AddWidget(ws, full, WidgetKind_Field, Str8Lit("f"), 0, (u16)i, 1, 1, Str8Zero()), nullptr);
    }
    EXPECT_TRUE(Workspace_FitsFrameBudget(ws));
    // to_budget is 0 or 1, so it can be compared with the result of the equality directly. It
    // guards the setup: a budget case that stopped short would prove nothing about refusals.
    EXPECT_EQ(Workspace_FrameCost(ws) == WORKSPACE_FRAME_BUDGET, c.to_budget);
    u32 before = ws->widget_count;
    // In a fill pane the budget is judged as if the old widget were gone. A palette fits in the
    // place of a rose, but a chart does not fit in the place of a rectangle.
    Pane_AddWidgetDefault(ws, pane, c.added, 2, 2, 1, 1);
    EXPECT_TRUE(Workspace_FitsFrameBudget(ws));
    EXPECT_EQ(pane->first_widget ? pane->first_widget->kind : 0, c.kind_after);
    // The total grows by one only when a widget lands in a pane that was empty. A swap takes one
    // out and puts one in, and a refusal changes nothing.
    EXPECT_EQ(ws->widget_count, before + (c.kind_after && !c.holding));
  }
}

TEST(WorkspaceModel, RefreshBuildsTheEvenStack) {
  WsArena a;
  // With one pane there is nothing to divide, so the root is itself the leaf that holds the pane.
  Workspace *one = WorkspaceWithPanes(a.arena, 1);
  LayoutTree_Refresh(one);
  ASSERT_NE(one->layout_root, nullptr);
  EXPECT_FALSE(one->layout_root->is_split);
  EXPECT_EQ(one->layout_root->pane, one->first_pane);
  EXPECT_EQ(one->node_count, 1u);

  Workspace *three = WorkspaceWithPanes(a.arena, 3);
  LayoutTree_Refresh(three);
  LayoutNode *root = three->layout_root;
  ASSERT_TRUE(root && root->is_split);
  EXPECT_EQ(root->axis, 1u);
  // Even heights come from uneven ratios: the first pane takes 1/3, and the second split halves
  // the remaining 2/3, so each pane ends up with 1/3.
  EXPECT_NEAR(root->ratio, 1.0f / 3.0f, 1e-6);
  EXPECT_EQ(root->first->pane, three->first_pane);
  ASSERT_TRUE(root->second->is_split);
  EXPECT_EQ(root->second->axis, 1u);
  EXPECT_FLOAT_EQ(root->second->ratio, 0.5f);
  EXPECT_EQ(root->second->second->pane, three->last_pane);
  EXPECT_EQ(three->node_count, 5u);
  // Each split takes its id before its children: preorder ids 1..5.
  EXPECT_EQ(root->id, 1u);
  EXPECT_EQ(root->first->id, 2u);
  EXPECT_EQ(root->second->id, 3u);
  EXPECT_EQ(root->second->first->id, 4u);
  EXPECT_EQ(root->second->second->id, 5u);
  // The counter stands one past the last id given out, so the next node can't repeat one in use.
  EXPECT_EQ(three->next_node_id, 6u);
}

TEST(WorkspaceModel, PaneOperationsReshapeTheTree) {
  WsArena a;
  Workspace *empty = Workspace_New(a.arena, Str8Lit("e"), Str8Lit("E"));
  // Without a pane there is nothing to split, so the call is refused and must not leave a lone
  // pane behind.
  EXPECT_EQ(Workspace_AddPaneSplit(empty, 1), nullptr);
  EXPECT_EQ(empty->pane_count, 0u);

  Workspace *ws = WorkspaceWithPanes(a.arena, 1);
  WorkspacePane *first = ws->first_pane;
  EXPECT_FALSE(Workspace_DeletePane(ws, first));  // the only pane

  // Side 0 is the left: the new pane becomes the first child of a split on axis 0, and the old one
  // moves to the second. The tree is not refreshed here beforehand, so the call has to cope with
  // that itself.
  WorkspacePane *left = Workspace_AddPaneSplit(ws, 0);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(TestStdString(left->name), "pane_2");
  EXPECT_EQ(left->lattice, 24);
  EXPECT_EQ(left->kind, (u32)PaneKind_Fill);
  LayoutNode *root = ws->layout_root;
  ASSERT_TRUE(root->is_split);
  EXPECT_EQ(root->axis, 0u);
  EXPECT_EQ(root->first->pane, left);
  EXPECT_EQ(root->second->pane, first);

  // Splitting a pane keeps the old one as first child and puts the new one second, here below it
  // on axis 1. The new split takes over the slot the leaf had under the root.
  WorkspacePane *below = Workspace_SplitPane(ws, first, 1);
  ASSERT_NE(below, nullptr);
  LayoutNode *split = root->second;
  ASSERT_TRUE(split->is_split);
  EXPECT_EQ(split->axis, 1u);
  EXPECT_EQ(split->first->pane, first);
  EXPECT_EQ(split->second->pane, below);
  EXPECT_EQ(ws->node_count, 5u);

  // Deleting `below` lifts `first` into its parent's slot; then one of two leaves the other.
  EXPECT_TRUE(Workspace_DeletePane(ws, below));
  EXPECT_EQ(ws->layout_root->second->pane, first);
  // Each deletion takes away a leaf and the split above it, so the count goes from 5 to 3 to 1.
  EXPECT_EQ(ws->node_count, 3u);
  EXPECT_TRUE(Workspace_DeletePane(ws, left));
  EXPECT_EQ(ws->layout_root->pane, first);
  EXPECT_FALSE(ws->layout_root->is_split);
  EXPECT_EQ(ws->pane_count, 1u);
  // The pane list has to be relinked along with the tree; with one pane left, both of its ends
  // point to that pane.
  EXPECT_EQ(ws->first_pane, first);
  EXPECT_EQ(ws->last_pane, first);
  EXPECT_EQ(ws->node_count, 1u);
}

TEST(WorkspaceModel, UniqueNamesTakeTheFirstFreeNumber) {
  WsArena a;
  Workspace *ws = Workspace_New(a.arena, Str8Lit("w"), Str8Lit("W"));
  EXPECT_EQ(TestStdString(Workspace_UniquePaneName(a.arena, ws)), "pane");
  WorkspacePane *p = Workspace_AddPane(ws, Str8Lit("pane"), 24);
  Workspace_AddPane(ws, Str8Lit("pane_2"), 24);
  // The bare name counts as the first, so numbering starts at 2.
  EXPECT_EQ(TestStdString(Workspace_UniquePaneName(a.arena, ws)), "pane_3");
  EXPECT_EQ(TestStdString(Workspace_UniqueWidgetName(a.arena, ws, WidgetKind_Chart)), "chart");
  Pane_AddWidget(ws, p, WidgetKind_Chart, Str8Lit("chart"), 0, 0, 1, 1, Str8Zero());
  Pane_AddWidget(ws, p, WidgetKind_Chart, Str8Lit("chart_3"), 0, 0, 1, 1, Str8Zero());
  // The search fills gaps: with "chart" and "chart_3" taken, 2 is the first free number.
  EXPECT_EQ(TestStdString(Workspace_UniqueWidgetName(a.arena, ws, WidgetKind_Chart)), "chart_2");
  // No kind has the number 42, so the generic base name is used.
  EXPECT_EQ(TestStdString(Workspace_UniqueWidgetName(a.arena, ws, 42)), "widget");

  WorkspaceList list = {};
  EXPECT_EQ(TestStdString(Workspace_UniqueName(a.arena, &list, Str8Zero())), "workspace");
  WorkspaceListEntry entries[2] = {};
  entries[0].name = Str8Lit("default");
  entries[1].name = Str8Lit("default_2");
  entries[0].next = &entries[1];
  list.first = &entries[0];
  list.last = &entries[1];
  list.count = 2;
  EXPECT_EQ(TestStdString(Workspace_UniqueName(a.arena, &list, Str8Lit("default"))), "default_3");
  // Names are compared by exact case, so "default" does not take "Default".
  EXPECT_EQ(TestStdString(Workspace_UniqueName(a.arena, &list, Str8Lit("Default"))), "Default");
  // Without a list no name is taken, and the wanted name comes back unnumbered.
  EXPECT_EQ(TestStdString(Workspace_UniqueName(a.arena, nullptr, Str8Lit("x"))), "x");
}

// A workspace name is taken by a row that stores it and by its file "<name>.oaw" (a copy made in
// a file manager stores the name it was saved with); the name past every number is checked too.
TEST(WorkspaceModel, AUniqueNameIsFreeInTheRowsAndTheFolder) {
  // The first case needs both checks: no row stores "holiday_2", but its file exists, so the
  // answer is 3. In the two cases that use up the regular numbers, the name beyond them is tested
  // again, once against the row "holiday_10002" and once against the file "holiday_10001.oaw".
  struct Case {
    const char *what;
    std::vector<std::string> rows;   // the names the listing's rows store
    u32 numbered_to;                 // and "holiday_2".."holiday_N" besides
    std::vector<std::string> files;  // files in the listing's folder
    const char *expected;
  } cases[] = {
      {"a copy of holiday.oaw stores holiday", {"holiday", "holiday"}, 0, {"holiday.oaw", "holiday_2.oaw"}, "holiday_3"},
      {"a file made after the listing", {}, 0, {"holiday.oaw"}, "holiday_2"},
      {"the number past every other", {"holiday", "holiday_10002"}, WORKSPACE_NAME_MAX_NUMBER, {}, "holiday_10003"},
      {"that number's file", {"holiday"}, WORKSPACE_NAME_MAX_NUMBER, {"holiday_10001.oaw"}, "holiday_10002"},
      {"a file of another case", {}, 0, {"Holiday.oaw"}, "holiday"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WsArena a;
    TestTempFolder folder;
    for (const std::string &file : c.files) ASSERT_TRUE(TestWriteFile(folder.Join(file), "not read"));
    std::vector<std::string> names = c.rows;
    for (u32 n = 2; n <= c.numbered_to; n += 1) names.push_back("holiday_" + std::to_string(n));
    // Sized once, up front: the rows link to each other by address, and growing the vector later
    // would leave those links dangling.
    std::vector<WorkspaceListEntry> entries(names.size());
    WorkspaceList list = {};
    list.folder = TestStr8(folder.Path());
    for (size_t i = 0; i < names.size(); i += 1) {
      entries[i].name = TestStr8(names[i]);
      if (i + 1 < names.size()) entries[i].next = &entries[i + 1];
    }
    // An empty vector has no element to point to, so both ends are null for the cases that have
    // files but no rows.
    list.first = entries.empty() ? nullptr : &entries[0];
    list.last = entries.empty() ? nullptr : &entries.back();
    list.count = (u32)entries.size();
    EXPECT_EQ(TestStdString(Workspace_UniqueName(a.arena, &list, Str8Lit("holiday"))), c.expected);
  }
}

TEST(WorkspaceModel, KindNamesRatiosAndLabels) {
  // Names match whole and in any case: "rec" and "viewports" give 0, the value for no kind.
  struct {
    const char *text;
    i32 kind;
  } names[] = {{"dials", 9}, {"DIALS", 9}, {"Rose", 9}, {"viewports", 0}, {"viewport", 1},
               {"viewport_basic", 7}, {"Sidebar", 2}, {"", 0}, {"rec", 0}};
  for (auto &n : names) EXPECT_EQ(WidgetKind_FromName(Str8C(n.text)), n.kind) << n.text;
  // Kind 8 is named "dials", but that name reads back as 9, the kind that "Rose" gives. Writing a
  // kind out and reading it in again therefore turns 8 into 9.
  EXPECT_EQ(TestStdString(WidgetKind_Name(8)), "dials");
  EXPECT_EQ(TestStdString(WidgetKind_Name(0)), "widget");
  EXPECT_EQ(TestStdString(WidgetKind_Name(10)), "widget");

  LayoutNode node = {};
  // Ratios are held to 0.05 to 0.95, so neither side of a split can vanish. ratio_rest is set
  // along with ratio as the other side's share: 1 - 0.95 = 0.05.
  node.ratio = 0.97f;
  LayoutNode_ClampRatio(&node);
  EXPECT_FLOAT_EQ(node.ratio, 0.95f);
  EXPECT_NEAR(node.ratio_rest, 0.05f, 1e-6);
  node.ratio = 0.01f;
  LayoutNode_ClampRatio(&node);
  EXPECT_FLOAT_EQ(node.ratio, 0.05f);

  WsArena a;
  u32 count = 0;
  WidgetKindChoice *choices = WidgetKind_AddChoices(a.arena, &count);
  // An ASSERT, since the entries at 2 and 3 are read next.
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(choices[2].kind, 9u);
  EXPECT_EQ(TestStdString(choices[3].label), "Fields");
  EXPECT_EQ(WidgetKind_AddChoices(nullptr, &count), nullptr);

  Workspace *ws = Workspace_New(a.arena, Str8Lit("w"), Str8Lit("W"));
  WorkspacePane *pane = Workspace_AddPane(ws, Str8Lit("p"), 0);
  EXPECT_EQ(TestStdString(Pane_DisplayLabel(pane)), "Empty");
  Pane_AddWidget(ws, pane, WidgetKind_Dials, Str8Lit("d"), 0, 0, 1, 1, Str8Zero());
  // A dials widget is labelled "Rose", so the label does not simply repeat the name of the kind.
  EXPECT_EQ(TestStdString(Pane_DisplayLabel(pane)), "Rose");
  // For a fields pane the label comes from the pane's kind, even though it still holds the dials
  // widget.
  pane->kind = PaneKind_Fields;
  EXPECT_EQ(TestStdString(Pane_DisplayLabel(pane)), "Fields");
  // Valid kinds run from 1 to 9, and the values just outside at both ends are refused.
  EXPECT_EQ(Pane_AddWidget(ws, pane, 10, Str8Lit("x"), 0, 0, 1, 1, Str8Zero()), nullptr);
  EXPECT_EQ(Pane_AddWidget(ws, pane, 0, Str8Lit("x"), 0, 0, 1, 1, Str8Zero()), nullptr);
}
