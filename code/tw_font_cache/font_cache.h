// The font cache: registered fonts named by 16-byte keys, their metrics at a pixel size, and
// the run cache that lays texts out, maps a pointer x to a caret offset and wraps lines.
// Everything runs on the main thread between FNT_Init and FNT_Shutdown.
#pragma once

#include "tw_base/str8.h"
#include "tw_font_cache/fnt_outline_face.h"
#include "tw_gpu/gpu.h"

// All zero means no font. Keys compare as 16 raw bytes.
struct FNT_Key {
  u64 low;
  u64 high;
};

inline FNT_Key FNT_KeyZero(void) { return FNT_Key{0, 0}; }
inline b32 FNT_KeyMatch(FNT_Key a, FNT_Key b) { return a.low == b.low && a.high == b.high; }
inline b32 FNT_KeyIsZero(FNT_Key key) { return key.low == 0 && key.high == 0; }

// A font's vertical metrics at floor(size) pixels; ascent and descent are both positive.
struct FNT_FontMetrics {
  f32 ascent;
  f32 descent;
  f32 line_gap;
  f32 fourth_metric;
};

// One placed glyph. Outline runs leave the atlas fields 0 and set the rectangle to
// (0, 0, 0, h) and the offset to (0, -h), h = ascent + descent truncated: the glyph's
// vertical extent relative to the baseline.
struct FNT_Glyph {
  GPU_Texture atlas_page;
  i16 x0;
  i16 y0;
  i16 x1;
  i16 y1;
  i16 offset_x;
  i16 offset_y;
  f32 advance;      // pixels
  // UTF-8 bytes of the text this glyph stands for, with the bytes before it that give no
  // glyph: a long run of such bytes can pass any narrower count, and the counts of a run's
  // glyphs must add up to its text.
  u64 byte_count;
};

// A laid-out text. The glyph array and the text belong to the cache and stay valid until the
// next FNT_ReleaseFrameTextures (or the reset when the cache passes its cap, which happens
// only inside FNT_BeginFrame). Runs of fonts without an outline face have zero outline,
// font, size and text.
struct FNT_Run {
  FNT_Glyph *glyphs;
  u64 glyph_count;
  f32 width;  // sum of advances
  f32 height;
  f32 ascent;
  f32 descent;
  u32 outline;
  FNT_Key font;
  f32 size;  // floor(size + 0.5)
  Str8 text;
};

// Raster flag added to the caller's flags when no async lanes exist; it also tells the run
// cache not to make a batched raster request.
#define FNT_RASTER_FLAG_NO_BATCH 4u

// The cache arena is emptied (as by FNT_ReleaseFrameTextures) at the next frame begin once it
// holds more than this, so distinct texts cannot grow it for the life of the process.
#define FNT_CACHE_ARENA_CAP MB(64)

struct FNT_Stats {
  u64 run_cache_microseconds;
  u64 hits;
  u64 misses;
  u64 raster_requests;
  u64 raster_microseconds;
};

////////////////////////////////
// Start-up and shutdown (the font-cache layer hooks)

// Creates the state and its three arenas, fills the face-operation table, resets the run
// cache and sets the initialised flag. Does nothing when the state exists.
void FNT_Init(void);
// Resets the cache, releases the arenas and clears the state. Faces are not closed.
void FNT_Shutdown(void);
b32 FNT_Initialised(void);

////////////////////////////////
// Registry

// Registers a copy of the artifact bytes; the zero key when they do not open as a face.
FNT_Key FNT_FontFromArtifactCopy(Str8 bytes);
// Registers bytes the caller keeps alive and unchanged (program data); the key names the
// address and size, not the contents.
FNT_Key FNT_FontFromArtifact(Str8 *bytes);
// Loads the shared package of that name ("<exe>/local/.shared", then the user's ".shared")
// and registers its payload; logs and gives the zero key when there is no package.
FNT_Key FNT_SharedPackage(Str8 name);

FNT_FontMetrics FNT_Metrics(FNT_Key font, f32 size);
FNT_FaceHandle FNT_FaceFromKey(FNT_Key font);
b32 FNT_FontHasOutlineFace(FNT_Key font);
b32 FNT_HasAsyncLanes(void);

////////////////////////////////
// Run cache and layout

// Once per frame: frame counter, frame arena, statistics, and the reset when the cache
// arena has passed its cap.
void FNT_BeginFrame(void);
// Empties the whole run cache and advances the cache generation.
void FNT_ReleaseFrameTextures(void);

// Lays out text (UTF-8) at size pixels, rounded to whole pixels. start_x is the pen position
// where the text begins, used only for tab stops; tab_width is the tab size in pixels; flags
// only select the cache node. The same arguments return the same cached run.
FNT_Run FNT_RunNode(FNT_Key font, f32 size, f32 start_x, f32 tab_width, u32 flags, Str8 text);
// The byte offset of the caret position nearest to x (measured from the text's start); ties
// keep the earlier position; 0 to text.size.
u64 FNT_RunOffsetFromX(FNT_Key font, f32 size, f32 start_x, f32 tab_width, Str8 text, f32 x);
// Appends the lines of text wrapped at max_width to out, as slices of text (not copies),
// trimmed of surrounding whitespace; empty lines are dropped.
void FNT_WrapTextLines(Str8List *out, Arena *arena, FNT_Key font, f32 size, f32 start_x, f32 tab_width, Str8 text,
                       f32 max_width);

////////////////////////////////
// Diagnostics

u64 FNT_CacheGeneration(void);
u64 FNT_FrameIndex(void);
u64 FNT_CacheArenaBytes(void);
void FNT_SetStatsEnabled(b32 enabled);
FNT_Stats FNT_GetStats(void);
