// Aseprite tag playback: the next frame of a decoded sprite, either through the whole animation
// with each tag's direction and repeat count honoured while the play head is inside it, or
// looping the selected tag.
#include "tw_protocols/raster/aseprite.h"

namespace {

enum : u8 {
  TagDirection_Forward = 0,
  TagDirection_Reverse = 1,
  TagDirection_PingPong = 2,
  TagDirection_PingPongReverse = 3,
};

b32 IsReverseKind(const AsepriteTag *tag) {
  return tag->direction == TagDirection_Reverse || tag->direction == TagDirection_PingPongReverse;
}

// The tag's frames cut to the sprite (frame_count at least 1), in ascending order.
void TagBounds(const AsepriteTag *tag, u32 frame_count, u32 *lo, u32 *hi) {
  u32 a = Min(tag->from_frame, frame_count - 1), b = Min(tag->to_frame, frame_count - 1);
  *lo = Min(a, b);
  *hi = Max(a, b);
}

// The tag's first frame, with the step it plays in.
u32 TagStart(AsepritePlayback *state, const AsepriteTag *tag, u32 lo, u32 hi) {
  state->step = IsReverseKind(tag) ? -1 : 1;
  return IsReverseKind(tag) ? hi : lo;
}

void ApplyTurning(AsepritePlayback *state, const AsepriteTag *tag, u32 lo, u32 hi, u32 f) {
  if (tag->direction == TagDirection_PingPong && f == hi) state->turned = 1;
  if (tag->direction == TagDirection_PingPongReverse && f == lo && state->step < 0) state->turned = 1;
}

// The rules both stepping functions share for a tag with lo < hi: the candidate frame in *out
// and 1 when this step completes a pass.
b32 StepInTag(AsepritePlayback *state, const AsepriteTag *tag, u32 lo, u32 hi, u32 f, u32 *out) {
  ApplyTurning(state, tag, lo, hi, f);
  i64 g = 0;
  switch (tag->direction) {
    case TagDirection_Reverse:
      g = f > lo ? (i64)f - 1 : hi;
      break;
    case TagDirection_PingPong:
    case TagDirection_PingPongReverse:
      g = (i64)f + state->step;
      if (g > hi) {
        g = (i64)hi - 1;
        state->step = -1;
      } else if (g < lo) {
        state->step = 1;
        g = (i64)lo + 1;
      }
      g = Max(Min(g, (i64)hi), (i64)lo);
      break;
    default:  // forward, and directions the format does not define
      g = (i64)f + 1 > hi ? lo : (i64)f + 1;
      break;
  }
  *out = (u32)g;
  switch (tag->direction) {
    case TagDirection_Forward:
      return f == hi && (g == lo || g < f);
    case TagDirection_Reverse:
      return f == lo && (g == hi || g > f);
    case TagDirection_PingPong:
      return f == lo && state->turned && state->step > 0 && g > lo;
    case TagDirection_PingPongReverse:
      return f == hi && state->turned && state->step < 0 && g < hi;
    default:
      return 0;
  }
}

void ClearTagProgress(AsepritePlayback *state) {
  state->repeats_done = 0;
  state->turned = 0;
}

// The first tag, in list order, with from <= frame <= to; -1 for none.
i32 TagContaining(const AsepriteTagList *tags, u32 frame) {
  if (!tags) return -1;
  for (u32 i = 0; i < tags->count; i += 1) {
    if (tags->tags[i].from_frame <= frame && frame <= tags->tags[i].to_frame) return (i32)i;
  }
  return -1;
}

// Wrapping to the first frame restarts the animation.
u32 WrapToStart(AsepritePlayback *state) {
  state->step = 1;
  state->finished = 0;
  return 0;
}

}  // namespace

void Aseprite_TagPlaybackInit(AsepritePlayback *state, const RasterImage *image, u32 mode, u32 tag_index) {
  if (!state) return;
  MemoryZeroStruct(state);
  state->mode = mode;
  state->selected_tag = tag_index;
  state->step = 1;
  state->active_tag = -1;
  if (mode != AsepritePlay_SelectedTag || !image || image->format != RasterFormat_Aseprite) return;
  const AsepriteTagList *tags = (const AsepriteTagList *)image->format_extra;
  if (!tags || tags->count == 0 || image->frame_count == 0) return;
  if (state->selected_tag >= tags->count) state->selected_tag = 0;
  const AsepriteTag *tag = &tags->tags[state->selected_tag];
  u32 lo = 0, hi = 0;
  TagBounds(tag, image->frame_count, &lo, &hi);
  state->active_tag = (i32)state->selected_tag;
  state->current_frame = TagStart(state, tag, lo, hi);
}

u32 Aseprite_NextFrame(AsepritePlayback *state, const AsepriteTagList *tags, u32 frame_count, u32 current_frame) {
  if (!state || frame_count == 0) return 0;
  u32 f = current_frame;
  i32 index = TagContaining(tags, f);
  if (index >= 0) {
    const AsepriteTag *tag = &tags->tags[index];
    u32 lo = 0, hi = 0;
    TagBounds(tag, frame_count, &lo, &hi);
    if (state->active_tag != index) {
      state->active_tag = index;
      state->selected_tag = (u32)index;
      ClearTagProgress(state);
      state->step = IsReverseKind(tag) ? -1 : 1;
      ApplyTurning(state, tag, lo, hi, f);
      if (IsReverseKind(tag) && f == lo && hi > lo) return hi;
    }
    if (lo < hi) {
      u32 g = 0;
      if (!StepInTag(state, tag, lo, hi, f, &g)) return g;
    }
    state->repeats_done += 1;
    if (tag->repeat_count == 0 || state->repeats_done >= tag->repeat_count) {
      state->active_tag = -1;
      ClearTagProgress(state);
      return hi + 1 < frame_count ? hi + 1 : WrapToStart(state);
    }
    state->turned = 0;
    return TagStart(state, tag, lo, hi);
  }
  state->active_tag = -1;
  ClearTagProgress(state);
  if ((u64)f + 1 >= frame_count) return WrapToStart(state);
  u32 next = f + 1;
  i32 entered = TagContaining(tags, next);
  if (entered >= 0) {
    const AsepriteTag *tag = &tags->tags[entered];
    u32 lo = 0, hi = 0;
    TagBounds(tag, frame_count, &lo, &hi);
    // A reverse tag entered from below starts at its top.
    if (next == lo && IsReverseKind(tag) && hi > lo) {
      state->active_tag = entered;
      state->selected_tag = (u32)entered;
      state->step = -1;
      if (tag->direction == TagDirection_PingPongReverse) state->turned = 1;
      return hi;
    }
  }
  return next;
}

u32 Aseprite_NextFrameInSelectedTag(AsepritePlayback *state, const AsepriteTagList *tags, u32 frame_count,
                                    u32 current_frame) {
  if (!state || frame_count == 0) return 0;
  u32 f = current_frame;
  if (!tags || !tags->tags || tags->count == 0) {
    if ((u64)f + 1 < frame_count) return f + 1;
    state->finished = 1;
    return f;
  }
  u32 index = state->selected_tag < tags->count ? state->selected_tag : 0;
  const AsepriteTag *tag = &tags->tags[index];
  u32 lo = 0, hi = 0;
  TagBounds(tag, frame_count, &lo, &hi);
  if (state->active_tag != (i32)index) {
    state->active_tag = (i32)index;
    state->selected_tag = index;
    ClearTagProgress(state);
    return TagStart(state, tag, lo, hi);
  }
  if (lo < hi) {
    u32 g = 0;
    if (!StepInTag(state, tag, lo, hi, f, &g)) return g;
  }
  ClearTagProgress(state);
  return TagStart(state, tag, lo, hi);
}
