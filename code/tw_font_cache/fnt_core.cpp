// The font cache's state, start-up and shutdown, and the font registry: keys from artifact
// bytes, registration by copy, in place and from shared packages, and metrics at a size.
#include <math.h>

#include "tw_font_cache/fnt_internal.h"

#include "tw_base/async.h"
#include "tw_base/checksum.h"
#include "tw_base/data_root.h"
#include "tw_base/log.h"

FNT_State *fnt_state = 0;
static FNT_FaceBackend fnt_outline_backend;

void FNT_Init(void) {
  if (fnt_state) return;
  Arena *permanent_arena = ArenaAllocDefault();
  FNT_State *state = PushStruct(permanent_arena, FNT_State);
  state->permanent_arena = permanent_arena;
  state->cache_arena = ArenaAllocDefault();
  state->frame_arena = ArenaAllocDefault();
  state->font_slot_count = FNT_FONT_SLOT_COUNT;
  state->font_slots = PushArray(permanent_arena, FNT_FontSlot, FNT_FONT_SLOT_COUNT);
  fnt_outline_backend = FNT_OutlineFaceBackend();
  fnt_face_backend = &fnt_outline_backend;
  fnt_state = state;
  FNT_ReleaseFrameTextures();
  state->initialised = 1;
}

void FNT_Shutdown(void) {
  FNT_State *state = fnt_state;
  if (!state) return;
  FNT_ReleaseFrameTextures();
  fnt_state = 0;
  ArenaRelease(state->frame_arena);
  ArenaRelease(state->cache_arena);
  ArenaRelease(state->permanent_arena);
}

b32 FNT_Initialised(void) { return fnt_state && fnt_state->initialised; }

b32 FNT_HasAsyncLanes(void) { return FNT_Initialised() && Async_LaneCount() > 0; }

static FNT_Key FNT_KeyFromDigest(XXH128_hash_t digest) {
  return FNT_Key{digest.low64, digest.high64 & ~(1ull << 63)};
}

FNT_FontEntry *FNT_FontEntryFromKey(FNT_Key key) {
  if (!fnt_state) return 0;
  FNT_FontSlot *slot = &fnt_state->font_slots[key.high % fnt_state->font_slot_count];
  FNT_FontEntry *found = 0;
  for (FNT_FontEntry *entry = slot->first; entry; entry = entry->next) {
    if (FNT_KeyMatch(entry->key, key)) found = entry;
  }
  return found;
}

static b32 FNT_FontEntryUsable(const FNT_FontEntry *entry) {
  return (entry->face.face != 0 || entry->face.tag != 0) && entry->metrics.units_per_em > 0;
}

// Opens the face over bytes and appends an entry for key, also when the face did not open,
// so the same bytes are not tried again.
static FNT_Key FNT_RegisterFace(FNT_Key key, Str8 bytes) {
  FNT_FontEntry *entry = PushStruct(fnt_state->permanent_arena, FNT_FontEntry);
  entry->key = key;
  if (fnt_face_backend && fnt_face_backend->open) {
    FNT_FaceHandle handle = {};
    if (fnt_face_backend->open(bytes, &handle)) entry->face = handle;
  }
  if (entry->face.tag == FNT_FACE_TAG_FNTO && entry->face.face && fnt_face_backend && fnt_face_backend->face_metrics) {
    entry->metrics = fnt_face_backend->face_metrics(entry->face);
  }
  FNT_FontSlot *slot = &fnt_state->font_slots[key.high % fnt_state->font_slot_count];
  SLLQueuePush(slot->first, slot->last, entry);
  return FNT_FontEntryUsable(entry) ? key : FNT_KeyZero();
}

FNT_Key FNT_FontFromArtifactCopy(Str8 bytes) {
  if (!fnt_state || !bytes.str || bytes.size == 0) return FNT_KeyZero();
  FNT_Key key = FNT_KeyFromDigest(XXH3_128bits_withSeed(bytes.str, bytes.size, FNT_HASH_SEED));
  FNT_FontEntry *existing = FNT_FontEntryFromKey(key);
  if (existing) return FNT_FontEntryUsable(existing) ? key : FNT_KeyZero();
  Str8 copy = PushStr8Copy(fnt_state->permanent_arena, bytes);
  return FNT_RegisterFace(key, copy);
}

FNT_Key FNT_FontFromArtifact(Str8 *bytes) {
  if (!fnt_state || !bytes || !bytes->str || bytes->size == 0) return FNT_KeyZero();
  u64 place[2] = {(u64)(uintptr_t)bytes->str, bytes->size};
  FNT_Key key = FNT_KeyFromDigest(XXH3_128bits_withSeed(place, sizeof(place), FNT_HASH_SEED));
  FNT_FontEntry *existing = FNT_FontEntryFromKey(key);
  if (existing) return FNT_FontEntryUsable(existing) ? key : FNT_KeyZero();
  return FNT_RegisterFace(key, *bytes);
}

// The payload sits in a scratch arena that is popped on return, so it is registered by copy:
// a key made from its address would name whatever package is read at that address next.
FNT_Key FNT_SharedPackage(Str8 name) {
  if (!fnt_state) return FNT_KeyZero();
  TempArena scratch = ScratchBegin(0, 0);
  FNT_Key key = FNT_KeyZero();
  Str8 path = SharedPackageFolderPath(scratch.arena, name);
  Str8 payload = path.size ? SharedPackageDataFromPath(scratch.arena, path) : Str8Zero();
  if (payload.size == 0) {
    LogMsgF(LogLevel_UserError, "missing CVL shared font package %.*s (expected under local/.shared or Corvelle/.shared)",
            (int)name.size, (const char *)name.str);
  } else {
    key = FNT_FontFromArtifactCopy(payload);
  }
  ScratchEnd(scratch);
  return key;
}

FNT_FontMetrics FNT_Metrics(FNT_Key font, f32 size) {
  FNT_FontEntry *entry = FNT_FontEntryFromKey(font);
  if (!entry || !FNT_FontEntryUsable(entry)) return FNT_FontMetrics{};
  FNT_FaceMetricsRec m = entry->metrics;
  f32 s = floorf(size);
  return FNT_FontMetrics{s * m.ascent / m.units_per_em, s * m.descent / m.units_per_em,
                         s * m.line_gap / m.units_per_em, s * m.fourth_metric / m.units_per_em};
}

FNT_FaceHandle FNT_FaceFromKey(FNT_Key font) {
  FNT_FontEntry *entry = FNT_FontEntryFromKey(font);
  return entry ? entry->face : FNT_FaceHandle{};
}

b32 FNT_FontHasOutlineFace(FNT_Key font) {
  FNT_FontEntry *entry = FNT_FontEntryFromKey(font);
  return entry && entry->face.tag == FNT_FACE_TAG_FNTO && entry->face.face != 0;
}

void FNT_SetStatsEnabled(b32 enabled) {
  if (fnt_state) fnt_state->stats_enabled = enabled;
}

FNT_Stats FNT_GetStats(void) { return fnt_state ? fnt_state->stats : FNT_Stats{}; }
u64 FNT_CacheGeneration(void) { return fnt_state ? fnt_state->cache_generation : 0; }
u64 FNT_FrameIndex(void) { return fnt_state ? fnt_state->frame_index : 0; }
u64 FNT_CacheArenaBytes(void) { return fnt_state ? ArenaPos(fnt_state->cache_arena) : 0; }
