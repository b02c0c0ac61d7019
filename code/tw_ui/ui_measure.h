// Measurement helpers: a snapshot of the rectangles two boxes had in the last layout, a clamped
// and scaled inner width, and a percentile of float samples.
#pragma once

#include "tw_ui/ui_box.h"

struct UI_RectSnapshot {
  u32 valid;
  Rect2F32 first;
  Rect2F32 second;
  Rect2F32 message;  // the application's message box, or all zero
  FNT_Key message_font;
  f32 message_font_size;
  f32 a;
  f32 b;
  Str8 text;
};

// Fills out when both boxes were laid out with a non-empty rectangle in the last frame. With an
// arena the text is copied into it, else out keeps pointing at the caller's bytes.
bool UI_SnapshotRectsByKey(UI_RectSnapshot *out, Arena *arena, Str8 first_key, Str8 second_key, f32 a, f32 b, Str8 text);
f32 UI_InnerWidthScaled(f32 width, f32 padding);
// The sample at round((count - 1) * p) of the sorted samples, p clamped to [0, 1].
f32 UI_Percentile(const f32 *samples, u32 count, f32 p);
