// The colour table of an image: a bit per 24-bit colour marks the colours that occur, the
// running bit counts number them in colour order, and each numbered colour is converted once.
// The lanes split the presence words for marking, and take the numbered colours for conversion
// in chunks and the pixels for lookup in bands of rows; none of the results depends on which lane
// did what.
#include <immintrin.h>

#include <cstring>

#include "tw_base/async.h"
#include "tw_color/palette_extract.h"

#define PALETTE_COLOR_WORDS (1ull << 18)  // 2^24 colours, 64 per word
#define PALETTE_COLOR_ROW_BAND 2ull       // rows of lookups before the row steps follow (entries still cached)
#define PALETTE_COLOR_CLAIM_ROWS 8ull     // rows a lane takes at a time
#define PALETTE_COLOR_PREFETCH 16ull
#define PALETTE_COLOR_BATCH 64ull         // colours converted together
#define PALETTE_COLOR_CHUNK 2048ull       // colours a lane takes at a time
#define PALETTE_COLOR_BLOCK_WORDS 1024ull // presence words per counted block
#define PALETTE_COLOR_BLOCKS (PALETTE_COLOR_WORDS / PALETTE_COLOR_BLOCK_WORDS)
#define PALETTE_COLOR_SPLIT_SHIFT 14ull  // colours per bucket of the lanes' split: 16384 (256 words)
#define PALETTE_COLOR_SPLIT_BUCKETS (1ull << (24 - PALETTE_COLOR_SPLIT_SHIFT))
#define PALETTE_COLOR_SPLIT_ROWS 16ull   // one row in so many judges the split
#define PALETTE_COLOR_MARK_KEYS 1024ull  // keys gathered before they are marked

struct PaletteColorTableJob {
  PaletteColorTable *table;
  const PaletteOptions *options;
  ColorGamut gamut;
  Palette_WorkingSpace space;
  u64 *present;  // one bit per colour
  u32 *before;   // per word: the colours present in all earlier words
  u64 laneCount;
  const PaletteLaneStep *steps;
  u64 stepCount;
  LaneClaims claims;     // chunks of numbered colours
  LaneClaims rowClaims;  // bands of rows
};

static u32 PaletteColorKey(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16); }

// The presence words a lane marks: a range of keys holding about a lane's share of the pixels,
// judged from every PALETTE_COLOR_SPLIT_ROWS-th row. Equal ranges would be ranges of blue, and a
// photo's pixels crowd into a few blues, which left one lane marking most of them. Every lane
// judges the same rows alike, so the ranges fit together without a meeting.
static Rng1U64 PaletteColorLaneWords(const PaletteColorTable *t, u64 lane, u64 lanes) {
  if (lanes < 2) return Rng1U64{0, PALETTE_COLOR_WORDS};
  u32 below[PALETTE_COLOR_SPLIT_BUCKETS + 1] = {};
  for (u64 y = 0; y < t->height; y += PALETTE_COLOR_SPLIT_ROWS) {
    const u8 *row = t->pixels + y * t->width * 4;
    for (u64 x = 0; x < t->width; x += 1) {
      const u8 *p = row + x * 4;
      if (p[3] != 0) below[(PaletteColorKey(p) >> PALETTE_COLOR_SPLIT_SHIFT) + 1] += 1;
    }
  }
  for (u64 b = 1; b <= PALETTE_COLOR_SPLIT_BUCKETS; b += 1) below[b] += below[b - 1];
  u64 total = below[PALETTE_COLOR_SPLIT_BUCKETS];
  // The first bucket of lane l: the first with at least l shares of the sample below it.
  auto start = [&](u64 l) -> u64 {
    if (l >= lanes) return PALETTE_COLOR_SPLIT_BUCKETS;
    if (total == 0) return l * PALETTE_COLOR_SPLIT_BUCKETS / lanes;
    u64 share = (total * l + lanes - 1) / lanes, b = 0;
    while (b < PALETTE_COLOR_SPLIT_BUCKETS && below[b] < share) b += 1;
    return b;
  };
  const u64 bucketWords = 1ull << (PALETTE_COLOR_SPLIT_SHIFT - 6);
  return Rng1U64{start(lane) * bucketWords, start(lane + 1) * bucketWords};
}

// For each 8-bit mask, the positions of its set bits in order (the rest 0): a vector's chosen
// lanes moved to its front.
struct PaletteLeftPack {
  u8 index[256][8];
  PaletteLeftPack() {
    for (u32 m = 0; m < 256; m += 1) {
      u32 n = 0;
      for (u32 j = 0; j < 8; j += 1) index[m][j] = 0;
      for (u32 j = 0; j < 8; j += 1) {
        if ((m >> j) & 1) index[m][n++] = (u8)j;
      }
    }
  }
};
static const PaletteLeftPack palette_left_pack;

static void PaletteColorMarkKeys(u64 *present, const u32 *keys, u64 count) {
  for (u64 j = 0; j < count; j += 1) present[keys[j] >> 6] |= 1ull << (keys[j] & 63);
}

static void PaletteColorTableSync(const PaletteColorTableJob *job) {
  if (job->laneCount > 1) LaneSync();
}

// The entries of the colours keys (numbered first onwards); CAM16-UCS and OKLab in vectors.
static void PaletteColorTableConvert(const PaletteColorTableJob *job, const u32 *keys, u64 count, u64 first) {
  PaletteColorTable *t = job->table;
  CAM16UCS ucs[PALETTE_COLOR_BATCH];
  b32 cam16 = job->space == Palette_WorkingSpace_CAM16UCS;
  // The hue from the conversion: the working a and b are a' and b' scaled alike, so it is their
  // angle as closely as the bins' estimate needs.
  f32 hue[PALETTE_COLOR_BATCH];
  if (cam16) {
    CAM16UCS_FromSrgb8BatchHue(keys, count, ucs, hue);
    for (u64 i = 0; i < count; i += 1) Color_WorkingFromCam16(ucs[i], t->entries[first + i].c);
  }
  OKLab labs[PALETTE_COLOR_BATCH];
  OklabFromRgb8Batch(keys, count, job->gamut, labs);
  for (u64 i = 0; i < count; i += 1) {
    u32 key = keys[i];
    u8 rgb[4] = {(u8)key, (u8)(key >> 8), (u8)(key >> 16), 255};
    PaletteColorEntry *e = t->entries + first + i;
    if (cam16) {
      e->bin = (u32)PaletteBin_OfCoordsEstimated(e->c, job->options, t->chromaRange, &e->chroma, hue[i]);
    } else {
      e->bin = PaletteBin_OfColor(rgb, job->options, t->chromaRange, job->gamut, job->space, e->c, &e->chroma);
    }
    e->lab[0] = labs[i].L, e->lab[1] = labs[i].a, e->lab[2] = labs[i].b;
  }
}

// The entries and bins of rows y0..y1, then the steps' rows.
static void PaletteColorTableRows(const PaletteColorTableJob *job, u64 lane, u64 y0, u64 y1) {
  PaletteColorTable *t = job->table;
  u64 first = y0 * t->width, last = y1 * t->width;
  for (u64 i = first; i < last; i += 1) {
    const u8 *p = t->pixels + i * 4;
    if (i + PALETTE_COLOR_PREFETCH < last) {
      u64 ahead = PaletteColorKey(p + PALETTE_COLOR_PREFETCH * 4) >> 6;
      __builtin_prefetch(job->present + ahead);
      __builtin_prefetch(job->before + ahead);
    }
    u32 key = PaletteColorKey(p);
    u64 word = key >> 6, below = job->present[word] & ((1ull << (key & 63)) - 1);
    t->entryOf[i] = p[3] == 0 ? 0 : job->before[word] + (u32)__builtin_popcountll(below);
  }
  // The entries of a photo's neighbouring pixels lie far apart: fetched a few pixels ahead.
  for (u64 i = first; i < last; i += 1) {
    if (i + PALETTE_COLOR_PREFETCH < last) __builtin_prefetch(t->entries + t->entryOf[i + PALETTE_COLOR_PREFETCH]);
    u8 alpha = t->pixels[i * 4 + 3];
    t->binOf[i] = alpha >= 128 ? t->entries[t->entryOf[i]].bin : U32Max;
  }
  for (u64 k = 0; k < job->stepCount; k += 1) {
    if (job->steps[k].rows) job->steps[k].rows(job->steps[k].arg, lane, job->laneCount, y0, y1);
  }
}

static void PaletteColorTableLane(PaletteColorTableJob *job, u64 lane) {
  PaletteColorTable *t = job->table;
  u64 lanes = job->laneCount;
  Rng1U64 words = PaletteColorLaneWords(t, lane, lanes);

  // Each lane marks the colours of its own presence words, from all pixels: the words it writes
  // are its alone instead of every lane setting bits all over the 2 MiB with atomics that the
  // others' lines contend for; reading all pixels in order costs less. Eight pixels at a time: a
  // vector tells which are visible and this lane's, and their keys are packed into a buffer
  // that is marked when full; a branch per pixel marked would mostly be mispredicted.
  const u8 *px = t->pixels;
  u64 pixelCount = t->width * t->height, wlo = words.min, wspan = words.max - words.min;
  u64 i = 0;
  const __m256i keyMask = _mm256_set1_epi32(0xFFFFFF), low = _mm256_set1_epi32((i32)wlo);
  const __m256i span = _mm256_set1_epi32((i32)wspan), minusOne = _mm256_set1_epi32(-1);
  u64 *present = job->present;
  alignas(32) u32 keys[PALETTE_COLOR_MARK_KEYS + 8];
  u64 pending = 0;
  for (; i + 8 <= pixelCount; i += 8) {
    __m256i v = _mm256_loadu_si256((const __m256i *)(px + i * 4));
    __m256i key = _mm256_and_si256(v, keyMask);
    __m256i d = _mm256_sub_epi32(_mm256_srli_epi32(key, 6), low);
    __m256i mine = _mm256_and_si256(_mm256_cmpgt_epi32(span, d), _mm256_cmpgt_epi32(d, minusOne));
    __m256i transparent = _mm256_cmpeq_epi32(_mm256_srli_epi32(v, 24), _mm256_setzero_si256());
    u32 marks = (u32)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(transparent, mine)));
    __m256i order = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)palette_left_pack.index[marks]));
    _mm256_storeu_si256((__m256i *)(keys + pending), _mm256_permutevar8x32_epi32(key, order));
    pending += (u64)__builtin_popcount(marks);
    if (pending >= PALETTE_COLOR_MARK_KEYS) PaletteColorMarkKeys(present, keys, pending), pending = 0;
  }
  PaletteColorMarkKeys(present, keys, pending);
  for (; i < pixelCount; i += 1) {
    const u8 *p = px + i * 4;
    if (p[3] == 0) continue;
    u32 key = PaletteColorKey(p);
    u64 w = key >> 6;
    if (w - wlo < wspan) job->present[w] |= 1ull << (key & 63);
  }
  PaletteColorTableSync(job);

  // Every lane counts all words itself (a fraction of a millisecond) instead of meeting the
  // others twice more to share the counts.
  u64 total = 0, base = 0;
  u32 blockStart[PALETTE_COLOR_BLOCKS];  // the colours below each block of words
  for (u64 w = 0; w < PALETTE_COLOR_WORDS; w += 1) {
    if (w == words.min) base = total;
    if (w % PALETTE_COLOR_BLOCK_WORDS == 0) blockStart[w / PALETTE_COLOR_BLOCK_WORDS] = (u32)total;
    total += (u64)__builtin_popcountll(job->present[w]);
  }
  for (u64 w = words.min; w < words.max; w += 1) {
    job->before[w] = (u32)base;
    base += (u64)__builtin_popcountll(job->present[w]);
  }
  if (lane == 0) t->count = total;

  // The numbered colours in chunks that the lanes take as they come (the conversion's cost
  // varies with the colours, and lanes start at different times), each from the word holding
  // its first colour number onwards.
  u64 chunks = (total + PALETTE_COLOR_CHUNK - 1) / PALETTE_COLOR_CHUNK;
  u32 piece = 0;
  while (LaneClaimNext(&job->claims, (u32)chunks, &piece)) {
    u64 first = (u64)piece * PALETTE_COLOR_CHUNK, end = Min(total, first + PALETTE_COLOR_CHUNK);
    u64 block = 0;
    while (block + 1 < PALETTE_COLOR_BLOCKS && blockStart[block + 1] <= first) block += 1;
    u64 lo = block * PALETTE_COLOR_BLOCK_WORDS, number = blockStart[block];
    for (;; lo += 1) {
      u64 here = (u64)__builtin_popcountll(job->present[lo]);
      if (number + here > first) break;
      number += here;
    }
    u32 keys[PALETTE_COLOR_BATCH];
    u64 pending = 0;
    for (u64 w = lo; w < PALETTE_COLOR_WORDS && number < end; w += 1) {
      u64 bits = job->present[w];
      while (bits && number < end) {
        u32 key = (u32)(w << 6) | (u32)__builtin_ctzll(bits);
        bits &= bits - 1;
        if (number >= first) keys[pending++] = key;
        number += 1;
        if (pending == PALETTE_COLOR_BATCH) {
          PaletteColorTableConvert(job, keys, pending, number - pending);
          pending = 0;
        }
      }
    }
    if (pending) PaletteColorTableConvert(job, keys, pending, number - pending);
  }
  PaletteColorTableSync(job);

  // The rows in bands that the lanes take as they come, so a lane slowed down holds none back.
  u64 bands = (t->height + PALETTE_COLOR_CLAIM_ROWS - 1) / PALETTE_COLOR_CLAIM_ROWS;
  u32 band = 0;
  while (LaneClaimNext(&job->rowClaims, (u32)bands, &band)) {
    u64 end = Min(t->height, ((u64)band + 1) * PALETTE_COLOR_CLAIM_ROWS);
    for (u64 y0 = (u64)band * PALETTE_COLOR_CLAIM_ROWS; y0 < end; y0 += PALETTE_COLOR_ROW_BAND) {
      PaletteColorTableRows(job, lane, y0, Min(end, y0 + PALETTE_COLOR_ROW_BAND));
    }
  }
  // The steps' whole-table parts after one meeting: they read what every lane's rows left.
  b32 meet = 0;
  for (u64 k = 0; k < job->stepCount; k += 1) meet |= job->steps[k].run ? 1 : 0;
  if (!meet) return;
  PaletteColorTableSync(job);
  for (u64 k = 0; k < job->stepCount; k += 1) {
    if (job->steps[k].run) job->steps[k].run(job->steps[k].arg, lane, lanes);
  }
}

static void PaletteColorTable_LaneWorker(void *arg) {
  PaletteColorTableJob *job = (PaletteColorTableJob *)arg;
  PaletteColorTableLane(job, LaneIdx());
}

// The presence bits and word counts live in the table's arena (4 MiB whatever the image).
b32 PaletteColorTable_Alloc(Arena *arena, PaletteColorTable *table, const u8 *pixels, i32 width, i32 height,
                            const PaletteOptions *options, Palette_WorkingSpace space, b32 useLanes) {
  memset(table, 0, sizeof(*table));
  if (!arena || !pixels || !options || width < 1 || height < 1) return 0;
  u64 n = (u64)width * (u64)height;
  table->pixels = pixels;
  table->width = (u64)width;
  table->height = (u64)height;
  table->chromaRange = space == Palette_WorkingSpace_CAM16UCS ? 1.0f : options->chromaRange;
  table->lanes = useLanes && Async_LaneCount() > 1;
  table->entryOf = PushArrayNoZero(arena, u32, n);
  table->binOf = PushArrayNoZero(arena, u32, n);
  table->entries = PushArrayNoZero(arena, PaletteColorEntry, Min(n, (u64)1 << 24));
  table->present = PushArray(arena, u64, PALETTE_COLOR_WORDS);
  table->before = PushArrayNoZero(arena, u32, PALETTE_COLOR_WORDS);
  if (!table->entryOf || !table->binOf || !table->entries || !table->present || !table->before) {
    memset(table, 0, sizeof(*table));
    return 0;
  }
  return 1;
}

void PaletteColorTable_Fill(PaletteColorTable *table, const PaletteOptions *options, ColorGamut gamut,
                            Palette_WorkingSpace space, const PaletteLaneStep *steps, u64 stepCount) {
  if (!table->entries) return;
  u64 lanes = table->lanes ? Async_LaneCount() : 1;
  PaletteColorTableJob job = {table, options, gamut, space, table->present, table->before, Max(lanes, (u64)1),
                              steps, stepCount, {}, {}};
  if (job.laneCount > 1) Async_WideInvoke(PaletteColorTable_LaneWorker, &job);
  else PaletteColorTableLane(&job, 0);
}

b32 PaletteColorTable_Build(Arena *arena, PaletteColorTable *table, const u8 *pixels, i32 width, i32 height,
                            const PaletteOptions *options, ColorGamut gamut, Palette_WorkingSpace space,
                            b32 useLanes) {
  if (!PaletteColorTable_Alloc(arena, table, pixels, width, height, options, space, useLanes)) return 0;
  PaletteColorTable_Fill(table, options, gamut, space, 0, 0);
  return 1;
}
