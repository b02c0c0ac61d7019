// The main window, its appearance and the chrome's own state (title bar, status strip, options).
#pragma once

#include "apps/orlet/app_state.h"

struct AppWindowState {
  // Window and appearance.
  f32 window_size[2];
  f32 window_position[2];
  f32 base_font_size;
  f32 side_panel_width;
  b32 window_shown;
  b32 first_image_shown;  // start-up's settling passes are over once a view has shown the image
  OS_Window *window;      // null until the main window is open
  GPU_Window gpu_window;
  FNT_Key body_font;
  FNT_Key icon_font;
  FrameClock frame_clock;
  f32 frame_time;
  u64 pacing_wait_us;        // how long the last frame slept to hold the frame cap
  GPU_PassStats pass_stats;  // passes of the last submitted frame
  f32 last_client_size[2];
  f32 image_area[4];    // x0, y0, x1, y1 of the main window's image area
  b32 rules_page_open;  // the routing-rules page replaces the content
  b32 in_repaint;
  // The title bar's window requests, carried out by the frame after layout.
  b32 minimize_request;
  b32 maximize_request;
  u32 maximize_target;  // 1 maximise, 0 restore
  // Where the status strip, the status bar and the app messages were last laid out; a frame
  // whose interface cannot have changed may begin the GPU frame before resolving the theme.
  UI_RectSnapshot status_snapshot;
  u64 status_snapshot_text_hash;  // of the status message the snapshot was taken with
  u64 status_news_serial;         // the status message's serial the strip last showed at once
  Rect2F32 status_hold_rect;      // the status bar: the pointer over it may start its hover effects
  f32 title_reveal[2];            // the floating title bar's progress (0 hidden, 1 shown) and target
  // The options dialog's search field, kept for the run; and the scheme swatch's phases.
  u8 options_search[128];
  u64 options_search_size;
  UI_TextPoint options_search_cursor;
  UI_TextPoint options_search_mark;
  f32 scheme_phases[16];
};
