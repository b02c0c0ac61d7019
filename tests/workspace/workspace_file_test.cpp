// The OAW1 file: the reader's rejections and repairs as one table of byte mutations, the
// round trip through the writer, and truncated or bit-flipped copies of every fixture.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "apps/orlet/workspace/model/default.h"
#include "apps/orlet/workspace/model/file.h"
#include "tw_base/checksum.h"
#include "tw_base/sectioned.h"
#include "workspace/workspace_test_util.h"

namespace {


// The sections of an OAW1 file in file order, and the way back to bytes with a valid CRC.
struct Sections {
  // A vector of pairs rather than a map, so that cases can reorder sections or insert an unknown
  // one and Join writes them exactly in that order.
  std::vector<std::pair<u32, std::string>> list;
  // Returns a reference into the list, so edits through it reach Join; inserting into the list
  // invalidates it. A missing type records a test failure and falls back to the first section,
  // which requires a list that is not empty.
  std::string &Of(u32 type) {
    for (auto &s : list) {
      if (s.first == type) return s.second;
    }
    ADD_FAILURE() << "no section " << type;
    return list[0].second;
  }
};

// Walks the sections without bounds checks, so it is meant for well-formed files only. For the
// default file the section headers are at 40, 88, 402, 490 and 946, and the last section ends at
// 1042: each step adds 16 plus the data size, with no padding between sections.
Sections Split(const std::string &file) {
  Sections out;
  // Takes only the low half of the 64-bit count, which is enough for the fixtures.
  u64 count = WsGet32(file, 32);
  size_t pos = 40;
  for (u64 i = 0; i < count; i += 1) {
    u32 type = WsGet32(file, pos);
    u64 size = WsGet32(file, pos + 8);
    out.list.push_back({type, file.substr(pos + 16, size)});
    pos += 16 + size;
  }
  return out;
}

// Header, sizes and CRC are written anew from the list, so a mutation made between Split and Join
// reaches the reader's section and record checks instead of failing at the checksum.
std::string Join(const Sections &sections) {
  WsArena a;
  std::vector<SectionedSection> list;
  for (auto &s : sections.list) list.push_back({s.first, TestStr8(s.second)});
  Str8 bytes = SectionedFileWrite(a.arena, Str8Lit("OAW1"), list.data(), list.size());
  return TestStdString(bytes);
}

// Cuts the payload's last bytes, keeping header size fields and the CRC consistent.
std::string CutPayload(std::string file, size_t cut) {
  // The section's own size field is left alone, so the last section claims more bytes than remain.
  // With cut 10 the default file shrinks to 1032 bytes and its payload to 1000, while the node
  // section still claims 80 and has 70.
  file.resize(file.size() - cut);
  WsPut64(file, 16, file.size() - 32);
  WsPut32(file, 24, HashCrc32C(file.data() + 32, file.size() - 32));
  return file;
}

// Recognises the layout the reader falls back to when the stored tree is unusable. With three
// equal panes the first takes 1/3 along axis 1, and three leaves plus two splits make 5 nodes. The
// stock root ratio of 0.72 cannot pass for it.
bool IsEvenStack(Workspace *ws) {
  LayoutNode *root = ws->layout_root;
  return root && root->is_split && root->axis == 1 && std::abs(root->ratio - 1.0f / 3.0f) < 1e-6 &&
         root->first->pane == ws->first_pane && ws->node_count == 5;
}

// Counts through the panes in order without restarting at each pane, so index 10 is the last of
// the default's 11 widgets. Returns null past the end; the cases use it only with indexes they
// know to exist.
WorkspaceWidget *WidgetAt(Workspace *ws, u32 index) {
  u32 i = 0;
  for (WorkspacePane *p = ws->first_pane; p; p = p->next) {
    for (WorkspaceWidget *w = p->first_widget; w; w = w->next, i += 1) {
      if (i == index) return w;
    }
  }
  return nullptr;
}

// Bytes per widget record: the default's widget section of 440 bytes holds 11 of them.
const size_t kWidgetSize = 40;

}  // namespace

TEST(WorkspaceFile, MutationsOfTheDefault) {
  const std::string base = WsFixture("default.oaw");
  ASSERT_EQ(base.size(), 1042u);

  // Each case changes the file and then checks the result (null when rejected).
  struct Case {
    const char *what;
    std::function<std::string()> make;
    std::function<void(Workspace *)> check;
  };
  auto rejected = [](Workspace *ws) { EXPECT_EQ(ws, nullptr); };
  // Splits the base afresh for each call, so changes never add up across cases.
  auto with_sections = [&](std::function<void(Sections &)> change) {
    Sections s = Split(base);
    change(s);
    return Join(s);
  };
  auto with_widget_kind = [&](u32 index, u32 kind) {
    return with_sections([=](Sections &s) { WsPut32(s.Of(OawSection_Widgets), index * kWidgetSize, kind); });
  };
  // Copies of the last widget record appended until its pane holds pane_total widgets.
  auto with_last_pane_widgets = [&](u32 pane_total) {
    // The pane index is at offset 16 of a record, so the count compares that field with the last
    // record's. Only the missing copies are added, and in_pane already includes the original.
    return with_sections([=](Sections &s) {
      std::string &widgets = s.Of(OawSection_Widgets);
      u32 count = (u32)(widgets.size() / kWidgetSize);
      std::string last = widgets.substr((count - 1) * kWidgetSize, kWidgetSize);
      u32 in_pane = 0;
      for (u32 i = 0; i < count; i += 1) in_pane += WsGet32(widgets, i * kWidgetSize + 16) == WsGet32(last, 16);
      widgets.reserve((size_t)(count + pane_total - in_pane) * kWidgetSize);
      for (u32 i = in_pane; i < pane_total; i += 1) widgets += last;
      // The header record holds the total widget count at offset 8. It has to follow the added
      // records, so that the pane limit is what decides the case.
      WsPut32(s.Of(OawSection_Header), 8, (u32)(widgets.size() / kWidgetSize));
    });
  };
  auto last_pane_holds = [](u32 pane_total) {
    return [=](Workspace *ws) {
      ASSERT_NE(ws, nullptr);
      EXPECT_EQ(ws->last_pane->widget_count, pane_total);
    };
  };
  auto with_root_ratio = [&](u32 ratio) {
    // Record 0 is the root, and a node record keeps its ratio as an integer at offset 12.
    return with_sections([=](Sections &s) { WsPut32(s.Of(OawSection_Nodes), 12, ratio); });
  };
  // The viewport widget (record 0) turned into kind 7 with its parameters replaced.
  auto basic_viewport = [&](const char *params) {
    return with_sections([=](Sections &s) {
      std::string &pool = s.Of(OawSection_Strings);
      std::string &widgets = s.Of(OawSection_Widgets);
      WsPut32(widgets, 0, 7);
      // The offset has to be taken before the text is appended, since the new string starts at the
      // old end of the pool. An empty text gives length 0 at that position.
      WsPut32(widgets, 28, (u32)pool.size());
      WsPut32(widgets, 32, (u32)strlen(params));
      pool += params;
    });
  };
  auto root_ratio_is = [](f32 ratio) {
    return [=](Workspace *ws) {
      ASSERT_NE(ws, nullptr);
      EXPECT_NEAR(ws->layout_root->ratio, ratio, 1e-6);
      EXPECT_NEAR(ws->layout_root->ratio_rest, 1 - ratio, 1e-6);
    };
  };
  auto even_stack = [](Workspace *ws) {
    ASSERT_NE(ws, nullptr);
    EXPECT_TRUE(IsEvenStack(ws));
  };

  std::vector<Case> cases = {
      {"unchanged",
       [&] { return base; },
       [](Workspace *ws) {
         ASSERT_NE(ws, nullptr);
         EXPECT_EQ(ws->pane_count, 3u);
         EXPECT_EQ(ws->widget_count, 11u);
         EXPECT_NEAR(ws->layout_root->ratio, 0.72f, 1e-6);
       }},
      {"header size 0",
       [&] {
         std::string f = base;
         WsPut32(f, 12, 0);
         return f;
       },
       [](Workspace *ws) { EXPECT_NE(ws, nullptr); }},
      {"header size 16",
       [&] {
         std::string f = base;
         WsPut32(f, 12, 16);
         return f;
       },
       rejected},
      {"flags 0, wrong crc",
       [&] {
         std::string f = base;
         WsPut32(f, 8, 0);
         // Flipping one bit guarantees a CRC that differs from the right one. The file still
         // loads, because with flags 0 the checksum is not compared; the next case keeps the flag
         // and is rejected.
         WsPut32(f, 24, WsGet32(f, 24) ^ 1);
         return f;
       },
       [](Workspace *ws) { EXPECT_NE(ws, nullptr); }},
      {"flags 1, wrong crc",
       [&] {
         std::string f = base;
         WsPut32(f, 24, WsGet32(f, 24) ^ 1);
         return f;
       },
       rejected},
      {"version 2",
       [&] {
         std::string f = base;
         WsPut32(f, 4, 2);
         return f;
       },
       rejected},
      {"payload size past the file",
       [&] {
         std::string f = base;
         // One byte more than the 1010 that follow the header, the smallest overrun.
         WsPut64(f, 16, 1011);
         return f;
       },
       rejected},
      {"node section cut short", [&] { return CutPayload(base, 10); }, even_stack},
      {"widget section cut short",
       [&] {
         Sections s = Split(base);
         std::swap(s.list[3], s.list[4]);  // widgets last
         // The same cut as in the case before, but now it hits the widgets. A damaged node section
         // only costs the layout, while a damaged widget section rejects the file.
         return CutPayload(Join(s), 10);
       },
       rejected},
      {"9 pane records",
       [&] {
         return with_sections([](Sections &s) {
           std::string &panes = s.Of(OawSection_Panes);
           // Bytes 48 to 71 are the third pane record; six copies bring the three panes to nine,
           // and the header's pane count at offset 4 is set to match.
           for (int i = 0; i < 6; i += 1) panes += panes.substr(48, 24);
           WsPut32(s.Of(OawSection_Header), 4, 9);
         });
       },
       rejected},
      // A pane holds at most what its 64 x 64 grid holds in one-cell widgets; one more
      // rejects the file like a ninth pane, also when the file brings a million (40 MB).
      {"4096 widgets in a pane", [&] { return with_last_pane_widgets(4096); }, last_pane_holds(4096)},
      {"4097 widgets in a pane", [&] { return with_last_pane_widgets(4097); }, rejected},
      {"a million widgets in a pane", [&] { return with_last_pane_widgets(1000000); }, rejected},
      // Every widget copies its parameters: records naming the same pool bytes would have them
      // copied once per widget (4096 x 16 KiB here), so sharing rejects the file.
      {"4096 widgets name one 16 KiB parameter string",
       [&] {
         std::string file = with_last_pane_widgets(4096);
         Sections s = Split(file);
         std::string &pool = s.Of(OawSection_Strings);
         std::string &widgets = s.Of(OawSection_Widgets);
         // Starts at record 10, the last original widget, and covers all its copies. Each gets the
         // pool's current end as its offset, so the 16384 bytes must be appended after the loop
         // for the ranges to lie inside the pool.
         for (size_t at = 10 * kWidgetSize; at < widgets.size(); at += kWidgetSize) {
           WsPut32(widgets, at + 28, (u32)pool.size());
           WsPut32(widgets, at + 32, 16384);
         }
         pool += std::string(16384, 'p');
         return Join(s);
       },
       rejected},
      {"widget 2's parameters overlap widget 1's",
       [&] {
         return with_sections([](Sections &s) {
           std::string &widgets = s.Of(OawSection_Widgets);
           // Starting one byte after widget 1's parameters makes the ranges overlap without being
           // equal, so a check for identical offsets alone would not catch it.
           WsPut32(widgets, 2 * kWidgetSize + 28, WsGet32(widgets, 1 * kWidgetSize + 28) + 1);
         });
       },
       rejected},
      {"widget kind 8",
       [&] { return with_widget_kind(10, 8); },
       [](Workspace *ws) {
         ASSERT_NE(ws, nullptr);
         EXPECT_EQ(WidgetAt(ws, 10)->kind, WidgetKind_Rose);
       }},
      {"widget kind 0", [&] { return with_widget_kind(10, 0); }, rejected},
      {"widget kind 12", [&] { return with_widget_kind(10, 12); }, rejected},
      {"widget kind -1", [&] { return with_widget_kind(10, 0xFFFFFFFFu); }, rejected},
      {"widget pane index 3",
       [&] { return with_sections([](Sections &s) { WsPut32(s.Of(OawSection_Widgets), 16, 3); }); },
       rejected},
      {"kind 7 with zoom=0",
       [&] { return basic_viewport("zoom=0"); },
       [](Workspace *ws) {
         ASSERT_NE(ws, nullptr);
         EXPECT_EQ(WidgetAt(ws, 0)->kind, WidgetKind_Viewport);
         // The parameter that was given stays in front and only the missing one is added, so
         // zoom=0 survives. Without any parameters both are filled in, with zoom=1.
         EXPECT_EQ(TestStdString(WidgetAt(ws, 0)->params), "zoom=0;rulers=0");
       }},
      {"kind 7 without parameters",
       [&] { return basic_viewport(""); },
       [](Workspace *ws) {
         ASSERT_NE(ws, nullptr);
         EXPECT_EQ(WidgetAt(ws, 0)->kind, WidgetKind_Viewport);
         EXPECT_EQ(TestStdString(WidgetAt(ws, 0)->params), "rulers=0;zoom=1");
       }},
      {"ratio 0", [&] { return with_root_ratio(0); }, root_ratio_is(0.5f)},
      {"ratio 300", [&] { return with_root_ratio(300); }, root_ratio_is(0.05f)},
      {"ratio 12000", [&] { return with_root_ratio(12000); }, root_ratio_is(0.95f)},
      {"cyclic tree",
       [&] { return with_sections([](Sections &s) { WsPut32(s.Of(OawSection_Nodes), 2 * 16 + 8, 0); }); },
       even_stack},
      {"node naming itself",
       [&] { return with_sections([](Sections &s) { WsPut32(s.Of(OawSection_Nodes), 2 * 16 + 4, 2); }); },
       even_stack},
      {"a pane twice",
       [&] { return with_sections([](Sections &s) { WsPut32(s.Of(OawSection_Nodes), 4 * 16 + 4, 1); }); },
       even_stack},
      {"an unreachable extra record",
       [&] {
         // A sixth record that the root does not lead to: a tree has to use every record exactly
         // once.
         return with_sections([](Sections &s) { s.Of(OawSection_Nodes) += std::string(16, '\0'); });
       },
       even_stack},
      {"10,000 node records",
       [&] {
         return with_sections([](Sections &s) {
           std::string &nodes = s.Of(OawSection_Nodes);
           nodes += std::string(16 * (10000 - 5), '\0');
         });
       },
       even_stack},
      {"child index past the records",
       [&] { return with_sections([](Sections &s) { WsPut32(s.Of(OawSection_Nodes), 4, 5); }); },
       rejected},
      {"leaf pane past the panes",
       [&] { return with_sections([](Sections &s) { WsPut32(s.Of(OawSection_Nodes), 16 + 4, 3); }); },
       rejected},
      {"string offset 0xFFFFFFF0 length 0x20",
       [&] {
         return with_sections([](Sections &s) {
           // In 32 bits the end of this range wraps: 0xFFFFFFF0 + 0x20 gives 0x10, which would
           // look like a place inside the pool. The reader has to notice that, and it then reads
           // an empty string and keeps the rest of the file, such as the title.
           WsPut32(s.Of(OawSection_Header), 12, 0xFFFFFFF0u);
           WsPut32(s.Of(OawSection_Header), 16, 0x20);
           WsPut32(s.Of(OawSection_Widgets), 8, 0xFFFFFFF0u);
           WsPut32(s.Of(OawSection_Widgets), 12, 0x20);
         });
       },
       [](Workspace *ws) {
         ASSERT_NE(ws, nullptr);
         EXPECT_EQ(ws->name.size, 0u);
         EXPECT_EQ(TestStdString(ws->title), "Default");
         EXPECT_EQ(WidgetAt(ws, 0)->name.size, 0u);
       }},
      {"section size 2^64 - 1",
       [&] {
         std::string f = Join(Split(base));
         // Adding this size to a position would wrap around, so a plain end-of-section comparison
         // could pass. The size field lies inside the payload, so the CRC is computed again below
         // to get past the checksum.
         WsPut64(f, 40 + 8, ~0ull);
         WsPut32(f, 24, HashCrc32C(f.data() + 32, f.size() - 32));
         return f;
       },
       rejected},
      {"header record of 31 bytes",
       [&] { return with_sections([](Sections &s) { s.Of(OawSection_Header).resize(31); }); },
       rejected},
      {"an unknown section type is skipped",
       [&] {
         // Placed first, so the reader must find the header record by its type and not by
         // position. Its 5 data bytes also move the next section header to the odd offset 61.
         return with_sections([](Sections &s) { s.list.insert(s.list.begin(), {77, std::string(5, 'x')}); });
       },
       [](Workspace *ws) { EXPECT_NE(ws, nullptr); }},
      {"section count 2^32 + 5 uses its low bits",
       [&] {
         std::string f = base;
         // Sets the high half of the 64-bit section count and leaves the low half at 5.
         WsPut32(f, 36, 1);
         WsPut32(f, 24, HashCrc32C(f.data() + 32, f.size() - 32));
         return f;
       },
       [](Workspace *ws) { EXPECT_NE(ws, nullptr); }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh arena per case releases the large workspaces at once. The input bytes are a local
    // too, so they stay alive until the check is done.
    WsArena a;
    std::string bytes = c.make();
    c.check(Workspace_Parse(a.arena, TestStr8(bytes)));
  }
}

TEST(WorkspaceFile, RoundTripThroughTheWriter) {
  WsArena a;
  Workspace *ws = Workspace_New(a.arena, Str8Lit("round"), Str8Lit("Round trip"));
  WorkspacePane *grid = Workspace_AddPane(ws, Str8Lit("grid"), 12);
  grid->kind = PaneKind_Lattice;
  Pane_AddWidget(ws, grid, WidgetKind_Chart, Str8Lit("chart"), 1, 2, 3, 4, Str8Lit("chart_kind=hue"));
  // A position far to the right and a size of zero: the comparison below expects such values back
  // unchanged.
  Pane_AddWidget(ws, grid, WidgetKind_Rect, Str8Lit("rect"), 60, 0, 0, 0, Str8Zero());
  WorkspacePane *fixed = Workspace_AddPane(ws, Str8Lit("fixed"), 1);
  fixed->size_mode = PaneSizeMode_Fixed;
  fixed->fixed_w = 40000;  // capped at 32767 in the file
  fixed->fixed_h = 77;
  Pane_AddWidget(ws, fixed, WidgetKind_Palette, Str8Lit("palette"), 0, 0, 1, 1, Str8Zero());
  Pane_AddWidget(ws, fixed, WidgetKind_Rose, Str8Lit("rose"), 0, 0, 1, 1, Str8Zero());  // two in a fill pane
  WorkspacePane *fields = Workspace_AddPane(ws, Str8Lit("fields"), 8);
  fields->kind = PaneKind_Fields;
  WorkspacePane *dropped = Workspace_AddPane(ws, Str8Lit("fluid"), 3);
  dropped->fixed_w = 12;  // fluid: not stored
  // The tree has to cover all four panes before one of them can be split.
  LayoutTree_Refresh(ws);
  Workspace_SplitPane(ws, grid, 0);
  // More digits than the file keeps: the ratio is stored as an integer, so the comparison below
  // allows a difference of 1e-4.
  ws->layout_root->ratio = 0.123456f;

  Str8 bytes = {};
  ASSERT_TRUE(Workspace_Serialize(a.arena, ws, &bytes));
  // Two widgets do not fit the fill kind, so the writer turns the pane into a lattice in ws
  // itself. The field comparison below relies on this, since it compares the reread workspace with
  // ws as it is after writing.
  EXPECT_EQ(fixed->kind, (u32)PaneKind_Lattice);  // changed in the model by the writer
  Workspace *back = Workspace_Parse(a.arena, bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(TestStdString(back->name), "round");
  EXPECT_EQ(TestStdString(back->title), "Round trip");
  // The paired loops below end with the shorter list, so equal counts have to be established first
  // or missing panes would go unnoticed.
  ASSERT_EQ(back->pane_count, ws->pane_count);
  ASSERT_EQ(back->widget_count, ws->widget_count);
  for (WorkspacePane *p = ws->first_pane, *q = back->first_pane; p && q; p = p->next, q = q->next) {
    SCOPED_TRACE(TestStdString(p->name));
    EXPECT_EQ(TestStdString(q->name), TestStdString(p->name));
    EXPECT_EQ(q->lattice, p->lattice);
    EXPECT_EQ(q->kind, p->kind);
    EXPECT_EQ(q->size_mode, p->size_mode);
    if (p->size_mode == PaneSizeMode_Fixed) {
      // The model still holds 40000 while the file gives back 32767, hence the Min.
      EXPECT_EQ(q->fixed_w, Min(p->fixed_w, (u16)32767));
      EXPECT_EQ(q->fixed_h, p->fixed_h);
    } else {
      EXPECT_EQ(q->fixed_w, 0);
    }
    ASSERT_EQ(q->widget_count, p->widget_count);
    for (WorkspaceWidget *v = p->first_widget, *w = q->first_widget; v && w; v = v->next, w = w->next) {
      EXPECT_EQ(w->kind, v->kind);
      EXPECT_EQ(TestStdString(w->name), TestStdString(v->name));
      EXPECT_EQ(TestStdString(w->params), TestStdString(v->params));
      EXPECT_EQ(w->x, v->x);
      EXPECT_EQ(w->y, v->y);
      EXPECT_EQ(w->w, v->w);
      EXPECT_EQ(w->h, v->h);
    }
  }
  ASSERT_EQ(back->node_count, ws->node_count);
  // A std::function captured by reference so that it can call itself. A fatal check leaves only
  // the current call, and the callers up the tree carry on.
  std::function<void(LayoutNode *, LayoutNode *)> same = [&](LayoutNode *x, LayoutNode *y) {
    ASSERT_TRUE(x && y);
    ASSERT_EQ(x->is_split, y->is_split);
    if (!x->is_split) {
      // The two trees belong to different workspaces, so their leaves are compared by pane index
      // and not by pointer.
      EXPECT_EQ(Workspace_PaneIndex(ws, x->pane), Workspace_PaneIndex(back, y->pane));
      return;
    }
    EXPECT_EQ(x->axis, y->axis);
    EXPECT_NEAR(x->ratio, y->ratio, 1e-4);
    same(x->first, y->first);
    same(x->second, y->second);
  };
  same(ws->layout_root, back->layout_root);

  // The mixed fixture: kinds 7 and 8 are changed on reading; the rest reads back to the same bytes.
  std::string mixed = WsFixture("mixed.oaw");
  Workspace *m = Workspace_Parse(a.arena, TestStr8(mixed));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WidgetAt(m, 2)->kind, WidgetKind_Viewport);
  EXPECT_EQ(TestStdString(WidgetAt(m, 2)->params), "zoom=0;rulers=0");
  EXPECT_EQ(WidgetAt(m, 3)->kind, WidgetKind_Rose);
  EXPECT_EQ(m->first_pane->next->fixed_h, 64);
  EXPECT_EQ(m->layout_root->axis, 1u);
  EXPECT_EQ(m->layout_root->first->first->pane, m->last_pane);
  Str8 again = {};
  ASSERT_TRUE(Workspace_Serialize(a.arena, m, &again));
  Workspace *m2 = Workspace_Parse(a.arena, again);
  ASSERT_NE(m2, nullptr);
  Str8 third = {};
  ASSERT_TRUE(Workspace_Serialize(a.arena, m2, &third));
  // The first read changes kinds 7 and 8, so the fixture itself cannot serve as the reference. The
  // first rewritten form does: reading and writing it once more must give the same bytes.
  EXPECT_EQ(TestStdString(third), TestStdString(again));
}

// Every prefix of every fixture, and every single-bit flip with the CRC made to match again
// so that the flip reaches the section walk and the records.
TEST(WorkspaceFile, TruncatedAndFlippedFixturesParseCleanly) {
  for (const char *name : {"default.oaw", "mixed.oaw"}) {
    SCOPED_TRACE(name);
    std::string file = WsFixture(name);
    ASSERT_FALSE(file.empty());
    WsArena a;
    for (size_t n = 0; n < file.size(); n += 1) {
      // Each attempt is undone at the end of its turn, so thousands of parses share one arena
      // without growing it.
      u64 pos = ArenaPos(a.arena);
      std::string cut = file.substr(0, n);
      Workspace *ws = Workspace_Parse(a.arena, TestStr8(cut));
      if (n < file.size()) {  // the payload size no longer fits
        EXPECT_EQ(ws, nullptr) << n;
      }
      ArenaPopTo(a.arena, pos);
    }
    u32 parsed = 0;
    for (size_t bit = 0; bit < file.size() * 8; bit += 1) {
      u64 pos = ArenaPos(a.arena);
      std::string flipped = file;
      flipped[bit / 8] ^= (char)(1 << (bit % 8));
      // The CRC covers the bytes from 32 on. A flip in the first 32 bytes leaves that hash as it
      // was and is meant to hit the header checks, so nothing is recomputed for it.
      if (bit / 8 >= 32) WsPut32(flipped, 24, HashCrc32C(flipped.data() + 32, flipped.size() - 32));
      Workspace *ws = Workspace_Parse(a.arena, TestStr8(flipped));
      if (ws) {
        parsed += 1;
        Str8 bytes = {};
        ASSERT_TRUE(Workspace_Serialize(a.arena, ws, &bytes));
        // Whatever the reader accepts, the writer must turn into a file that the reader accepts
        // again.
        EXPECT_NE(Workspace_Parse(a.arena, bytes), nullptr) << bit;
      }
      ArenaPopTo(a.arena, pos);
    }
    // Guards against a loop that proves little because everything is rejected: the default file
    // has 8336 flips, and more than 1042 of them, one in eight, have to parse.
    EXPECT_GT(parsed, file.size());  // most flips land in strings and values
  }
}

// Names longer than the editor keeps are cut when read, at a UTF-8 boundary, and a cut name that
// repeats an earlier one is made unique within the same 63 bytes; names that fit stay as written.
TEST(WorkspaceFile, LongNamesAreCutWhenReadAndStayUnique) {
  WsArena a;
  std::string long_a(80, 'a');
  // 62 ASCII bytes then a 3-byte character: a cut at 63 would split it.
  std::string split = std::string(62, 'b') + "\xE2\x82\xAC" + "tail";
  std::string sixty_three(63, 'c');
  Workspace *ws = Workspace_New(a.arena, Str8Lit("names"), Str8Zero());
  WorkspacePane *p1 = Workspace_AddPane(ws, TestStr8(long_a), 16);
  // Differs from the first name only at byte 81, so both are equal after the cut to 63.
  WorkspacePane *p2 = Workspace_AddPane(ws, TestStr8(long_a + "x"), 16);
  Workspace_AddPane(ws, TestStr8(split), 16);
  Workspace_AddPane(ws, TestStr8(sixty_three), 16);
  Pane_AddWidget(ws, p1, WidgetKind_Rect, TestStr8(long_a), 0, 0, 1, 1, Str8Zero());
  Pane_AddWidget(ws, p2, WidgetKind_Rect, TestStr8(long_a + "y"), 0, 0, 1, 1, Str8Zero());
  Pane_AddWidget(ws, p2, WidgetKind_Rect, TestStr8(long_a + "z"), 1, 0, 1, 1, Str8Zero());
  Str8 bytes = {};
  ASSERT_TRUE(Workspace_Serialize(a.arena, ws, &bytes));
  Workspace *back = Workspace_Parse(a.arena, bytes);
  ASSERT_NE(back, nullptr);
  std::vector<std::string> panes, widgets;
  for (WorkspacePane *p = back->first_pane; p; p = p->next) {
    panes.push_back(TestStdString(p->name));
    for (WorkspaceWidget *w = p->first_widget; w; w = w->next) widgets.push_back(TestStdString(w->name));
  }
  std::vector<std::string> want_panes = {std::string(63, 'a'), std::string(61, 'a') + "_2", std::string(62, 'b'),
                                         sixty_three};
  // Widget names are made unique across the whole workspace, since the first one sits in another
  // pane than the other two. They are not compared with pane names: the first widget keeps the
  // same 63 letters as the first pane.
  std::vector<std::string> want_widgets = {std::string(63, 'a'), std::string(61, 'a') + "_2",
                                           std::string(61, 'a') + "_3"};
  EXPECT_EQ(panes, want_panes);
  EXPECT_EQ(widgets, want_widgets);
  // The split tree still finds every pane under its new name.
  LayoutTree_Refresh(back);
  for (WorkspacePane *p = back->first_pane; p; p = p->next) EXPECT_NE(LayoutTree_FindPaneLeaf(back->layout_root, p), nullptr);
}

// Names the model makes up stay within the 63 bytes a file keeps, so an edited workspace
// round-trips its names unchanged.
TEST(WorkspaceFile, GeneratedNamesFitTheLimit) {
  WsArena a;
  Workspace *ws = Workspace_New(a.arena, Str8Lit("gen"), Str8Zero());
  WorkspacePane *pane = Workspace_AddPane(ws, Str8Lit("pane"), 16);
  for (i32 kind = 1; kind < WidgetKind_COUNT; kind += 1) {
    for (u32 i = 0; i < 3; i += 1) {
      Str8 name = Workspace_UniqueWidgetName(a.arena, ws, kind);
      EXPECT_LE(name.size, (u64)WORKSPACE_PANE_NAME_MAX_BYTES);
      // Adding the widget before asking for the next name makes the earlier name taken, so the
      // second and third names of a kind have to differ from it.
      Pane_AddWidget(ws, pane, kind, name, (u16)i, (u16)kind, 1, 1, Str8Zero());
    }
  }
  EXPECT_LE(Workspace_UniquePaneName(a.arena, ws).size, (u64)WORKSPACE_PANE_NAME_MAX_BYTES);
}
