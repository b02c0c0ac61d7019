// The colour rose raster's build: settings, cache key, nearest colours and ordered dithering.
#include "apps/orlet/workspace/widgets/rose_raster.h"

#include <math.h>

#include "tw_base/str8.h"
#include "tw_color/color_spaces.h"
#include "tw_draw/draw.h"
#include "tw_ui/ui_box.h"

// Paints a disc whose angle is hue and whose radius is lightness, gives each pixel the closest
// palette entry in OKLab, and shows the result as a texture. Palette_BuildRose settles the
// settings, stops if they match the last build, and otherwise fills a temporary job for
// Rose_RasterRows, which calls Rose_NearestTwo for each pixel inside the disc. The build raises
// upload_pending and Rose_DrawTexture clears it. Drawing in turn records display_size, which the
// next build may adopt as its raster size.
RoseRaster *RoseRasterCurrent;

const u8 rose_bayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

// Entry 0 is read unconditionally, so the job needs at least one colour. Squared distances are
// compared and roots are taken only for the two results. Ties keep the lower index, and a
// duplicate of the best colour becomes the second at the same distance. With a single colour the
// second index stays 0 and its distance is ROSE_NO_SECOND.
void Rose_NearestTwo(RoseRasterJob *job, const f32 point[3], u64 *nearest, u64 *second, f32 *nearest_distance,
                     f32 *second_distance) {
  u64 best = 0, next = 0;
  f32 best_d, next_d = 3.4028230e38f;
  {
    const f32 *c = job->oklab;
    f32 dl = point[0] - c[0], da = point[1] - c[1], db = point[2] - c[2];
    best_d = dl * dl + da * da + db * db;
  }
  for (u64 i = 1; i < job->color_count; i += 1) {
    const f32 *c = job->oklab + i * 3;
    f32 dl = point[0] - c[0], da = point[1] - c[1], db = point[2] - c[2];
    f32 d = dl * dl + da * da + db * db;
    if (d < best_d) {
      // The old best moves down to second before it is overwritten.
      next = best, next_d = best_d;
      best = i, best_d = d;
    } else if (d < next_d) {
      next = i, next_d = d;
    }
  }
  *nearest = best;
  *second = next;
  *nearest_distance = sqrtf(best_d);
  *second_distance = next_d >= 8.5070577e37f ? ROSE_NO_SECOND : sqrtf(next_d);
}

// Fills the rows from first_row up to but not including end_row. The job is only read and no other
// row is written, so the result does not depend on how the rows are split between calls.
void Rose_RasterRows(RoseRasterJob *job, u32 first_row, u32 end_row) {
  u8 *pixels = job->raster->pixels;
  b32 may_dither = job->dither_on && job->color_count >= 2 && job->dither_amount > 0;
  for (u32 y = first_row; y < end_row; y += 1) {
    u8 *row = pixels + (u64)y * job->size * 4;
    // Rows grow downwards, so the sign is flipped to make hue turn counterclockwise on screen.
    f32 dy = job->centre_y - (f32)y;
    for (u32 x = 0; x < job->size; x += 1) {
      u8 *p = row + (u64)x * 4;
      f32 dx = (f32)x - job->centre_x;
      f32 r = sqrtf(dx * dx + dy * dy);
      if (r > job->radius) {
        p[0] = p[1] = p[2] = p[3] = 0;
        continue;
      }
      // The hue's cosine and sine straight from the offset: the same direction as atan2 and back,
      // without three transcendental calls per pixel. The centre takes hue 0.
      f32 cos_h = 1, sin_h = 0;
      if (r > 0.0001f) cos_h = dx / r, sin_h = dy / r;
      // Lightness runs from 0 at the centre to 1 at the rim, at one fixed chroma. With a chroma of
      // 0.1, a point halfway out to the right is (0.5, 0.1, 0).
      f32 q[3] = {r / job->radius, job->chroma * cos_h, job->chroma * sin_h};
      u64 i1, i2;
      f32 d1, d2;
      Rose_NearestTwo(job, q, &i1, &i2, &d1, &d2);
      u64 pick = i1;
      // Only pixels near a border between two colours are mixed: the second must be less than
      // dither_amount farther away than the first.
      if (may_dither && d2 < 1.7014115e38f && job->dither_amount > d2 - d1) {
        f32 b = (f32)rose_bayer8[y & 7][x & 7];
        // The threshold climbs from 0.5 at equal distances towards 1 at the limit, so the second
        // colour never gets the larger share. With an amount of 0.04 and distances 0.02 apart it
        // is 0.75, which table values of 48 and up pass (48.5 / 64 = 0.758).
        if ((b + 0.5f) / 64.0f >= 0.5f + 0.5f * (d2 - d1) / job->dither_amount) pick = i2;
      }
      const u8 *c = job->rgba + pick * 4;
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  }
}

static u8 Rose_Byte(f32 v) {
  // The comparison order also sends NaN to 0. An input of 0.5 gives 128.
  v = v > 0 ? (v < 1 ? v : 1) : 0;
  return (u8)floorf(v * 255.0f + 0.5f);
}

void Palette_BuildRose(Arena *arena, RoseRaster *raster) {
  if (!arena || !raster) return;
  u32 size = raster->size ? raster->size : ROSE_DEFAULT_SIZE;
  // The dither pattern is made per raster pixel, so the raster follows the drawn size to stay near
  // one to one. A difference of up to 2 px is tolerated, which spares a rebuild for small layout
  // changes: a 300 px raster stays at 302 and changes at 303.
  if (raster->dither_on && raster->display_size >= 8) {
    i64 apart = (i64)raster->display_size - (i64)size;
    if (apart > 2 || apart < -2) size = raster->display_size;
  }
  if (raster->animating) size = Min(size, (u32)ROSE_ANIMATING_SIZE_CAP);
  // The resolved size is stored, so the next call starts from it.
  raster->size = size;
  f32 chroma = raster->chroma;
  // The negated test replaces NaN as well as zero and negative values with the default.
  if (!(chroma > 0)) chroma = 0.1f;
  raster->chroma = chroma = Min(Max(chroma, 0.02f), 0.32f);
  f32 amount = raster->dither_amount;
  if (!(amount > 0)) amount = 0.04f;
  raster->dither_amount = amount = Min(amount, 0.2f);

  // The key uses the settled values, so this has to come after the clamps. Entries are compared by
  // pointer and count only: whoever edits the colours in place must clear valid to get a rebuild.
  if (raster->valid && raster->pixels && raster->built_size == size && raster->built_chroma == chroma &&
      raster->built_dither_on == raster->dither_on && raster->built_dither_amount == amount &&
      raster->built_entries == raster->entries && raster->built_count == raster->entry_count) {
    return;
  }

  raster->colors_used = 0;
  u64 bytes = (u64)size * size * 4;
  if (!raster->pixels || raster->pixel_capacity < bytes) {
    raster->pixels = PushArray(arena, u8, bytes);
    raster->pixel_capacity = bytes;
  }
  MemoryZero(raster->pixels, bytes);
  // Marked after the pixel allocation, so popping back frees the job and its tables but keeps the
  // pixels.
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
    // Matching works on the linear colour, while the bytes written to the raster come from the
    // entry's srgb values.
    const RoseEntry *e = &raster->entries[i];
    OKLab lab = OklabFromLinearSrgb(Vec3F32{e->linear.x, e->linear.y, e->linear.z});
    job->oklab[i * 3 + 0] = lab.L, job->oklab[i * 3 + 1] = lab.a, job->oklab[i * 3 + 2] = lab.b;
    for (u32 c = 0; c < 3; c += 1) job->rgba[i * 4 + c] = Rose_Byte(e->srgb[c]);
    job->rgba[i * 4 + 3] = 255;
  }
  raster->colors_used = n;
  // Half a pixel less than half the size, so the disc touches the centres of the outermost pixels:
  // size 512 gives radius and centre 255.5. Sizes below 3 are too small to draw.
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
  // Fed back to the next build. Sizes under 8 px are not recorded, so a box that is briefly tiny
  // leaves the last useful size in place.
  if (whole >= 8) raster->display_size = whole;
  Rect2F32 dst = {box->rect.x0 + (width - s) / 2, box->rect.y0 + (height - s) / 2, 0, 0};
  dst.x1 = dst.x0 + s, dst.y1 = dst.y0 + s;
  u32 size = raster->size;
  // A region update cannot change a texture's dimensions, so a new size means a new texture. It
  // receives the pixels when it is allocated, which also settles a pending upload. If the
  // allocation fails, texture stays 0 and the next draw tries again.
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
