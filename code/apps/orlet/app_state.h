// The one application state record and the application's life around it: command words,
// start-up and shutdown.
#pragma once

#include "tw_base/cfg.h"
#include "tw_base/cmdline.h"
#include "tw_base/run_loop.h"
#include "tw_font_cache/font_cache.h"
#include "tw_gpu/gpu.h"
#include "tw_gpu/gpu_pass.h"
#include "tw_os/os_file.h"
#include "tw_os/os_window.h"
#include "tw_protocols/raster/aseprite.h"
#include "tw_protocols/raster/raster_image.h"
#include "tw_base/access.h"
#include "tw_color/palette_extract.h"
#include "tw_ui/theme/theme.h"
#include "tw_ui/ui_measure.h"
#include "tw_ui/widgets/ui_widgets.h"
#include "apps/orlet/app_views.h"
#include "apps/orlet/workspace/app_workspace_editor_state.h"

struct Workspace;

// The build setting ORLET_VERSION, the one version number of the program.
#define APP_VERSION_TEXT ORLET_VERSION_STRING
#define APP_TRACK_TEXT "stable\n"
#define APP_RECENT_MAX 8
#define APP_PALETTE_MAX 64
// Pixel memories let go while the palette's worker still reads them, held until it has read them.
#define APP_PALETTE_HELD_MAX 8

// What a file dialog begun beside the frame was for: the tag its answer comes back with.
enum AppFileDialog : u32 {
  AppFileDialog_OpenImage = 1,
  AppFileDialog_ExportWorkspace = 2,
  AppFileDialog_ImportWorkspace = 3,
  AppFileDialog_ExportRules = 4,
  AppFileDialog_ImportRules = 5,
};

enum App_CommandWordKind : u32 {
  App_CommandWord_None = 0,
  App_CommandWord_Version = 1,
  App_CommandWord_Track = 2,
  App_CommandWord_Apply = 3,
};

// Mirror fields of the preferences, read by the rest of the application every frame.
struct AppPrefsMirror {
  b32 workspace_pinned;
  b32 workspace_pin_on_switch;
  b32 workspace_lock_size;
  f32 font_zoom;
  b32 experimental;
  b32 check_regularly;
  b32 button_tooltips;
  b32 status_bar;
  b32 status_meters;
  b32 status_messages;
  b32 status_workspace;
  b32 status_pin;
  b32 status_lock;
  b32 title_quake;
  f32 title_quake_zone;
};

struct AppState {
  // Memory and frame bookkeeping.
  Arena *arena;  // owns the record and everything that lives as long as the application
  Arena *open_arena;
  Arena *frame_arenas[2];
  Arena *live_resize_arena;
  u64 frame_counter;  // low 32 bits are the frame index image views are stamped with
  GPU_Texture image_texture;  // texture of the current image, 0 for none
  u8 *image_texture_pixels;   // the decoded rows it samples in place (software adapter), or 0

  // Image views.
  ImageView views[IMAGE_VIEW_MAX];
  u32 view_count;
  ImageView *current_view;  // null until one is made current
  u64 canvas_key;            // canvas box under the view the viewport panel drew, 0 without image
  b32 pointer_over_image;    // the frame clears these three; the viewport panels set them
  b32 hovered_pixel_valid;
  f32 hovered_pixel[2];      // image pixels
  b32 ruler_bands_moving;    // the content layout eased the current view's ruler bands and they still move

  // Current document.
  Str8 image_path;
  // The file the folder navigation stepped to last, until an image is installed: when that file
  // fails to open, the next step goes on from it rather than from the image still shown.
  Str8 navigate_path;
  Arena *navigate_arena;
  Str8 start_folder;
  Str8 status_message;
  i32 image_width;
  i32 image_height;
  u32 channels;   // 3 while a progressive decode still arrives
  u64 file_size;  // the file's size on disk, else the size of the bytes decoded
  u32 image_format;  // RasterFormat of the current image, 0 for none
  b32 has_image;
  f32 pixel_art_score;  // 0..1

  // Open and decode jobs.
  b32 gpu_failed;
  b32 view_reset_pending;  // the next install resets every view fully
  b32 open_pending;
  Str8 pending_path;   // zero-terminated copy on the open arena
  Str8 pending_bytes;  // empty while the file must still be read
  u32 pending_kind;    // AppOpenKind: an image, a link, an archive or a page of the open archive
  Str8 pending_name;   // on the open arena: the name the image installs under when not the path
  Str8 pending_given;  // a dropped or pasted link or archive, on the bytes arena until its read takes it
  u64 pending_page;    // the page a page request asks for
  struct AppArchive *pending_archive;  // read for the request; replaces the open one once its page shows
  Arena *bytes_arena;  // owns bytes a reader thread read
  struct ImageReadJob *read_job;
  struct ImageReadJob *finished_read_jobs;  // cancelled jobs whose thread may still run
  // The open comic-book archive: the record reads the archive's bytes in place; both live on
  // the archive's own arena, released when the archive ends and no page read holds it.
  struct AppArchive *archive;
  struct CbzArchive *cbz_archive;
  u64 cbz_page_index;  // the page stepped to last, also when it failed to open
  b32 cbz_open;
  b32 decode_in_flight;
  struct ImageDecodeJob *decode_job;
  i32 rows_uploaded;
  i32 last_pass_seen;
  i32 completed_pass;
  RasterImage decoded_image;  // a still image, pinned in the cache by decoded_access
  Access *decoded_access;
  Arena *decoded_arena;  // a private copy of an animated or synchronously decoded image
  u8 *decoded_pixels;    // every frame's RGBA8 rows, one frame after another
  u64 decoded_size;
  u64 frame_byte_size;
  u8 *displayed_pixels;  // rows of the frame on screen
  i32 displayed_size[2];
  i32 displayed_rows;
  b32 source_from_clipboard;
  Str8 source_bytes;  // kept for clipboard images and sources below 8 MiB
  Arena *source_arena;
  Str8 mime_type;
  // Whether the clipboard holds a pasteable image, as found at one clipboard change count, and
  // how many clipboard decodes that answer took (tests read it).
  b32 clipboard_image_checked;
  b32 clipboard_has_image;
  u64 clipboard_change_seen;
  u64 clipboard_decodes;
  ImageMetadata *metadata;
  u32 *frame_durations;  // centiseconds per frame
  Arena *document_arena;  // the image path copy
  Arena *status_arena;    // the status message copy
  u32 image_generation;
  b32 palette_recompute;
  b32 palette_source_changed;
  GPU_Texture palette_view_texture;  // the image in its nearest palette colours, 0 for none
  u64 palette_view_key;              // key of the inputs that texture was made from, 0 for none
  u64 palette_view_failed_key;       // key whose view could not be made (not tried again), 0 for none
  // The view being made band by band beside the frames: its texture (0 when none is being made),
  // its lookup colours, its key, the image texture it reads and the next band's first row.
  GPU_Texture palette_view_pending;
  GPU_StorageBuffer palette_view_lookup;
  u64 palette_view_pending_key;
  GPU_Texture palette_view_source;
  u32 palette_view_next_row;
  u32 palette_view_band_count;          // bands submitted for the view being made
  u64 palette_view_band_submitted_us;   // when its last band was submitted
  u64 palette_view_band_pixels;         // the next band's size, learnt from the bands before; 0 at first
  u64 last_stepped_frame;            // frame counter value of the last upload step
  b32 gpu_switch_requested;
  u32 frame_count;
  u64 current_frame;
  f32 time_in_frame;
  f32 playback_speed;
  b32 playing;
  u64 anim_clock_us;  // the playback clock's last reading (OS_NowMicroseconds); 0: none yet
  u64 anim_due_us;    // when the next animation frame was found due at the last frame; 0: none
  AsepriteTagList *tags;  // the sprite's animation tags on tags_arena, null without
  Arena *tags_arena;
  AsepritePlayback tag_playback;
  b32 tag_playback_on;  // the image has at least one tag

  // The installed palette (filled by the palette driver) and its location markers.
  u64 marker_count;  // at most APP_PALETTE_MAX
  Vec4F32 marker_colors[APP_PALETTE_MAX];  // linear RGB decoded from sRGB, alpha as extracted
  f32 marker_shares[APP_PALETTE_MAX];      // percent of the image
  u32 marker_x[APP_PALETTE_MAX];           // the representative pixel in the current image
  u32 marker_y[APP_PALETTE_MAX];
  u32 markers_shown;  // the pointer rests on the palette strip this frame
  i64 highlighted;    // the marker of the swatch under the pointer, -1 for none
  // The palette driver: which pixels the palette belongs to, the settings it was made with, the
  // statistics, the display fade and the small copy the charts keep.
  u64 palette_source_serial;   // given at each hand-over of new or changed pixels, 0 for none
  u64 palette_serial_counter;
  b32 palette_pixels_changed;  // rows arrived since the last hand-over
  u64 palette_done_for;        // serial whose palette was installed or given up, 0 for none
  u32 palette_attempts;        // runs in a row that gave no colours
  u64 palette_generation;      // every run and every new image
  b32 palette_hold_new_image;  // a new image's first run waits for the frame after its pixels show
  // A large image's run beside the frame (null for none), runs given up whose worker may still
  // run, and pixel memory let go while a worker still reads it (released once none does).
  struct AppPaletteJob *palette_job;
  struct AppPaletteJob *palette_jobs_given_up;
  Access *palette_held_access[APP_PALETTE_HELD_MAX];
  Arena *palette_held_arena[APP_PALETTE_HELD_MAX];
  u32 palette_held_access_count;
  u32 palette_held_arena_count;
  b32 palette_settings_valid;
  PaletteOptions palette_settings;
  u32 count_override_auto;  // 1 until the colour rose sets a count
  f32 count_override;
  PaletteColorStats palette_stats;  // the image's OKLab means and deviations, the engine's biases
  PaletteSelectStats image_stats;   // relativeColorfulness holds min(1, mean chroma / 0.1)
  f32 palette_opacity;
  f32 palette_target;
  Arena *sample_arena;
  u8 *sample_pixels;  // RGBA8, at most about 80,000 pixels
  u32 sample_size[2];
  b32 keep_pixels;  // a pasted image, or one decoded in part, keeps its full pixels

  // Window and appearance.
  f32 window_size[2];
  f32 window_position[2];
  f32 base_font_size;
  f32 side_panel_width;
  b32 window_shown;
  b32 first_image_shown;  // start-up's settling passes are over once a view has shown the image
  OS_Window *window;  // null until the main window is open
  GPU_Window gpu_window;
  FNT_Key body_font;
  FNT_Key icon_font;
  FrameClock frame_clock;
  f32 frame_time;
  u64 pacing_wait_us;        // how long the last frame slept to hold the frame cap
  GPU_PassStats pass_stats;  // passes of the last submitted frame
  f32 last_client_size[2];
  f32 image_area[4];  // x0, y0, x1, y1 of the main window's image area
  b32 rules_page_open;  // the routing-rules page replaces the content
  b32 in_repaint;
  struct UI_State *ui;
  b32 quit;
  // The title bar's window requests, carried out by the frame after layout.
  b32 minimize_request;
  b32 maximize_request;
  u32 maximize_target;  // 1 maximise, 0 restore
  // Where the status strip, the status bar and the app messages were last laid out; a frame
  // whose interface cannot have changed may begin the GPU frame before resolving the theme.
  UI_RectSnapshot status_snapshot;
  u64 status_snapshot_text_hash;  // of the status message the snapshot was taken with
  Rect2F32 status_hold_rect;  // the status bar: the pointer over it may start its hover effects

  // Workspaces and routing (the pinned and pin-on-switch flags are in `pref`).
  Arena *workspace_arena;  // holds the active workspace; emptied on every switch
  Str8 workspaces_folder;  // empty until known
  Workspace *workspace;    // the active workspace, null until loaded
  b32 workspace_auto_pinned;
  b32 workspace_switch_pending;  // its read starts at the start of the next frame
  b32 workspace_switch_by_user;
  b32 workspace_switch_edit;  // enter the editor once the switch is applied
  WorkspaceEditorState workspace_editor;  // `editing` is set while the editor replaces the host
  u32 workspace_switch_name_size;
  u8 workspace_switch_name[256];
  // A workspace command the user gave while the editor held unsaved edits (`AppWorkspaceCommand`,
  // 0: none): it waits for the edits to be saved or discarded.
  u32 workspace_prompt_command;
  // The workspace as the editor was opened on it, serialised: what counts as saved.
  Arena *workspace_edit_base_arena;
  Str8 workspace_edit_base;
  u32 workspace_prompt_name_size;
  u8 workspace_prompt_name[256];
  // The workspaces folder's listing while a menu or the rules page shows it.
  Arena *workspace_list_arena;
  struct WorkspaceList *workspace_list;
  OS_FileStamp workspace_list_stamp;  // the folder's, when it was listed
  u64 workspace_list_frame;           // the frame that last asked for it
  u32 workspace_listings;             // listings made, for tests
  // The switch's workspace, read beside the frame; superseded reads wait for their thread here.
  struct AppWorkspaceLoad *workspace_load;
  struct AppWorkspaceLoad *finished_workspace_loads;
  // The routing rules, parsed once and kept until the rules file changes.
  Arena *rules_arena;
  struct RuleSet *rules;
  OS_FileStamp rules_stamp;
  u32 rules_loads;  // parses made, for tests

  // Preferences.
  Cfg *prefs;
  Str8 prefs_path;
  b32 prefs_loaded;
  struct AppPrefsSaver *prefs_saver;  // writes the file beside the frame thread; null until the first save
  Str8 palette_name;
  UI_AppearanceSettings appearance;
  AppPrefsMirror pref;
  f32 title_reveal[2];  // the floating title bar's progress (0 hidden, 1 shown) and target
  // The options dialog's search field, kept for the run; and the scheme swatch's phases.
  u8 options_search[128];
  u64 options_search_size;
  UI_TextPoint options_search_cursor;
  UI_TextPoint options_search_mark;
  f32 scheme_phases[16];

  // The newer build the last update check found; empty when none (the Help menu reads it).
  u8 available_version[64];
  u32 available_version_size;

  // Usage statistics and the memory report's schedule.
  u64 usage_session_id;     // 0 until the first frame assigns it
  u64 usage_pending_us;     // time not yet merged into the usage file
  u64 usage_overall_us;     // the file's total plus every session's time, as of the last flush
  u64 usage_last_flush_us;  // OS_NowMicroseconds of the last flush, 0 before the first
  u32 memory_grind_reports;
  b32 memory_once_done;
};

// Process-wide values of the lifecycle, outside the record.
struct AppLifecycle {
  b32 exit_early;
  u32 exit_code;
  u32 startup_phase;  // 1 after App_Init, 2 after the first frame, 0 from the second
  b32 developer_soak;
  Str8 apply_folder;
  AppRunLoop run_loop;
  // Begin and end (OS_NowMicroseconds) of the start-up's window and font steps, which the
  // start-up benchmark reports.
  u64 startup_window_us[2];
  u64 startup_fonts_us[2];
};

extern AppState *app_state;
extern AppLifecycle app_lifecycle;

// 1 "version", 2 "track", 3 "apply", else 0 (also for a null line). Each word is an option
// ("--version") or the one and only input argument ("version").
u32 App_CommandWord(CmdLine *cmd_line);
// Start-up. A command word prints its line (or runs the installation), sets exit early and
// returns before any state exists.
void App_Init(CmdLine *cmd_line, b32 hot_reload);
// Shutdown in reverse; nothing after a command word or without a state.
void App_Shutdown(b32 hot_reload);
// The run loop's on-quit function: the final save of the preferences.
void App_ShutdownHook(void *data);

// The first image of a start: an input argument wins; else, unless "clean", the session
// image or recent[0], never the start folder.
void App_OpenFirstImage(AppState *state, CmdLine *cmd_line, b32 clean);
