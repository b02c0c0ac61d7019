// Animation playback: advancing frames by elapsed time and each frame's duration, Aseprite tag
// playback, frame selection and the animation toolbar below the content.
#pragma once

#include "tw_base/base_core.h"

// The formats whose frames play: GIF, APNG, WebP and Aseprite (a TIFF's pages do not).
b32 App_AnimFormatPlays(u32 format);
// An image is installed, its format plays and its decoded frames are held.
b32 App_AnimIsActive(void);
// Moves playback on by the elapsed time in centiseconds.
void App_AnimAdvance(f32 elapsed_cs);
// The playback clock: the seconds since its last reading, to move playback on by. A wait up to
// the frame App_AnimNextFrameDue found due counts in full; beyond it (a stall) at most max_stall
// seconds more. The first reading moves nothing.
f32 App_AnimElapsedSeconds(u64 now_us, f32 max_stall);
// When the next animation frame is due (OS_NowMicroseconds), from the playback clock's last
// reading, the time already spent in the frame and the speed; 0 when nothing plays.
u64 App_AnimNextFrameDue(void);
// Selects a frame; tag playback restarts there (inside the selected tag in tag mode).
void App_AnimSetFrame(u64 frame, b32 mark);
void App_AnimShowFrameChecked(u64 frame, b32 mark);
// Restarts tag playback in mode 0 (timeline) or 1 (the tag) and shows its frame.
void App_AnimTagSelect(u32 mode, u32 tag_index);
// Steps one frame back (-1) or on (+1), wrapping round, with the time in the frame zeroed.
void App_AnimStep(i32 direction);
// The play/pause button's action: a tag playback that ran out starts again from the first
// frame on the timeline, then playing is toggled.
void App_AnimPlayPause(void);
// The frames the frame slider covers: all of them, or the selected tag's range in tag mode.
void App_AnimFrameRange(u64 *lo, u64 *hi);
// The toolbar row of the given height; nothing unless an animation is shown.
void App_AnimToolbar(f32 height);
// The toolbar's height for a frame of font size f: floor(2f) with an animation of 2 or more
// frames, else 0.
f32 App_AnimToolbarHeight(f32 font_size);
