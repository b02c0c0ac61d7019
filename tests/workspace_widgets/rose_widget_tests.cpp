// The colour rose widget over whole UI frames in the test font, with a test application state:
// the empty state, the count dial following the palette and committing on release, the
// breathing chroma and its hold, Escape during a drag, the chroma's step and a cell too small
// for a rose.
#include "tests/tw_ui/ui_frame_support.h"

#include <math.h>

#include <string>
#include <vector>

#include "app_state_areas.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/workspace/host.h"
#include "apps/orlet/palette/rose_widget.h"
#include "apps/orlet/workspace/model/workspace.h"

namespace rose_widget_test {
using namespace ui_test;

static AppState test_state;
static std::string AsText(Str8 s) { return std::string((const char *)s.str, s.size); }

class RoseWidget : public UIFrameTest {
 protected:
  WorkspaceWidget widget = {};
  WorkspaceHostParams params = {};

  void SetUp() override {
    UIFrameTest::SetUp();
    MemoryZeroStruct(&test_state);
    TestApp_AttachAreas(&test_state);
    test_state.document->has_image = 1;
    test_state.palette->count_override_auto = 1;
    test_state.palette->count_override = 8;
    static u64 generation = 100;
    test_state.palette->palette_generation = ++generation;  // a new palette for the widget's snapshot
    app_state = &test_state;
    rose_settings = RoseSettings{0.1f, 0.04f, 0, 0, 0, 0, 0, 0, 0, 0};
    widget.kind = WidgetKind_Rose;
    widget.name = Str8Lit("r1");
    params.has_image = 1;
    params.slot_width = window_size.x;
    params.slot_height = window_size.y;
  }
  void TearDown() override {
    RoseRasterCurrent = 0;
    app_state = 0;
    UIFrameTest::TearDown();
  }
  void SetColours(u64 n) {
    test_state.palette->marker_count = n;
    for (u64 i = 0; i < n; i += 1) {
      test_state.palette->marker_colors[i] = Vec4F32{(f32)i / (f32)Max(n, (u64)2), 0.5f, 1.0f - (f32)i / 64.0f, 1};
    }
  }
  void Frame(void) {
    Begin();
    palette_rose_menu_regions.count = 0;
    Widget_DrawRose(&widget, &params);
    End();
    now_us += (u64)(dt * 1e6f);
  }
  std::vector<std::string> Texts(void) {
    std::vector<std::string> out;
    for (UI_Box *b = area; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, area)) {
      if (b->flags & UI_BoxFlag_DrawText) out.push_back(AsText(UI_BoxDisplayString(b)));
    }
    return out;
  }
  b32 HasRose(void) {
    for (UI_Box *b = area; !UI_BoxIsNil(b); b = UI_BoxPreOrderNext(b, area)) {
      if (b->custom_draw == (UI_BoxCustomDrawFn *)Rose_DrawTexture) return 1;
    }
    return 0;
  }
  // The point of the bottom dial's circle where the count reads `value`.
  Vec2F32 CountPoint(f32 value) {
    RoseGeometry g = Rose_Geometry(window_size.x, window_size.y, UI_TopFontSizeOr());
    f32 from = 0.25f + g.half_span, to = 0.25f - g.half_span;
    f32 cx = window_size.x / 2, cy = window_size.y / 2;
    f32 xa = cx + g.radius * cosf(6.2831855f * from), xb = cx + g.radius * cosf(6.2831855f * to);
    f32 frac = (value - 2) / 22;
    return Vec2F32{xa + frac * (xb - xa), cy + g.radius};
  }
  // The point of the right dial's circle where the chroma reads `value`, `beyond` turns past it
  // away from the minimum.
  Vec2F32 ChromaPoint(f32 value, f32 beyond = 0) {
    RoseGeometry g = Rose_Geometry(window_size.x, window_size.y, UI_TopFontSizeOr());
    f32 lo = -g.half_span, hi = g.half_span;
    f32 t = lo + (1 - (value - 0.02f) / 0.3f) * (hi - lo) - beyond;
    return Vec2F32{window_size.x / 2 + g.radius * cosf(6.2831855f * t), window_size.y / 2 + g.radius * sinf(6.2831855f * t)};
  }
  void Release(Vec2F32 at) {
    fake_buttons_down[0] = 0;
    UI_Event release = {};
    release.kind = UI_EventKind_Release;
    release.key = OS_Key_LeftMouseButton;
    release.position = at;
    Add(release);
  }
  void MeasureFont(void) {
    Begin();
    font_size = UI_TopFontSize();
    End();
  }
  f32 UI_TopFontSizeOr(void) { return font_size; }
  f32 font_size = 0;
};

TEST_F(RoseWidget, NoImageOrNoPaletteSaysHowToGetOne) {
  for (int c = 0; c < 2; c += 1) {
    SCOPED_TRACE(c ? "empty palette" : "no image");
    params.has_image = c;
    SetColours(c ? 0 : 5);
    Frame();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Color rose", "Open an image to extract colors."}));
    EXPECT_EQ(palette_rose_menu_regions.count, 0u);
  }
}

TEST_F(RoseWidget, TheCountFollowsThePaletteWithinTwoAndTwentyFour) {
  struct Case {
    u64 colours;
    f32 count;
    u64 used;
  } cases[] = {{40, 24, 24}, {1, 2, 1}, {8, 8, 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.colours);
    test_state.palette->palette_generation += 1;
    SetColours(c.colours);
    Frame();
    Frame();  // the dial box has its rectangle from the first frame's layout
    EXPECT_EQ(rose_settings.count, c.count);
    ASSERT_NE(RoseRasterCurrent, nullptr);
    EXPECT_EQ(RoseRasterCurrent->colors_used, c.used);
    EXPECT_TRUE(RoseRasterCurrent->valid);
    EXPECT_EQ(palette_rose_menu_regions.count, 1u);
    EXPECT_EQ(palette_rose_menu_regions.regions[0].kind, 1u);
  }
}

TEST_F(RoseWidget, ChromaShowsOnItsStepFromTheFirstFrame) {
  SetColours(6);
  Frame();
  EXPECT_FLOAT_EQ(rose_settings.chroma, 0.11f);
  ASSERT_NE(RoseRasterCurrent, nullptr);
  EXPECT_FLOAT_EQ(RoseRasterCurrent->chroma, 0.1f) << "the first raster is built before the dial snaps";
}

TEST_F(RoseWidget, DraggingTheCountExtractsOnceOnRelease) {
  SetColours(8);
  // The dial's geometry at the frame's font size.
  Begin();
  font_size = UI_TopFontSize();
  End();
  Frame();
  ASSERT_EQ(rose_settings.count, 8);
  Vec2F32 start = CountPoint(8), end = CountPoint(12);
  PressAt(start);
  fake_buttons_down[0] = 1;
  Frame();
  for (int i = 1; i <= 4; i += 1) {
    MoveTo(Vec2F32{start.x + (end.x - start.x) * i / 4, end.y});
    Frame();
    EXPECT_FALSE(test_state.palette->palette_recompute) << "nothing is extracted while the dial is held";
  }
  EXPECT_EQ(rose_settings.count, 12);
  fake_buttons_down[0] = 0;
  UI_Event release = {};
  release.kind = UI_EventKind_Release;
  release.key = OS_Key_LeftMouseButton;
  release.position = end;
  Add(release);
  Frame();
  EXPECT_TRUE(test_state.palette->palette_recompute);
  EXPECT_EQ(test_state.palette->count_override_auto, 0u);
  EXPECT_EQ(test_state.palette->count_override, 12);
  test_state.palette->palette_recompute = 0;
  Frame();
  EXPECT_FALSE(test_state.palette->palette_recompute) << "one extraction";
  EXPECT_EQ(rose_settings.count_set_by_user, 1u);
}

TEST_F(RoseWidget, EscapeDuringADragPutsThePressValueBack) {
  SetColours(8);
  Begin();
  font_size = UI_TopFontSize();
  End();
  Frame();
  PressAt(CountPoint(8));
  fake_buttons_down[0] = 1;
  Frame();
  MoveTo(CountPoint(20));
  Frame();
  EXPECT_EQ(rose_settings.count, 20);
  Escape();
  Frame();
  EXPECT_EQ(rose_settings.count, 8);
  fake_buttons_down[0] = 0;
}

TEST_F(RoseWidget, DoubleClickingTheCountDialReturnsItToAutomatic) {
  SetColours(8);
  Begin();
  font_size = UI_TopFontSize();
  End();
  Frame();
  rose_settings.count = 12;
  rose_settings.count_set_by_user = 1;
  test_state.palette->count_override_auto = 0;
  test_state.palette->count_override = 12;
  Vec2F32 at = CountPoint(12);
  UI_Event release = {};
  release.kind = UI_EventKind_Release;
  release.key = OS_Key_LeftMouseButton;
  release.position = at;
  PressAt(at);
  Frame();
  Add(release);
  Frame();
  PressAt(at);
  fake_buttons_down[0] = 1;
  Frame();
  fake_buttons_down[0] = 0;
  Add(release);
  Frame();
  EXPECT_EQ(test_state.palette->count_override_auto, 1u);
  EXPECT_TRUE(test_state.palette->palette_recompute);
  Frame();
  EXPECT_EQ(rose_settings.count, 8) << "the count follows the palette again";
}

TEST_F(RoseWidget, BreathingSweepsTheChromaInEightSecondsAndAResetStopsIt) {
  SetColours(5);
  rose_settings.chroma = 0.02f;
  rose_settings.animate = 1;
  dt = 0.25f;
  std::vector<f32> seen;
  for (int i = 0; i < 32; i += 1) {
    Frame();
    seen.push_back(rose_settings.chroma);
  }
  EXPECT_NEAR(seen[15], 0.32f, 1e-4f) << "the top after 4 s";
  EXPECT_NEAR(seen[31], 0.02f, 1e-4f) << "back after 8 s";
  EXPECT_NEAR(seen[7], 0.17f, 1e-4f) << "half way at 2 s";
  ASSERT_NE(RoseRasterCurrent, nullptr);
  EXPECT_LE(RoseRasterCurrent->size, 512u);
  Rose_RequestReset();
  Frame();
  EXPECT_EQ(rose_settings.animate, 0);
  EXPECT_FLOAT_EQ(rose_settings.chroma, 0.11f);
  EXPECT_TRUE(test_state.palette->palette_recompute);
  EXPECT_EQ(test_state.palette->count_override_auto, 1u);
}

// On its band the chroma dial is absolute: the pointer's angle sets the value wherever the press
// was, clamped at the ends and on the dial's steps; off the band a drag is relative to the press.
TEST_F(RoseWidget, TheChromaDialSetsTheValueAtThePointersAngle) {
  SetColours(6);
  MeasureFont();
  Frame();
  ASSERT_FLOAT_EQ(rose_settings.chroma, 0.11f);
  struct Case {
    f32 at, beyond, chroma;
  } cases[] = {{0.32f, 0, 0.32f}, {0.02f, 0, 0.02f}, {0.26f, 0, 0.26f}, {0.17f, 0, 0.17f},
               {0.25f, 0, 0.26f},  // on the nearest step
               {0.32f, 0.015f, 0.32f}, {0.02f, -0.015f, 0.02f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.at);
    rose_settings.chroma = 0.11f;
    now_us += 1000000;  // no double click with the last case's press
    Frame();
    Vec2F32 press = ChromaPoint(0.11f);
    PressAt(press);
    fake_buttons_down[0] = 1;
    Frame();
    EXPECT_NEAR(rose_settings.chroma, 0.11f, 1e-5f);
    MoveTo(ChromaPoint(c.at, c.beyond));
    Frame();
    EXPECT_NEAR(rose_settings.chroma, c.chroma, 1e-5f);
    Release(ChromaPoint(c.at, c.beyond));
    Frame();
    EXPECT_NEAR(rose_settings.chroma, c.chroma, 1e-5f);
  }

  // Pressed on the band, then taken far outside the circle: the drag goes relative, by the
  // pointer's rise over the rose's side, from the press value.
  RoseGeometry g = Rose_Geometry(window_size.x, window_size.y, font_size);
  rose_settings.chroma = 0.11f;
  now_us += 1000000;
  Frame();
  Vec2F32 press = ChromaPoint(0.11f);
  PressAt(press);
  fake_buttons_down[0] = 1;
  Frame();
  f32 rise = 0.09f / 0.3f * Max(48.f, g.side);  // three steps of 0.03 over the span of 0.3
  MoveTo(Vec2F32{window_size.x - 2, press.y - rise});
  Frame();
  EXPECT_NEAR(rose_settings.chroma, 0.2f, 1e-5f);
  Release(Vec2F32{window_size.x - 2, press.y - rise});
  Frame();
}

// While it breathes, holding the chroma dial pauses the sweep at the held value; on release the
// breathing goes on from there.
TEST_F(RoseWidget, GrabbingTheChromaPausesTheBreathing) {
  SetColours(5);
  MeasureFont();
  rose_settings.chroma = 0.02f;
  rose_settings.animate = 1;
  dt = 0.25f;
  for (int i = 0; i < 3; i += 1) Frame();
  f32 moving = rose_settings.chroma;
  Frame();
  EXPECT_NE(rose_settings.chroma, moving) << "it breathes";

  Vec2F32 press = ChromaPoint(rose_settings.chroma);
  PressAt(press);
  fake_buttons_down[0] = 1;
  Frame();
  MoveTo(ChromaPoint(0.26f));
  Frame();
  EXPECT_NEAR(rose_settings.chroma, 0.26f, 1e-3f) << "not snapped while breathing";
  EXPECT_EQ(rose_settings.hold, 1u);
  f32 held = rose_settings.chroma;
  for (int i = 0; i < 8; i += 1) {
    Frame();
    EXPECT_EQ(rose_settings.chroma, held) << "paused for two seconds of frames";
  }
  Release(ChromaPoint(0.26f));
  Frame();
  EXPECT_EQ(rose_settings.hold, 0u);
  Frame();
  EXPECT_NE(rose_settings.chroma, held) << "breathing again";
  EXPECT_NEAR(rose_settings.chroma, held, 0.05f) << "from the held value, a 32nd of the cycle on";
}

TEST_F(RoseWidget, ACellTooSmallForARoseHasNoRose) {
  SetColours(5);
  window_size = Vec2F32{40, 40};
  params.slot_width = params.slot_height = 40;
  Frame();
  Frame();
  EXPECT_FALSE(HasRose());
  window_size = Vec2F32{400, 400};
  params.slot_width = params.slot_height = 400;
  Frame();
  Frame();
  EXPECT_TRUE(HasRose());
}

}  // namespace rose_widget_test
