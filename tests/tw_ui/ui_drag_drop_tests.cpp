// In-window drag and drop over whole frames: payload registration limits and storage, where a
// dragged list row lands, the insertion line's thickness and place, the drop-site look and the
// ghost at the pointer.
#include <math.h>
#include <string.h>

#include "tests/tw_ui/ui_frame_support.h"
#include "tw_ui/ui_tag_colors.h"
#include "tw_ui/widgets/ui_widgets.h"

namespace ui_drag_drop_test {
using namespace ui_test;

static Rect2F32 Window800x600(OS_Window *) { return Rect2F32{0, 0, 800, 600}; }

static UI_Box *FindString(UI_Box *root, const char *needle) {
  for (UI_Box *b = root; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, root)) {
    if (Str8FindNeedle(b->string, 0, Str8C(needle), 0) < b->string.size) return b;
  }
  return &UI_NilBox;
}

class UIDragDrop : public UIFrameTest {
 protected:
  Rect2F32 (*saved_client_rect)(OS_Window *) = 0;
  void SetUp() override {
    UIFrameTest::SetUp();
    saved_client_rect = ui_window_client_rect;
    ui_window_client_rect = Window800x600;
  }
  void TearDown() override {
    ui_window_client_rect = saved_client_rect;
    UIFrameTest::TearDown();
  }
};

TEST_F(UIDragDrop, KindsAboveSixtyThreeAreRefused) {
  struct Case {
    u32 kind;
    i32 result;
  } cases[] = {{64, 0}, {63, 1}, {0, 1}, {U32Max, 0}};
  for (Case c : cases) {
    UI_DragPayloadClearAll();
    EXPECT_EQ(UI_DragPayloadSet(7, c.kind, 1, Str8Lit("row"), Str8Zero()), c.result) << c.kind;
    EXPECT_EQ(UI_DragPayloadActive(7), (u32)c.result) << c.kind;
    EXPECT_EQ(UI_DragPayloadKind(7), c.result ? c.kind : 0u) << c.kind;
  }
}

TEST_F(UIDragDrop, EightSourcesAtMostAndOneSlotPerSource) {
  for (u32 source = 10; source < 18; source += 1) {
    ASSERT_EQ(UI_DragPayloadSet(source, 1, source, Str8Lit("first"), Str8Zero()), 1);
    EXPECT_EQ(UI_DragPayloadSlot(source), (i32)(source - 10));
  }
  // A ninth source finds no slot.
  EXPECT_EQ(UI_DragPayloadSet(99, 1, 0, Str8Lit("ninth"), Str8Zero()), 0);
  EXPECT_EQ(UI_DragPayloadSlot(99), -1);
  EXPECT_FALSE(UI_DragPayloadActive(99));
  // A source that registers again keeps its slot and takes the new label and value.
  EXPECT_EQ(UI_DragPayloadSet(13, 2, 77, Str8Lit("again"), Str8Lit("d")), 1);
  EXPECT_EQ(UI_DragPayloadSlot(13), 3);
  EXPECT_TRUE(Str8Match(UI_DragPayloadLabel(0, 13), Str8Lit("again"), 0));
  EXPECT_EQ(UI_DragPayloadKind(13), 2u);
  EXPECT_EQ(ui->drag_payloads[3].value, 77u);
  // A cleared slot is the first free one again.
  UI_DragPayloadClear(11);
  EXPECT_EQ(UI_DragPayloadSlot(11), -1);
  EXPECT_EQ(UI_DragPayloadSet(99, 1, 0, Str8Lit("ninth"), Str8Zero()), 1);
  EXPECT_EQ(UI_DragPayloadSlot(99), 1);
  UI_DragPayloadClearAll();
  for (u32 i = 0; i < UI_DRAG_PAYLOAD_COUNT; i += 1) EXPECT_EQ(ui->drag_payloads[i].active, 0u);
  Str8 out = Str8Lit("stale");
  EXPECT_EQ(UI_DragPayloadData(&out, 13).size, 0u);
  EXPECT_EQ(out.size, 0u);
  // Without a UI state nothing registers and nothing is found.
  UI_StateSelect(0);
  EXPECT_EQ(UI_DragPayloadSet(1, 1, 0, Str8Lit("x"), Str8Zero()), 0);
  EXPECT_EQ(UI_DragPayloadSlot(1), -1);
  f32 v = 1;
  EXPECT_EQ(UI_NumberField(1, &v, Vec2F32{0, 2}, 0), 0u);
  UI_StateSelect(ui);
}

TEST_F(UIDragDrop, LabelAndDataAreCutAndOutliveTheirSource) {
  Begin();
  // The texts come from the frame arena, as a widget's formatted label would.
  u8 *label = PushArray(UI_FrameArena(), u8, 200);
  u8 *data = PushArray(UI_FrameArena(), u8, 600);
  memset(label, 'L', 200);
  memset(data, 'D', 600);
  ASSERT_EQ(UI_DragPayloadSet(5, 3, 0, Str8Make(label, 200), Str8Make(data, 600)), 1);
  End();
  memset(label, 0, 200);
  memset(data, 0, 600);
  ArenaClear(UI_FrameArena());
  Begin();
  End();
  Str8 got_label = {}, got_data = {};
  UI_DragPayloadLabel(&got_label, 5);
  UI_DragPayloadData(&got_data, 5);
  ASSERT_EQ(got_label.size, 127u);
  ASSERT_EQ(got_data.size, 511u);
  for (u64 i = 0; i < got_label.size; i += 1) ASSERT_EQ(got_label.str[i], 'L') << i;
  for (u64 i = 0; i < got_data.size; i += 1) ASSERT_EQ(got_data.str[i], 'D') << i;
  // Passing the slot's own text back in keeps it.
  ASSERT_EQ(UI_DragPayloadSet(5, 3, 0, got_label, got_data), 1);
  EXPECT_EQ(UI_DragPayloadLabel(0, 5).size, 127u);
  EXPECT_EQ(UI_DragPayloadData(0, 5).str[510], 'D');
}

TEST_F(UIDragDrop, ListDropTargetFromRowCentres) {
  const Rect2F32 rows[3] = {{0, 0, 100, 20}, {0, 20, 100, 40}, {0, 40, 100, 60}};
  const u32 elsewhere = 3;
  struct Case {
    f32 pointer_y;
    u32 dragged;
    UI_ListDropResult want;
  } cases[] = {
      {25, 2, {1, 0, 1, 1, 1}},
      {25, 0, {0, 0, 1, 0, 1}},
      {25, elsewhere, {1, 0, 1, 1, 1}},
      {25, 1, {1, 0, 1, 0, 1}},
      {5, 2, {0, 0, 0, 1, 1}},  // above the first centre: the top of row 0
      {10, 2, {1, 0, 1, 1, 1}},  // a pointer on a centre counts as below it
      {59, 0, {2, 2, 1, 1, 1}},
      {500, elsewhere, {3, 2, 1, 1, 1}},
  };
  for (Case c : cases) {
    UI_ListDropResult r = {9, 9, 9, 9, 9};
    EXPECT_EQ(UI_ListDropTarget(&r, rows, 3, c.pointer_y, c.dragged), &r);
    EXPECT_EQ(r.target_index, c.want.target_index) << c.pointer_y << " " << c.dragged;
    EXPECT_EQ(r.marker_row, c.want.marker_row) << c.pointer_y << " " << c.dragged;
    EXPECT_EQ(r.marker_edge, c.want.marker_edge) << c.pointer_y << " " << c.dragged;
    EXPECT_EQ(r.changed, c.want.changed) << c.pointer_y << " " << c.dragged;
    EXPECT_EQ(r.valid, 1u);
  }
  // No rows, or a row less than half a pixel high: nothing usable.
  const Rect2F32 thin[2] = {{0, 0, 100, 20}, {0, 20, 100, 20.4f}};
  struct Bad {
    const Rect2F32 *rows;
    u32 count;
  } bad[] = {{rows, 0}, {0, 3}, {thin, 2}};
  for (Bad b : bad) {
    UI_ListDropResult r = {9, 9, 9, 9, 9};
    UI_ListDropTarget(&r, b.rows, b.count, 25, 0);
    EXPECT_EQ(r.valid, 0u) << b.count;
    EXPECT_EQ(r.target_index + r.marker_row + r.marker_edge + r.changed, 0u) << b.count;
  }
}

TEST_F(UIDragDrop, InsertionLineThicknessAndPlace) {
  struct Case {
    f32 font_size;
    i32 edge;
    f32 thickness, centre_y;
  } cases[] = {{16, 1, 3, 180}, {32, 1, 4.48f, 180}, {16, 0, 3, 140}, {16, 7, 3, 180}};
  const Rect2F32 row = {120, 140, 320, 180};
  for (Case c : cases) {
    UI_Box *list = 0, *line = 0;
    Vec4F32 standout = {};
    // Inside a parent away from the window's corner, laid out once before.
    for (u32 frame = 0; frame < 2; frame += 1) {
      Begin();
      UI_SetNextFixedX(100);
      UI_SetNextFixedY(100);
      UI_SetNextFixedWidth(400);
      UI_SetNextFixedHeight(300);
      list = UI_BoxFromString(0, Str8Lit("###list"));
      if (frame == 1) {
        UI_PushParent(list);
        UI_PushTags(Str8Lit("standout"));
        standout = UI_ColorFromTagString(Str8Lit("standout"));
        UI_PopTags();
        UI_PushFontSize(c.font_size);
        UI_DragInsertMarker(row, c.edge);
        UI_PopFontSize();
        UI_PopParent();
        line = FindString(list, "###ui_dnd_insert");
        ASSERT_FALSE(UI_BoxIsNil(line)) << c.font_size;
        // What the line asks for, relative to its parent; layout then floors it to pixels.
        EXPECT_NEAR(line->fixed_size[1], c.thickness, 1e-4) << c.font_size;
        EXPECT_NEAR(line->fixed_position[1] + 100 + c.thickness / 2, c.centre_y, 1e-4) << c.font_size;
        EXPECT_FLOAT_EQ(line->fixed_position[0], row.x0 - 100);
        EXPECT_FLOAT_EQ(line->fixed_size[0], row.x1 - row.x0);
      }
      End();
    }
    EXPECT_FLOAT_EQ(line->rect.y0, floorf(c.centre_y - c.thickness / 2)) << c.font_size;
    EXPECT_FLOAT_EQ(line->rect.x0, row.x0);
    EXPECT_FLOAT_EQ(line->rect.x1, row.x1);
    EXPECT_TRUE(line->flags & UI_BoxFlag_DrawBackground);
    // In the theme's standout colour, whatever the box would fall back to.
    EXPECT_EQ(memcmp(&line->background_color, &standout, sizeof(standout)), 0);
  }
  // Edge 2 draws nothing.
  Begin();
  UI_DragInsertMarker(row, 2);
  End();
  EXPECT_TRUE(UI_BoxIsNil(FindString(ui->root, "###ui_dnd_insert")));
}

TEST_F(UIDragDrop, DropSiteTakesTheAcceptedKindOnly) {
  struct Case {
    u32 payload_kind;
    b32 target;
  } cases[] = {{3, 1}, {4, 0}};
  for (Case c : cases) {
    UI_DragPayloadClearAll();
    ASSERT_EQ(UI_DragPayloadSet(0, c.payload_kind, 0, Str8Lit("Pane left"), Str8Lit("left")), 1);
    UI_Box *site = 0;
    Vec4F32 before = {};
    for (u32 frame = 0; frame < 2; frame += 1) {
      Begin();
      MoveTo(Vec2F32{60, 60});
      UI_SetNextPrefWidth(Px(200));
      UI_SetNextPrefHeight(Px(200));
      ui->next_accepted_drag_kinds = 1ull << 3;
      ui->next_accepted_drag_kinds_set = 1;
      site = UI_BoxFromString(UI_BoxFlag_DropSite | UI_BoxFlag_MouseClickable, Str8Lit("###site"));
      before = site->background_color;
      UI_SignalFromBox(site);
      UI_DropSiteHighlight(site);
      if (frame == 0) End();
    }
    Vec4F32 bg = UI_ColorFromTagStringForKey(site->tag_set_key, Str8Lit("drop_site background"));
    Vec4F32 border = UI_ColorFromTagStringForKey(site->tag_set_key, Str8Lit("drop_site border"));
    ASSERT_GT(bg.w, 0.f);
    EXPECT_EQ(ui->drag_payloads[0].drop_target_key, c.target ? site->key : 0u) << c.payload_kind;
    UI_BoxFlags look = UI_BoxFlag_DrawBackground | UI_BoxFlag_DrawBorder | UI_BoxFlag_DrawHotEffects;
    EXPECT_EQ(site->flags & look, c.target ? look : 0u) << c.payload_kind;
    Vec4F32 want_bg = c.target ? bg : before;
    EXPECT_EQ(memcmp(&site->background_color, &want_bg, sizeof(want_bg)), 0) << c.payload_kind;
    if (c.target) {
      EXPECT_EQ(memcmp(&site->border_color, &border, sizeof(border)), 0);
    }
    End();
  }
  UI_DragPayloadClearAll();
}

// A payload whose button came up over a drop site is dropped there, wherever the pointer has
// gone by the frame that reads the release and by the one after it (which applies the drop),
// whether the held source or the sites take their signals first.
TEST_F(UIDragDrop, AReleasedPayloadIsDroppedWhereItsButtonCameUp) {
  for (b32 source_first : {1, 0}) {
    SCOPED_TRACE(source_first ? "source first" : "sites first");
    UI_DragPayloadClearAll();
    UI_Box *source = &UI_NilBox, *site_a = &UI_NilBox, *site_b = &UI_NilBox;
    auto build = [&] {
      auto sites = [&] {
        for (UI_Box **site : {&site_a, &site_b}) {
          UI_SetNextFixedX(site == &site_a ? 0 : 300);
          UI_SetNextFixedY(0);
          UI_SetNextPrefWidth(Px(200));
          UI_SetNextPrefHeight(Px(200));
          ui->next_accepted_drag_kinds = 1ull << 3;
          ui->next_accepted_drag_kinds_set = 1;
          *site = UI_BoxFromString(UI_BoxFlag_DropSite | UI_BoxFlag_MouseClickable,
                                   Str8C(site == &site_a ? "###site_a" : "###site_b"));
          UI_SignalFromBox(*site);
        }
      };
      if (!source_first) sites();
      UI_SetNextFixedX(0);
      UI_SetNextFixedY(400);
      source = Button("source###source");
      UI_SignalFromBox(source);
      if (source_first) sites();
    };
    Vec2F32 on_a = {100, 100}, on_b = {400, 100};
    // Laid out, then the press on the source, which carries the payload over site A.
    Begin();
    build();
    End();
    Begin();
    PressAt(Vec2F32{20, 410});
    fake_buttons_down[0] = 1;
    build();
    End();
    ASSERT_EQ(ui->active_key[0], source->key);
    ASSERT_EQ(UI_DragPayloadSet(0, 3, 0, Str8Lit("Pane"), Str8Lit("pane")), 1);
    Begin();
    MoveTo(on_a);
    build();
    End();
    EXPECT_EQ(ui->drag_payloads[0].drop_target_key, site_a->key);
    // The release over A; the frame that reads it finds the pointer over B already.
    Begin();
    UI_Event release = {};
    release.kind = UI_EventKind_Release;
    release.key = OS_Key_LeftMouseButton;
    release.position = on_a;
    Add(release);
    MoveTo(on_b);
    fake_buttons_down[0] = 0;
    build();
    End();
    EXPECT_EQ(ui->active_key[0], 0u);
    if (source_first) EXPECT_EQ(ui->drag_payloads[0].drop_target_key, site_a->key);
    // The frame that applies the drop, the pointer still over B.
    Begin();
    MoveTo(on_b);
    build();
    End();
    EXPECT_EQ(ui->drag_payloads[0].drop_target_key, site_a->key) << "the drop follows the pointer";
  }
  UI_DragPayloadClearAll();
}

TEST_F(UIDragDrop, GhostShowsTheLabelAtThePointer) {
  struct Case {
    const char *label, *shown;
  } cases[] = {{"Pane left", "Pane left"}, {"", "Moving\xE2\x80\xA6"}};
  for (Case c : cases) {
    UI_DragPayloadClearAll();
    ASSERT_EQ(UI_DragPayloadSet(4, 1, 0, Str8C(c.label), Str8Zero()), 1);
    for (u32 frame = 0; frame < 2; frame += 1) {
      Begin();
      MoveTo(Vec2F32{200, 150});
      UI_DragDropGhost(4);
      UI_DragDropGhost(5);  // no payload: nothing
      // What follows is built where it would be without the ghost.
      UI_Box *after = UI_BoxFromString(0, Str8Lit("###after"));
      EXPECT_EQ(after->parent, area);
      EXPECT_EQ(UI_TopParent(), area);
      EXPECT_FLOAT_EQ(UI_TopFontSize(), 16);
      End();
    }
    UI_Box *ghost = FindString(ui->tooltip_root, "###ui_dnd_ghost_4");
    ASSERT_FALSE(UI_BoxIsNil(ghost)) << c.shown;
    EXPECT_TRUE(UI_BoxIsNil(FindString(ui->tooltip_root, "###ui_dnd_ghost_5")));
    EXPECT_TRUE(ui->tooltip.shown);
    EXPECT_FLOAT_EQ(ui->tooltip.fade, 1);
    UI_Box *text = &UI_NilBox;
    for (UI_Box *b = ghost; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, ghost)) {
      if (b->flags & UI_BoxFlag_DrawText) text = b;
    }
    ASSERT_FALSE(UI_BoxIsNil(text));
    EXPECT_TRUE(Str8Match(UI_BoxDisplayString(text), Str8C(c.shown), 0)) << c.shown;
    // Near the pointer: the tooltip layer's place 15 px right of and below it.
    EXPECT_FLOAT_EQ(ghost->rect.x0, 215);
    EXPECT_FLOAT_EQ(ghost->rect.y0, 165);
    // A line of text between two half-font gaps.
    EXPECT_NEAR(ghost->rect.y1 - ghost->rect.y0, 1.7f * 16, 1e-3);
    EXPECT_FLOAT_EQ(text->rect.x0, ghost->rect.x0 + 8);
    EXPECT_GT(ghost->rect.x1, text->rect.x1);
  }
  UI_DragPayloadClearAll();
}

}  // namespace ui_drag_drop_test
