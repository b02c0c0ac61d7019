// The palette view: its key, its build through the GPU colour-lookup pass and the per-frame step
// that keeps it current.
#include "apps/orlet/palette/view.h"

#include "apps/orlet/document/decode.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/views/view_state.h"
#include "tw_color/color_spaces.h"
#include "tw_color/palette_working.h"
#include "tw_gpu/gpu_compute.h"
#include "tw_os/os_time.h"

#define APP_FNV_OFFSET_BASIS 0xcbf29ce484222325ull
#define APP_FNV_PRIME 0x100000001b3ull

static u64 App_Fnv1a(u64 hash, const void *bytes, u64 size) {
  const u8 *p = (const u8 *)bytes;
  for (u64 i = 0; i < size; i += 1) {
    hash ^= p[i];
    hash *= APP_FNV_PRIME;
  }
  return hash;
}

u64 App_PaletteViewKey(void) {
  AppState *state = app_state;
  if (!state) return 0;
  u64 count = Min(state->palette->marker_count, (u64)APP_PALETTE_MAX);
  u64 hash = APP_FNV_OFFSET_BASIS;
  hash = App_Fnv1a(hash, &state->document->image_generation, sizeof(state->document->image_generation));
  hash = App_Fnv1a(hash, &count, sizeof(count));
  hash = App_Fnv1a(hash, &state->document->current_frame, sizeof(state->document->current_frame));
  hash = App_Fnv1a(hash, &state->document->image_width, sizeof(state->document->image_width));
  hash = App_Fnv1a(hash, &state->document->image_height, sizeof(state->document->image_height));
  hash = App_Fnv1a(hash, state->palette->marker_colors, count * sizeof(Vec4F32));
  return hash ? hash : 1;
}

// Bands follow the time from a band's submission to the frame that found it finished: above the
// budget the band halves, well below it doubles, so that the frames queued behind a band are
// never held for long on a slow adapter and a fast one finishes in a few frames. Before the first
// band nothing is known of the adapter: it is the smallest band. A view takes at most 64 bands.
#define APP_PALETTE_VIEW_BAND_BUDGET_US 40000
// Images up to this many pixels are recoloured whole at once: from their pixels when at hand,
// else in one lookup pass up to the second bound, which a software adapter runs within a frame's
// time; larger ones go band by band.
#define APP_PALETTE_VIEW_WHOLE_PIXELS (1ull << 20)
#define APP_PALETTE_VIEW_PASS_PIXELS (1ull << 18)
#define APP_PALETTE_VIEW_MAX_BANDS 64

u32 App_PaletteViewBandRows(u32 width, u32 height, u64 band_pixels) {
  u64 rows = width ? band_pixels / width : 8;
  u64 fewest = ((u64)height + APP_PALETTE_VIEW_MAX_BANDS - 1) / APP_PALETTE_VIEW_MAX_BANDS;
  rows = Max(rows, fewest);
  rows = (rows + 7) & ~7ull;
  return (u32)Min(Max(rows, (u64)8), Max((u64)height, (u64)8));
}

// The next band's size from the time the last one took to be found finished.
static void App_PaletteViewTuneBand(AppState *state, u32 width, u32 height) {
  u64 taken = OS_NowMicroseconds() - state->palette->palette_view_band_submitted_us;
  u64 pixels = (u64)App_PaletteViewBandRows(width, height, state->palette->palette_view_band_pixels) * width;
  if (taken > APP_PALETTE_VIEW_BAND_BUDGET_US) pixels /= 2;
  else if (taken < APP_PALETTE_VIEW_BAND_BUDGET_US / 2) pixels *= 2;
  state->palette->palette_view_band_pixels = Min(Max(pixels, (u64)width * 8), Max((u64)width * height, (u64)width * 8));
}

// Gives up the view being made; a band still in flight is waited for first (one band at most).
static void App_PaletteViewDropPending(AppState *state) {
  if ((state->palette->palette_view_pending || state->palette->palette_view_lookup) && !GPU_ComputeFinished()) {
    GPU_ComputeWait();
  }
  if (state->palette->palette_view_pending) app_texture_ops.release(state->palette->palette_view_pending);
  if (state->palette->palette_view_lookup) GPU_StorageBufferReleaseDeferred(state->palette->palette_view_lookup);
  state->palette->palette_view_pending = 0;
  state->palette->palette_view_lookup = 0;
  state->palette->palette_view_pending_key = 0;
  state->palette->palette_view_source = 0;
  state->palette->palette_view_next_row = 0;
}

void App_ReleasePaletteView(void) {
  AppState *state = app_state;
  if (!state) return;
  App_PaletteViewDropPending(state);
  if (state->palette->palette_view_texture) app_texture_ops.release(state->palette->palette_view_texture);
  state->palette->palette_view_texture = 0;
  state->palette->palette_view_key = 0;
  state->palette->palette_view_failed_key = 0;
}

static b32 App_PaletteViewSubmitBand(AppState *state) {
  u64 size = GPU_TextureSize(state->palette->palette_view_source);
  u32 w = (u32)size, h = (u32)(size >> 32);
  GPU_ColorLookupParams params = {};
  params.mode = 0;
  params.width = w;
  params.height = h;
  // As many colours as the lookup buffer was made with, whatever the palette holds by now.
  params.color_count = (u32)(GPU_StorageBufferSize(state->palette->palette_view_lookup) / (8 * sizeof(f32)));
  params.unused0 = 1;
  params.lookup_size = 128;
  params.first_row = state->palette->palette_view_next_row;
  params.row_count = App_PaletteViewBandRows(w, h, state->palette->palette_view_band_pixels);
  if (!GPU_ColorLookupApply(state->palette->palette_view_source, &params, state->palette->palette_view_lookup,
                            state->palette->palette_view_pending)) {
    return 0;
  }
  state->palette->palette_view_next_row = Min(h, params.first_row + params.row_count);
  state->palette->palette_view_band_submitted_us = OS_NowMicroseconds();
  state->palette->palette_view_band_count += 1;
  return 1;
}

// The palette's colours as a working set in OKLab (any space flag but 0), the space the lookup
// pass compares pixels in.
static Palette_WorkingSet App_PaletteViewColors(Arena *arena, AppState *state, u64 count) {
  Vec4F32 *encoded = PushArray(arena, Vec4F32, count);
  for (u64 i = 0; i < count; i += 1) {
    Vec4F32 linear = state->palette->marker_colors[i];
    SrgbFromLinearRgb(&encoded[i].x, &linear.x);
    encoded[i].w = linear.w;
  }
  return Palette_WorkingSetFromColors(arena, encoded, count, 1, ColorGamut_SRGB);
}

// The lookup records of the palette: all coordinate records (x, y, z, 0) first, then all
// colours; 0 when they could not be made.
static GPU_StorageBuffer App_PaletteViewLookup(AppState *state, u64 count) {
  TempArena scratch = ScratchBegin(0, 0);
  Palette_WorkingSet set = App_PaletteViewColors(scratch.arena, state, count);
  f32 *records = PushArray(scratch.arena, f32, count * 8);
  for (u64 i = 0; i < set.count; i += 1) {
    MemoryCopy(records + i * 4, set.coords + i * 3, 3 * sizeof(f32));
    MemoryCopy(records + (count + i) * 4, &set.colors[i], sizeof(Vec4F32));
  }
  GPU_StorageBuffer lookup =
      set.count == count ? GPU_StorageBufferAlloc(records, count * 8 * sizeof(f32), GPU_HeapKind_Default, 0) : 0;
  ScratchEnd(scratch);
  return lookup;
}

b32 App_PaletteViewBegin(u64 key) {
  AppState *state = app_state;
  if (!state || !state->document->image_texture) return 0;
  App_PaletteViewDropPending(state);
  u64 size = GPU_TextureSize(state->document->image_texture);
  u32 w = (u32)size, h = (u32)(size >> 32);
  u64 count = state->palette->marker_count;
  if ((i32)w < 1 || (i32)h < 1 || count < 1 || count > APP_PALETTE_MAX) return 0;
  GPU_StorageBuffer lookup = App_PaletteViewLookup(state, count);
  GPU_Texture texture = lookup ? app_texture_ops.alloc(size, 0, 1, 0, GPU_Format_R8G8B8A8_UNORM) : 0;
  state->palette->palette_view_pending = texture;
  state->palette->palette_view_lookup = lookup;
  state->palette->palette_view_pending_key = key;
  state->palette->palette_view_pending_frame = state->document->current_frame;
  state->palette->palette_view_pending_generation = state->document->image_generation;
  state->palette->palette_view_source = state->document->image_texture;
  state->palette->palette_view_next_row = 0;
  state->palette->palette_view_band_count = 0;
  b32 begun = texture && App_PaletteViewSubmitBand(state);
  if (!begun) App_PaletteViewDropPending(state);
  return begun;
}

u64 app_palette_view_whole_pixels = APP_PALETTE_VIEW_WHOLE_PIXELS;
b32 app_palette_view_from_pixels = 1;

static b32 App_PaletteViewWhole(AppState *state) {
  u64 size = GPU_TextureSize(state->document->image_texture);
  return (u64)(u32)size * (size >> 32) <= app_palette_view_whole_pixels;
}

// The cache's slots (a power of two); it is emptied when three quarters are taken.
#define APP_PALETTE_VIEW_CACHE_SLOTS (1u << 16)

// The pixels shown when they are at hand in memory in full (an animation's frames always are),
// else null.
static const u8 *App_PaletteViewShownPixels(AppState *state, u32 w, u32 h) {
  u8 *pixels = 0;
  i32 size[2] = {};
  if (!App_DisplayedPixels(&pixels, size) || (u32)size[0] != w || (u32)size[1] != h) return 0;
  if (state->document->displayed_pixels == pixels && state->document->displayed_rows < (i32)h) return 0;
  return pixels;
}

// Colours a view made from the pixels may match anew before the lookup pass makes it instead:
// a few milliseconds of the frame's time.
#define APP_PALETTE_VIEW_NEW_COLOURS_MAX 16384u

// The view just made becomes the one shown; a new texture replaces the old, and one made after
// the frame's drawing was laid out is shown by the next frame.
static void App_PaletteViewInstall(AppState *state, GPU_Texture texture, b32 fresh, u64 key, b32 laid_out) {
  if (fresh && state->palette->palette_view_texture) app_texture_ops.release(state->palette->palette_view_texture);
  state->palette->palette_view_texture = texture;
  state->palette->palette_view_key = key;
  state->palette->palette_view_frame = state->document->current_frame;
  state->palette->palette_view_generation = state->document->image_generation;
  state->palette->palette_view_unshown |= fresh && laid_out;
}

// The view made here from the pixels shown: each colour is matched to its nearest palette colour
// once (as the lookup pass matches it: OKLab, squared distance, the first of equal distances)
// and kept for the next frames, so a frame of an animation costs a look-up per pixel and an
// upload, which the frame's drawing follows. Pixels of more new colours than a frame affords
// (a photograph's) are left to the lookup pass: 0, and *gave_up set.
static b32 App_PaletteViewMakeFromPixels(AppState *state, u64 key, const u8 *pixels, u32 w, u32 h, b32 laid_out,
                                         b32 *gave_up) {
  u64 count = state->palette->marker_count;
  if (count < 1 || count > APP_PALETTE_MAX) return 0;
  TempArena scratch = ScratchBegin(0, 0);
  Palette_WorkingSet set = App_PaletteViewColors(scratch.arena, state, count);
  if (set.count != count) {
    ScratchEnd(scratch);
    return 0;
  }
  u32 *out_colors = PushArray(scratch.arena, u32, count);
  for (u64 i = 0; i < count; i += 1) {
    f32 *c = &set.colors[i].x;
    u32 packed = 0;
    for (u32 ch = 0; ch < 4; ch += 1) packed |= (u32)(Min(Max(c[ch], 0.f), 1.f) * 255.0f + 0.5f) << (8 * ch);
    out_colors[i] = packed;
  }
  u64 palette = App_Fnv1a(APP_FNV_OFFSET_BASIS, &count, sizeof(count));
  palette = App_Fnv1a(palette, state->palette->marker_colors, count * sizeof(Vec4F32));
  if (!state->palette->palette_view_cache_arena) state->palette->palette_view_cache_arena = ArenaAllocDefault();
  if (!state->palette->palette_view_cache) {
    state->palette->palette_view_cache =
        PushArray(state->palette->palette_view_cache_arena, u32, APP_PALETTE_VIEW_CACHE_SLOTS);
    state->palette->palette_view_cache_palette = 0;
  }
  u32 *cache = state->palette->palette_view_cache;
  if (state->palette->palette_view_cache_palette != palette) {
    MemoryZero(cache, APP_PALETTE_VIEW_CACHE_SLOTS * sizeof(u32));
    state->palette->palette_view_cache_used = 0;
    state->palette->palette_view_cache_palette = palette;
  }
  u64 pixel_count = (u64)w * h;
  u32 *out = PushArrayNoZero(scratch.arena, u32, pixel_count);
  u32 matched = 0;
  for (u64 p = 0; p < pixel_count; p += 1) {
    const u8 *px = pixels + p * 4;
    u32 rgb = (u32)px[0] | (u32)px[1] << 8 | (u32)px[2] << 16;
    u32 slot = (rgb * 2654435761u) >> 16;
    u32 entry = 0;
    for (;;) {
      u32 held = cache[slot];
      if (held == 0) break;
      if ((held & 0xFFFFFFu) == rgb) {
        entry = held >> 24;
        break;
      }
      slot = (slot + 1) & (APP_PALETTE_VIEW_CACHE_SLOTS - 1);
    }
    if (!entry) {
      if (++matched > APP_PALETTE_VIEW_NEW_COLOURS_MAX) {
        ScratchEnd(scratch);
        *gave_up = 1;
        return 0;
      }
      OKLab lab = OklabFromRgb8(px[0], px[1], px[2], ColorGamut_SRGB);
      u32 best = 0;
      f32 best_d = 3.4e38f;
      for (u32 i = 0; i < (u32)count; i += 1) {
        f32 dl = lab.L - set.coords[i * 3], da = lab.a - set.coords[i * 3 + 1], db = lab.b - set.coords[i * 3 + 2];
        f32 d = dl * dl + da * da + db * db;
        if (d < best_d) best_d = d, best = i;
      }
      entry = best + 1;
      if (state->palette->palette_view_cache_used >= APP_PALETTE_VIEW_CACHE_SLOTS / 4 * 3) {
        MemoryZero(cache, APP_PALETTE_VIEW_CACHE_SLOTS * sizeof(u32));
        state->palette->palette_view_cache_used = 0;
        slot = (rgb * 2654435761u) >> 16;
      }
      cache[slot] = entry << 24 | rgb;
      state->palette->palette_view_cache_used += 1;
    }
    out[p] = out_colors[entry - 1];
  }
  u64 size = (u64)w | (u64)h << 32;
  GPU_Texture texture = state->palette->palette_view_texture;
  b32 fresh = !texture || GPU_TextureSize(texture) != size;
  // Made as the lookup pass makes it, so that either way of making the view may write it again.
  if (fresh) texture = app_texture_ops.alloc(size, 0, 1, 0, GPU_Format_R8G8B8A8_UNORM);
  if (texture) {
    app_texture_ops.update(texture, GPU_Rect{0, 0, (i32)w, (i32)h}, out);
    GPU_FlushTextureUploads();
  }
  ScratchEnd(scratch);
  if (!texture) return 0;
  App_PaletteViewInstall(state, texture, fresh, key, laid_out);
  return 1;
}

// The whole view in one pass, queued before the frame's drawing, which the GPU runs after it:
// the frame that makes the view shows it, and the CPU never waits. The texture of the view before
// is written again when it has the size (the frames queued before were done with it first);
// only a new texture made after the frame's drawing was laid out is not drawn by that frame.
static b32 App_PaletteViewMakeWhole(AppState *state, u64 key, b32 laid_out) {
  u64 size = GPU_TextureSize(state->document->image_texture);
  u32 w = (u32)size, h = (u32)(size >> 32);
  u64 count = state->palette->marker_count;
  if ((i32)w < 1 || (i32)h < 1 || count < 1 || count > APP_PALETTE_MAX) return 0;
  const u8 *pixels = app_palette_view_from_pixels ? App_PaletteViewShownPixels(state, w, h) : 0;
  b32 gave_up = 0;
  if (pixels && App_PaletteViewMakeFromPixels(state, key, pixels, w, h, laid_out, &gave_up)) return 1;
  if (pixels && !gave_up) return 0;
  if ((u64)w * h > Min(app_palette_view_whole_pixels, (u64)APP_PALETTE_VIEW_PASS_PIXELS))
    return App_PaletteViewBegin(key);
  GPU_StorageBuffer lookup = App_PaletteViewLookup(state, count);
  if (!lookup) return 0;
  GPU_Texture texture = state->palette->palette_view_texture;
  b32 fresh = !texture || GPU_TextureSize(texture) != size;
  if (fresh) texture = app_texture_ops.alloc(size, 0, 1, 0, GPU_Format_R8G8B8A8_UNORM);
  GPU_ColorLookupParams params = {};
  params.width = w;
  params.height = h;
  params.color_count = (u32)count;
  params.unused0 = 1;
  params.lookup_size = 128;
  b32 made = texture && GPU_ColorLookupApply(state->document->image_texture, &params, lookup, texture);
  GPU_StorageBufferReleaseDeferred(lookup);
  if (!made) {
    if (fresh && texture) app_texture_ops.release(texture);
    return 0;
  }
  App_PaletteViewInstall(state, texture, fresh, key, laid_out);
  return 1;
}

b32 App_PaletteViewStep(void) {
  AppState *state = app_state;
  if (!state || !state->palette->palette_view_pending) return 0;
  if (!GPU_ComputeFinished()) return 1;
  // The image it reads was replaced meanwhile: what it would show is gone.
  if (state->document->image_texture != state->palette->palette_view_source) {
    App_PaletteViewDropPending(state);
    return 0;
  }
  u64 size = GPU_TextureSize(state->palette->palette_view_source);
  u32 w = (u32)size, h = (u32)(size >> 32);
  App_PaletteViewTuneBand(state, w, h);
  if (state->palette->palette_view_next_row < h) {
    if (App_PaletteViewSubmitBand(state)) return 1;
    state->palette->palette_view_failed_key = state->palette->palette_view_pending_key;
    App_PaletteViewDropPending(state);
    return 0;
  }
  // Every band has finished: the view replaces the previous one.
  if (state->palette->palette_view_texture) app_texture_ops.release(state->palette->palette_view_texture);
  state->palette->palette_view_texture = state->palette->palette_view_pending;
  state->palette->palette_view_key = state->palette->palette_view_pending_key;
  state->palette->palette_view_frame = state->palette->palette_view_pending_frame;
  state->palette->palette_view_generation = state->palette->palette_view_pending_generation;
  state->palette->palette_view_pending = 0;
  App_PaletteViewDropPending(state);
  return 0;
}

b32 App_BuildPaletteViewTexture(u64 key) {
  if (!App_PaletteViewBegin(key)) return 0;
  while (App_PaletteViewStep()) GPU_ComputeWait();
  return app_state->palette->palette_view_texture && app_state->palette->palette_view_key == key;
}

static b32 App_SomeViewShowsPaletteView(AppState *state) {
  for (u32 i = 0; i < state->view->view_count && i < IMAGE_VIEW_MAX; i += 1) {
    if (state->view->views[i].snap_to_palette) return 1;
  }
  return 0;
}

// Whether the palette view of what is shown now is due: a view shows it, an image and a palette
// exist and no rows are still arriving (they would be recoloured half-made).
static b32 App_PaletteViewDue(AppState *state) {
  if (!App_SomeViewShowsPaletteView(state)) return 0;
  if (!state->document->has_image || !state->document->image_texture || state->palette->marker_count == 0) return 0;
  return !state->document->open_pending && !state->document->decode_in_flight;
}

// Makes the view of what is shown now when its key changed or it is missing; a view that could
// not be made is tried again once what it shows changed, not every frame.
static void App_PaletteViewMakeDue(AppState *state, b32 laid_out) {
  u64 key = App_PaletteViewKey();
  if ((key == state->palette->palette_view_key && state->palette->palette_view_texture) ||
      key == state->palette->palette_view_failed_key) {
    return;
  }
  b32 made = App_PaletteViewWhole(state) ? App_PaletteViewMakeWhole(state, key, laid_out) : App_PaletteViewBegin(key);
  state->palette->palette_view_failed_key = made ? 0 : key;
}

void App_UploadStep(void) {
  AppState *state = app_state;
  if (!state || state->document->last_stepped_frame == state->frame_counter) return;
  state->document->last_stepped_frame = state->frame_counter;
  state->palette->palette_view_unshown = 0;
  // A view being made goes on (a band per frame) and is installed the frame after its last band.
  // Playback that put another frame into the texture its bands read ends it, as its bands so far
  // show the frame before, and so does a new palette, which it would show only once made and then
  // be made again; once its band in flight finished (the frame never waits for one), the view of
  // what is shown now is begun.
  if (state->palette->palette_view_pending &&
      (state->palette->palette_view_pending_frame != state->document->current_frame ||
       state->palette->palette_view_pending_key != App_PaletteViewKey())) {
    if (!GPU_ComputeFinished()) return;
    App_PaletteViewDropPending(state);
  }
  if (state->palette->palette_view_pending) {
    App_PaletteViewStep();
    return;
  }
  if (App_PaletteViewDue(state)) App_PaletteViewMakeDue(state, 0);
}

void App_PaletteViewFollow(void) {
  AppState *state = app_state;
  if (!state || state->palette->palette_view_pending || !App_PaletteViewDue(state)) return;
  if (App_PaletteViewWhole(state)) App_PaletteViewMakeDue(state, 1);
}
