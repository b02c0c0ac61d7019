// The current document: its image, the open, read and decode jobs, the pixels on screen and
// the animation's playback.
#pragma once

#include "apps/orlet/app_state.h"

struct ImageViewState;

// The steps of the areas above the document that its own steps reach, called at once and in
// place: App_StateAttachAreas sets them, and a step without its hook is left out.
struct AppDocumentHooks {
  // Pixel memory the document gives up, which the palette's worker may still read: closed and
  // released once it has (at once without the hook).
  void (*let_go)(Access *access, Arena *arena);
  // The document's derived state was cleared for another image: the palette view and the
  // palette start over.
  void (*reset)(void);
  // An image takes the screen: every view is reset (keep 0) or adapted to the new size (keep 1).
  void (*views_reset)(u32 keep, i32 old_w, i32 old_h, i32 new_w, i32 new_h);
  // An image was installed with these rows: its pixel-art score, the views' sampling and the
  // workspace it routes to.
  void (*installed)(const u8 *pixels, i32 w, i32 h);
  // The GPU switch releases the textures of the areas above before the device goes.
  void (*gpu_release)(void);
  // The palette takes these pixels as the ones its palette is made from.
  void (*hand_over)(u8 *pixels, i32 w, i32 h);
  // Rows arrived in the pixels handed over: the next hand-over counts as new pixels.
  void (*rows_arrived)(void);
  // Shutdown: the palette lets go of its view (its texture only while the GPU is up) and sample.
  void (*palette_shutdown)(b32 gpu_up);
  // The current view's state, which the session snapshot keeps.
  ImageViewState *(*current_view)(void);
};

#define APP_OPEN_RECORD_MAX 16

// A log of the requests made, which tests read to see what start-up, the frame and the
// hand-off asked for.
struct AppOpenRecord {
  u32 open_count;                   // App_OpenPath calls with a non-empty path
  Str8 paths[APP_OPEN_RECORD_MAX];  // the first calls' paths as given, on the log's own arena
  u32 navigate_count;
  i32 navigate_steps[APP_OPEN_RECORD_MAX];
};

struct AppDocumentState {
  AppDocumentHooks hooks;
  AppOpenRecord open_record;
  Arena *open_record_arena;  // the log's paths; made at the first one

  GPU_Texture image_texture;  // texture of the current image, 0 for none
  u8 *image_texture_pixels;   // the decoded rows it samples in place (software adapter), or 0

  // Current document.
  Str8 image_path;
  // The file the folder navigation stepped to last, until an image is installed: when that file
  // fails to open, the next step goes on from it rather than from the image still shown.
  Str8 navigate_path;
  Arena *navigate_arena;
  Str8 start_folder;
  Str8 status_message;
  u64 status_serial;       // counts the status message's replacements
  u64 open_status_serial;  // status_serial once the open posted its own message ("Decoding…")
  i32 image_width;
  i32 image_height;
  u32 channels;      // 3 while a progressive decode still arrives
  u64 file_size;     // the file's size on disk, else the size of the bytes decoded
  u32 image_format;  // RasterFormat of the current image, 0 for none
  b32 has_image;
  f32 pixel_art_score;  // 0..1

  // Open and decode jobs.
  b32 gpu_failed;
  b32 view_reset_pending;  // the next install resets every view fully
  b32 open_pending;
  Str8 pending_path;   // zero-terminated copy on the open arena
  Str8 pending_bytes;  // empty while the file must still be read
  b32 pending_routed;  // the route of the bytes was worked out, once per request
  u32 pending_route;   // AppDecodeRoute
  u32 pending_format;  // RasterFormat the route found, 0 for none
  u32 pending_kind;    // AppOpenKind: an image, a link, an archive or a page of the open archive
  Str8 pending_name;   // on the open arena: the name the image installs under when not the path
  Str8 pending_given;  // a dropped or pasted link or archive, on the bytes arena until its read takes it
  u64 pending_page;    // the page a page request asks for
  Arena *bytes_arena;  // owns bytes a reader thread read
  b32 pending_bytes_alone;  // the pending bytes fill the bytes arena alone (given, not read)
  struct ImageReadJob *read_job;
  struct ImageReadJob *finished_read_jobs;  // cancelled jobs whose thread may still run
  b32 decode_in_flight;
  struct ImageDecodeJob *decode_job;
  i32 rows_uploaded;
  i32 last_pass_seen;
  i32 completed_pass;
  i32 pass_uploading_from_top;  // the pass whose rows are going up again from row 0
  RasterImage decoded_image;  // a still image, pinned in the cache by decoded_access
  Access *decoded_access;
  Arena *decoded_arena;  // a private copy of an animated or synchronously decoded image
  u8 *decoded_pixels;    // every frame's RGBA8 rows, one frame after another
  u64 decoded_size;
  u64 frame_byte_size;
  // Pixels were handed to the palette since the last reset; the displayed pixels are theirs.
  b32 palette_source_changed;
  b32 keep_pixels;       // a pasted image, or one decoded in part, keeps its full pixels
  u8 *displayed_pixels;  // rows of the frame on screen
  i32 displayed_size[2];
  i32 displayed_rows;
  b32 source_from_clipboard;
  Str8 source_bytes;  // kept for clipboard images and sources below 8 MiB
  b32 source_in_entry;  // source_bytes are the key of the cache entry decoded_access pins
  Arena *source_arena;
  Str8 mime_type;
  // Whether the clipboard offers a pasteable image, as found at one clipboard change count.
  b32 clipboard_image_checked;
  b32 clipboard_has_image;
  u64 clipboard_change_seen;
  struct AppCopyJob *copy_job;       // the copy being made beside the frame, or 0
  struct AppCopyJob *copy_given_up;  // a copy given up whose worker has not yet stopped, or 0
  // A copy asked for while a decode's rows stood on screen: made once that decode ends.
  b32 copy_waits;
  // A waiting copy was given up as another open replaced its decode: said once that open ended,
  // unless it failed (its reason stays).
  b32 copy_wait_given_up;
  // Memory let go while a copy's worker may still read it in place, on an arena reused for it.
  struct AppCopyHeld *copy_held;
  Arena *copy_held_arena;
  // The paste's read of the clipboard beside the frame, or 0; with the text too for Ctrl+V.
  struct OS_ClipboardRead *paste_read;
  b32 paste_takes_text;
  ImageMetadata *metadata;
  u32 *frame_durations;   // centiseconds per frame
  Arena *document_arena;  // the image path copy
  Arena *status_arena;    // the status message copy
  u32 image_generation;
  u64 last_stepped_frame;  // frame counter value of the last upload step
  b32 gpu_switch_requested;
  u32 frame_count;
  u64 current_frame;
  f32 time_in_frame;
  f32 playback_speed;
  b32 playing;
  u64 anim_clock_us;      // the playback clock's last reading (OS_NowMicroseconds); 0: none yet
  u64 anim_due_us;        // when the next animation frame was found due at the last frame; 0: none
  AsepriteTagList *tags;  // the sprite's animation tags on tags_arena, null without
  Arena *tags_arena;
  AsepritePlayback tag_playback;
  b32 tag_playback_on;  // the image has at least one tag
};
