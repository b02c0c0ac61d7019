// Animation playback and its toolbar.
#include "apps/orlet/document/animation.h"

#include <math.h>

#include "apps/orlet/document/decode.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_layout_widgets.h"
#include "tw_ui/widgets/ui_widgets.h"

// Turns elapsed time into the frame on show, for two kinds of playback with separate state in the
// document: plain looping uses time_in_frame and current_frame, tag playback has its own clock and
// frame in tag_playback. App_AnimElapsedSeconds stamps the clock and returns the time to play,
// App_AnimAdvance spends time on frames, and App_AnimNextFrameDue works out from that stamp when
// the next frame is due, which in turn caps the next elapsed time. The toolbar changes the same
// state through App_AnimSetFrame, App_AnimTagSelect and App_AnimPlayPause.
b32 App_AnimFormatPlays(u32 format) {
  return format == RasterFormat_Gif || format == RasterFormat_Apng || format == RasterFormat_WebP ||
         format == RasterFormat_Aseprite;
}

// A still image in one of these formats counts as active too; callers that need movement also test
// for at least two frames.
b32 App_AnimIsActive(void) {
  AppState *state = app_state;
  if (!state || !state->document->has_image) return 0;
  if (!App_AnimFormatPlays(state->document->image_format)) return 0;
  return state->document->decoded_pixels && state->document->frame_count > 0 && state->document->frame_byte_size != 0;
}

// Zero means no toolbar, and App_AnimToolbar draws nothing for it. Otherwise the height is two
// font sizes in whole pixels: 13.3 gives 26.
f32 App_AnimToolbarHeight(f32 font_size) {
  AppState *state = app_state;
  if (!state || !App_AnimIsActive() || state->document->frame_count < 2) return 0;
  return floorf(2 * font_size);
}

// A frame's duration in centiseconds: a stored 0 lasts 1, frames without durations last 10.
static f32 App_AnimFrameDuration(AppState *state, u64 frame) {
  if (!state->document->frame_durations || frame >= state->document->frame_count) return 10;
  u32 d = state->document->frame_durations[frame];
  // A duration of 0 would pass the time test in the stepping loops without using up any time, so
  // frames would be skipped.
  return d ? (f32)d : 1;
}

void App_AnimShowFrameChecked(u64 frame, b32 mark) {
  AppState *state = app_state;
  if (!state || !App_AnimIsActive() || state->document->frame_byte_size == 0) return;
  App_ShowFrame(frame, mark);
}

// One step of the selected tag in tag mode. The stepping function loops the tag for ever and
// clears its pass count at each completed pass; here a tag with a repeat count stops after that
// many passes, on the frame that ended the last one, with finished set.
static u32 App_AnimTagModeStep(AsepritePlayback *p, const AsepriteTagList *tags, u32 count, u32 frame) {
  // Taken before the step, which may itself change the active tag. Unless the selected tag (index
  // 0 when out of range) was already playing, this step only enters it and must not count as a
  // pass.
  b32 was_active = tags && tags->count > 0 && p->active_tag >= 0 && (u32)p->active_tag < tags->count &&
                   (u32)p->active_tag == (p->selected_tag < tags->count ? p->selected_tag : 0);
  // Saved because the stepping function clears the count when a pass completes.
  u32 repeats = p->repeats_done;
  u32 next = Aseprite_NextFrameInSelectedTag(p, tags, count, frame);
  if (!was_active) return next;
  const AsepriteTag *tag = &tags->tags[p->active_tag];
  // A tag may store its ends in either order or beyond the last frame, so they are sorted and
  // clamped. This needs count to be at least 1, which App_AnimAdvance ensures.
  u32 lo = Min(Min(tag->from_frame, tag->to_frame), count - 1),
      hi = Min(Max(tag->from_frame, tag->to_frame), count - 1);
  b32 reverse = tag->direction == 1 || tag->direction == 3;
  b32 ping_pong = tag->direction == 2 || tag->direction == 3;
  // A completed pass restarts the tag: from its last frame back to its start, or, for the
  // ping-pong kinds, on the frame it returned to; a one-frame tag completes one at every step.
  b32 pass = lo == hi;
  if (!pass && ping_pong) pass = next == frame;
  // For a tag over frames 3 to 5, the forward pass ends on the step from 5 to 3 and the reverse
  // pass on the step from 3 to 5.
  if (!pass && !ping_pong) pass = reverse ? (frame == lo && next == hi) : (frame == hi && next == lo);
  if (!pass) return next;
  // Restores the count the step cleared. With a repeat count of 2, the first pass makes it 1 and
  // play goes on; the second makes it 2 and the current frame is returned, so the picture stays
  // there. A repeat count of 0 never finishes.
  p->repeats_done = repeats + 1;
  if (tag->repeat_count > 0 && p->repeats_done >= tag->repeat_count) {
    p->finished = 1;
    return frame;
  }
  return next;
}

// Takes centiseconds, while App_AnimElapsedSeconds returns seconds, so the caller has to convert.
void App_AnimAdvance(f32 elapsed_cs) {
  AppState *state = app_state;
  if (!state || !App_AnimIsActive() || state->document->frame_count < 2 || !state->document->playing) return;
  f32 speed = Max(0.1f, state->document->playback_speed);
  u32 count = state->document->frame_count;
  if (!state->document->tag_playback_on) {
    state->document->time_in_frame += speed * elapsed_cs;
    // However long the stall, one call steps at most count + 1 frames; only the last is shown.
    u64 frame = state->document->current_frame;
    // Time left over stays for the next call: with frames of 10 cs, 4 already spent and 20 more
    // elapsed, 24 pays for two steps and leaves 4.
    for (u32 i = 0; i < count + 1; i += 1) {
      f32 duration = App_AnimFrameDuration(state, frame);
      if (duration > state->document->time_in_frame) break;
      state->document->time_in_frame -= duration;
      frame = frame + 1 < count ? frame + 1 : 0;
    }
    // The frame is shown only if it differs from the one on show, so a loop that comes back round
    // to it draws nothing.
    if (frame != state->document->current_frame) App_ShowFrame(frame, 0);
    return;
  }
  AsepritePlayback *p = &state->document->tag_playback;
  if (p->finished) {
    if (p->mode == AsepritePlay_SelectedTag) state->document->playing = 0;
    return;
  }
  p->time_accumulator += speed * elapsed_cs;
  u32 frame = p->current_frame;
  b32 changed = 0;
  // Testing finished here as well stops the loop on the frame where the tag ran out, however much
  // time is left.
  for (u32 i = 0; i < count + 1 && !p->finished; i += 1) {
    f32 duration = App_AnimFrameDuration(state, frame);
    if (duration > p->time_accumulator) break;
    p->time_accumulator -= duration;
    u32 next = p->mode == AsepritePlay_SelectedTag ? App_AnimTagModeStep(p, state->document->tags, count, frame)
                                                   : Aseprite_NextFrame(p, state->document->tags, count, frame);
    if (next != frame) changed = 1;
    frame = next;
    // App_AnimNextFrameDue and the next call both start from this field, so it has to follow each
    // step.
    p->current_frame = frame;
  }
  if (changed) App_AnimShowFrameChecked(frame, 0);
  if (p->finished && p->mode == AsepritePlay_SelectedTag) state->document->playing = 0;
}

// The clock is stamped before the early return, so the first call yields 0 and gives the next one
// its starting point. A clock that did not move forward also yields 0, which keeps the unsigned
// subtraction from wrapping.
f32 App_AnimElapsedSeconds(u64 now_us, f32 max_stall) {
  AppState *state = app_state;
  if (!state) return 0;
  u64 last = state->document->anim_clock_us;
  state->document->anim_clock_us = now_us;
  if (last == 0 || now_us <= last) return 0;
  f32 elapsed = (f32)((f64)(now_us - last) / 1e6);
  f32 planned = state->document->anim_due_us > last ? (f32)((f64)(state->document->anim_due_us - last) / 1e6) : 0;
  // A long pause counts only as the planned wait plus max_stall. With the last stamp at 1.0 s, the
  // frame due at 1.1 s, now at 5.0 s and max_stall 0.25, the result is 0.35 s rather than 4.
  return Min(elapsed, planned + max_stall);
}

// Past the frame's end by this much: the float sums of the elapsed time then reach its duration.
#define APP_ANIM_DUE_SLACK_US 100

u64 App_AnimNextFrameDue(void) {
  AppState *state = app_state;
  if (!state) return 0;
  // Cleared first so that a stopped animation leaves no old due time to widen the cap in
  // App_AnimElapsedSeconds.
  state->document->anim_due_us = 0;
  if (!state->document->playing || !App_AnimIsActive() || state->document->frame_count < 2 ||
      state->document->anim_clock_us == 0)
    return 0;
  f32 spent = state->document->time_in_frame;
  u64 frame = state->document->current_frame;
  if (state->document->tag_playback_on) {
    if (state->document->tag_playback.finished) return 0;
    spent = state->document->tag_playback.time_accumulator;
    frame = state->document->tag_playback.current_frame;
  }
  // The time spent can exceed the duration when App_AnimAdvance ran into its step limit; the frame
  // is then due at once.
  f32 left_cs = Max(0.f, App_AnimFrameDuration(state, frame) - spent);
  f32 speed = Max(0.1f, state->document->playback_speed);
  // One centisecond is 10000 microseconds. A 10 cs frame with 4 cs spent at speed 2 has 6 / 2 *
  // 10000 = 30000 left, so it is due 30100 after the clock stamp.
  state->document->anim_due_us =
      state->document->anim_clock_us + (u64)ceilf(left_cs / speed * 10000.0f) + APP_ANIM_DUE_SLACK_US;
  return state->document->anim_due_us;
}

// Restarts only the tag playback's clock. time_in_frame is left alone, so App_AnimStep and the
// slider reset it themselves after the call.
void App_AnimSetFrame(u64 frame, b32 mark) {
  AppState *state = app_state;
  if (!state) return;
  u32 count = state->document->frame_count;
  if (state->document->tag_playback_on && count > 0) {
    frame = Min(frame, (u64)count - 1);
    AsepritePlayback *p = &state->document->tag_playback;
    p->time_accumulator = 0;
    p->turned = 0;
    p->finished = 0;
    p->active_tag = -1;
    p->repeats_done = 0;
    p->step = 1;
    const AsepriteTagList *tags = state->document->tags;
    if (p->mode == AsepritePlay_SelectedTag && tags && tags->count > 0) {
      u32 index = p->selected_tag < tags->count ? p->selected_tag : 0;
      const AsepriteTag *tag = &tags->tags[index];
      u64 from = Min((u64)tag->from_frame, (u64)count - 1), to = Min((u64)tag->to_frame, (u64)count - 1);
      u64 lo = Min(from, to), hi = Max(from, to);
      // The frame is pulled into the selected tag: for frames 3 to 5, a request for 1 gives 3 and
      // one for 9 gives 5.
      frame = frame < lo ? lo : Min(frame, hi);
      // Marking the tag active lets App_AnimTagModeStep count the pass that starts here; with -1
      // it would treat the next step as entering the tag.
      p->active_tag = (i32)index;
      // Reverse and ping-pong reverse tags play downwards.
      if (tag->direction == 1 || tag->direction == 3) p->step = -1;
    }
    p->current_frame = (u32)frame;
  }
  App_ShowFrame(frame, mark);
}

// Steps wrap over the whole animation, but App_AnimSetFrame then clamps to a selected tag: with a
// tag over 3 to 5 of 10 frames, a step on from 5 asks for 6 and stays at 5.
void App_AnimStep(i32 direction) {
  AppState *state = app_state;
  if (!state || state->document->frame_count == 0) return;
  u64 count = state->document->frame_count;
  u64 frame = state->document->current_frame;
  if (direction < 0) {
    frame = frame == 0 || frame >= count ? count - 1 : frame - 1;
  } else {
    frame = frame + 1 < count ? frame + 1 : 0;
  }
  App_AnimSetFrame(frame, 1);
  state->document->time_in_frame = 0;
}

// Starts the tag playback afresh and shows the frame the init chose. It does not touch
// tag_playback_on or playing.
void App_AnimTagSelect(u32 mode, u32 tag_index) {
  AppState *state = app_state;
  if (!state) return;
  // The playback reads the tags from an image record; the decoded image may be gone by now.
  RasterImage image = {};
  image.format = RasterFormat_Aseprite;
  image.frame_count = state->document->frame_count;
  image.frame_durations = state->document->frame_durations;
  image.format_extra = state->document->tags;
  Aseprite_TagPlaybackInit(&state->document->tag_playback, &image, mode, tag_index);
  App_AnimShowFrameChecked(state->document->tag_playback.current_frame, 1);
}

// The part of the text after ### identifies the button, so Play and Pause, which share it, remain
// one widget while the label changes.
static UI_Signal App_AnimButton(Str8 text, u32 disabled) {
  UI_ButtonParams params = {};
  params.kind = UI_ButtonKind_Toolbar;
  params.disabled = disabled;
  UI_Signal sig = {};
  UI_Button(&sig, &params, text);
  return sig;
}

static void App_AnimGap(f32 size) {
  UI_Size gap = {UI_SizeKind_Pixels, size, 1};
  UI_Signal sig = {};
  UI_Spacer(&sig, &gap);
}

void App_AnimPlayPause(void) {
  AppState *state = app_state;
  if (!state) return;
  AsepritePlayback *p = &state->document->tag_playback;
  // A playback that ran out starts over from frame 0 on the whole timeline, even if it was a
  // single tag that ended. With finished still set, App_AnimAdvance would return without stepping.
  if (state->document->tag_playback_on && p->finished) {
    p->current_frame = 0;
    p->time_accumulator = 0;
    p->finished = 0;
    p->mode = AsepritePlay_All;
    p->step = 1;
    p->active_tag = -1;
    App_AnimShowFrameChecked(0, 0);
  }
  state->document->playing = !state->document->playing;
}

void App_AnimFrameRange(u64 *lo, u64 *hi) {
  AppState *state = app_state;
  *lo = *hi = 0;
  if (!state) return;
  // At least 1, so that count - 1 cannot wrap; both ends of the range are inclusive.
  u64 count = Max((u64)state->document->frame_count, (u64)1);
  *lo = 0;
  *hi = count - 1;
  const AsepriteTagList *tags = state->document->tags;
  if (state->document->tag_playback_on && state->document->tag_playback.mode == AsepritePlay_SelectedTag && tags &&
      tags->count > 0) {
    u32 index =
        state->document->tag_playback.selected_tag < tags->count ? state->document->tag_playback.selected_tag : 0;
    // In a 6-frame animation, a tag stored as 7 to 3 is clamped to 5 and 3 and becomes the range 3
    // to 5.
    u64 from = Min((u64)tags->tags[index].from_frame, count - 1), to = Min((u64)tags->tags[index].to_frame, count - 1);
    *lo = Min(from, to);
    *hi = Max(from, to);
  }
}

void App_AnimToolbar(f32 height) {
  AppState *state = app_state;
  if (!state || !App_AnimIsActive() || height <= 0) return;
  f32 f = UI_TopFontSize();
  u64 count = Max((u64)state->document->frame_count, (u64)1);
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, height, 1});
  Str8 key = Str8Lit("##oa_anim_toolbar");
  UI_Toolbar(&key);

  // 1. Play and pause; "Play" first restarts a tag playback that ran out.
  UI_Signal play =
      App_AnimButton(state->document->playing ? Str8Lit("Pause###oa_anim_play") : Str8Lit("Play###oa_anim_play"), 0);
  if (UI_SignalClicked(&play)) App_AnimPlayPause();

  // 2. The frame read-out, or the timeline and tag switch with tag navigation.
  App_AnimGap(0.5f * f);
  const AsepriteTagList *tags = state->document->tags;
  AsepritePlayback *p = &state->document->tag_playback;
  u64 shown = state->document->current_frame + 1;
  if (!tags || tags->count == 0) {
    UI_LabelF("Frame %llu/%llu", (unsigned long long)shown, (unsigned long long)count);
  } else {
    u32 selected = p->selected_tag < tags->count ? p->selected_tag : 0;
    UI_Signal timeline = App_AnimButton(Str8Lit("Timeline###oa_anim_timeline"), 0);
    if (UI_SignalClicked(&timeline) && p->mode == AsepritePlay_SelectedTag)
      App_AnimTagSelect(AsepritePlay_All, selected);
    UI_Signal tag_mode = App_AnimButton(Str8Lit("Tag###oa_anim_tag"), 0);
    if (UI_SignalClicked(&tag_mode) && p->mode == AsepritePlay_All)
      App_AnimTagSelect(AsepritePlay_SelectedTag, selected);
    App_AnimGap(0.5f * f);
    if (p->mode == AsepritePlay_SelectedTag) {
      UI_Signal prev = App_AnimButton(Str8Lit("<tag###oa_anim_prev_tag"), 0);
      UI_TooltipOnHover(prev, Str8Lit("Previous tag"), UI_TooltipSide_AboveLeft);
      const AsepriteTag *tag = &tags->tags[selected];
      UI_LabelF("%S %u-%u :: %llu", tag->name, Min(tag->from_frame, tag->to_frame) + 1,
                Max(tag->from_frame, tag->to_frame) + 1, (unsigned long long)shown);
      UI_Signal next = App_AnimButton(Str8Lit("tag>###oa_anim_next_tag"), 0);
      UI_TooltipOnHover(next, Str8Lit("Next tag"), UI_TooltipSide_AboveLeft);
      // Clicks are handled after both buttons and the label are built, so all three use the same
      // tag in this frame. The selection wraps at both ends of the list.
      if (UI_SignalClicked(&prev))
        App_AnimTagSelect(AsepritePlay_SelectedTag, selected == 0 ? tags->count - 1 : selected - 1);
      if (UI_SignalClicked(&next))
        App_AnimTagSelect(AsepritePlay_SelectedTag, selected + 1 < tags->count ? selected + 1 : 0);
    } else {
      UI_LabelF("Timeline :: %llu/%llu", (unsigned long long)shown, (unsigned long long)count);
    }
  }

  // 3.-5. The frame buttons (only while playing, disabled) round the frame slider.
  App_AnimGap(0.5f * f);
  if (state->document->playing) {
    UI_PushTags(Str8Lit("weak"));
    UI_Signal prev = App_AnimButton(Str8Lit("<###oa_anim_prev"), 1);
    UI_PopTags();
    UI_TooltipOnHover(prev, Str8Lit("Previous frame"), UI_TooltipSide_AboveLeft);
    if (UI_SignalClicked(&prev)) App_AnimStep(-1);
  }
  u64 lo = 0, hi = 0;
  App_AnimFrameRange(&lo, &hi);
  // The frame on show can lie outside the range, so the slider starts from the clamped value and
  // the pick is compared with that.
  u64 before = Min(Max(state->document->current_frame, lo), hi);
  f32 value = (f32)before;
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1.0f, 0});
  UI_Signal slider = {};
  UI_Slider(&slider, &value, Vec2F32{(f32)lo, (f32)hi}, 0, Str8Lit("##gif frame"));
  // Adding 0.5 before the cast rounds to the nearest frame: 3.6 picks 4 and 3.4 picks 3.
  u64 picked = (u64)(Max(value, 0.f) + 0.5f);
  picked = Min(Max(picked, lo), hi);
  // Only the user's move selects a frame: a frame shown outside the range is left alone.
  if (picked != before) {
    App_AnimSetFrame(picked, 1);
    state->document->time_in_frame = 0;
  }
  if (state->document->playing) {
    UI_PushTags(Str8Lit("weak"));
    UI_Signal next = App_AnimButton(Str8Lit(">###oa_anim_next"), 1);
    UI_PopTags();
    UI_TooltipOnHover(next, Str8Lit("Next frame"), UI_TooltipSide_AboveLeft);
    if (UI_SignalClicked(&next)) App_AnimStep(1);
  }

  // 6. The speed.
  App_AnimGap(0.5f * f);
  UI_LabelText(Str8Lit("Speed"));
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 19 * f, 1});
  UI_Signal speed = {};
  // The slider writes straight into the document's speed; its lower end equals the floor of 0.1
  // that App_AnimAdvance and App_AnimNextFrameDue apply.
  UI_Slider(&speed, &state->document->playback_speed, Vec2F32{0.1f, 4.0f}, 0, Str8Lit("##gif speed"));
  UI_LabelF("%.2fx", (f64)state->document->playback_speed);

  // The toolbar's closing order.
  UI_PopPrefWidth();
  // These pops undo what UI_Toolbar pushed and must match it in number and order. The two gaps
  // belong to different parents: the first goes inside the inner one, the second into the outer
  // one after the inner is closed.
  UI_PopPrefHeight();
  UI_PopTextPadding();
  App_AnimGap(0.35f * f);
  UI_PopParent();
  App_AnimGap(0.35f * f);
  UI_PopParent();
  UI_PopTags();
}
