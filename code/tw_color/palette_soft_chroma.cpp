// Tile chroma peaks: every pixel converted to OKLab once, and per tile of an 8 × 8 grid the
// most chromatic pixel, for the visible pixels and for the opaque ones. Large images spread
// their rows over the async lanes; the merge reproduces the single-thread result exactly.
#include <cstring>

#include "tw_base/async.h"
#include "tw_color/palette_color_table.h"

PaletteColorSoftChromaFn *palette_soft_chroma_hook = 0;

#define PALETTE_OKLAB_CACHE_BITS 16

void PaletteSoftChroma_TileMap(i32 size, u8 *map) {
  // Later tiles overwrite earlier ones, so a column shared by several tiles of a narrow image
  // belongs to the last of them.
  for (i32 t = 0; t < 8; t += 1) {
    i32 lo = t * size / 8;
    i32 hi = Max((t + 1) * size / 8, lo + 1);
    hi = Min(hi, size);
    for (i32 i = lo; i < hi; i += 1) map[i] = (u8)t;
  }
}

// The record's image and the tiles' starting corners, without a per-pixel buffer.
static void PaletteSoftChromaStart(PaletteSoftChroma *record, const u8 *pixels, i32 width, i32 height, u32 gamut) {
  record->pixels = pixels;
  record->width = width;
  record->height = height;
  record->gamut = gamut;
  for (u32 t = 0; t < PALETTE_TILES; t += 1) {
    u32 x = (t % 8) * (u32)width / 8, y = (t / 8) * (u32)height / 8;
    record->visible.x[t] = record->opaque.x[t] = x;
    record->visible.y[t] = record->opaque.y[t] = y;
  }
}

void PaletteSoftChroma_Init(Arena *arena, PaletteSoftChroma *record, const u8 *pixels, i32 width, i32 height,
                            u32 gamut) {
  memset(record, 0, sizeof(*record));
  if (!arena || !pixels || width < 1 || height < 1) return;
  // Not cleared here: the pass (or the GPU hook) writes every pixel, zero for transparent ones.
  record->oklab = PushArrayNoZero(arena, f32, (u64)width * (u64)height * 3);
  if (!record->oklab) return;
  PaletteSoftChromaStart(record, pixels, width, height, gamut);
}

void PaletteSoftChroma_FromGpu(PaletteSoftChroma *record, const u32 packedA[64], const u32 packedB[64],
                               const u32 countA[64], const u32 countB[64]) {
  for (int s = 0; s < 2; s += 1) {
    PaletteTileSet *set = s == 0 ? &record->visible : &record->opaque;
    const u32 *packed = s == 0 ? packedA : packedB;
    const u32 *count = s == 0 ? countA : countB;
    for (u32 t = 0; t < PALETTE_TILES; t += 1) {
      set->count[t] = count[t];
      if (count[t] == 0 || packed[t] == 0xFFFFFFFFu) continue;
      u32 x = packed[t] & 0xFFFF, y = packed[t] >> 16;
      set->x[t] = x;
      set->y[t] = y;
      if (record->oklab && x < (u32)record->width && y < (u32)record->height) {
        memcpy(set->oklab[t], record->oklab + ((u64)y * (u64)record->width + x) * 3, 12);
      }
    }
  }
  record->ready = 1;
}

// Peaks of one run of rows; the single-thread pass is one band covering the whole image.
struct PaletteTileBand {
  PaletteTileSet set[2];
  f32 bestQ[2][PALETTE_TILES];
};

static void PaletteTileBandInit(PaletteTileBand *band) {
  memset(band, 0, sizeof(*band));
  for (int s = 0; s < 2; s += 1) {
    for (u32 t = 0; t < PALETTE_TILES; t += 1) band->bestQ[s][t] = -1.0f;
  }
}

// OKLab of recently seen colours, direct-mapped like the histogram's cache; a hit returns what
// the conversion returned for the same bytes.
struct PaletteOklabSlot {
  u32 key;  // rgb | 1 << 24; 0 for an empty slot
  OKLab lab;
};

struct PaletteOklabCache {
  PaletteOklabSlot *slots;
  u32 bits;
};

#define PALETTE_OKLAB_PREFETCH 12

static u32 PaletteOklabSlotOf(const PaletteOklabCache *cache, const u8 *p) {
  u32 rgb = (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16);
  return (rgb * 2654435761u) >> (32 - cache->bits);
}

// With a colour table (its entries of the same bytes as the conversion) instead of the cache.
static void PaletteSoftChromaRows(const PaletteSoftChroma *record, const u8 *colTile, const u8 *rowTile, u64 y0,
                                  u64 y1, PaletteTileBand *band, PaletteOklabCache cache,
                                  const PaletteColorTable *table) {
  u64 w = (u64)record->width;
  const u8 *end = record->pixels + y1 * w * 4;
  for (u64 y = y0; y < y1; y += 1) {
    const u8 *row = record->pixels + y * w * 4;
    // With a table the record reads the table's entries and has no buffer to fill.
    f32 *lab = table ? 0 : record->oklab + y * w * 3;
    u32 tileRow = (u32)rowTile[y] * 8;
    const u32 *entryOf = table ? table->entryOf + y * w : 0;
    for (u64 x = 0; x < w; x += 1) {
      const u8 *p = row + x * 4;
      const u8 *ahead = p + PALETTE_OKLAB_PREFETCH * 4;
      if (!table && ahead < end) __builtin_prefetch(cache.slots + PaletteOklabSlotOf(&cache, ahead));
      if (p[3] == 0) {
        if (lab) lab[x * 3 + 0] = lab[x * 3 + 1] = lab[x * 3 + 2] = 0;
        continue;
      }
      OKLab o;
      if (table) {
        const f32 *e = table->entries[entryOf[x]].lab;
        o = OKLab{e[0], e[1], e[2]};
      } else {
        u32 key = ((u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16)) | (1u << 24);
        PaletteOklabSlot *slot = cache.slots + PaletteOklabSlotOf(&cache, p);
        if (slot->key != key) {
          slot->lab = OklabFromRgb8(p[0], p[1], p[2], (ColorGamut)record->gamut);
          slot->key = key;
        }
        o = slot->lab;
      }
      if (lab) {
        lab[x * 3 + 0] = o.L;
        lab[x * 3 + 1] = o.a;
        lab[x * 3 + 2] = o.b;
      }
      f32 q = o.a * o.a + o.b * o.b;
      u32 t = tileRow + colTile[x];
      int sets = p[3] >= 128 ? 2 : 1;
      for (int s = 0; s < sets; s += 1) {
        PaletteTileSet *set = &band->set[s];
        set->count[t] += 1;
        if (q > band->bestQ[s][t]) {
          band->bestQ[s][t] = q;
          set->x[t] = (u32)x;
          set->y[t] = (u32)y;
          set->oklab[t][0] = o.L;
          set->oklab[t][1] = o.a;
          set->oklab[t][2] = o.b;
        }
      }
    }
  }
}

struct PaletteSoftChromaJob {
  const PaletteSoftChroma *record;
  const u8 *colTile;
  const u8 *rowTile;
  PaletteTileBand *bands;
  const PaletteColorTable *table;
  u64 laneCount;
};

// Copies the winning peaks of a band into the record's sets, breaking equal chroma by row order.
static void PaletteTileMerge(PaletteSoftChroma *record, const PaletteTileBand *bands, u64 count) {
  f32 bestQ[2][PALETTE_TILES];
  for (int s = 0; s < 2; s += 1) {
    for (u32 t = 0; t < PALETTE_TILES; t += 1) bestQ[s][t] = -1.0f;
  }
  for (u64 l = 0; l < count; l += 1) {
    for (int s = 0; s < 2; s += 1) {
      PaletteTileSet *out = s == 0 ? &record->visible : &record->opaque;
      const PaletteTileSet *in = &bands[l].set[s];
      for (u32 t = 0; t < PALETTE_TILES; t += 1) {
        out->count[t] += in->count[t];
        f32 q = bands[l].bestQ[s][t];
        if (!(q >= 0)) continue;
        b32 wins = q > bestQ[s][t] ||
                   (q == bestQ[s][t] && (in->y[t] < out->y[t] || (in->y[t] == out->y[t] && in->x[t] < out->x[t])));
        if (!wins) continue;
        bestQ[s][t] = q;
        out->x[t] = in->x[t];
        out->y[t] = in->y[t];
        memcpy(out->oklab[t], in->oklab[t], 12);
      }
    }
  }
}

void PaletteExtract_SoftChroma(Arena *arena, PaletteSoftChroma *record, const u8 *pixels, i32 width, i32 height,
                               u32 gamut, i32 gpuAllowed) {
  PaletteSoftChroma_Init(arena, record, pixels, width, height, gamut);
  if (!record->oklab) return;
  if (gpuAllowed && palette_soft_chroma_hook) {
    u32 packedA[64], packedB[64], countA[64], countB[64];
    memset(packedA, 0xFF, sizeof(packedA));
    memset(packedB, 0xFF, sizeof(packedB));
    memset(countA, 0, sizeof(countA));
    memset(countB, 0, sizeof(countB));
    if (palette_soft_chroma_hook(arena, pixels, width, height, gamut, record->oklab, packedA, packedB, countA,
                                 countB)) {
      PaletteSoftChroma_FromGpu(record, packedA, packedB, countA, countB);
      return;
    }
  }
  TempArena scratch = ScratchBegin(&arena, 1);
  u8 *colTile = PushArray(scratch.arena, u8, (u64)record->width);
  u8 *rowTile = PushArray(scratch.arena, u8, (u64)record->height);
  PaletteSoftChroma_TileMap(record->width, colTile);
  PaletteSoftChroma_TileMap(record->height, rowTile);
  PaletteTileBand band;
  PaletteTileBandInit(&band);
  u32 cacheBits = PaletteCache_BitsFor((u64)record->width * (u64)record->height, PALETTE_OKLAB_CACHE_BITS);
  PaletteOklabCache cache = {PushArray(scratch.arena, PaletteOklabSlot, 1ull << cacheBits), cacheBits};
  PaletteSoftChromaRows(record, colTile, rowTile, 0, (u64)record->height, &band, cache, 0);
  // Tiles nobody saw keep the corner position of the initialisation: the merge skips them.
  PaletteTileMerge(record, &band, 1);
  record->ready = 1;
  ScratchEnd(scratch);
}

// Rows y0..y1 of the lane's own band, in increasing order, so the band's peaks and ties come
// out as one call over the whole band gives them.
static void PaletteTableSoftChromaRows(void *arg, u64 lane, u64 laneCount, u64 y0, u64 y1) {
  PaletteSoftChromaJob *job = (PaletteSoftChromaJob *)arg;
  if (laneCount != job->laneCount || lane >= laneCount) return;
  PaletteSoftChromaRows(job->record, job->colTile, job->rowTile, y0, y1, &job->bands[lane], PaletteOklabCache{},
                        job->table);
}

PaletteLaneStep PaletteTableSoftChroma_Begin(Arena *arena, Arena *scratch, PaletteSoftChroma *record,
                                             const PaletteColorTable *table, u32 gamut) {
  PaletteLaneStep step = {0, 0, 0, 0};
  if (!table || !table->split) {
    PaletteSoftChroma_Init(arena, record, 0, 0, 0, gamut);
    return step;
  }
  memset(record, 0, sizeof(*record));
  PaletteSoftChromaStart(record, table->pixels, (i32)table->width, (i32)table->height, gamut);
  // The pixels' OKLab stays in the table's entries (made during the fill; End points the record
  // at them): the caller keeps those and entryOf.
  record->entryOf = table->entryOf;
  u64 lanes = table->lanes ? Max((u64)1, Async_LaneCount()) : 1;
  PaletteSoftChromaJob *job = PushStruct(scratch, PaletteSoftChromaJob);
  u8 *colTile = PushArray(scratch, u8, (u64)record->width);
  u8 *rowTile = PushArray(scratch, u8, (u64)record->height);
  PaletteSoftChroma_TileMap(record->width, colTile);
  PaletteSoftChroma_TileMap(record->height, rowTile);
  PaletteTileBand *bands = PushArray(scratch, PaletteTileBand, lanes);
  for (u64 l = 0; l < lanes; l += 1) PaletteTileBandInit(&bands[l]);
  *job = {record, colTile, rowTile, bands, table, lanes};
  step = {0, job, PaletteTableSoftChromaRows, 0};
  return step;
}

void PaletteTableSoftChroma_End(PaletteLaneStep step, PaletteSoftChroma *record) {
  PaletteSoftChromaJob *job = (PaletteSoftChromaJob *)step.arg;
  if (!job) return;
  if (!job->table->entries) return;
  record->entryLab = job->table->entries->lab;
  // Tiles nobody saw keep the corner position of the initialisation: the merge skips them.
  PaletteTileMerge(record, job->bands, job->laneCount);
  record->ready = 1;
}
