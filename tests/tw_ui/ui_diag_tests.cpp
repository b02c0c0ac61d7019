// The UILD snapshot decoded byte by byte (header, chunks, string pool, box records) and the
// layout diagnostics: spacing, the verdict, and a settings-like page whose box records must
// equal the checked-in text golden (ORLET_UPDATE_GOLDENS=1 rewrites it).
#include <stdio.h>

#include <string>

#include "tests/tw_ui/ui_test_support.h"
#include "tw_base/checksum.h"
#include "tw_base/sectioned.h"

namespace ui_diag_test {
using namespace ui_test;

static u64 U64At(Str8 s, u64 at) {
  u64 v = 0;
  for (u32 i = 0; i < 8; i += 1) v |= (u64)s.str[at + i] << (8 * i);
  return v;
}
static u32 U32(Str8 s, u64 at) {
  u32 v = 0;
  for (u32 i = 0; i < 4; i += 1) v |= (u32)s.str[at + i] << (8 * i);
  return v;
}
static f32 F32(Str8 s, u64 at) {
  u32 bits = U32(s, at);
  f32 v;
  memcpy(&v, &bits, 4);
  return v;
}

// The chunks of a snapshot by id, checked against the header.
struct Decoded {
  SectionedFileHeader header;
  u32 chunk_count;
  Str8 chunks[8];
};

static Decoded Decode(Str8 snapshot) {
  Decoded d = {};
  EXPECT_TRUE(SectionedFileHeaderRead(snapshot, &d.header));
  EXPECT_EQ(memcmp(d.header.magic, "UILD", 4), 0);
  EXPECT_EQ(d.header.version, 1u);
  EXPECT_EQ(d.header.flags, 1u);
  EXPECT_EQ(d.header.header_size, 32u);
  EXPECT_EQ(d.header.payload_size + 32, snapshot.size);
  Str8 payload = Str8Skip(snapshot, 32);
  EXPECT_EQ(d.header.crc, HashCrc32C(payload.str, payload.size));
  d.chunk_count = U32(payload, 0);
  EXPECT_EQ(U32(payload, 4), 0u);
  u64 at = 8;
  for (u32 i = 0; i < d.chunk_count && at + 16 <= payload.size; i += 1) {
    u32 id = U32(payload, at);
    u64 size = U64At(payload, at + 8);
    EXPECT_EQ(id, i + 1);
    if (id < 8) d.chunks[id] = Str8Make(payload.str + at + 16, size);
    at += 16 + size;
  }
  EXPECT_EQ(at, payload.size);
  return d;
}

static Str8 Piece(Str8 pool, Str8 record, u64 at) { return Str8Make(pool.str + U32(record, at), U32(record, at + 4)); }

class UIDiag : public UITest {
 protected:
  Arena *arena = 0;
  void SetUp() override {
    UITest::SetUp();
    arena = ArenaAllocDefault();
  }
  void TearDown() override {
    ArenaRelease(arena);
    UITest::TearDown();
  }
};

TEST_F(UIDiag, OneRootGivesFiveChunksAndASizedPayload) {
  BeginFrame();
  EndFrame();
  Str8 snapshot = UI_LayoutDump(arena, 0);
  ASSERT_GT(snapshot.size, 32u);
  EXPECT_EQ(snapshot.str[snapshot.size], 0);
  Decoded d = Decode(snapshot);
  EXPECT_EQ(d.chunk_count, 5u);
  u64 pool = d.chunks[3].size;
  EXPECT_EQ(d.header.payload_size, 8 + 5 * 16 + 64 + 224 + pool + 160 + 72);
  ASSERT_EQ(d.chunks[4].size, 160u);
  EXPECT_EQ(U64At(d.chunks[4], 0), 0u);
  EXPECT_EQ(U64At(d.chunks[4], 8), ~0ull);
  EXPECT_EQ(U64At(d.chunks[4], 16), 0u);
  EXPECT_TRUE(Str8Match(Piece(d.chunks[3], d.chunks[4], 24), Str8Lit("###test_root"), 0));
  EXPECT_TRUE(Str8Match(Piece(d.chunks[3], d.chunks[4], 32), Str8Lit("###test_root"), 0));
  EXPECT_EQ(U32(d.chunks[4], 44), 0u);  // no display part without DrawText
  EXPECT_EQ(U64At(d.chunks[1], 0), ui->frame_index);
  EXPECT_EQ(U64At(d.chunks[5], 56), 1u);  // box count

  // Without a root: nothing.
  UI_Box *root = ui->root;
  ui->root = &UI_NilBox;
  EXPECT_EQ(UI_LayoutDump(arena, 0).size, 0u);
  ui->root = root;
}

TEST_F(UIDiag, KeylessEmptyStringsAddNothingToThePool) {
  BeginFrame();
  UI_BoxFromKey(0, 0);
  UI_BoxFromString(UI_BoxFlag_DrawText, Str8Lit("shown##hidden"));
  EndFrame();
  Decoded d = Decode(UI_LayoutDump(arena, 0));
  ASSERT_EQ(d.chunks[4].size, 3 * 160u);
  Str8 keyless = Str8Skip(d.chunks[4], 160);
  Str8 text = Str8Skip(d.chunks[4], 320);
  // The root's two pieces come first, then nothing for the keyless box.
  u32 end_of_root = U32(d.chunks[4], 32) + U32(d.chunks[4], 36);
  for (u64 at : {24, 32, 40}) {
    EXPECT_EQ(U32(keyless, at), end_of_root);
    EXPECT_EQ(U32(keyless, at + 4), 0u);
  }
  EXPECT_EQ(U64At(keyless, 8), 0u);  // parent: the root
  EXPECT_EQ(U64At(keyless, 16), 1u);
  EXPECT_TRUE(Str8Match(Piece(d.chunks[3], text, 32), Str8Lit("shown##hidden"), 0));
  EXPECT_TRUE(Str8Match(Piece(d.chunks[3], text, 40), Str8Lit("shown"), 0));
  EXPECT_EQ(d.chunks[3].size, (u64)end_of_root + 13 * 2 + 5);
}

TEST_F(UIDiag, SpacingCountsUnevenAndOffScaleGaps) {
  BeginFrame();
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_Box *column = UI_BoxFromString(0, Str8Lit("###spaced"));
  UI_PushParent(column);
  for (u32 i = 0; i < 6; i += 1) UI_BoxFromKey(0, 0);
  UI_PopParent();
  EndFrame();
  struct Case {
    f32 gaps[5];
    u64 uneven, off_scale;
  } cases[] = {
      {{8, 8, 12, 16, 24}, 1, 0},  // four sizes; 12 = 0.75 fs and 24 = 1.5 fs are on the scale
      {{8, 8, 16, 16, 8}, 0, 0},
      {{8, 10, 8, 8, 8}, 0, 1},  // 10 px is off the scale
  };
  for (const Case &c : cases) {
    f32 y = 100;
    u32 i = 0;
    for (UI_Box *b = column->first; !UI_BoxIsNil(b); b = b->next, i += 1) {
      b->rect = Rect2F32{300, y, 500, y + 20};
      y += 20 + (i < 5 ? c.gaps[i] : 0);
    }
    UI_LayoutDiagnostics out = {};
    UI_DiagSpacing(column, &out);
    EXPECT_EQ(out.uneven_spacing, c.uneven);
    EXPECT_EQ(out.off_scale_gaps, c.off_scale);
  }
}

// A box keyed by its string without a seed, as the diagnostics look the page's boxes up.
static UI_Box *UnseededBox(UI_BoxFlags flags, Str8 string) {
  UI_Box *box = UI_BoxFromKey(flags, UI_KeyFromString(0, string));
  box->string = PushStr8Copy(UI_FrameArena(), string);
  return box;
}

// A settings page: a scroller keyed for the diagnostics, a column of rows with a label and a
// clickable text button each.
static void BuildSettingsPage(b32 keyed_scroller) {
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  // Without the scroller's key, a scrolling box of more than one child is no page scroller.
  UI_Box *scroller = UnseededBox(UI_BoxFlag_Scroll | UI_BoxFlag_AllowOverflowY | UI_BoxFlag_Clip,
                                 keyed_scroller ? Str8Lit("###dg_content_scroll") : Str8Lit("###scroll"));
  UI_PushParent(scroller);
  // A column of fixed width grows with its rows.
  UI_SetNextChildLayoutAxis(UI_Axis_Y);
  UI_SetNextPrefWidth(Px(600));
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
  UI_Box *column = UnseededBox(0, Str8Lit("###dg_page_column"));
  UI_PushParent(column);
  const char *names[] = {"Theme", "Language", "Zoom"};
  for (u32 i = 0; i < 3; i += 1) {
    UI_SetNextChildLayoutAxis(UI_Axis_X);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(Px(40));
    UI_Box *row = UI_BoxFromStringF(0, "###row_%u", i);
    UI_PushParent(row);
    UI_SetNextPrefWidth(Px(300));
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_BoxFromString(UI_BoxFlag_DrawText, Str8C(names[i]));
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, 16, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_BoxFromStringF(UI_BoxFlag_DrawText | UI_BoxFlag_MouseClickable | UI_BoxFlag_KeyboardClickable, "change##%s", names[i]);
    UI_PopParent();
  }
  UI_PopParent();
  if (!keyed_scroller) UI_BoxFromKey(UI_BoxFlag_LayoutOnly, 0);
  UI_PopParent();
}

TEST_F(UIDiag, TheVerdictNeedsThePageScroller) {
  window_size = Vec2F32{1000, 700};
  for (b32 keyed : {1, 0}) {
    BeginFrame();
    BuildSettingsPage(keyed);
    EndFrame();
    UI_LayoutDiagnostics out = {};
    UI_DiagnoseTree(ui->root, &out);
    EXPECT_EQ(out.verdict, keyed ? 1u : 0u);
    EXPECT_EQ(out.clickable_count, 3u);
    EXPECT_EQ(out.text_count, 6u);
    EXPECT_TRUE(Str8Match(out.size_kind_name, Str8Lit("ChildrenSum"), 0));
  }
}

// The box records as text: depth-indented id, rectangle, size kinds, flags and display text.
static std::string RecordsAsText(Decoded &d) {
  std::string out;
  Str8 pool = d.chunks[3], records = d.chunks[4];
  for (u64 at = 0; at + 160 <= records.size; at += 160) {
    Str8 r = Str8Make(records.str + at, 160);
    char line[512];
    Str8 id = Piece(pool, r, 24), display = Piece(pool, r, 40);
    snprintf(line, sizeof(line), "%*s%llu<%lld %.*s \"%.*s\" rect %g %g %g %g kinds %u %u axis %u children %u flags %llx\n",
             (int)(2 * U64At(r, 16)), "", (unsigned long long)U64At(r, 0), (long long)U64At(r, 8), (int)id.size, (char *)id.str,
             (int)display.size, (char *)display.str, F32(r, 48), F32(r, 52), F32(r, 56), F32(r, 60), U32(r, 96), U32(r, 100),
             U32(r, 136), U32(r, 140), (unsigned long long)U64At(r, 144));
    out += line;
  }
  return out;
}

TEST_F(UIDiag, ASettingsPageMatchesItsGolden) {
  window_size = Vec2F32{1000, 700};
  BeginFrame();
  BuildSettingsPage(1);
  EndFrame();
  Decoded d = Decode(UI_LayoutDump(arena, UI_LAYOUT_DUMP_DIAGNOSTICS));
  EXPECT_EQ(U32(d.chunks[2], 216), 1u);  // the verdict
  EXPECT_EQ(U64At(d.chunks[2], 88), 3u);  // clickable boxes
  std::string text = RecordsAsText(d);
  std::string path = std::string(ORLET_UI_GOLDEN_DIR) + "/settings_page.txt";
  if (getenv("ORLET_UPDATE_GOLDENS")) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << "no golden at " << path;
  std::string golden;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), f)) > 0;) golden.append(buffer, n);
  fclose(f);
  EXPECT_EQ(text, golden);
}

}  // namespace ui_diag_test
