// The colour table of an image: a bit per 24-bit colour marks the colours that occur, the
// running bit counts number them in colour order, and each numbered colour is converted once.
//
// The lanes never meet: every stage is cut into pieces that the lanes take as they come, and a
// stage that needs an earlier one's results waits only for the pieces still being worked on, so
// a lane that wakes late holds nobody back. The colours are split into ranges (pieces) holding
// about equal numbers of pixels; bands of rows are sorted into them, each piece is marked and
// numbered within itself, its pixels then counted per colour, the numbered colours converted in
// chunks, and the pixels looked up in bands of rows. None of the results depends on which lane
// did what.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "tw_base/async.h"
#include "tw_color/palette_color_table.h"

#define PALETTE_COLOR_WORDS (1ull << 18)  // 2^24 colours, 64 per word
#define PALETTE_COLOR_ROW_BAND 2ull       // rows of lookups before the row steps follow (entries still cached)
#define PALETTE_COLOR_CLAIM_ROWS 8ull     // rows a lane takes at a time
#define PALETTE_COLOR_PREFETCH 16ull
#define PALETTE_COLOR_BATCH 64ull         // colours converted together
#define PALETTE_COLOR_CHUNK 2048ull       // colours a lane takes at a time
#define PALETTE_COLOR_BUCKET_SHIFT 14ull  // colours per bucket of the split into pieces: 16384 (256 words)
#define PALETTE_COLOR_BUCKETS (1ull << (24 - PALETTE_COLOR_BUCKET_SHIFT))
#define PALETTE_COLOR_BUCKET_WORDS (1ull << (PALETTE_COLOR_BUCKET_SHIFT - 6))
#define PALETTE_COLOR_SPLIT_ROWS 16ull    // one row in so many judges the split
#define PALETTE_COLOR_PIECES_PER_LANE 4ull
#define PALETTE_COLOR_PIECES_MAX 256ull   // a bucket's piece fits a byte
#define PALETTE_COLOR_SORT_ROWS 16ull     // rows of a band sorted into the pieces

struct PaletteColorTableSplit {
  u64 *present;       // one bit per 24-bit colour
  // One bit per word of present: the words with a colour. The numbering and the conversion step
  // from one such word to the next instead of over all 2^18 words, most of them empty.
  u64 *occupied;
  u32 *before;        // per 64 colours: the colours present below them in their piece of the split;
                      // set only for the occupied words
  u32 *pixelRecords;  // the values of the visible pixels, sorted into the pieces
  u32 *bandCounts;    // per band of sorted rows, per piece: its pixels there
  u64 pieceCount;
  Arena *keepArena;   // where the entries go once the colours are numbered
  Arena *arena;       // where the other per-colour arrays go
};

struct PaletteColorTableJob {
  PaletteColorTable *table;
  const PaletteOptions *options;
  ColorGamut gamut;
  Palette_WorkingSpace space;
  u64 laneCount;
  u64 pieceCount;
  const PaletteLaneStep *steps;
  u64 stepCount;
  u32 *pieceColours;  // per piece: its colours, once marked
  u32 *bucketBelow;   // per bucket: its piece's colours in the buckets before it
  LaneClaims sortClaims;     // bands of rows sorted into the pieces
  LaneClaims markClaims;     // pieces marked and numbered
  LaneClaims sizeClaims;     // the per-colour arrays, made once the colours are counted
  LaneClaims countClaims;    // pieces whose pixels are counted per colour
  LaneClaims convertClaims;  // chunks of numbered colours
  LaneClaims rowClaims;      // bands of rows looked up
};

// What every lane works out alike for itself: where the pieces lie and, once they are numbered,
// the colours below each.
struct PaletteColorSplit {
  u32 pieceStart[PALETTE_COLOR_PIECES_MAX + 1];  // first bucket of each piece, then the end
  u8 pieceOf[PALETTE_COLOR_BUCKETS];             // per bucket
  u32 pieceBase[PALETTE_COLOR_PIECES_MAX + 1];   // colours in the earlier pieces
};

static u32 PaletteColorKey(const u8 *p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16); }

// A pixel's four bytes as one value: alpha in the top byte.
static u32 PaletteColorValue(const u8 *pixels, u64 i) {
  u32 v;
  memcpy(&v, pixels + i * 4, 4);
  return v;
}

// The pieces: ranges of whole buckets holding about equal shares of the pixels, judged from every
// PALETTE_COLOR_SPLIT_ROWS-th row. Equal ranges would be ranges of blue, and a photo's pixels
// crowd into a few blues.
static void PaletteColorSplitPieces(const PaletteColorTable *t, u64 pieces, PaletteColorSplit *split) {
  u32 below[PALETTE_COLOR_BUCKETS + 1] = {};
  if (pieces > 1) {
    for (u64 y = 0; y < t->height; y += PALETTE_COLOR_SPLIT_ROWS) {
      const u8 *row = t->pixels + y * t->width * 4;
      for (u64 x = 0; x < t->width; x += 1) {
        const u8 *p = row + x * 4;
        if (p[3] != 0) below[(PaletteColorKey(p) >> PALETTE_COLOR_BUCKET_SHIFT) + 1] += 1;
      }
    }
  }
  for (u64 b = 1; b <= PALETTE_COLOR_BUCKETS; b += 1) below[b] += below[b - 1];
  u64 total = below[PALETTE_COLOR_BUCKETS], b = 0;
  // Piece k starts at the first bucket with at least k shares of the sample below it.
  for (u64 k = 0; k < pieces; k += 1) {
    u64 share = (total * k + pieces - 1) / pieces;
    if (total == 0) b = k * PALETTE_COLOR_BUCKETS / pieces;
    else while (b < PALETTE_COLOR_BUCKETS && below[b] < share) b += 1;
    split->pieceStart[k] = (u32)b;
  }
  split->pieceStart[pieces] = PALETTE_COLOR_BUCKETS;
  for (u64 k = 0; k < pieces; k += 1) {
    for (u64 c = split->pieceStart[k]; c < split->pieceStart[k + 1]; c += 1) split->pieceOf[c] = (u8)k;
  }
}

// A band's pixels of one piece in the table's pixel records: each band's pixels sit at the
// band's own pixel positions, piece after piece.
static const u32 *PaletteColorBandRecords(const PaletteColorTableJob *job, u64 band, u64 piece, u64 *count) {
  const u32 *counts = job->table->split->bandCounts + band * job->pieceCount;
  u64 at = band * PALETTE_COLOR_SORT_ROWS * job->table->width;
  for (u64 k = 0; k < piece; k += 1) at += counts[k];
  *count = counts[piece];
  return job->table->split->pixelRecords + at;
}

static u64 PaletteColorSortBands(const PaletteColorTable *t) {
  return (t->height + PALETTE_COLOR_SORT_ROWS - 1) / PALETTE_COLOR_SORT_ROWS;
}

// Rows of one band, sorted into the pieces: the values of the visible pixels. Within a piece
// their order does not matter, so the pixels go four ways by position, each way with its own
// counters and cursors: consecutive pixels of one piece would otherwise each wait for the
// previous one's count or cursor to be stored.
static void PaletteColorSortBand(const PaletteColorTableJob *job, const PaletteColorSplit *split, u64 band) {
  const PaletteColorTable *t = job->table;
  u64 first = band * PALETTE_COLOR_SORT_ROWS * t->width;
  u64 end = Min(t->height, (band + 1) * PALETTE_COLOR_SORT_ROWS) * t->width;
  u64 pieces = job->pieceCount;
  const u8 *px = t->pixels;
  const u8 *pieceOf = split->pieceOf;
  u32 ways[4][PALETTE_COLOR_PIECES_MAX];
  memset(ways, 0, sizeof(ways));
  auto pieceOfValue = [pieceOf](u32 v) { return pieceOf[(v & 0xFFFFFF) >> PALETTE_COLOR_BUCKET_SHIFT]; };
  u64 i = first;
  for (; i + 4 <= end; i += 4) {
    for (u64 k = 0; k < 4; k += 1) {
      u32 v = PaletteColorValue(px, i + k);
      if (v >> 24) ways[k][pieceOfValue(v)] += 1;
    }
  }
  for (; i < end; i += 1) {
    u32 v = PaletteColorValue(px, i);
    if (v >> 24) ways[0][pieceOfValue(v)] += 1;
  }
  u32 *counts = t->split->bandCounts + band * pieces;
  u64 slot = first;
  for (u64 p = 0; p < pieces; p += 1) {
    counts[p] = ways[0][p] + ways[1][p] + ways[2][p] + ways[3][p];
    for (u64 k = 0; k < 4; k += 1) {
      u32 here = ways[k][p];
      ways[k][p] = (u32)slot;
      slot += here;
    }
  }
  u32 *records = t->split->pixelRecords;
  for (i = first; i + 4 <= end; i += 4) {
    for (u64 k = 0; k < 4; k += 1) {
      u32 v = PaletteColorValue(px, i + k);
      if (v >> 24) records[ways[k][pieceOfValue(v)]++] = v;
    }
  }
  for (; i < end; i += 1) {
    u32 v = PaletteColorValue(px, i);
    if (v >> 24) records[ways[0][pieceOfValue(v)]++] = v;
  }
}

// One piece: its colours marked from its pixels, then numbered within the piece (per word in
// before, per bucket in bucketBelow).
static void PaletteColorMarkPiece(const PaletteColorTableJob *job, const PaletteColorSplit *split, u64 piece) {
  const PaletteColorTable *t = job->table;
  u64 *present = t->split->present, *occupied = t->split->occupied;
  u64 bands = PaletteColorSortBands(t);
  // A bucket's words of occupied (a bucket is whole words of it) belong to the bucket's piece
  // alone, so no other lane writes them.
  for (u64 band = 0; band < bands; band += 1) {
    u64 count = 0;
    const u32 *records = PaletteColorBandRecords(job, band, piece, &count);
    for (u64 j = 0; j < count; j += 1) {
      u32 key = records[j] & 0xFFFFFF;
      present[key >> 6] |= 1ull << (key & 63);
      occupied[key >> 12] |= 1ull << ((key >> 6) & 63);
    }
  }
  u64 number = 0;
  for (u64 bucket = split->pieceStart[piece]; bucket < split->pieceStart[piece + 1]; bucket += 1) {
    job->bucketBelow[bucket] = (u32)number;
    u64 s0 = bucket * PALETTE_COLOR_BUCKET_WORDS / 64;
    for (u64 s = s0; s < s0 + PALETTE_COLOR_BUCKET_WORDS / 64; s += 1) {
      for (u64 bits = occupied[s]; bits; bits &= bits - 1) {
        u64 w = s * 64 + (u64)__builtin_ctzll(bits);
        t->split->before[w] = (u32)number;
        number += (u64)__builtin_popcountll(present[w]);
      }
    }
  }
  job->pieceColours[piece] = (u32)number;
}

// The entry of a colour present in the table.
static inline u32 PaletteColorEntryOf(const PaletteColorTable *t, const PaletteColorSplit *split, u32 key) {
  u64 word = key >> 6;
  return split->pieceBase[split->pieceOf[key >> PALETTE_COLOR_BUCKET_SHIFT]] + t->split->before[word] +
         (u32)__builtin_popcountll(t->split->present[word] & ((1ull << (key & 63)) - 1));
}

// One piece's opaque pixels counted per colour.
static void PaletteColorCountPiece(const PaletteColorTableJob *job, const PaletteColorSplit *split, u64 piece) {
  const PaletteColorTable *t = job->table;
  u32 *opaque = t->opaque;
  memset(opaque + split->pieceBase[piece], 0, job->pieceColours[piece] * sizeof(u32));
  u64 bands = PaletteColorSortBands(t);
  for (u64 band = 0; band < bands; band += 1) {
    u64 end = 0;
    const u32 *records = PaletteColorBandRecords(job, band, piece, &end);
    for (u64 j = 0; j < end; j += 1) {
      if (j + PALETTE_COLOR_PREFETCH < end) {
        u64 ahead = (records[j + PALETTE_COLOR_PREFETCH] & 0xFFFFFF) >> 6;
        __builtin_prefetch(t->split->present + ahead);
        __builtin_prefetch(t->split->before + ahead);
      }
      u32 value = records[j];
      if (value >= (128u << 24)) opaque[PaletteColorEntryOf(t, split, value & 0xFFFFFF)] += 1;
    }
  }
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
    for (u64 i = 0; i < count; i += 1) Color_WorkingFromCam16(ucs[i], t->coords[first + i].c);
  }
  OKLab labs[PALETTE_COLOR_BATCH];
  OklabFromRgb8Batch(keys, count, job->gamut, labs);
  for (u64 i = 0; i < count; i += 1) {
    u32 key = keys[i];
    u8 rgb[4] = {(u8)key, (u8)(key >> 8), (u8)(key >> 16), 255};
    PaletteColorEntry *e = t->entries + first + i;
    PaletteColorCoords *k = t->coords + first + i;
    if (cam16) {
      e->bin = (u32)PaletteBin_OfCoordsEstimated(k->c, job->options, t->chromaRange, &k->chroma, hue[i]);
    } else {
      e->bin = PaletteBin_OfColor(rgb, job->options, t->chromaRange, job->gamut, job->space, k->c, &k->chroma);
    }
    e->lab[0] = labs[i].L, e->lab[1] = labs[i].a, e->lab[2] = labs[i].b;
  }
}

// The entries of rows y0..y1, then the steps' rows.
static void PaletteColorTableRows(const PaletteColorTableJob *job, const PaletteColorSplit *split, u64 lane, u64 y0,
                                  u64 y1) {
  PaletteColorTable *t = job->table;
  u64 first = y0 * t->width, last = y1 * t->width;
  for (u64 i = first; i < last; i += 1) {
    const u8 *p = t->pixels + i * 4;
    if (i + PALETTE_COLOR_PREFETCH < last) {
      u64 ahead = PaletteColorKey(p + PALETTE_COLOR_PREFETCH * 4) >> 6;
      __builtin_prefetch(t->split->present + ahead);
      __builtin_prefetch(t->split->before + ahead);
    }
    if (p[3] == 0) {
      t->entryOf[i] = 0;
      continue;
    }
    u32 entry = PaletteColorEntryOf(t, split, PaletteColorKey(p));
    t->entryOf[i] = entry;
    // The steps read the entry next; a photo's neighbouring pixels have theirs far apart.
    __builtin_prefetch(t->entries + entry);
  }
  for (u64 k = 0; k < job->stepCount; k += 1) {
    if (job->steps[k].rows) job->steps[k].rows(job->steps[k].arg, lane, job->laneCount, y0, y1);
  }
}

// The first occupied word from w on, or PALETTE_COLOR_WORDS.
static u64 PaletteColorNextWord(const u64 *occupied, u64 w) {
  if (w >= PALETTE_COLOR_WORDS) return PALETTE_COLOR_WORDS;
  u64 s = w >> 6, bits = occupied[s] & (~0ull << (w & 63));
  while (!bits) {
    s += 1;
    if (s == PALETTE_COLOR_WORDS / 64) return PALETTE_COLOR_WORDS;
    bits = occupied[s];
  }
  return s * 64 + (u64)__builtin_ctzll(bits);
}

// The numbered colours first..end, converted in batches.
static void PaletteColorConvertChunk(const PaletteColorTableJob *job, const PaletteColorSplit *split, u64 first,
                                     u64 end) {
  const PaletteColorTable *t = job->table;
  // The word holding colour number first: its piece, then the bucket, then the word.
  u64 piece = 0;
  while (piece + 1 < job->pieceCount && split->pieceBase[piece + 1] <= first) piece += 1;
  u64 local = first - split->pieceBase[piece], bucket = split->pieceStart[piece];
  while (bucket + 1 < split->pieceStart[piece + 1] && job->bucketBelow[bucket + 1] <= local) bucket += 1;
  const u64 *occupied = t->split->occupied;
  u64 w = bucket * PALETTE_COLOR_BUCKET_WORDS, number = split->pieceBase[piece] + job->bucketBelow[bucket];
  for (w = PaletteColorNextWord(occupied, w); w < PALETTE_COLOR_WORDS; w = PaletteColorNextWord(occupied, w + 1)) {
    u64 here = (u64)__builtin_popcountll(t->split->present[w]);
    if (number + here > first) break;
    number += here;
  }
  u32 keys[PALETTE_COLOR_BATCH];
  u64 pending = 0;
  for (; w < PALETTE_COLOR_WORDS && number < end; w = PaletteColorNextWord(occupied, w + 1)) {
    u64 bits = t->split->present[w];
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

// Takes the pieces of one stage as they come, then waits for those still being worked on.
template <typename Work>
static void PaletteColorStage(LaneClaims *claims, u64 count, Work work) {
  u32 piece = 0;
  while (LaneClaimNext(claims, (u32)count, &piece)) {
    work((u64)piece);
    LaneClaimDone(claims, (u32)count);
  }
  if (count) LaneClaimsAwait(claims, (u32)count);
}

// The entries, coordinates and counts of the count colours; all null when an arena runs out.
static void PaletteColorTableMakeEntries(PaletteColorTable *t, u64 count) {
  u64 slots = Max(count, (u64)1);
  t->entries = PushArrayNoZero(t->split->keepArena, PaletteColorEntry, slots);
  t->coords = PushArrayNoZero(t->split->arena, PaletteColorCoords, slots);
  t->opaque = PushArrayNoZero(t->split->arena, u32, slots);
  if (!t->entries || !t->coords || !t->opaque) t->entries = 0, t->coords = 0, t->opaque = 0;
}

static void PaletteColorTableLane(PaletteColorTableJob *job, u64 lane) {
  PaletteColorTable *t = job->table;
  u64 lanes = job->laneCount, pieces = job->pieceCount;
  PaletteColorSplit split;
  PaletteColorSplitPieces(t, pieces, &split);
  PaletteColorStage(&job->sortClaims, PaletteColorSortBands(t), [&](u64 band) { PaletteColorSortBand(job, &split, band); });
  PaletteColorStage(&job->markClaims, pieces, [&](u64 piece) { PaletteColorMarkPiece(job, &split, piece); });
  split.pieceBase[0] = 0;
  for (u64 k = 0; k < pieces; k += 1) split.pieceBase[k + 1] = split.pieceBase[k] + job->pieceColours[k];
  u64 total = split.pieceBase[pieces];
  // The per-colour arrays are as long as the image has colours, not pixels: one lane makes them
  // (the arenas are not shared between threads), the others wait for that one step only.
  u32 sizer = 0;
  if (LaneClaimNext(&job->sizeClaims, 1, &sizer)) {
    PaletteColorTableMakeEntries(t, total);
    LaneClaimDone(&job->sizeClaims, 1);
  }
  LaneClaimsAwait(&job->sizeClaims, 1);
  // Out of memory: every stage below runs empty, so each lane still reaches every wait.
  b32 made = t->entries != 0;
  if (!made) pieces = 0, total = 0;
  // The counts go first: a lane that finds them all taken goes on to the conversion, which does
  // not need them. The steps read the table's count once the counts are in, so whoever takes the
  // first piece writes it (lane 0 may not have come yet).
  u32 piece = 0;
  while (LaneClaimNext(&job->countClaims, (u32)pieces, &piece)) {
    if (piece == 0) t->count = total;
    PaletteColorCountPiece(job, &split, piece);
    LaneClaimDone(&job->countClaims, (u32)pieces);
  }
  // The numbered colours in chunks (the conversion's cost varies with the colours).
  u64 chunks = (total + PALETTE_COLOR_CHUNK - 1) / PALETTE_COLOR_CHUNK;
  PaletteColorStage(&job->convertClaims, chunks, [&](u64 chunk) {
    u64 first = chunk * PALETTE_COLOR_CHUNK;
    PaletteColorConvertChunk(job, &split, first, Min(total, first + PALETTE_COLOR_CHUNK));
  });
  LaneClaimsAwait(&job->countClaims, (u32)pieces);
  for (u64 k = 0; k < job->stepCount; k += 1) {
    if (job->steps[k].converted) job->steps[k].converted(job->steps[k].arg, lane, lanes);
  }

  // The rows in bands that the lanes take as they come, so a lane slowed down holds none back.
  u64 bands = made ? (t->height + PALETTE_COLOR_CLAIM_ROWS - 1) / PALETTE_COLOR_CLAIM_ROWS : 0;
  u32 band = 0;
  while (LaneClaimNext(&job->rowClaims, (u32)bands, &band)) {
    u64 end = Min(t->height, ((u64)band + 1) * PALETTE_COLOR_CLAIM_ROWS);
    for (u64 y0 = (u64)band * PALETTE_COLOR_CLAIM_ROWS; y0 < end; y0 += PALETTE_COLOR_ROW_BAND) {
      PaletteColorTableRows(job, &split, lane, y0, Min(end, y0 + PALETTE_COLOR_ROW_BAND));
    }
    LaneClaimDone(&job->rowClaims, (u32)bands);
  }
  b32 runs = 0;
  for (u64 k = 0; k < job->stepCount; k += 1) runs |= job->steps[k].run != 0;
  if (runs) LaneClaimsAwait(&job->rowClaims, (u32)bands);
  for (u64 k = 0; k < job->stepCount; k += 1) {
    if (job->steps[k].run) job->steps[k].run(job->steps[k].arg, lane, lanes);
  }
}

static void PaletteColorTable_LaneWorker(void *arg) {
  PaletteColorTableJob *job = (PaletteColorTableJob *)arg;
  PaletteColorTableLane(job, LaneIdx());
}

static_assert(sizeof(PaletteColorEntry) == 4 * sizeof(f32) && offsetof(PaletteColorEntry, lab) == 0,
              "the tile record reads the entries' OKLab 4 f32 apart");

b32 PaletteColorTable_Alloc(Arena *arena, PaletteColorTable *table, const u8 *pixels, i32 width, i32 height,
                            const PaletteOptions *options, Palette_WorkingSpace space, b32 useLanes) {
  return PaletteColorTable_AllocKeeping(arena, arena, table, pixels, width, height, options, space, useLanes);
}

// The presence bits and word counts live in the table's arena (4 MiB whatever the image). Pixel
// positions are kept in 32 bits: larger images get no table. The sorted pixels are read only
// until every piece is counted, and entryOf is written only after that, so the two share one
// array.
b32 PaletteColorTable_AllocKeeping(Arena *keepArena, Arena *arena, PaletteColorTable *table, const u8 *pixels,
                                   i32 width, i32 height, const PaletteOptions *options, Palette_WorkingSpace space,
                                   b32 useLanes) {
  memset(table, 0, sizeof(*table));
  if (!keepArena || !arena || !pixels || !options || width < 1 || height < 1) return 0;
  u64 n = (u64)width * (u64)height;
  if (n > U32Max) return 0;
  table->pixels = pixels;
  table->width = (u64)width;
  table->height = (u64)height;
  table->chromaRange = space == Palette_WorkingSpace_CAM16UCS ? 1.0f : options->chromaRange;
  table->lanes = useLanes && Async_LaneCount() > 1;
  table->split = PushStruct(arena, PaletteColorTableSplit);
  if (!table->split) {
    memset(table, 0, sizeof(*table));
    return 0;
  }
  PaletteColorTableSplit *split = table->split;
  split->pieceCount = table->lanes ? Min(Async_LaneCount() * PALETTE_COLOR_PIECES_PER_LANE, PALETTE_COLOR_PIECES_MAX) : 1;
  split->keepArena = keepArena;
  split->arena = arena;
  table->entryOf = PushArrayNoZero(keepArena, u32, n);
  split->pixelRecords = table->entryOf;
  split->bandCounts = PushArrayNoZero(arena, u32, PaletteColorSortBands(table) * split->pieceCount);
  split->present = PushArray(arena, u64, PALETTE_COLOR_WORDS);
  split->occupied = PushArray(arena, u64, PALETTE_COLOR_WORDS / 64);
  split->before = PushArrayNoZero(arena, u32, PALETTE_COLOR_WORDS);
  if (!table->entryOf || !split->bandCounts || !split->present || !split->occupied || !split->before) {
    memset(table, 0, sizeof(*table));
    return 0;
  }
  return 1;
}

void PaletteColorTable_Fill(PaletteColorTable *table, const PaletteOptions *options, ColorGamut gamut,
                            Palette_WorkingSpace space, const PaletteLaneStep *steps, u64 stepCount) {
  if (!table->split) return;
  u64 lanes = table->lanes ? Max(Async_LaneCount(), (u64)1) : 1;
  u32 pieceColours[PALETTE_COLOR_PIECES_MAX];
  u32 bucketBelow[PALETTE_COLOR_BUCKETS];
  PaletteColorTableJob job = {table, options, gamut, space, lanes, table->split->pieceCount, steps, stepCount,
                              pieceColours, bucketBelow, {}, {}, {}, {}, {}, {}};
  if (lanes > 1) Async_WideInvoke(PaletteColorTable_LaneWorker, &job);
  else PaletteColorTableLane(&job, 0);
}
