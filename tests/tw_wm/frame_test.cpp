// The custom window frame: hit testing of caption, edges, corners and the title bar's own
// controls, resize cursors, and how caption and edge drags move or size the window.
#include <gtest/gtest.h>

#include "tw_os_linux/window_manager/os_wm_linux.h"

namespace wm_frame_test {

TEST(WmFrame, MetricsFollowDpi) {
  struct Case {
    f32 dpi;
    f32 frame;
  } cases[] = {{96, 4}, {144, 6}, {192, 8}, {120, 5}, {0, 4}, {-5, 4}};
  for (const Case &c : cases) {
    OS_FrameMetrics m = OS_FrameMetricsForDpi(c.dpi);
    EXPECT_EQ(m.frame_width, c.frame) << c.dpi;
    EXPECT_EQ(m.frame_height, c.frame) << c.dpi;
    EXPECT_EQ(m.padding, c.frame) << c.dpi;
  }
}

TEST(WmFrame, HitTest) {
  // An 800 x 600 window with a 32-pixel title bar; the buttons at the right and a menu at the
  // left stay client area. The edge band is 8 pixels (4 frame + 4 padding).
  OS_CaptionExclusion buttons = {0, {700, 0, 800, 32}};
  OS_CaptionExclusion menu = {&buttons, {100, 0, 200, 32}};
  struct Case {
    f32 x, y;
    b32 maximized;
    u32 hit;
  } cases[] = {
      {400, 20, 0, OS_FrameHit_Caption},
      {400, 9, 0, OS_FrameHit_Caption},
      {150, 20, 0, OS_FrameHit_Client},  // over the menu
      {199.9f, 20, 0, OS_FrameHit_Client},
      {200, 20, 0, OS_FrameHit_Caption},  // exclusion maxima are exclusive
      {400, 32, 0, OS_FrameHit_Client},
      {400, 300, 0, OS_FrameHit_Client},
      {2, 300, 0, OS_FrameHit_Left},
      {797, 300, 0, OS_FrameHit_Right},
      {792, 300, 0, OS_FrameHit_Right},
      {791, 300, 0, OS_FrameHit_Client},
      {400, 598, 0, OS_FrameHit_Bottom},
      {400, 0, 0, OS_FrameHit_Top},
      {400, 7, 0, OS_FrameHit_Top},
      {3, 3, 0, OS_FrameHit_TopLeft},
      {796, 3, 0, OS_FrameHit_TopRight},
      {3, 596, 0, OS_FrameHit_BottomLeft},
      {796, 596, 0, OS_FrameHit_BottomRight},
      // The edge bands take precedence over the title bar's controls.
      {750, 3, 0, OS_FrameHit_Top},
      {795, 20, 0, OS_FrameHit_Right},
      {150, 2, 0, OS_FrameHit_Top},
      // A maximised window has no edges.
      {400, 3, 1, OS_FrameHit_Caption},
      {750, 3, 1, OS_FrameHit_Client},
      {2, 300, 1, OS_FrameHit_Client},
      {796, 596, 1, OS_FrameHit_Client},
      {400, 100, 1, OS_FrameHit_Client},
      // Outside the window.
      {-1, 5, 0, OS_FrameHit_Nowhere},
      {800, 5, 0, OS_FrameHit_Nowhere},
      {400, 600, 1, OS_FrameHit_Nowhere},
  };
  for (const Case &c : cases) {
    OS_FrameHitParams params = {};
    params.point = Vec2F32{c.x, c.y};
    params.client_size = Vec2F32{800, 600};
    params.caption_height = 32;
    params.exclusions = &menu;
    params.maximized = c.maximized;
    params.metrics = OS_FrameMetricsForDpi(96);
    EXPECT_EQ(OS_FrameHitTest(&params), c.hit) << c.x << ", " << c.y << " maximized " << c.maximized;
  }
}

TEST(WmFrame, TopFrameWiderThanCaption) {
  // Without a title bar the top frame still answers top below the edge band.
  OS_FrameHitParams params = {};
  params.client_size = Vec2F32{400, 300};
  params.metrics = OS_FrameMetrics{4, 12, 4};
  params.point = Vec2F32{200, 10};
  EXPECT_EQ(OS_FrameHitTest(&params), (u32)OS_FrameHit_Top);
  params.point = Vec2F32{200, 12};
  EXPECT_EQ(OS_FrameHitTest(&params), (u32)OS_FrameHit_Client);
}

TEST(WmFrame, CursorsAndDirections) {
  struct Case {
    u32 hit;
    u32 cursor;
    u32 direction;
  } cases[] = {
      {OS_FrameHit_Left, OS_CursorKind_SizeWE, 7},
      {OS_FrameHit_Right, OS_CursorKind_SizeWE, 3},
      {OS_FrameHit_Top, OS_CursorKind_SizeNS, 1},
      {OS_FrameHit_Bottom, OS_CursorKind_SizeNS, 5},
      {OS_FrameHit_TopLeft, OS_CursorKind_SizeNWSE, 0},
      {OS_FrameHit_BottomRight, OS_CursorKind_SizeNWSE, 4},
      {OS_FrameHit_TopRight, OS_CursorKind_SizeNESW, 2},
      {OS_FrameHit_BottomLeft, OS_CursorKind_SizeNESW, 6},
      {OS_FrameHit_Caption, OS_CursorKind_COUNT, OS_LNX_MOVERESIZE_MOVE},
      {OS_FrameHit_Client, OS_CursorKind_COUNT, OS_LNX_MOVERESIZE_NONE},
      {OS_FrameHit_Nowhere, OS_CursorKind_COUNT, OS_LNX_MOVERESIZE_NONE},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(OS_CursorKindFromFrameHit(c.hit), c.cursor) << c.hit;
    EXPECT_EQ(OS_LNX_MoveResizeDirectionFromHit(c.hit), c.direction) << c.hit;
  }

  Vec2F32 size = {800, 600};
  EXPECT_TRUE(OS_FramePointOnResizeBorder(Vec2F32{4, 300}, size, 4));
  EXPECT_FALSE(OS_FramePointOnResizeBorder(Vec2F32{4.5f, 300}, size, 4));
  EXPECT_TRUE(OS_FramePointOnResizeBorder(Vec2F32{796, 300}, size, 4));
  EXPECT_TRUE(OS_FramePointOnResizeBorder(Vec2F32{400, 596}, size, 4));
  EXPECT_FALSE(OS_FramePointOnResizeBorder(Vec2F32{400, 300}, size, 4));
}

TEST(WmFrame, DragGeometry) {
  OS_LNX_Geometry start = {100, 50, 400, 300};
  struct Case {
    u32 hit;
    i32 dx, dy;
    OS_LNX_Geometry expected;
  } cases[] = {
      {OS_FrameHit_Caption, 40, -30, {140, 20, 400, 300}},
      {OS_FrameHit_Right, 25, 99, {100, 50, 425, 300}},
      {OS_FrameHit_Bottom, 99, -50, {100, 50, 400, 250}},
      {OS_FrameHit_Left, 30, 0, {130, 50, 370, 300}},
      {OS_FrameHit_TopLeft, -10, -20, {90, 30, 410, 320}},
      {OS_FrameHit_BottomRight, 10, 20, {100, 50, 410, 320}},
      // The minimum size holds and the opposite edge stays put.
      {OS_FrameHit_Left, 390, 0, {300, 50, 200, 300}},
      {OS_FrameHit_TopRight, -1000, 1000, {100, 250, 200, 100}},
      {OS_FrameHit_Bottom, 0, -1000, {100, 50, 400, 100}},
  };
  for (const Case &c : cases) {
    OS_LNX_Geometry g = OS_LNX_DragGeometry(c.hit, start, c.dx, c.dy, 200, 100);
    EXPECT_EQ(g.x, c.expected.x) << c.hit << " " << c.dx << "," << c.dy;
    EXPECT_EQ(g.y, c.expected.y) << c.hit << " " << c.dx << "," << c.dy;
    EXPECT_EQ(g.width, c.expected.width) << c.hit << " " << c.dx << "," << c.dy;
    EXPECT_EQ(g.height, c.expected.height) << c.hit << " " << c.dx << "," << c.dy;
  }
  // Without a minimum a window never shrinks below one pixel.
  OS_LNX_Geometry g = OS_LNX_DragGeometry(OS_FrameHit_Right, start, -1000, 0, 0, 0);
  EXPECT_EQ(g.width, 1);
}

}  // namespace wm_frame_test
