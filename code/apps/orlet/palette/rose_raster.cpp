// The colour rose raster's build: settings, cache key, nearest colours and ordered dithering.
#include "apps/orlet/palette/rose_raster.h"

#include <math.h>

#include "tw_base/str8.h"
#include "tw_color/color_spaces.h"
#include "tw_draw/draw.h"
#include "tw_ui/ui_box.h"

RoseRaster *RoseRasterCurrent;

const u8 rose_bayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
};

// A row is taken in runs of this many pixels: each run's points, then every colour against the
// whole run (a loop over pixels the compiler vectorises, where a loop over colours per pixel
// waits on its own comparisons), then the picks. Each pixel sees the same arithmetic and the
// same comparisons in the same colour order as one pixel at a time would.
#define ROSE_RUN 256

void Rose_RasterRows(RoseRasterJob *job, u32 first_row, u32 end_row) {
  u8 *pixels = job->raster->pixels;
  b32 may_dither = job->dither_on && job->color_count >= 2 && job->dither_amount > 0;
  const f32 *lab = job->oklab;
  f32 ql[ROSE_RUN], qa[ROSE_RUN], qb[ROSE_RUN], best_d[ROSE_RUN], next_d[ROSE_RUN];
  u32 best[ROSE_RUN], next[ROSE_RUN];
  for (u32 y = first_row; y < end_row; y += 1) {
    u8 *row = pixels + (u64)y * job->size * 4;
    f32 dy = job->centre_y - (f32)y;
    for (u32 x0 = 0; x0 < job->size; x0 += ROSE_RUN) {
      u32 run = Min(job->size - x0, (u32)ROSE_RUN);
      for (u32 k = 0; k < run; k += 1) {
        f32 dx = (f32)(x0 + k) - job->centre_x;
        f32 r = sqrtf(dx * dx + dy * dy);
        // The hue's cosine and sine straight from the offset: the same direction as atan2 and
        // back, without three transcendental calls per pixel. The centre takes hue 0.
        f32 cos_h = 1, sin_h = 0;
        if (r > 0.0001f) cos_h = dx / r, sin_h = dy / r;
        ql[k] = r / job->radius, qa[k] = job->chroma * cos_h, qb[k] = job->chroma * sin_h;
      }
      // Nearest and second nearest; ties keep the earlier colour.
      for (u32 k = 0; k < run; k += 1) {
        f32 dl = ql[k] - lab[0], da = qa[k] - lab[1], db = qb[k] - lab[2];
        best_d[k] = dl * dl + da * da + db * db;
        next_d[k] = 3.4028230e38f;
        best[k] = next[k] = 0;
      }
      for (u32 i = 1; i < job->color_count; i += 1) {
        f32 cl = lab[i * 3], ca = lab[i * 3 + 1], cb = lab[i * 3 + 2];
        for (u32 k = 0; k < run; k += 1) {
          f32 dl = ql[k] - cl, da = qa[k] - ca, db = qb[k] - cb;
          f32 d = dl * dl + da * da + db * db;
          b32 closer = d < best_d[k], second = d < next_d[k];
          next[k] = closer ? best[k] : (second ? i : next[k]);
          next_d[k] = closer ? best_d[k] : (second ? d : next_d[k]);
          best[k] = closer ? i : best[k];
          best_d[k] = closer ? d : best_d[k];
        }
      }
      for (u32 k = 0; k < run; k += 1) {
        u32 x = x0 + k;
        u8 *p = row + (u64)x * 4;
        f32 dx = (f32)x - job->centre_x;
        if (sqrtf(dx * dx + dy * dy) > job->radius) {
          p[0] = p[1] = p[2] = p[3] = 0;
          continue;
        }
        f32 d1 = sqrtf(best_d[k]);
        // A second distance this far means there is no second colour.
        f32 d2 = next_d[k] >= 8.5070577e37f ? ROSE_NO_SECOND : sqrtf(next_d[k]);
        u64 pick = best[k];
        if (may_dither && d2 < 1.7014115e38f && job->dither_amount > d2 - d1) {
          f32 b = (f32)rose_bayer8[y & 7][x & 7];
          if ((b + 0.5f) / 64.0f >= 0.5f + 0.5f * (d2 - d1) / job->dither_amount) pick = next[k];
        }
        const u8 *c = job->rgba + pick * 4;
        p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
      }
    }
  }
}

static u8 Rose_Byte(f32 v) {
  v = v > 0 ? (v < 1 ? v : 1) : 0;
  return (u8)floorf(v * 255.0f + 0.5f);
}

void Palette_BuildRose(Arena *arena, RoseRaster *raster) {
  if (!arena || !raster) return;
  u32 size = raster->size ? raster->size : ROSE_DEFAULT_SIZE;
  if (raster->dither_on && raster->display_size >= 8) {
    i64 apart = (i64)raster->display_size - (i64)size;
    if (apart > 2 || apart < -2) size = raster->display_size;
  }
  if (raster->animating) size = Min(size, (u32)ROSE_ANIMATING_SIZE_CAP);
  raster->size = size;
  f32 chroma = raster->chroma;
  if (!(chroma > 0)) chroma = 0.1f;
  raster->chroma = chroma = Min(Max(chroma, 0.02f), 0.32f);
  f32 amount = raster->dither_amount;
  if (!(amount > 0)) amount = 0.04f;
  raster->dither_amount = amount = Min(amount, 0.2f);

  if (raster->valid && raster->pixels && raster->built_size == size && raster->built_chroma == chroma &&
      raster->built_dither_on == raster->dither_on && raster->built_dither_amount == amount &&
      raster->built_entries == raster->entries && raster->built_count == raster->entry_count) {
    return;
  }

  raster->colors_used = 0;
  u64 bytes = (u64)size * size * 4;
  if (!raster->pixels || raster->pixel_capacity < bytes) {
    // A rose that grows replaces its raster in place when nothing was pushed after it, so the
    // arena holds one raster however often the rose is resized.
    if (raster->pixels && ArenaPos(arena) == raster->pixel_arena_end) ArenaPopTo(arena, raster->pixel_arena_start);
    raster->pixel_arena_start = ArenaPos(arena);
    raster->pixels = PushArray(arena, u8, bytes);
    raster->pixel_capacity = bytes;
    raster->pixel_arena_end = ArenaPos(arena);
  }
  MemoryZero(raster->pixels, bytes);
  u64 mark = ArenaPos(arena);
  if (!raster->entries || !raster->entry_count) {
    ArenaPopTo(arena, mark);
    raster->valid = 0;
    return;
  }
  u64 n = Min(raster->entry_count, (u64)ROSE_MAX_COLORS);
  RoseRasterJob *job = PushStruct(arena, RoseRasterJob);
  job->oklab = PushArray(arena, f32, n * 3);
  job->rgba = PushArray(arena, u8, n * 4);
  for (u64 i = 0; i < n; i += 1) {
    const RoseEntry *e = &raster->entries[i];
    OKLab lab = OklabFromLinearSrgb(Vec3F32{e->linear.x, e->linear.y, e->linear.z});
    job->oklab[i * 3 + 0] = lab.L, job->oklab[i * 3 + 1] = lab.a, job->oklab[i * 3 + 2] = lab.b;
    for (u32 c = 0; c < 3; c += 1) job->rgba[i * 4 + c] = Rose_Byte(e->srgb[c]);
    job->rgba[i * 4 + 3] = 255;
  }
  raster->colors_used = n;
  f32 radius = (f32)size / 2.0f - 0.5f;
  if (radius < 1) {
    ArenaPopTo(arena, mark);
    return;
  }
  job->raster = raster;
  job->color_count = n;
  job->size = size;
  job->chroma = chroma;
  job->centre_x = job->centre_y = ((f32)size - 1.0f) / 2.0f;
  job->radius = radius;
  job->dither_amount = amount;
  job->dither_on = raster->dither_on;
  Rose_RasterRows(job, 0, size);
  ArenaPopTo(arena, mark);
  raster->built_size = size;
  raster->built_chroma = chroma;
  raster->built_dither_on = raster->dither_on;
  raster->built_dither_amount = amount;
  raster->built_entries = raster->entries;
  raster->built_count = raster->entry_count;
  raster->valid = 1;
  raster->upload_pending = 1;
}

void Rose_ReleaseTexture(RoseRaster *raster) {
  if (!raster || !raster->texture) return;
  GPU_TextureRelease(raster->texture);
  raster->texture = 0;
  raster->texture_width = raster->texture_height = 0;
}

void Rose_DrawTexture(UI_Box *box, RoseRaster *raster) {
  if (!box || !raster || !raster->pixels || !raster->size) return;
  f32 width = box->rect.x1 - box->rect.x0, height = box->rect.y1 - box->rect.y0;
  if (width <= 1 || height <= 1) return;
  f32 s = Min(width, height);
  u32 whole = (u32)floorf(s + 0.5f);
  if (whole >= 8) raster->display_size = whole;
  Rect2F32 dst = {box->rect.x0 + (width - s) / 2, box->rect.y0 + (height - s) / 2, 0, 0};
  dst.x1 = dst.x0 + s, dst.y1 = dst.y0 + s;
  u32 size = raster->size;
  if (!raster->texture || raster->texture_width != size || raster->texture_height != size) {
    Rose_ReleaseTexture(raster);
    raster->texture = GPU_TextureAlloc((u64)size | ((u64)size << 32), raster->pixels, 0, 0, GPU_Format_R8G8B8A8_UNORM);
    if (raster->texture) raster->texture_width = raster->texture_height = size;
    raster->upload_pending = 0;
  } else if (raster->upload_pending) {
    GPU_Rect all = {0, 0, (i32)size, (i32)size};
    GPU_TextureUpdateRegion(raster->texture, all, raster->pixels);
    GPU_FlushTextureUploads();
    raster->upload_pending = 0;
  }
  if (!raster->texture) return;
  Rect2F32 src = {0, 0, (f32)size, (f32)size};
  Vec4F32 white = {1, 1, 1, 1};
  DR_PushMode(0);
  DR_Image(&dst, &src, raster->texture, &white, s / 2, 0, 1.75f);
  DR_PopMode();
}
