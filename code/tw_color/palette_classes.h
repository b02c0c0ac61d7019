// Colour-class questions the selection keeps asking about a candidate: class tests, hue
// families, pool count thresholds and the list routines built on them. Pure functions of their
// arguments; nothing allocates.
#pragma once

#include "tw_color/palette_extract.h"

struct PaletteReplaceQuery {
  f32 minL, maxL;
  f32 maxC, maxC2;
  f32 chromaCost;
  f32 minA;
  u32 protect;  // bits: 1 green, 2 deep green, 4 dark neutral, 8 muted warm, 16 light muted warm,
                // 32 earth tone, 64 muted blue, 128 blue
};

struct PalettePoolStats {
  u64 maxCount;
  u64 minAccent;
  u64 minShade;
  u64 minFaint;
  u64 minTrace;
  u64 minLight;
  u32 hasMutedWarm;
  u32 hasDarkMass;
  u32 hasLightMass;
};

i32 PaletteCandidate_IsGreen(const PaletteCandidate *c);
i32 PaletteCandidate_IsDeepGreen(const PaletteCandidate *c);
i32 PaletteCandidate_IsBlue(const PaletteCandidate *c);
i32 PaletteCandidate_IsMutedBlue(const PaletteCandidate *c);
i32 PaletteCandidate_IsVividRed(const PaletteCandidate *c);
i32 PaletteCandidate_IsMutedWarm(const PaletteCandidate *c);
i32 PaletteCandidate_IsPinkOrRed(const PaletteCandidate *c);
i32 PaletteCandidate_IsWarmLight(const PaletteCandidate *c);
i32 PaletteCandidate_IsWarmTipOf(const PaletteCandidate *c, const PaletteCandidate *reference);
i32 PaletteCandidate_IsSoftWarm(const PaletteCandidate *c);
i32 PaletteCandidate_IsDarkWarm(const PaletteCandidate *c);
i32 PaletteCandidate_IsEarthTone(const PaletteCandidate *c);
// 0.48 <= L <= 0.78, 0.04 <= C <= 0.12, a and b above 0.004, with pixels.
i32 PaletteCandidate_IsLightMutedWarm(const PaletteCandidate *c);
// family 0 green, 1 blue, 2 red/magenta, 3 orange, 4 yellow; strict 0 takes the loose thresholds.
i32 PaletteCandidate_InHueFamily(const PaletteCandidate *c, i32 family, u32 strict);

// Hue difference folded into 0..pi.
f32 PaletteCandidate_HueDelta(const PaletteCandidate *p, const PaletteCandidate *q);
f32 PaletteCandidate_Distance(const PaletteCandidate *p, const PaletteCandidate *q);
i32 PaletteCandidate_Equals(const PaletteCandidate *p, const PaletteCandidate *q);

// pCam, qCam: CAM16-UCS triples (J', a', b') or null.
i32 PaletteCandidate_AreSimilar(const PaletteCandidate *p, const PaletteCandidate *q, const f32 *pCam,
                                const f32 *qCam, u32 useCam16, u32 ownSpace, f32 distance);
f32 PaletteCandidate_NearestDistance(const f32 *point, const PaletteCandidate *list, u64 n);
i32 PaletteCandidate_TooCloseToList(const PaletteCandidate *c, const PaletteCandidate *list, u64 n, u32 warmMode,
                                    i64 skipIndex);
i64 PaletteCandidates_FindReplaceable(const PaletteCandidate *list, u64 n, const PaletteReplaceQuery *query);

PalettePoolStats *PalettePool_Stats(PalettePoolStats *out, const PaletteCandidate *pool, u64 count, u32 mode);
i32 PaletteCandidate_NearLch(const PaletteCandidate *p, const PaletteCandidate *q, f32 tL, f32 degrees);
f32 PaletteCandidate_LchDistance(const PaletteCandidate *p, const PaletteCandidate *q, f32 w);
u64 PaletteList_RemoveAt(PaletteCandidate *list, u64 n, i64 index);
i32 PaletteList_HasWarmTone(const PaletteCandidate *list, u64 n);
i32 PaletteList_HasWarmToneNear(const PaletteCandidate *c, const PaletteCandidate *list, u64 n);
