// The workspace host, pane drawing and widget dispatch over whole UI frames in the test font
// (16 px: letters 16 px, spaces 8 px, lines 16 px high) with a test application state: split
// lengths and splitters, the size lock, drags, panes by kind (messages, sidebar, justified field
// rows with their scroll bar, lattice cells) and the viewport widget's flags.
#include "tests/tw_ui/ui_frame_support.h"

#include <vector>

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/views/view_state.h"
#include "apps/orlet/workspace/host.h"
#include "apps/orlet/workspace/pane.h"
#include "apps/orlet/workspace/editor/editor.h"
#include "apps/orlet/workspace/widgets/widget_dispatch.h"

namespace workspace_host_test {
using namespace ui_test;

static AppState test_state;
static std::string AsText(Str8 s) { return std::string((const char *)s.str, s.size); }
static f32 Width(UI_Box *b) { return b->rect.x1 - b->rect.x0; }
static f32 Height(UI_Box *b) { return b->rect.y1 - b->rect.y0; }

class WorkspaceHost : public UIFrameTest {
 protected:
  Arena *arena = 0;
  Workspace *ws = 0;
  WorkspaceHostParams params = {};
  u64 weak_tags = 0;

  void SetUp() override {
    UIFrameTest::SetUp();
    arena = ArenaAllocDefault();
    MemoryZeroStruct(&test_state);
    TestApp_AttachAreas(&test_state);
    test_state.chrome->side_panel_width = 240;
    app_state = &test_state;
    ws = Workspace_New(arena, Str8Lit("test"), Str8Lit("Test"));
  }
  void TearDown() override {
    app_state = 0;
    ArenaRelease(arena);
    UIFrameTest::TearDown();
  }
  void ResetParams(f32 avail = 800) {
    params = {};
    params.dpi = 96;
    params.font_px = 16;
    params.avail_width = avail;
    params.has_image = test_state.document->has_image;
  }
  // One frame of the host in a host box of the given size (the test area's when 0).
  void HostFrame(f32 w = 0, f32 h = 0) {
    Frame(w, h, [&] { WorkspaceHost_Draw(ws, &params); });
  }
  void PaneFrame(WorkspacePane *pane, f32 w, f32 h) {
    Frame(w, h, [&] {
      params.slot_width = w;
      params.slot_height = h;
      Pane_Draw(pane, &params);
    });
  }
  template <class F>
  void Frame(f32 w, f32 h, F body) {
    ResetParams(params.avail_width ? params.avail_width : 800);
    Begin();
    UI_PushTags(Str8Lit("weak"));
    UI_SetNextPrefWidth(Px(0));
    UI_SetNextPrefHeight(Px(0));
    weak_tags = UI_BoxFromKey(0, 0)->tag_set_key;
    UI_PopTags();
    UI_SetNextPrefWidth(w > 0 ? Px(w) : UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(h > 0 ? Px(h) : UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Column(Str8Lit("###host"));
    body();
    UI_PopParent();
    End();
  }
  void ReleaseAt(Vec2F32 p) {
    UI_Event ev = {};
    ev.kind = UI_EventKind_Release;
    ev.key = OS_Key_LeftMouseButton;
    ev.position = p;
    UIFrameTest::Add(ev);
  }
  UI_Box *Host(void) { return UI_BoxFromKeyLookup(UI_KeyFromString(area->key, Str8Lit("###host"))); }
  // The first box below the host whose string (key text or display text) is exactly this.
  UI_Box *Find(const char *string, UI_Box *from = 0) {
    UI_Box *root = from ? from : Host();
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      if (AsText(b->string) == string) return b;
    }
    return &UI_NilBox;
  }
  UI_Box *FindText(const char *text) {
    UI_Box *root = Host();
    for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
      if ((b->flags & UI_BoxFlag_DrawText) && AsText(UI_BoxDisplayString(b)) == text) return b;
    }
    return &UI_NilBox;
  }
  WorkspacePane *AddPane(const char *name, u32 kind) {
    WorkspacePane *pane = Workspace_AddPane(ws, Str8C(name), 16);
    pane->kind = kind;
    return pane;
  }
  WorkspaceWidget *Add(WorkspacePane *pane, i32 kind, const char *name, const char *params_text = "", u16 x = 0,
                       u16 y = 0, u16 w = 1, u16 h = 1) {
    return Pane_AddWidget(ws, pane, kind, Str8C(name), x, y, w, h, Str8C(params_text));
  }
  // Two panes side by side (or one above the other) under a root split.
  LayoutNode *TwoPanes(WorkspacePane *a, WorkspacePane *b, u32 axis, f32 ratio = 0.5f) {
    LayoutNode *root = LayoutTree_NewSplit(ws, axis, ratio);
    root->first = LayoutTree_NewLeaf(ws, a);
    root->second = LayoutTree_NewLeaf(ws, b);
    ws->layout_root = root;
    ws->node_count = LayoutTree_Count(root);
    return root;
  }
};

////////////////////////////////
// Host

TEST_F(WorkspaceHost, NoPanesShowsOnlyTheWeakText) {
  HostFrame();
  UI_Box *text = FindText("No panes in workspace.");
  ASSERT_FALSE(UI_BoxIsNil(text));
  EXPECT_EQ(text->tag_set_key, weak_tags);
  EXPECT_TRUE(UI_BoxIsNil(Find("##oaw_layout_stage")));
  // Nothing else was built under the host.
  EXPECT_EQ(Host()->child_count, 1u);
}

TEST_F(WorkspaceHost, SplitLengthsWithFixedAndFluidChildren) {
  struct Case {
    u16 fixed_a, fixed_b;
    f32 length, ratio;
    f32 a, b;
    b32 frozen;
  } cases[] = {
      {0, 0, 400, 0.5f, 197.5f, 197.5f, 0},
      {0, 0, 1000, 0.72f, 717.5f, 277.5f, 0},
      {300, 200, 600, 0.5f, 300, 200, 1},  // nothing stretches fixed panes
      {300, 200, 305, 0.5f, 180, 120, 1},  // proportional shares of L - 5
      {48, 0, 30, 0.5f, 25, 1, 1},
      {0, 48, 500, 0.85f, 447, 48, 1},
      {0, 48, 3, 0.5f, 1, 1, 1},  // every length stays at least 1
      // A fluid child keeps the minimum (64 here) beside a widened fixed one, once the fixed
      // child has min(its length, 64) itself.
      {296, 0, 300, 0.5f, 231, 64, 1},
      {0, 296, 300, 0.5f, 64, 231, 1},
      {296, 0, 365, 0.5f, 296, 64, 1},
      {296, 0, 1000, 0.5f, 296, 699, 1},
      {48, 0, 100, 0.5f, 48, 47, 1},
      {80, 0, 100, 0.5f, 64, 31, 1},
      {640, 0, 120, 0.5f, 64, 51, 1},
  };
  for (Case c : cases) {
    ws = Workspace_New(arena, Str8Lit("test"), Str8Lit("Test"));
    WorkspacePane *pa = AddPane("a", PaneKind_Fill), *pb = AddPane("b", PaneKind_Fill);
    for (WorkspacePane *p : {pa, pb}) p->size_mode = PaneSizeMode_Fixed;
    pa->fixed_w = c.fixed_a;
    pb->fixed_w = c.fixed_b;
    LayoutNode *root = TwoPanes(pa, pb, 0, c.ratio);
    root->ratio_rest = 1 - c.ratio;
    f32 a = 0, b = 0;
    b32 frozen = 0;
    Layout_SplitLengths(root, c.length, 64, &a, &b, &frozen);
    EXPECT_FLOAT_EQ(a, c.a) << c.fixed_a << " " << c.fixed_b << " " << c.length;
    EXPECT_FLOAT_EQ(b, c.b) << c.fixed_a << " " << c.fixed_b << " " << c.length;
    EXPECT_EQ(frozen, c.frozen);
  }
  ws = Workspace_New(arena, Str8Lit("test"), Str8Lit("Test"));
  // A fixed height does not fix a child of a width split.
  WorkspacePane *pa = AddPane("a", PaneKind_Fill), *pb = AddPane("b", PaneKind_Fill);
  pa->size_mode = PaneSizeMode_Fixed;
  pa->fixed_h = 100;
  LayoutNode *root = TwoPanes(pa, pb, 0);
  f32 a = 0, b = 0;
  b32 frozen = 1;
  Layout_SplitLengths(root, 400, 64, &a, &b, &frozen);
  EXPECT_FLOAT_EQ(a, 197.5f);
  EXPECT_FALSE(frozen);
}

// A fields pane beside a palette pane widened to 296 px keeps 4 font sizes (64 px) wherever the
// host leaves that much after the palette's own 64 px, and stays visible.
TEST_F(WorkspaceHost, AFluidPaneKeepsItsMinimumBesideAWidenedFixedPane) {
  struct Case {
    f32 host;
    f32 fields, palette;
  } cases[] = {{300, 64, 231}, {365, 64, 296}, {600, 299, 296}, {150, 64, 81}, {100, 31, 64}};
  WorkspacePane *fields = AddPane("fields", PaneKind_Fields);
  Add(fields, WidgetKind_Field, "f0", "field_id=width");
  WorkspacePane *palette = AddPane("palette", PaneKind_Fill);
  Add(palette, WidgetKind_Rect, "strip");
  palette->size_mode = PaneSizeMode_Fixed;
  palette->fixed_w = 296;
  TwoPanes(fields, palette, 0);
  for (const Case &c : cases) {
    HostFrame(c.host, 300);
    HostFrame(c.host, 300);
    UI_Box *stack = Find("##oaw_stack_fields");
    UI_Box *fill = Find("##oaw_fill_palette");
    ASSERT_FALSE(UI_BoxIsNil(stack));
    ASSERT_FALSE(UI_BoxIsNil(fill));
    EXPECT_FLOAT_EQ(Width(stack), c.fields) << c.host;
    EXPECT_FLOAT_EQ(Width(fill), c.palette) << c.host;
  }
}

TEST_F(WorkspaceHost, FirstFrameGuessesFromTheFontSizeAndTheNextCorrects) {
  WorkspacePane *pa = AddPane("a", PaneKind_Fill), *pb = AddPane("b", PaneKind_Fill);
  Add(pa, WidgetKind_Rect, "ra");
  Add(pb, WidgetKind_Rect, "rb");
  TwoPanes(pa, pb, 0);
  HostFrame(400, 300);
  // The last leaf's slot: half of 40 x 16 less half the splitter, 24 x 16 high.
  EXPECT_FLOAT_EQ(params.slot_width, 317.5f);
  EXPECT_FLOAT_EQ(params.slot_height, 384);
  HostFrame(400, 300);
  EXPECT_FLOAT_EQ(params.slot_width, 197.5f);
  EXPECT_FLOAT_EQ(params.slot_height, 300);
  UI_Box *ra = Find("##oaw_solid_ra"), *rb = Find("##oaw_solid_rb"), *split = Find("###oaw_split_1");
  ASSERT_FALSE(UI_BoxIsNil(ra));
  ASSERT_FALSE(UI_BoxIsNil(split));
  // The UI core rounds the requested 197.5 px to whole pixels.
  EXPECT_NEAR(Width(ra), 197.5f, 0.5f);
  EXPECT_FLOAT_EQ(Width(split), 5);
  EXPECT_FLOAT_EQ(split->rect.x0, ra->rect.x1);
  EXPECT_FLOAT_EQ(rb->rect.x0, split->rect.x1);
  EXPECT_NEAR(Width(rb), 197.5f, 0.5f);
  EXPECT_FLOAT_EQ(Height(rb), 300);
  EXPECT_TRUE(split->flags & UI_BoxFlag_MouseClickable);
}

TEST_F(WorkspaceHost, FixedPanesKeepTheirSizeAndFreezeTheSplitter) {
  WorkspacePane *pa = AddPane("a", PaneKind_Fill), *pb = AddPane("b", PaneKind_Fill);
  Add(pa, WidgetKind_Rect, "ra");
  Add(pb, WidgetKind_Rect, "rb");
  pa->size_mode = pb->size_mode = PaneSizeMode_Fixed;
  pa->fixed_h = 300;
  pb->fixed_h = 200;
  LayoutNode *root = TwoPanes(pa, pb, 1);
  root->id = 7;
  struct Case {
    f32 height, a, b;
  } cases[] = {{600, 300, 200}, {305, 180, 120}};
  for (Case c : cases) {
    HostFrame(400, c.height);
    HostFrame(400, c.height);
    UI_Box *ra = Find("##oaw_solid_ra"), *rb = Find("##oaw_solid_rb"), *split = Find("###oaw_split_7");
    ASSERT_FALSE(UI_BoxIsNil(split));
    EXPECT_FLOAT_EQ(Height(ra), c.a);
    EXPECT_FLOAT_EQ(Height(rb), c.b);
    EXPECT_FLOAT_EQ(Height(split), 5);
    EXPECT_EQ(split->flags & UI_BoxFlags_Clickable, 0u) << c.height;
  }
  // A fixed first child of 48 in 30: 25 and 1.
  pa->fixed_h = 48;
  pb->size_mode = PaneSizeMode_Fluid;
  HostFrame(400, 30);
  HostFrame(400, 30);
  EXPECT_FLOAT_EQ(Height(Find("##oaw_solid_ra")), 25);
  EXPECT_FLOAT_EQ(Height(Find("##oaw_solid_rb")), 1);
}

TEST_F(WorkspaceHost, DragsStopFourFontSizesFromTheEdgeUnlessTheSizeIsLocked) {
  WorkspacePane *pa = AddPane("a", PaneKind_Fill), *pb = AddPane("b", PaneKind_Fill);
  Add(pa, WidgetKind_Rect, "ra");
  Add(pb, WidgetKind_Rect, "rb");
  LayoutNode *root = TwoPanes(pa, pb, 0);
  HostFrame(400, 300);
  HostFrame(400, 300);
  UI_Box *split = Find("###oaw_split_1");
  Vec2F32 centre = {(split->rect.x0 + split->rect.x1) / 2, 150};
  PressAt(centre);
  fake_buttons_down[0] = 1;
  HostFrame(400, 300);
  MoveTo(Vec2F32{10, 150});
  HostFrame(400, 300);
  EXPECT_NEAR(root->ratio, 64.f / 400, 1e-5);  // 4 x 16 px from the left edge
  EXPECT_NEAR(root->ratio + root->ratio_rest, 1, 1e-6);
  MoveTo(Vec2F32{399, 150});
  HostFrame(400, 300);
  EXPECT_NEAR(root->ratio, 1 - 64.f / 400, 1e-5);
  fake_buttons_down[0] = 0;
  ui->active_key[0] = 0;
  // The next frame clamps a stored ratio to 0.05..0.95.
  root->ratio = 0.01f;
  HostFrame(400, 300);
  EXPECT_FLOAT_EQ(root->ratio, 0.05f);
  EXPECT_FLOAT_EQ(root->ratio_rest, 0.95f);

  // Narrower than 8 font sizes the drag stops in the middle.
  root->ratio = root->ratio_rest = 0.5f;
  HostFrame(100, 300);
  HostFrame(100, 300);
  split = Find("###oaw_split_1");
  PressAt(Vec2F32{(split->rect.x0 + split->rect.x1) / 2, 150});
  fake_buttons_down[0] = 1;
  HostFrame(100, 300);
  MoveTo(Vec2F32{5, 150});
  HostFrame(100, 300);
  EXPECT_NEAR(root->ratio, 0.5f, 1e-5);
  fake_buttons_down[0] = 0;
  ui->active_key[0] = 0;

  // Locked: the splitter takes no press and the ratio stays.
  test_state.preferences->pref.workspace_lock_size = 1;
  HostFrame(400, 300);
  HostFrame(400, 300);
  split = Find("###oaw_split_1");
  EXPECT_EQ(split->flags & UI_BoxFlags_Clickable, 0u);
  PressAt(Vec2F32{(split->rect.x0 + split->rect.x1) / 2, 150});
  fake_buttons_down[0] = 1;
  HostFrame(400, 300);
  MoveTo(Vec2F32{30, 150});
  for (u32 i = 0; i < 40; i += 1) {
    now_us += 50000;  // two seconds of hovering would show a tooltip
    HostFrame(400, 300);
  }
  fake_buttons_down[0] = 0;
  EXPECT_FLOAT_EQ(root->ratio, 0.5f);
  EXPECT_TRUE(UI_BoxIsNil(FindText("Resize columns")));
  EXPECT_EQ(ui->active_key[0], 0u);
}

TEST_F(WorkspaceHost, LeafWithoutPaneLeavesAnEmptySlot) {
  WorkspacePane *pa = AddPane("a", PaneKind_Fill), *pb = AddPane("b", PaneKind_Fill);
  Add(pb, WidgetKind_Rect, "rb");
  LayoutNode *root = TwoPanes(pa, pb, 0);
  root->first->pane = 0;
  HostFrame(400, 300);
  HostFrame(400, 300);
  UI_Box *rb = Find("##oaw_solid_rb");
  ASSERT_FALSE(UI_BoxIsNil(rb));
  EXPECT_NEAR(rb->rect.x0, 197.5f + 5, 0.5f);
  EXPECT_TRUE(UI_BoxIsNil(FindText("Empty pane \xE2\x80\x94 drop a widget here.")));
  // A workspace whose panes have no tree yet gets an even stack.
  ws->layout_root = 0;
  HostFrame(400, 300);
  ASSERT_NE(ws->layout_root, nullptr);
  EXPECT_EQ(ws->layout_root->axis, 1u);
}

////////////////////////////////
// Panes

TEST_F(WorkspaceHost, EmptyPaneAndPanesWithoutImageDrawnByKind) {
  WorkspacePane *empty = AddPane("e", PaneKind_Lattice);
  PaneFrame(empty, 700, 300);
  UI_Box *hint = FindText("Empty pane \xE2\x80\x94 drop a widget here.");
  ASSERT_FALSE(UI_BoxIsNil(hint));
  EXPECT_EQ(hint->tag_set_key, weak_tags);
  PaneFrame(empty, 700, 300);
  hint = FindText("Empty pane \xE2\x80\x94 drop a widget here.");
  EXPECT_NEAR((hint->rect.x0 + hint->rect.x1) / 2, 350, 1);
  EXPECT_NEAR((hint->rect.y0 + hint->rect.y1) / 2, 150, 1);

  // A viewport with a palette and no image: a fill pane draws its first widget only.
  WorkspacePane *pane = AddPane("v", PaneKind_Fill);
  Add(pane, WidgetKind_Viewport, "view");
  Add(pane, WidgetKind_Palette, "pal");
  PaneFrame(pane, 400, 300);
  EXPECT_FALSE(UI_BoxIsNil(Find("##oaw_fill_v")));
  EXPECT_TRUE(UI_BoxIsNil(Find("###sidebar_splitter")));
  EXPECT_TRUE(UI_BoxIsNil(FindText("Palette")));
  // As a lattice pane both are drawn, the palette with its placeholder.
  pane->kind = PaneKind_Lattice;
  PaneFrame(pane, 400, 300);
  EXPECT_FALSE(UI_BoxIsNil(Find("##oaw_cell_view")));
  UI_Box *placeholder = FindText("Open an image to extract colors.");
  ASSERT_FALSE(UI_BoxIsNil(placeholder));
  EXPECT_EQ(placeholder->tag_set_key, weak_tags);
  EXPECT_FALSE(UI_BoxIsNil(FindText("Palette")));
}

TEST_F(WorkspaceHost, SidebarWithAnImageDragsWithinItsLimits) {
  test_state.document->has_image = 1;
  WorkspacePane *pane = AddPane("v", PaneKind_Lattice);
  Add(pane, WidgetKind_Viewport, "view");
  Add(pane, WidgetKind_Sidebar, "side");
  Add(pane, WidgetKind_Rect, "rect");  // not drawn in this arrangement
  struct Case {
    f32 pointer, width;
  } cases[] = {{700, 120}, {10, 800 - 258}, {400, 240 + 109.5f}};  // from the grip at 509.5
  for (Case c : cases) {
    test_state.chrome->side_panel_width = 240;
    PaneFrame(pane, 800, 300);
    PaneFrame(pane, 800, 300);
    UI_Box *split = Find("###sidebar_splitter");
    ASSERT_FALSE(UI_BoxIsNil(split));
    EXPECT_TRUE(UI_BoxIsNil(Find("##oaw_solid_rect")));
    // The sidebar column is the width plus 48.
    EXPECT_FLOAT_EQ(split->rect.x1, 800 - 288);
    Vec2F32 centre = {(split->rect.x0 + split->rect.x1) / 2, 150};
    PressAt(centre);
    fake_buttons_down[0] = 1;
    PaneFrame(pane, 800, 300);
    MoveTo(Vec2F32{c.pointer, 150});
    PaneFrame(pane, 800, 300);
    EXPECT_FLOAT_EQ(test_state.chrome->side_panel_width, c.width) << c.pointer;
    fake_buttons_down[0] = 0;
    ui->active_key[0] = 0;
  }
  // Locked: frozen.
  test_state.preferences->pref.workspace_lock_size = 1;
  PaneFrame(pane, 800, 300);
  EXPECT_EQ(Find("###sidebar_splitter")->flags & UI_BoxFlags_Clickable, 0u);
}

TEST_F(WorkspaceHost, FieldRowsAreJustifiedToTheView) {
  struct Case {
    std::vector<f32> natural;
    f32 view;
    std::vector<f32> widths;
    std::vector<u32> starts;
  } cases[] = {
      {{120, 120, 300}, 400, {200, 200, 400}, {0, 2, 3}},
      {{500}, 400, {400}, {0, 1}},  // natural widths arrive already cut to the view
      {{100, 100, 100, 100}, 400, {100, 100, 100, 100}, {0, 4}},
      {{100, 100, 100, 100, 100}, 400, {100, 100, 100, 100, 400}, {0, 4, 5}},
      {{250, 100, 100}, 400, {250 + 50 * 250 / 350.f, 400 - (250 + 50 * 250 / 350.f), 400}, {0, 2, 3}},
  };
  for (Case &c : cases) {
    std::vector<f32> natural = c.natural;
    for (f32 &w : natural) w = std::min(w, c.view);
    f32 widths[PANE_FIELDS_MAX];
    u32 starts[PANE_ROWS_MAX + 1];
    u32 rows = Pane_PackFieldRows(natural.data(), (u32)natural.size(), c.view, widths, starts);
    ASSERT_EQ(rows + 1, c.starts.size());
    for (u32 r = 0; r <= rows; r += 1) EXPECT_EQ(starts[r], c.starts[r]);
    for (u32 i = 0; i < natural.size(); i += 1) EXPECT_NEAR(widths[i], c.widths[i], 1e-3) << i;
  }
  // At most 64 rows.
  std::vector<f32> wide(70, 400);
  f32 widths[PANE_FIELDS_MAX + 8];
  u32 starts[PANE_ROWS_MAX + 1];
  EXPECT_EQ(Pane_PackFieldRows(wide.data(), 64, 400, widths, starts), 64u);

  // The pane: labels of 104, 104 and 280 px give natural widths 120, 120 and 296 (no image: "—"
  // has no glyph in the test font).
  WorkspacePane *pane = AddPane("f", PaneKind_Fields);
  Add(pane, WidgetKind_Field, "f1", "field_id=width;label=abc def");
  Add(pane, WidgetKind_Field, "f2", "field_id=height;label=abc def");
  Add(pane, WidgetKind_Field, "f3", "field_id=file_kb;label=abcd efgh ijkl mnop");
  Add(pane, WidgetKind_None, "none");
  PaneFrame(pane, 400, 300);
  PaneFrame(pane, 400, 300);
  UI_Box *c1 = Find("##oaw_fv_f1"), *c2 = Find("##oaw_fv_f2"), *c3 = Find("##oaw_fv_f3");
  ASSERT_FALSE(UI_BoxIsNil(c3));
  EXPECT_FLOAT_EQ(Width(c1), 200);
  EXPECT_FLOAT_EQ(Width(c2), 200);
  EXPECT_FLOAT_EQ(c2->rect.x0, 200);
  EXPECT_FLOAT_EQ(Width(c3), 400);
  EXPECT_FLOAT_EQ(c3->rect.y0, c1->rect.y1);
  EXPECT_EQ(params.field_width, 0);
  EXPECT_TRUE(UI_BoxIsNil(Find("##_scroll_bar_1")));

  // A lone field wider than the view is cut to it.
  WorkspacePane *narrow = AddPane("n", PaneKind_Fields);
  Add(narrow, WidgetKind_Field, "long", "field_id=width;label=abcdefghijklmnop");
  PaneFrame(narrow, 100, 300);
  PaneFrame(narrow, 100, 300);
  EXPECT_FLOAT_EQ(Width(Find("##oaw_fv_long")), 100);
}

TEST_F(WorkspaceHost, FieldsScrollBarBeyondTwoPixelsOfOverflowAndItScrolls) {
  WorkspacePane *pane = AddPane("f", PaneKind_Fields);
  char name[16];
  for (u32 i = 0; i < 10; i += 1) {
    snprintf(name, sizeof(name), "f%u", i);
    Add(pane, WidgetKind_Field, name, "field_id=width;label=abcdefghijklmnopqrstu");  // a row each
  }
  // 10 rows of 16 px: no bar in a view of 160 or of 158, a bar in 157.
  struct Case {
    f32 height;
    b32 bar;
  } cases[] = {{160, 0}, {158, 0}, {157, 1}, {100, 1}};
  for (Case c : cases) {
    PaneFrame(pane, 400, c.height);
    PaneFrame(pane, 400, c.height);
    PaneFrame(pane, 400, c.height);
    UI_Box *bar = Find("##_scroll_bar_1");
    EXPECT_EQ(!UI_BoxIsNil(bar), c.bar) << c.height;
    UI_Box *cell = Find("##oaw_fv_f0");
    if (c.bar) {
      EXPECT_FLOAT_EQ(Width(bar), 20);  // 1.25 x the base font size
      EXPECT_FLOAT_EQ(bar->rect.x0, 380);
      EXPECT_FLOAT_EQ(Width(cell), 380);  // the rows narrow by the bar
    } else {
      EXPECT_FLOAT_EQ(Width(cell), 400);
    }
  }

  // Arrows step by one unit, track pages by the view, the wheel over the bar by steps; each
  // reaches the view's offset (the bar's index + fraction alone stays where it was).
  UI_Box *view = Find("##oaw_fields_scroll_f");
  ASSERT_FALSE(UI_BoxIsNil(view));
  EXPECT_FLOAT_EQ(view->scroll_offset_target[1], 0);
  UI_Box *inner = Find("##_scroll_inner_1");
  ASSERT_FALSE(UI_BoxIsNil(inner));
  UI_Box *after = inner->last;
  ASSERT_FALSE(UI_BoxIsNil(after));
  Vec2F32 at = {(after->rect.x0 + after->rect.x1) / 2, (after->rect.y0 + after->rect.y1) / 2};
  PressAt(at);
  PaneFrame(pane, 400, 100);
  EXPECT_FLOAT_EQ(view->scroll_offset_target[1], 1);
  ReleaseAt(at);
  PaneFrame(pane, 400, 100);
  PaneFrame(pane, 400, 100);
  EXPECT_FLOAT_EQ(view->scroll_offset_target[1], 1);

  UI_Box *track = Find("##scroll_area_after_1");
  at = {(track->rect.x0 + track->rect.x1) / 2, track->rect.y1 - 2};
  PressAt(at);
  PaneFrame(pane, 400, 100);
  EXPECT_FLOAT_EQ(view->scroll_offset_target[1], 60);  // 1 + a page of 100, clamped to 160 - 100
  ReleaseAt(at);
  PaneFrame(pane, 400, 100);

  UI_Box *before = inner->first;
  at = {(before->rect.x0 + before->rect.x1) / 2, (before->rect.y0 + before->rect.y1) / 2};
  UI_Box *bar = Find("##_scroll_bar_1");
  WheelAt(at, 30);  // one notch towards the top
  PaneFrame(pane, 400, 100);
  EXPECT_LT(view->scroll_offset_target[1], 60);
  EXPECT_FALSE(UI_BoxIsNil(bar));
  // Without input the offset stays, also a fractional one the view's own wheel left.
  view->scroll_offset_target[1] = view->scroll_offset[1] = 12.5f;
  PaneFrame(pane, 400, 100);
  EXPECT_FLOAT_EQ(view->scroll_offset_target[1], 12.5f);

  // The rule alone: dragging keeps index + fraction; steps and pages land on the index.
  UI_ScrollResult drag = {}, step = {}, none = {};
  drag.dragging = 1;
  step.steps = 1;
  EXPECT_FLOAT_EQ(Pane_FieldsScrollTarget(3.5f, 7, 0.25f, &drag, 60), 7.25f);
  EXPECT_FLOAT_EQ(Pane_FieldsScrollTarget(3.5f, 4, -0.5f, &step, 60), 4);
  EXPECT_FLOAT_EQ(Pane_FieldsScrollTarget(3.5f, 3, 0.5f, &none, 60), 3.5f);
  EXPECT_FLOAT_EQ(Pane_FieldsScrollTarget(3.5f, 70, 0, &step, 60), 60);
}

TEST_F(WorkspaceHost, LatticeCellsAndFieldsStackedFromTheTop) {
  WorkspacePane *pane = AddPane("l", PaneKind_Lattice);
  pane->lattice = 10;
  Add(pane, WidgetKind_Rect, "r", "", 2, 1, 3, 2);
  PaneFrame(pane, 500, 300);
  UI_Box *cell = Find("##oaw_cell_r");
  ASSERT_FALSE(UI_BoxIsNil(cell));
  EXPECT_FLOAT_EQ(Width(cell), 3);  // the first frame lays out 1 x 1 px cells
  PaneFrame(pane, 500, 300);
  UI_Box *lattice = Find("##oaw_lattice_l");
  EXPECT_FLOAT_EQ(cell->rect.x0 - lattice->rect.x0, 100);
  EXPECT_FLOAT_EQ(cell->rect.y0 - lattice->rect.y0, 32);
  EXPECT_FLOAT_EQ(Width(cell), 150);
  EXPECT_FLOAT_EQ(Height(cell), 64);
  EXPECT_FALSE(UI_BoxIsNil(Find("##oaw_solid_r", cell)));
  // Outside edit mode too the editor's grid metrics follow the pane: its full grid of 10 x 16.
  EXPECT_FLOAT_EQ(WorkspaceEditor_CellWidthPx(), 50);
  EXPECT_FLOAT_EQ(WorkspaceEditor_CellHeightPx(), 300.f / 16);

  WorkspacePane *stack = AddPane("s", PaneKind_Lattice);
  stack->lattice = 10;
  Add(stack, WidgetKind_Field, "a", "field_id=width", 0, 5, 4, 1);
  Add(stack, WidgetKind_Field, "b", "field_id=width", 3, 0, 4, 1);
  Add(stack, WidgetKind_Field, "c", "field_id=width", 0, 2, 4, 2);
  Add(stack, WidgetKind_Viewport, "v", "", 0, 6, 10, 2);
  PaneFrame(stack, 500, 300);
  PaneFrame(stack, 500, 300);
  lattice = Find("##oaw_lattice_s");
  UI_Box *a = Find("##oaw_cell_a"), *b = Find("##oaw_cell_b"), *c = Find("##oaw_cell_c"), *v = Find("##oaw_cell_v");
  EXPECT_FLOAT_EQ(a->rect.y0 - lattice->rect.y0, 0);
  // 1.15 font sizes per grid row, rounded to whole pixels by the UI core.
  EXPECT_NEAR(b->rect.y0 - lattice->rect.y0, 18.4f, 0.5f);
  EXPECT_NEAR(c->rect.y0 - lattice->rect.y0, 36.8f, 1);
  EXPECT_NEAR(Height(c), 36.8f, 1);
  EXPECT_FLOAT_EQ(b->rect.x0 - lattice->rect.x0, 150);  // the grid's x stays
  EXPECT_TRUE(a->flags & UI_BoxFlag_AllowOverflowY);
  EXPECT_FLOAT_EQ(v->rect.y0 - lattice->rect.y0, 6 * 32);
  EXPECT_FLOAT_EQ(v->rect.y1, lattice->rect.y1);  // stretched to the bottom
}

// Positions and sizes from a file reach 65535 cells and fields stack below the bottom: every
// widget's box stays inside its pane, and the pane clips what they draw.
TEST_F(WorkspaceHost, LatticeBoxesStayInsideTheirPane) {
  struct Placed {
    i32 kind;
    const char *name;
    u16 x, y, w, h;
  };
  struct Case {
    const char *what;
    std::vector<Placed> widgets;
    u32 fields;  // one-cell fields added after the widgets, one per row
  } cases[] = {
      {"a palette at the last cells, 65535 wide and tall", {{WidgetKind_Palette, "p", 65535, 65535, 65535, 65535}}, 0},
      {"a rectangle at the origin, 65535 wide and tall, beside a viewport",
       {{WidgetKind_Rect, "r", 0, 0, 65535, 65535}, {WidgetKind_Viewport, "v", 3, 70, 2, 2}}, 0},
      {"a chart past both edges", {{WidgetKind_Chart, "c", 60, 63, 65535, 2}}, 0},
      {"fields stacked below the bottom", {}, 30},
      {"a palette beside fields stacked below the bottom", {{WidgetKind_Palette, "p", 9, 0, 1, 1}}, 30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ws = Workspace_New(arena, Str8Lit("test"), Str8Lit("Test"));
    WorkspacePane *pane = AddPane("l", PaneKind_Lattice);
    pane->lattice = 10;
    for (const Placed &p : c.widgets) ASSERT_NE(Add(pane, p.kind, p.name, "", p.x, p.y, p.w, p.h), nullptr);
    for (u32 i = 0; i < c.fields; i += 1) {
      std::string name = "f" + std::to_string(i);
      ASSERT_NE(Add(pane, WidgetKind_Field, name.c_str(), "field_id=width", 0, (u16)i, 4, 1), nullptr);
    }
    PaneFrame(pane, 500, 300);
    PaneFrame(pane, 500, 300);
    UI_Box *lattice = Find("##oaw_lattice_l");
    ASSERT_FALSE(UI_BoxIsNil(lattice));
    EXPECT_TRUE(lattice->flags & UI_BoxFlag_Clip);
    Rect2F32 inside = lattice->rect;
    u32 cells = 0;
    for (WorkspaceWidget *widget = pane->first_widget; widget; widget = widget->next) {
      UI_Box *cell = Find(("##oaw_cell_" + AsText(widget->name)).c_str());
      if (UI_BoxIsNil(cell)) continue;
      cells += 1;
      SCOPED_TRACE(AsText(widget->name));
      EXPECT_GE(cell->rect.x0, inside.x0);
      EXPECT_GE(cell->rect.y0, inside.y0);
      EXPECT_LE(cell->rect.x1, inside.x1);
      EXPECT_LE(cell->rect.y1, inside.y1);
      EXPECT_GT(Width(cell), 0);
      EXPECT_GT(Height(cell), 0);
    }
    // The widgets that start inside the pane are all there.
    EXPECT_GE(cells, Min(pane->widget_count, 16u));
  }
}

////////////////////////////////
// Dispatch

TEST_F(WorkspaceHost, ViewportFlagsFromTheParameters) {
  struct Case {
    i32 kind;
    const char *params;
    u32 rulers, zoom, toolbar, imperial, navigator;
    u32 editing = 0;
  } cases[] = {
      {1, "rulers=1;zoom=0;navigator=0", 1, 0, 0, 0, 0},
      {1, "zoom=0", 1, 0, 0, 0, 1},
      {1, "zoom=0;navigator=1", 1, 0, 0, 0, 1},
      {1, "zoom=0;navigator=", 1, 0, 0, 0, 1},
      {1, "zoom=1;navigator=0", 1, 1, 1, 0, 0},
      {1, "zoom=1;navigator=1", 1, 1, 1, 0, 0},
      {1, "units=IMPERIAL", 1, 1, 1, 1, 0},
      {1, "units=Imperial", 1, 1, 1, 1, 0},
      {1, "units=imperials", 1, 1, 1, 0, 0},
      {1, "", 1, 1, 1, 0, 0},
      {1, "rulers=false", 1, 1, 1, 0, 0},
      {1, "rulers=1;rulers=0", 1, 1, 1, 0, 0},
      {1, "rulers=0;rulers=1", 0, 1, 1, 0, 0},
      {7, "rulers=1", 0, 1, 1, 0, 0},
      {7, "", 0, 1, 1, 0, 0},
      {1, "zoom=1", 1, 1, 0, 0, 0, 1},  // while editing no view takes input
  };
  for (Case c : cases) {
    WorkspaceWidget widget = {};
    widget.kind = c.kind;
    widget.params = Str8C(c.params);
    WorkspaceHostParams p = {};
    p.editing = c.editing;
    App_ViewportPanelOptions o = Widget_ViewportPanelParams(&widget, &p);
    EXPECT_EQ(o.rulers, c.rulers) << c.params;
    EXPECT_EQ(o.zoom, c.zoom) << c.params;
    EXPECT_EQ(o.toolbar, c.toolbar) << c.params;
    EXPECT_EQ(o.imperial, c.imperial) << c.params;
    EXPECT_EQ(o.navigator, c.navigator) << c.params;
  }
}

TEST_F(WorkspaceHost, TwoViewportsKeepTheirOwnViewsAndUnknownKindsSayWidget) {
  WorkspacePane *pane = AddPane("l", PaneKind_Lattice);
  Add(pane, WidgetKind_Viewport, "left", "", 0, 0, 8, 4);
  Add(pane, WidgetKind_ViewportBasic, "right", "", 8, 0, 8, 4);
  PaneFrame(pane, 400, 300);
  ImageView *left = ImageView_FindOrCreate(Str8Lit("###ImageView_left"));
  ImageView *right = ImageView_FindOrCreate(Str8Lit("###ImageView_right"));
  EXPECT_EQ(test_state.view->view_count, 2u);
  ASSERT_NE(left, right);
  left->state.zoom = 3;
  left->state.pan[0] = 10;
  right->state.zoom = 0.5f;
  PaneFrame(pane, 400, 300);
  EXPECT_FLOAT_EQ(left->state.zoom, 3);
  EXPECT_FLOAT_EQ(left->state.pan[0], 10);
  EXPECT_FLOAT_EQ(right->state.zoom, 0.5f);
  EXPECT_EQ(test_state.view->view_count, 2u);

  for (i32 kind : {0, 10, -3}) {
    WorkspaceWidget widget = {};
    widget.kind = kind;
    widget.name = Str8Lit("odd");
    Frame(400, 300, [&] { Widget_Draw(&widget, &params); });
    UI_Box *text = FindText("Unknown widget widget");
    ASSERT_FALSE(UI_BoxIsNil(text)) << kind;
    EXPECT_EQ(text->tag_set_key, weak_tags);
  }
  // Missing arguments draw nothing.
  Frame(400, 300, [&] {
    Widget_Draw(0, &params);
    Widget_Draw(pane->first_widget, 0);
    Pane_Draw(0, &params);
    WorkspaceHost_Draw(0, &params);
  });
  EXPECT_EQ(Host()->child_count, 0u);
}

TEST_F(WorkspaceHost, SidebarAndRectWidgets) {
  WorkspaceWidget side = {}, rect = {};
  side.kind = WidgetKind_Sidebar;
  rect.kind = WidgetKind_Rect;
  rect.name = Str8Lit("box");
  Frame(400, 300, [&] {
    Widget_Draw(&side, &params);
    Widget_Draw(&rect, &params);
  });
  UI_Box *hint = FindText("Open an image to show metadata.");
  ASSERT_FALSE(UI_BoxIsNil(hint));
  EXPECT_EQ(hint->tag_set_key, weak_tags);
  EXPECT_EQ(FindText("Sidebar")->tag_set_key, weak_tags);
  UI_Box *solid = Find("##oaw_solid_box");
  ASSERT_FALSE(UI_BoxIsNil(solid));
  EXPECT_TRUE(solid->flags & UI_BoxFlag_DrawBackground);
  EXPECT_FLOAT_EQ(solid->background_color.x, 1);
  EXPECT_FLOAT_EQ(solid->background_color.y, 0);
  EXPECT_FLOAT_EQ(solid->background_color.w, 1);
}

}  // namespace workspace_host_test
