// Reducing the input to a bounded size and the sampled colour statistics with the automatic
// chroma and lightness biases derived from them.
#include <cmath>
#include <cstring>

#include "tw_base/async.h"
#include "tw_base/thread_ctx.h"
#include "tw_color/palette_color_table.h"

// Shrinks an RGBA image by nearest-pixel copying, and measures the mean and spread of lightness
// and chroma on a sparse grid of its pixels, from which the two biases are computed. The
// statistics have two routes: a direct pass over the pixels, or sample grids that a row callback
// fills while a colour table's bands are processed. Both routes visit the same pixels and feed the
// same running sums in row order. On the second route the Begin call comes first, its step then
// has to run over the rows, and only after that may the readers be called.
struct PaletteDownsampleJob {
  const u8 *pixels;
  u64 width, height;  // the source
  u8 *out;
  u64 w, h;  // the output
  const u64 *columns;
};

// Output rows y0..y1: each pixel is its nearest source pixel's, whatever lane copies it.
static void PaletteDownsampleRows(const PaletteDownsampleJob *job, u64 y0, u64 y1) {
  for (u64 y = y0; y < y1; y += 1) {
    // The division rounds down, so 10 source rows reduced to 4 read rows 0, 2, 5 and 7.
    u64 sy = Min(job->height - 1, job->height * y / job->h);
    const u8 *row = job->pixels + sy * job->width * 4;
    u8 *dst = job->out + y * job->w * 4;
    // The column table already holds byte offsets, so it is not multiplied by 4 again here.
    for (u64 x = 0; x < job->w; x += 1) memcpy(dst + x * 4, row + job->columns[x], 4);
  }
}

static void PaletteDownsample_LaneWorker(void *arg) {
  const PaletteDownsampleJob *job = (const PaletteDownsampleJob *)arg;
  // Each lane writes only its own output rows and the source is just read, so the copying needs no
  // lock.
  Rng1U64 rows = LaneRange(job->h);
  PaletteDownsampleRows(job, rows.min, rows.max);
}

// A null argument, a size below 1 or a failed output allocation returns 0 and leaves newWidth and
// newHeight untouched. The result lives in arena. A maxSide of 0 means no limit, and an image is
// never enlarged.
static u8 *PaletteDownsample(Arena *arena, const u8 *pixels, i32 width, i32 height, u32 maxSide, u32 *newWidth,
                             u32 *newHeight, b32 lanesAllowed) {
  if (!arena || !pixels || width < 1 || height < 1 || !newWidth || !newHeight) return 0;
  u32 w = (u32)width, h = (u32)height;
  u32 m = Max(w, h);
  if (maxSide != 0 && maxSide < m) {
    // One factor for both sides keeps the proportions: 4000 x 3000 with maxSide 1000 gives 0.25,
    // hence 1000 x 750. The lower bound of 1 matters for thin images, since a height of 1 would
    // round to floor(0.75) = 0.
    f32 s = (f32)maxSide / (f32)m;
    w = (u32)Max(1.0f, floorf((f32)width * s + 0.5f));
    h = (u32)Max(1.0f, floorf((f32)height * s + 0.5f));
  }
  u8 *out = PushArrayNoZero(arena, u8, (u64)w * h * 4);
  if (!out) return 0;
  if (w == (u32)width && h == (u32)height) {
    // An image that already fits is still copied, so the caller gets its own buffer whichever
    // branch runs.
    memcpy(out, pixels, (u64)w * h * 4);
  } else {
    // The source column of each output column, worked out once instead of a division per pixel.
    TempArena scratch = ScratchBegin(&arena, 1);
    u64 *columns = PushArrayNoZero(scratch.arena, u64, w);
    // Byte offsets of the source pixels: a width of 10 reduced to 4 gives 0, 8, 20 and 28.
    for (u32 x = 0; x < w; x += 1) columns[x] = Min((u64)width - 1, (u64)width * x / w) * 4;
    PaletteDownsampleJob job = {pixels, (u64)width, (u64)height, out, w, h, columns};
    // A large reduction reads a row of the source per output row, scattered over the image: the
    // lanes share the rows, unless this runs on a lane itself.
    if (lanesAllowed && Async_LaneCount() >= 2 && !ThreadIsAsyncLane() && (u64)w * h >= PALETTE_LANE_PIXEL_MIN) {
      // The job sits on this stack frame and the columns in scratch, which is released just below,
      // so this relies on the call returning only after the lanes have finished.
      Async_WideInvoke(PaletteDownsample_LaneWorker, &job);
    } else {
      PaletteDownsampleRows(&job, 0, h);
    }
    ScratchEnd(scratch);
  }
  *newWidth = w;
  *newHeight = h;
  return out;
}

u8 *PaletteExtract_Downsample(Arena *arena, const u8 *pixels, i32 width, i32 height, u32 maxSide, u32 *newWidth,
                              u32 *newHeight) {
  return PaletteDownsample(arena, pixels, width, height, maxSide, newWidth, newHeight, 1);
}

u8 *PaletteExtract_DownsampleAlone(Arena *arena, const u8 *pixels, i32 width, i32 height, u32 maxSide, u32 *newWidth,
                                   u32 *newHeight) {
  return PaletteDownsample(arena, pixels, width, height, maxSide, newWidth, newHeight, 0);
}

CAM16UCS PaletteCam16FromRgb8(u8 r, u8 g, u8 b) {
  Vec3F32 xyz = Color_XYZ100FromLinearSrgb(LinearFromSrgb8(r, g, b));
  return CAM16UCS_FromXYZ(xyz.x, xyz.y, xyz.z);
}

// Sampling step for about 10,000 samples whatever the image size.
static u32 PaletteSampleStep(i32 width, i32 height) {
  // The product is taken in f64 because width * height can overflow an i32. A 4000 x 3000 image
  // gives 34.6, cut to a step of 34, which is 118 x 89 = 10,502 samples. Images under 40,000
  // pixels get a step of 1 and are read whole.
  f32 k = sqrtf((f32)((f64)width * (f64)height / 10000.0));
  return (u32)Max(1.0f, k);
}

// The running mean and spread of lightness and chroma, in sample order.
struct PaletteColorfulnessSums {
  u64 n;
  // m2L and m2C are running sums of squared deviations from the mean, not variances; the division
  // by n waits until the end.
  f64 meanL, m2L, meanC, m2C;
};

// The colourfulness coordinates of a pixel outside the CAM16 space (whose unscaled CAM16-UCS
// samples are converted in chunks): the working coordinates, OKLab for that space.
static void PaletteColorfulnessCoords(const u8 *p, ColorGamut gamut, Palette_WorkingSpace space, f32 c[3]) {
  if (space == Palette_WorkingSpace_PaletteLab) {
    Color_WorkingFromRGB8(p[0], p[1], p[2], gamut, space, c);
  } else {
    OKLab lab = OklabFromRgb8(p[0], p[1], p[2], gamut);
    c[0] = lab.L;
    c[1] = lab.a;
    c[2] = lab.b;
  }
}

// Welford's update, which needs no second pass. Each squared term multiplies the distance to the
// old mean by the distance to the new one, so the mean must be updated between the two lines.
// Lightness 0.2 then 0.6 gives mean 0.4 and m2L 0.4 * 0.2 = 0.08, hence a deviation of sqrt(0.08 /
// 2) = 0.2.
static void PaletteColorfulnessAdd(PaletteColorfulnessSums *s, const f32 c[3]) {
  f64 chroma = sqrtf(c[1] * c[1] + c[2] * c[2]);
  s->n += 1;
  f64 dL = c[0] - s->meanL;
  s->meanL += dL / (f64)s->n;
  s->m2L += dL * (c[0] - s->meanL);
  f64 dC = chroma - s->meanC;
  s->meanC += dC / (f64)s->n;
  s->m2C += dC * (chroma - s->meanC);
}

// Also the size of the stack buffers for keys, slots and converted colours, so no batch may hold
// more than this.
#define PALETTE_SAMPLE_CHUNK 256

// Red goes in the lowest byte and alpha is dropped: (1, 2, 3) becomes 0x030201.
static u32 PaletteSampleKey(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16); }

// CAM16-UCS samples are converted a chunk at a time in vectors and added in sample order.
static void PaletteColorfulnessFlush(PaletteColorfulnessSums *s, const u32 *keys, u64 count) {
  CAM16UCS ucs[PALETTE_SAMPLE_CHUNK];
  CAM16UCS_FromSrgb8Batch(keys, count, ucs);
  for (u64 i = 0; i < count; i += 1) {
    f32 c[3] = {ucs[i].J, ucs[i].a, ucs[i].b};
    PaletteColorfulnessAdd(s, c);
  }
}

// Divides by n rather than n - 1, so a single sample has spread 0. Without samples all the fields
// stay 0, which avoids a division by zero.
static PaletteColorStats PaletteColorfulnessEnd(const PaletteColorfulnessSums *s) {
  PaletteColorStats stats = {};
  if (s->n > 0) {
    stats.meanL = (f32)s->meanL;
    stats.meanChroma = (f32)s->meanC;
    stats.sdL = (f32)sqrt(s->m2L / (f64)s->n);
    stats.sdChroma = (f32)sqrt(s->m2C / (f64)s->n);
  }
  return stats;
}

PaletteColorStats PaletteExtract_Colorfulness(const u8 *pixels, i32 width, i32 height, ColorGamut gamut,
                                              Palette_WorkingSpace space) {
  PaletteColorfulnessSums sums = {};
  if (!pixels || width < 1 || height < 1) return PaletteColorfulnessEnd(&sums);
  u32 k = PaletteSampleStep(width, height);
  u32 keys[PALETTE_SAMPLE_CHUNK];
  u64 pending = 0;
  for (u64 y = 0; y < (u64)height; y += k) {
    const u8 *row = pixels + y * (u64)width * 4;
    for (u64 x = 0; x < (u64)width; x += k) {
      const u8 *p = row + x * 4;
      // Pixels less than about half opaque count neither in the sums nor in n, so a fully
      // transparent image yields zeros.
      if (p[3] < 128) continue;
      if (space == Palette_WorkingSpace_CAM16UCS) {
        keys[pending++] = PaletteSampleKey(p);
        if (pending == PALETTE_SAMPLE_CHUNK) PaletteColorfulnessFlush(&sums, keys, pending), pending = 0;
        continue;
      }
      f32 c[3];
      PaletteColorfulnessCoords(p, gamut, space, c);
      PaletteColorfulnessAdd(&sums, c);
    }
  }
  // The last chunk is usually partial and would be lost without this flush.
  if (pending) PaletteColorfulnessFlush(&sums, keys, pending);
  return PaletteColorfulnessEnd(&sums);
}

////////////////////////////////
// The sampled statistics from the colour table's lanes

struct PaletteSampleGrid {
  // Sample j stands for the pixel at column (j % cols) * step and row (j / cols) * step.
  u64 step, cols, rows;
  f32 *c;    // 3 per sample, row by row
  u8 *used;  // per sample: alpha at least 128
};

struct PaletteTableSamplesJob {
  const PaletteColorTable *table;
  ColorGamut gamut;
  Palette_WorkingSpace space;
  // autoCount.c stays null when that grid was not requested; the row pass and the reader both test
  // it.
  PaletteSampleGrid colorfulness, autoCount;
};

static b32 PaletteSampleGridAlloc(Arena *arena, PaletteSampleGrid *grid, u64 step, u64 width, u64 height) {
  grid->step = step;
  // Rounded up because pixel 0 is always a sample: width 10 with step 4 has 3 columns, at 0, 4 and
  // 8.
  grid->cols = (width + step - 1) / step;
  grid->rows = (height + step - 1) / step;
  grid->c = PushArrayNoZero(arena, f32, grid->cols * grid->rows * 3);
  // Only the flags are zeroed. The coordinates start undefined and may be read only where the flag
  // is 1.
  grid->used = PushArray(arena, u8, grid->cols * grid->rows);
  return grid->c && grid->used;
}

// Unscaled CAM16-UCS of a run of colourfulness samples, converted in vectors into their slots.
static void PaletteSampleGridConvert(PaletteSampleGrid *grid, const u32 *keys, const u64 *slots, u64 count) {
  CAM16UCS ucs[PALETTE_SAMPLE_CHUNK];
  CAM16UCS_FromSrgb8Batch(keys, count, ucs);
  for (u64 i = 0; i < count; i += 1) {
    // A chunk can span several rows, so each colour carries the slot it belongs to.
    f32 *c = grid->c + slots[i] * 3;
    c[0] = ucs[i].J, c[1] = ucs[i].a, c[2] = ucs[i].b;
  }
}

// The samples on rows y0..y1 of a lane's band: the colourfulness coordinates (converted here
// only for CAM16, whose unscaled values the table does not keep) and the auto count's working
// coordinates, straight from the entries the band just looked up.
static void PaletteTableSamplesRows(void *arg, u64 lane, u64 laneCount, u64 y0, u64 y1) {
  (void)lane, (void)laneCount;
  PaletteTableSamplesJob *job = (PaletteTableSamplesJob *)arg;
  const PaletteColorTable *t = job->table;
  u32 keys[PALETTE_SAMPLE_CHUNK];
  u64 slots[PALETTE_SAMPLE_CHUNK];
  u64 pending = 0;
  for (u64 y = y0; y < y1; y += 1) {
    for (int g = 0; g < 2; g += 1) {
      PaletteSampleGrid *grid = g == 0 ? &job->colorfulness : &job->autoCount;
      if (!grid->c || y % grid->step) continue;
      // Index of the row's first sample: y = 8 with step 4 and 3 columns starts at 6.
      u64 at = y / grid->step * grid->cols;
      for (u64 x = 0, j = at; x < t->width; x += grid->step, j += 1) {
        u64 i = y * t->width + x;
        const u8 *p = t->pixels + i * 4;
        if (p[3] < 128) continue;
        grid->used[j] = 1;
        if (g == 0 && job->space == Palette_WorkingSpace_CAM16UCS) {
          keys[pending] = PaletteSampleKey(p);
          slots[pending++] = j;
          if (pending == PALETTE_SAMPLE_CHUNK) PaletteSampleGridConvert(grid, keys, slots, pending), pending = 0;
          continue;
        }
        // The entry index of this pixel must already be filled in, so the callback has to run
        // after the band's lookup.
        const PaletteColorCoords *e = t->coords + t->entryOf[i];
        f32 *c = grid->c + j * 3;
        c[0] = e->c[0], c[1] = e->c[1], c[2] = e->c[2];
      }
    }
  }
  // Only the colourfulness grid ever queues keys, so the remainder belongs to it.
  if (pending) PaletteSampleGridConvert(&job->colorfulness, keys, slots, pending);
}

// On failure the returned step is empty and out->job stays null, which makes both readers return
// 0. The job and grids live in scratch, so it must outlive the last read.
PaletteLaneStep PaletteTableSamples_Begin(Arena *scratch, const PaletteColorTable *table, ColorGamut gamut,
                                          Palette_WorkingSpace space, b32 autoCount, PaletteTableSamples *out) {
  memset(out, 0, sizeof(*out));
  PaletteLaneStep step = {0, 0, 0, 0};
  if (!table || !table->split || table->width < 1 || table->height < 1) return step;
  PaletteTableSamplesJob *job = PushStruct(scratch, PaletteTableSamplesJob);
  if (!job) return step;
  job->table = table;
  job->gamut = gamut;
  job->space = space;
  if (!PaletteSampleGridAlloc(scratch, &job->colorfulness, PaletteSampleStep((i32)table->width, (i32)table->height),
                              table->width, table->height)) {
    return step;
  }
  if (autoCount && !PaletteSampleGridAlloc(scratch, &job->autoCount,
                                           PaletteExtract_AutoCountStep((i32)table->width, (i32)table->height),
                                           table->width, table->height)) {
    return step;
  }
  out->job = job;
  step = {0, job, PaletteTableSamplesRows, 0};
  return step;
}

b32 PaletteTableSamples_Colorfulness(const PaletteTableSamples *samples, PaletteColorStats *out) {
  const PaletteTableSamplesJob *job = (const PaletteTableSamplesJob *)samples->job;
  if (!job) return 0;
  PaletteColorfulnessSums sums = {};
  const PaletteSampleGrid *grid = &job->colorfulness;
  // Adding in slot order after the lanes are done makes the floating-point sums independent of how
  // the rows were divided.
  for (u64 j = 0; j < grid->cols * grid->rows; j += 1) {
    if (grid->used[j]) PaletteColorfulnessAdd(&sums, grid->c + j * 3);
  }
  *out = PaletteColorfulnessEnd(&sums);
  return 1;
}

b32 PaletteTableSamples_AutoCount(const PaletteTableSamples *samples, Palette_WorkingSpace space, f32 distance,
                                  i32 *out) {
  const PaletteTableSamplesJob *job = (const PaletteTableSamplesJob *)samples->job;
  if (!job || !job->autoCount.c) return 0;
  PaletteAutoCountSums sums = PaletteAutoCount_Begin();
  const PaletteSampleGrid *grid = &job->autoCount;
  for (u64 j = 0; j < grid->cols * grid->rows; j += 1) {
    if (grid->used[j]) PaletteAutoCount_Add(&sums, grid->c + j * 3);
  }
  *out = PaletteAutoCount_End(&sums, space, distance);
  return 1;
}

PaletteColorStats PaletteColorStats_Biases(PaletteColorStats in, Palette_WorkingSpace space) {
  f32 r = 0.15f, q = 0.08f, spreadRef = 0.25f, centre = 0.5f;
  if (space == Palette_WorkingSpace_CAM16UCS) {
    r = 12.0f, q = 8.04f, spreadRef = 25.0f, centre = 50.0f;
  } else if (space == Palette_WorkingSpace_PaletteLab) {
    r = 0.35f, q = 0.18f;
  }
  PaletteColorStats out = {};
  out.meanL = in.meanL;
  out.meanChroma = in.meanChroma;
  out.sdL = in.sdL;
  out.sdChroma = in.sdChroma;
  f32 v = Min(1.0f, in.meanChroma / r);
  // The small share of r keeps the divisor above zero for an image with no chroma at all.
  f32 ratio = in.sdChroma / (0.01f * r + in.meanChroma);
  // Mostly grey with a few strong colours. With the default constants, mean chroma 0.03 and
  // deviation 0.04 give v = 0.2 and ratio 1.27, so the flag is set and the bias, 0.26 from the
  // branches below, is raised to 0.5.
  out.mutedAccents = (v < 0.35f && ratio > 0.7f && in.sdChroma > 0.25f * q) ? 1 : 0;
  f32 b;
  if (v > 0.7f) {
    b = 0.3f * v + 0.3f;
  } else if (v > 0.3f) {
    b = 0.5f * v;
  } else if (ratio > 1.0f) {
    b = Min(0.6f, 0.05f * ratio + 0.2f);
  } else if (ratio > 0.5f) {
    b = (v - 0.1f) * 1.5f;
  } else {
    b = 2.0f * (v - 0.15f);
  }
  // Widely varying chroma takes off up to 30 percent: v = 0.8 gives 0.54, which falls to 0.378
  // once the deviation reaches q.
  if (v > 0.3f) b = b * (1.0f - 0.3f * Min(1.0f, in.sdChroma / q));
  if (out.mutedAccents) b = Max(b, 0.5f);
  out.chromaBias = Min(0.9f, Max(-0.8f, b));
  f32 spread = Min(1.0f, in.sdL / spreadRef);
  f32 offset = (in.meanL - centre) / centre * 0.6f;
  // A wide lightness spread halves the offset at most: mean 0.75 around centre 0.5 gives 0.3, or
  // 0.15 at full spread.
  out.lightnessBias = Min(0.8f, Max(-0.8f, (1.0f - 0.5f * spread) * offset));
  return out;
}
