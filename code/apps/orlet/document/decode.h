// Decode jobs and image installation: the decode of the bytes an open request brought is asked
// of the artifact cache without waiting, polled every frame with the new rows uploaded into the
// image texture, and installed as the current document; the resets of that state, the
// re-upload of a frame and the GPU switch that brings the image back.
#pragma once

#include "tw_base/base_core.h"
#include "tw_gpu/gpu.h"
#include "apps/orlet/document/open.h"
#include "tw_protocols/raster/raster_artifact.h"

// No single texture upload of a decode carries more rows than fit in this many bytes.
#define APP_UPLOAD_CAP_BYTES MB(8)
// Sources below this size are kept for copying out; clipboard images always are.
#define APP_SOURCE_KEEP_BYTES MB(8)
#define APP_DECODE_IDLE_US 2000000ull

// One per decode, pushed zeroed on the open arena when the decode starts.
struct ImageDecodeJob {
  Str8 bytes;  // the encoded bytes, also the cache key
  RasterFormat format;
  Raster_ArtifactComputeFn *kind;
  u32 working;  // the cache's working word: queued or being created
  RasterImageSummary summary;
  RasterImageView view;  // as last seen
  Access *access;        // pins the cache entry while the job lives; null once handed on
  AC_EntryRef ref;
  u32 stage;            // AC_EntryStage of the latest look
  b32 uploads_began;    // the first upload set the provisional document fields
  Arena *key_arena;     // holds the bytes alone: the cache's new entry takes it as its key
  u32 key_arena_taken;  // and it did
};

// The texture calls of this module, replaceable by tests that count them. Without alloc_over
// every image is uploaded into a texture of its own.
struct AppTextureOps {
  GPU_Texture (*alloc)(u64 size, const void *pixels, u32 allow_uav, i32 allow_render_target, GPU_Format format);
  void (*update)(GPU_Texture texture, GPU_Rect rect, const void *pixels);
  void (*release)(GPU_Texture texture);
  GPU_Texture (*alloc_over)(u64 size, u8 *pixels, u64 byte_count, GPU_PixelsReleasedFn *released, void *context);
};
extern AppTextureOps app_texture_ops;

// Starts the decode of the pending bytes by the route the request found for them
// (App_DecodeRouteFromBytes); 0 when the route finds no decoder, or the cache neither holds nor
// queues it (the caller reports the failure). An arena that holds the bytes alone (the pointer
// may be null) is offered to the cache as the key's, so that they are not copied: once taken,
// *bytes_arena is null.
b32 App_StartDecodeJob(Str8 bytes, AppDecodeRoute route, RasterFormat format, Arena **bytes_arena);
// 1 when the job has ended (finished, failed or stopped), 0 while it runs.
b32 App_PollDecodeJob(ImageDecodeJob *job, i32 *rows_uploaded);
// The job has more for the frame at once: rows ready that the paced upload has not reached, or
// an entry no longer working (ended, or to be asked for again). Rows still to come wake the
// frame through the lanes' progress reports instead.
b32 App_DecodeWantsFrame(ImageDecodeJob *job, i32 rows_uploaded);
// Uploads the rows that are new since the last call.
void App_UploadDecodedRows(RasterImageView *view, i32 *rows_uploaded);
// The end of a decode the poll reported ended: installs it (1) or reports nothing usable (0).
b32 App_FinishDecodeJob(void);
// After App_FinishDecodeJob found nothing usable: when the decode's rows had already replaced
// the image shown, the rows that arrived become the document under the path, the rest of the
// image empty (1); or, with no row to show, no image is shown (0). A decode that never reached
// the screen leaves the image before it and its document as they were (0).
b32 App_InstallPartialDecode(Str8 path);
b32 App_InstallImage(Arena *arena, Str8 path, Str8 source, RasterImage *image, b32 final);
// Makes the image texture w x h (reused when it has that size) and uploads all rows.
b32 App_UploadFullImage(u8 *pixels, i32 w, i32 h);
void App_ShowFrame(u64 frame, b32 mark);
void App_SetPaletteSource(u8 *pixels, i32 w, i32 h);
b32 App_DisplayedPixels(u8 **pixels_out, i32 size_out[2]);
b32 App_IsBusy(void);
// Re-creates the device and brings the image back; 0 when the GPU could not be brought up.
b32 App_SwitchGpu(void);

void App_CancelDecodeJob(void);
// Clears the current image's derived state (animation, metadata, source bytes, displayed
// pixels); the image texture and has image are kept.
void App_ResetDocument(void);
// Called when a new image starts to load: resets the document's derived state and asks for a
// full view reset at the next install.
void App_ResetForNewImage(void);
// Releases the decoded image, its pin and its arena.
void App_ReleaseDecodedImage(void);
// Pixel memory or kept bytes the document gave up, once no copy's worker reads them (either may
// be null): on to the palette's worker, which may still read them, else released now.
void App_DocumentLetGo(Access *access, Arena *arena);
// Shutdown's share: the open request, the texture, the decoded image and the document's
// arenas; cancelled reads are waited for briefly and their arenas released.
struct AppState;
void App_ShutdownDocument(AppState *state);
