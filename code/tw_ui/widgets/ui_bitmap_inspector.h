// The bitmap inspector: the bitmap view framed by four rulers (top and left in a physical unit,
// bottom and right in image pixels), with a crosshair over the image and the image position
// under the pointer for the caller's read-outs.
#pragma once

#include "tw_ui/widgets/ui_bitmap_view.h"
#include "tw_ui/widgets/ui_rulers.h"

struct UI_BitmapInspectorParams {
  ImageViewState *state;
  f32 ppi;
  u32 unit;  // 0 pixels, 1 centimetres, 2 inches
  FNT_Key font;
  f32 font_size;
  u32 crosshair;
  Vec4F32 pixel_color;
  Vec4F32 unit_color;
};

struct UI_BitmapInspectorResult {
  UI_Signal signal;  // the canvas
  u32 pointer_over_canvas;
  u32 position_valid;
  u32 valid_axes;  // bit 0 x, bit 1 y: over a ruler only its own axis is known
  f32 x, y;        // image pixels under the pointer
  Rect2F32 canvas_rect;
  Rect2F32 image_rect;
};

// Builds the rulers and the view; with no parameters or no state, a zeroed result and nothing.
UI_BitmapInspectorResult *UI_BitmapInspector(UI_BitmapInspectorResult *out, GPU_Texture texture, const UI_BitmapInspectorParams *params,
                                             Str8 name);
// The canvas and image rectangles of the frame's canvas box; 0 when the box is gone, the zoom
// is not positive or the image is empty.
b32 UI_InspectorCanvasRects(const UI_InspectorFrame *frame, Rect2F32 *canvas, Rect2F32 *image);
// The image position under the pointer: both axes over the image, one axis over a ruler (the
// other from the image when it is there too). Returns the mask of valid axes; none while the
// view takes no input.
u32 UI_InspectorPointerPosition(const UI_InspectorFrame *frame, Vec2F32 *position, b32 *over_canvas);
// Custom draw of the crosshair carrier box; user is the UI_InspectorFrame.
void UI_InspectorCrosshairDraw(UI_Box *box, void *user);
