// Cursor lines: one-pixel lines that follow the mouse, moved to the mouse position of the
// moment their pass list is submitted.
#include "tw_draw/draw_internal.h"

#include <cmath>

#include "tw_os/os_window.h"

// Keeps a per-thread list of lines whose target rectangles are rewritten from the mouse position.
// Appending stores only pointers, so the targets must stay valid until the hook has run or the
// list is emptied. The hook then writes through whichever of the two pointers is set.
void DR_CursorLineAppend(Rect2F32 *target_rect, DR_InvertRecord *target_invert, Rect2F32 extent, u32 axis) {
  DR_Context *ctx = dr_context;
  Assert(ctx != 0);
  DR_CursorLine *line = PushStruct(ctx->arena, DR_CursorLine);
  line->target_rect = target_rect;
  line->target_invert = target_invert;
  line->extent = extent;
  line->axis = axis;
  if (ctx->last_cursor_line) ctx->last_cursor_line->next = line;
  else ctx->first_cursor_line = line;
  ctx->last_cursor_line = line;
}

void DR_CursorLineHook(OS_Window *window) {
  DR_Context *ctx = dr_context;
  // An inactive window leaves the targets with the rectangles they were recorded with.
  if (!ctx || !ctx->first_cursor_line || !window || !OS_WindowIsActive(window)) return;
  Vec2F32 mouse = OS_MouseFromWindowNow(window);
  for (DR_CursorLine *line = ctx->first_cursor_line; line; line = line->next) {
    Rect2F32 r;
    if (line->axis == 0) {
      // Snaps to the pixel under the mouse: x = 12.7 gives c = 12.5 and a line from 12 to 13.
      f32 c = floorf(mouse.x) + 0.5f;
      r = Rect2F32{c - 0.5f, line->extent.y0, c + 0.5f, line->extent.y1};
    } else {
      f32 c = floorf(mouse.y) + 0.5f;
      r = Rect2F32{line->extent.x0, c - 0.5f, line->extent.x1, c + 0.5f};
    }
    if (line->target_rect) *line->target_rect = r;
    if (line->target_invert) line->target_invert->rect = r;
  }
}
