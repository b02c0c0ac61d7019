// The default workspace: one set of bytes from the generator, the embedded array, the writer
// and both built forms; keeping default.oaw current.
#include <gtest/gtest.h>

#include <functional>

#include "apps/orlet/workspace/model/default.h"
#include "apps/orlet/workspace/model/file.h"
#include "apps/orlet/workspace/model/grid.h"
#include "workspace/workspace_test_util.h"

namespace {

// Uses its own arena and returns a std::string copy, so the result outlives the arena that ends
// with this call. The check is non-fatal: a failed write still goes on to the caller's comparison,
// which then fails as well.
std::string Serialized(Workspace *ws) {
  WsArena a;
  Str8 bytes = {};
  EXPECT_TRUE(Workspace_Serialize(a.arena, ws, &bytes));
  return TestStdString(bytes);
}

}  // namespace

TEST(WorkspaceDefault, EveryFormGivesTheGeneratorsBytes) {
  std::string generated = WsFixture("default.oaw");
  // Fatal on mismatch, because the reads below use fixed offsets. The 1042 bytes are a 32-byte
  // file header and the 1010-byte payload counted at offset 16.
  ASSERT_EQ(generated.size(), 1042u);
  EXPECT_EQ(WsGet32(generated, 16), 1010u);             // payload
  // The sum steps to the second section: sections begin at 40, the first has a 16-byte header and
  // 32 bytes of data, and a section's size sits 8 bytes into its header, which gives offset 96.
  EXPECT_EQ(WsGet32(generated, 40 + 16 + 32 + 8), 298u);  // the pool's section size
  EXPECT_EQ(TestStdString(Workspace_EmbeddedDefaultBytes()), generated);

  WsArena a;
  Workspace *built = Workspace_BuildDefault(a.arena);
  ASSERT_NE(built, nullptr);
  // Three panes need five nodes: three leaves and the two splits that join them.
  EXPECT_EQ(built->node_count, 5u);
  EXPECT_EQ(built->layout_root->id, 5u);
  EXPECT_EQ(built->layout_root->second->id, 4u);
  // The remainder of the root's ratio: 1 - 0.72.
  EXPECT_NEAR(built->layout_root->ratio_rest, 0.28f, 1e-6);
  // Comparing serialized bytes rather than fields tests builder and writer together, and below it
  // the reader and writer on the embedded array.
  EXPECT_EQ(Serialized(built), generated);
  Workspace *loaded = Workspace_LoadEmbeddedDefault(a.arena);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(Serialized(loaded), generated);
  EXPECT_FALSE(Workspace_IsOutdatedDefault(loaded));
  EXPECT_EQ(Workspace_BuildDefault(nullptr), nullptr);
  EXPECT_EQ(Workspace_LoadEmbeddedDefault(nullptr), nullptr);
}

TEST(WorkspaceDefault, OutdatedShapes) {
  WsArena a;
  struct Case {
    const char *what;
    std::function<Workspace *()> make;
    bool outdated;
  };
  // Turns a change to the stock workspace into a maker that runs later. The change is captured by
  // value because the parameter ends when this lambda returns, while the maker is called in the
  // loop at the end. Each call builds a new workspace, so no case sees another's change.
  auto changed = [&](std::function<void(Workspace *)> change) {
    return [&, change] {
      Workspace *ws = Workspace_BuildDefault(a.arena);
      change(ws);
      return ws;
    };
  };
  Case cases[] = {
      {"none", [] { return (Workspace *)nullptr; }, true},
      {"stock", changed([](Workspace *) {}), false},
      {"older stock form",
       [&] {
         // One pane holds viewport, sidebar and palette together, where the current stock form
         // spreads its widgets over three panes.
         Workspace *ws = Workspace_New(a.arena, Str8Lit("default"), Str8Lit("Default"));
         WorkspacePane *p = Workspace_AddPane(ws, Str8Lit("main"), 24);
         Pane_AddWidget(ws, p, 1, Str8Lit("viewport"), 0, 0, 1, 1, Str8Zero());
         Pane_AddWidget(ws, p, 2, Str8Lit("sidebar"), 0, 0, 1, 1, Str8Zero());
         Pane_AddWidget(ws, p, 3, Str8Lit("palette"), 0, 0, 1, 1, Str8Zero());
         return ws;
       },
       true},
      {"a sidebar anywhere",
       changed([](Workspace *ws) {
         // The sidebar goes into an added pane and the stock panes keep their widgets, so its mere
         // presence has to be enough.
         WorkspacePane *p = Workspace_AddPaneSplit(ws, 3);
         Pane_AddWidget(ws, p, WidgetKind_Sidebar, Str8Lit("sidebar"), 0, 0, 1, 1, Str8Zero());
       }),
       true},
      {"viewport pane not fill", changed([](Workspace *ws) { ws->first_pane->kind = PaneKind_Lattice; }), true},
      {"fields pane fixed", changed([](Workspace *ws) { ws->first_pane->next->size_mode = 1; }), true},
      {"palette in fields",
       changed([](Workspace *ws) {
         Pane_AddWidget(ws, ws->first_pane->next, WidgetKind_Palette, Str8Lit("p2"), 0, 0, 1, 1, Str8Zero());
       }),
       true},
      {"fluid palette pane", changed([](Workspace *ws) { ws->last_pane->size_mode = PaneSizeMode_Fluid; }), true},
      {"palette pane without width", changed([](Workspace *ws) { ws->last_pane->fixed_w = 0; }), true},
      {"palette pane renamed", changed([](Workspace *ws) { ws->last_pane->name = Str8Lit("Palette"); }), true},
      {"another viewport ratio", changed([](Workspace *ws) { ws->layout_root->ratio = 0.6f; }), false},
      {"an added chart pane",
       changed([](Workspace *ws) {
         // An ordinary edit like this must not count as outdated, or Workspace_EnsureDefaultFile
         // would overwrite the user's file; the next test checks that side.
         WorkspacePane *p = Workspace_AddPaneSplit(ws, 3);
         Pane_AddWidgetDefault(ws, p, WidgetKind_Chart, 0, 0, 1, 1);
       }),
       false},
  };
  for (auto &c : cases) EXPECT_EQ(Workspace_IsOutdatedDefault(c.make()), c.outdated) << c.what;
}

TEST(WorkspaceDefault, EnsureFileWritesReplacesAndKeeps) {
  TestTempFolder temp;
  std::string folder = temp.Join("workspaces");  // made by the call
  std::string path = folder + "/default.oaw";
  std::string stock = TestStdString(Workspace_EmbeddedDefaultBytes());
  WsArena a;
  EXPECT_FALSE(Workspace_EnsureDefaultFile(nullptr, TestStr8(folder)));
  EXPECT_FALSE(Workspace_EnsureDefaultFile(a.arena, Str8Zero()));
  // The folder does not exist yet, so success here covers making the folder as well as the file.
  ASSERT_TRUE(Workspace_EnsureDefaultFile(a.arena, TestStr8(folder)));
  EXPECT_EQ(TestReadFile(path), stock);

  struct Case {
    const char *what;
    std::function<void(Workspace *)> change;
    bool replaced;
  };
  Case cases[] = {
      {"fluid palette pane", [](Workspace *ws) { ws->last_pane->size_mode = PaneSizeMode_Fluid; }, true},
      {"a sidebar",
       [](Workspace *ws) {
         WorkspacePane *p = Workspace_AddPaneSplit(ws, 2);
         Pane_AddWidget(ws, p, WidgetKind_Sidebar, Str8Lit("sidebar"), 0, 0, 1, 1, Str8Zero());
       },
       true},
      {"palette in fields",
       [](Workspace *ws) {
         Pane_AddWidget(ws, ws->first_pane->next, WidgetKind_Palette, Str8Lit("p2"), 0, 0, 1, 1, Str8Zero());
       },
       true},
      {"another viewport ratio", [](Workspace *ws) { ws->layout_root->ratio = 0.6f; }, false},
      {"an added chart pane",
       [](Workspace *ws) {
         WorkspacePane *p = Workspace_AddPaneSplit(ws, 3);
         Pane_AddWidgetDefault(ws, p, WidgetKind_Chart, 0, 0, 1, 1);
       },
       false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Workspace *ws = Workspace_BuildDefault(a.arena);
    c.change(ws);
    // Overwrites whatever the previous case left at the path, so the cases do not depend on their
    // order.
    ASSERT_TRUE(Workspace_SaveFile(ws, TestStr8(path)));
    std::string saved = TestReadFile(path);
    // A change that did not reach the file would make the kept and replaced outcomes look the
    // same, so the case stops here.
    ASSERT_NE(saved, stock);
    EXPECT_TRUE(Workspace_EnsureDefaultFile(a.arena, TestStr8(folder)));
    // A kept file has to match byte for byte; being read and written again with the same meaning
    // is not enough.
    EXPECT_EQ(TestReadFile(path), c.replaced ? stock : saved);
  }
  // Damaged or empty files are replaced too.
  for (const char *content : {"", "OAW1 but nothing else"}) {
    ASSERT_TRUE(TestWriteFile(path, content));
    EXPECT_TRUE(Workspace_EnsureDefaultFile(a.arena, TestStr8(folder)));
    EXPECT_EQ(TestReadFile(path), stock);
  }
  // The last damaged file was just replaced, so this loads the stock file from disk, with its 11
  // widgets.
  Workspace *loaded = Workspace_LoadFile(a.arena, TestStr8(path));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->widget_count, 11u);
  EXPECT_EQ(Workspace_LoadFile(a.arena, TestStr8(temp.Join("missing.oaw"))), nullptr);
}
