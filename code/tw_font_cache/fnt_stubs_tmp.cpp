// Placeholder bodies while the font cache is being filled in.
#include "tw_font_cache/font_cache.h"

FNT_FaceBackend *fnt_face_backend = 0;
b32 FNT_ParseArtifact(Arena *, Str8, FNT_OutlineFace *out) {
  if (out) MemoryZeroStruct(out);
  return 0;
}
FNT_FaceBackend FNT_OutlineFaceBackend(void) {
  return FNT_FaceBackend{FNT_OutlineFaceOpen, FNT_OutlineFaceClose, FNT_FaceMetrics, FNT_GlyphFromCodepoint,
                         FNT_KerningPair, FNT_FaceHasGlyphForText};
}
b32 FNT_OutlineFaceOpen(Str8, FNT_FaceHandle *) { return 0; }
void FNT_OutlineFaceClose(FNT_FaceHandle) {}
FNT_FaceMetricsRec FNT_FaceMetrics(FNT_FaceHandle) { return FNT_FaceMetricsRec{}; }
u32 FNT_GlyphFromCodepoint(FNT_FaceHandle, u32) { return 0; }
f32 FNT_KerningPair(FNT_FaceHandle, u32, u32) { return 0; }
b32 FNT_FaceHasGlyphForText(FNT_FaceHandle, Str8) { return 0; }
FNT_OutlineFace *FNT_OutlineFaceFromHandle(FNT_FaceHandle) { return 0; }
void FNT_Init(void) {}
void FNT_Shutdown(void) {}
b32 FNT_Initialised(void) { return 0; }
FNT_Key FNT_FontFromArtifactCopy(Str8) { return FNT_KeyZero(); }
FNT_Key FNT_FontFromArtifact(Str8 *) { return FNT_KeyZero(); }
FNT_Key FNT_SharedPackage(Str8) { return FNT_KeyZero(); }
FNT_FontMetrics FNT_Metrics(FNT_Key, f32) { return FNT_FontMetrics{}; }
FNT_FaceHandle FNT_FaceFromKey(FNT_Key) { return FNT_FaceHandle{}; }
b32 FNT_FontHasOutlineFace(FNT_Key) { return 0; }
b32 FNT_HasAsyncLanes(void) { return 0; }
void FNT_BeginFrame(void) {}
void FNT_ReleaseFrameTextures(void) {}
FNT_Run FNT_RunNode(FNT_Key, f32, f32, f32, u32, Str8) { return FNT_Run{}; }
u64 FNT_RunOffsetFromX(FNT_Key, f32, f32, f32, Str8, f32) { return 0; }
void FNT_WrapTextLines(Str8List *, Arena *, FNT_Key, f32, f32, f32, Str8, f32) {}
u64 FNT_CacheGeneration(void) { return 0; }
u64 FNT_FrameIndex(void) { return 0; }
u64 FNT_CacheArenaBytes(void) { return 0; }
void FNT_SetStatsEnabled(b32) {}
FNT_Stats FNT_GetStats(void) { return FNT_Stats{}; }
