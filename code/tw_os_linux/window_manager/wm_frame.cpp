// The custom window frame's geometry: hit testing of caption, edges and the title bar's own
// controls, the resize cursors, and how a caption or edge drag moves or sizes the window.
#include <math.h>

#include "tw_os_linux/window_manager/os_wm_linux.h"

// Sorts a point in client coordinates into one OS_FrameHit value, which the later functions turn
// into a cursor, a move or resize direction, or a new window geometry while a drag runs. No state
// is kept between calls, so each result follows from the arguments alone. The frame metrics grow
// with the dpi, so edge bands built from them do too.
OS_FrameMetrics OS_FrameMetricsForDpi(f32 dpi) {
  if (!(dpi > 0)) dpi = 96.0f;
  f32 scaled = roundf(4.0f * dpi / 96.0f);
  return OS_FrameMetrics{scaled, scaled, scaled};
}

u32 OS_FrameHitTest(const OS_FrameHitParams *params) {
  f32 x = params->point.x;
  f32 y = params->point.y;
  f32 width = params->client_size.x;
  f32 height = params->client_size.y;
  // The far edges are exclusive: a width of 800 accepts x = 799 but not 800. The negated form also
  // sends NaN coordinates to Nowhere.
  if (!(x >= 0 && y >= 0 && x < width && y < height)) return OS_FrameHit_Nowhere;

  b32 top_frame = y < params->metrics.frame_height;
  b32 caption = y < params->caption_height;
  b32 excluded = 0;
  for (OS_CaptionExclusion *node = params->exclusions; node && !excluded; node = node->next) {
    Rect2F32 r = node->rect;
    excluded = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
  }

  // A maximised window has no edges to drag.
  if (params->maximized) {
    if (excluded) return OS_FrameHit_Client;
    return caption ? OS_FrameHit_Caption : OS_FrameHit_Client;
  }
  // Only a fallback: it is returned when no edge band below matches.
  u32 candidate = OS_FrameHit_Client;
  if (!excluded) {
    if (top_frame) {
      candidate = OS_FrameHit_Top;
    } else if (caption) {
      candidate = OS_FrameHit_Caption;
    }
  }

  // The edge bands take precedence over the title bar's controls.
  f32 band = params->metrics.padding + params->metrics.frame_width;
  b32 left = x < band;
  b32 right = x >= width - band;
  b32 top = y < band;
  b32 bottom = y >= height - band;
  // Corners come before sides, since a corner point also satisfies both side tests. In a window
  // narrower than two bands left and right can both hold, and left wins.
  if (top && left) return OS_FrameHit_TopLeft;
  if (top && right) return OS_FrameHit_TopRight;
  if (bottom && left) return OS_FrameHit_BottomLeft;
  if (bottom && right) return OS_FrameHit_BottomRight;
  if (!bottom && left) return OS_FrameHit_Left;
  if (!bottom && right) return OS_FrameHit_Right;
  if (top) return OS_FrameHit_Top;
  if (bottom) return OS_FrameHit_Bottom;
  return candidate;
}

u32 OS_CursorKindFromFrameHit(u32 hit) {
  switch (hit) {
    case OS_FrameHit_Left:
    case OS_FrameHit_Right: return OS_CursorKind_SizeWE;
    case OS_FrameHit_Top:
    case OS_FrameHit_Bottom: return OS_CursorKind_SizeNS;
    case OS_FrameHit_TopLeft:
    case OS_FrameHit_BottomRight: return OS_CursorKind_SizeNWSE;
    case OS_FrameHit_TopRight:
    case OS_FrameHit_BottomLeft: return OS_CursorKind_SizeNESW;
    // COUNT stands for "no resize cursor": caption, client and nowhere end here.
    default: return OS_CursorKind_COUNT;
  }
}

// Unlike the hit test, this includes the inner limit (x = 8 counts for a border of 8) and also
// accepts points outside the client area.
b32 OS_FramePointOnResizeBorder(Vec2F32 point, Vec2F32 client_size, f32 border) {
  return point.x <= border || point.x >= client_size.x - border || point.y <= border ||
         point.y >= client_size.y - border;
}

// The sizing directions run clockwise from the top left corner, as _NET_WM_MOVERESIZE numbers
// them.
u32 OS_LNX_MoveResizeDirectionFromHit(u32 hit) {
  switch (hit) {
    case OS_FrameHit_TopLeft: return 0;
    case OS_FrameHit_Top: return 1;
    case OS_FrameHit_TopRight: return 2;
    case OS_FrameHit_Right: return 3;
    case OS_FrameHit_BottomRight: return 4;
    case OS_FrameHit_Bottom: return 5;
    case OS_FrameHit_BottomLeft: return 6;
    case OS_FrameHit_Left: return 7;
    case OS_FrameHit_Caption: return OS_LNX_MOVERESIZE_MOVE;
    default: return OS_LNX_MOVERESIZE_NONE;
  }
}

// Computes from start alone, so dx and dy must be the whole movement since start was taken.
OS_LNX_Geometry OS_LNX_DragGeometry(u32 hit, OS_LNX_Geometry start, i32 dx, i32 dy, i32 min_width,
                                    i32 min_height) {
  OS_LNX_Geometry g = start;
  if (hit == OS_FrameHit_Caption) {
    g.x += dx;
    g.y += dy;
    return g;
  }
  // Keeps the size at least 1 even for a zero or negative minimum.
  min_width = Max(min_width, 1);
  min_height = Max(min_height, 1);
  b32 left = hit == OS_FrameHit_Left || hit == OS_FrameHit_TopLeft || hit == OS_FrameHit_BottomLeft;
  b32 right = hit == OS_FrameHit_Right || hit == OS_FrameHit_TopRight || hit == OS_FrameHit_BottomRight;
  b32 top = hit == OS_FrameHit_Top || hit == OS_FrameHit_TopLeft || hit == OS_FrameHit_TopRight;
  b32 bottom = hit == OS_FrameHit_Bottom || hit == OS_FrameHit_BottomLeft || hit == OS_FrameHit_BottomRight;
  // The edge opposite the dragged one stays where it was.
  if (left) {
    // The size is clamped first and the position derived from it. With x 100, width 300, dx 250
    // and minimum 200, the width becomes 200 and x 200, so the right edge stays at 400.
    g.width = Max(start.width - dx, min_width);
    g.x = start.x + start.width - g.width;
  }
  if (right) g.width = Max(start.width + dx, min_width);
  if (top) {
    g.height = Max(start.height - dy, min_height);
    g.y = start.y + start.height - g.height;
  }
  if (bottom) g.height = Max(start.height + dy, min_height);
  return g;
}
