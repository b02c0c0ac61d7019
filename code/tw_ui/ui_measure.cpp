// Measurement helpers for the application's animations and statistics displays.
#include "tw_ui/ui_measure.h"

#include "tw_ui/ui_internal.h"

static b32 UI_RectIsNonEmpty(Rect2F32 r) { return r.x0 < r.x1 && r.y0 < r.y1; }

static UI_Box *UI_BoxFromKeyString(Str8 string) { return UI_BoxFromKeyLookup(UI_KeyFromString(0, string)); }

bool UI_SnapshotRectsByKey(UI_RectSnapshot *out, Arena *arena, Str8 first_key, Str8 second_key, f32 a, f32 b, Str8 text) {
  if (!out) return false;
  UI_Box *first = UI_BoxFromKeyString(first_key);
  UI_Box *second = UI_BoxFromKeyString(second_key);
  UI_Box *message = UI_BoxFromKeyString(Str8Lit("##ui_app_messages"));
  if (UI_BoxIsNil(first) || UI_BoxIsNil(second) || !UI_RectIsNonEmpty(first->rect) || !UI_RectIsNonEmpty(second->rect)) {
    out->valid = 0;
    return false;
  }
  out->first = first->rect;
  out->second = second->rect;
  out->message = Rect2F32{};
  out->message_font = FNT_Key{};
  out->message_font_size = 0;
  if (!UI_BoxIsNil(message) && UI_RectIsNonEmpty(message->rect)) {
    out->message = message->rect;
    out->message_font = message->font;
    out->message_font_size = message->font_size;
  }
  out->a = a;
  out->b = b;
  out->text = arena ? PushStr8Copy(arena, text) : text;
  out->valid = 1;
  return true;
}

f32 UI_InnerWidthScaled(f32 width, f32 padding) {
  const f32 floor_width = 32.f / 3.f;
  f32 inner = width - 2 * padding;
  if (inner < floor_width) return floor_width * 2.725f;
  return Min(width, inner) * 2.725f;
}

f32 UI_Percentile(const f32 *samples, u32 count, f32 p) {
  if (!samples || count == 0) return 0;
  if (count == 1) return samples[0];
  TempArena scratch = ScratchBegin(0, 0);
  f32 *sorted = PushArrayNoZero(scratch.arena, f32, count);
  MemoryCopy(sorted, samples, sizeof(f32) * count);
  for (u32 i = 1; i < count; i += 1) {
    f32 v = sorted[i];
    u32 j = i;
    for (; j > 0 && sorted[j - 1] > v; j -= 1) sorted[j] = sorted[j - 1];
    sorted[j] = v;
  }
  p = Min(Max(p, 0.f), 1.f);
  u64 index = (u64)((f32)(count - 1) * p + 0.5f);
  f32 result = sorted[Min(index, (u64)count - 1)];
  ScratchEnd(scratch);
  return result;
}
