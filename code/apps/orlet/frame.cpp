// One application frame.
#include "apps/orlet/frame.h"

#include <math.h>

#include "apps/orlet/document/animation.h"
#include "apps/orlet/document/clipboard.h"
#include "apps/orlet/desktop/instance.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/desktop/desktop.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/services/refused_press.h"
#include "apps/orlet/palette/view.h"
#include "apps/orlet/views/viewport_panel.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/chrome/dialogs.h"
#include "apps/orlet/chrome/menus.h"
#include "apps/orlet/palette/menu.h"
#include "apps/orlet/services/menus.h"
#include "apps/orlet/views/image_menu.h"
#include "apps/orlet/workspace/widgets/chart_menu.h"
#include "apps/orlet/chrome/meters.h"
#include "apps/orlet/chrome/status_bar.h"
#include "apps/orlet/chrome/status_grid.h"
#include "apps/orlet/chrome/title_bar.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/lifecycle_state.h"
#include "apps/orlet/palette/driver.h"
#include "apps/orlet/palette/job.h"
#include "apps/orlet/palette/markers.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/palette/rose_raster.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/update/updater.h"
#include "apps/orlet/views/view_state.h"
#include "apps/orlet/workspace/host.h"
#include "apps/orlet/workspace/rules_page.h"
#include "apps/orlet/workspace/workspaces.h"
#include "apps/orlet/workspace/editor/editor.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "tw_base/checksum.h"
#include "tw_draw/draw.h"
#include "tw_gpu/gpu_pass.h"
#include "tw_os/os_dialog.h"
#include "tw_os/os_time.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_rulers.h"

#define APP_MAX_FRAME_TIME 0.06666667f
// Layout passes a start-up frame may add while its view's canvas settles.
#define APP_SETTLE_PASSES 6

void App_OpenMainWindow(AppState *state) {
  if (!state || state->chrome->window) return;
  state->chrome->window = OS_WindowOpen(Vec2F32{state->chrome->window_size[0], state->chrome->window_size[1]},
                                        Vec2F32{state->chrome->window_position[0], state->chrome->window_position[1]},
                                        OS_WindowFlag_CustomFrame, Str8Lit("Image Viewer"));
  // The window layer fits the size to the work area.
  Rect2F32 client = OS_WindowClientRect(state->chrome->window);
  if (client.x1 >= 1 && client.y1 >= 1) {
    state->chrome->window_size[0] = client.x1;
    state->chrome->window_size[1] = client.y1;
  }
  // The device may still be coming up on its own thread (the GPU layer's start-up); the
  // pipelines the first frame does not draw with are still built beside it.
  GPU_InitWaitFirstFrame();
  // The frame paces itself; presents do not wait for the vertical blank. Set before the swap
  // chain is made, which otherwise the first frame would make again in the other present mode.
  GPU_VsyncDisable();
  state->chrome->gpu_window = GPU_WindowEquip(state->chrome->window);
}

////////////////////////////////
// The document's steps in the areas above it

static void App_DocumentReset(void) {
  App_PaletteForgetSource();
  App_ReleasePaletteView();
  App_PaletteResetForNewImage();
}

// Routing's label and the views' sampling read the score.
static void App_DocumentInstalled(const u8 *pixels, i32 w, i32 h) {
  App_UpdatePixelArtScore(pixels, w, h);
  ImageView_SetSmoothingAll();
  App_RouteImageToWorkspace();
}

static void App_DocumentGpuRelease(void) {
  App_ReleasePaletteView();
  Rose_ReleaseTexture(RoseRasterCurrent);
}

void App_FrameDocumentHooks(AppDocumentHooks *hooks) {
  hooks->let_go = App_PaletteLetGo;
  hooks->reset = App_DocumentReset;
  hooks->views_reset = ImageView_ResetAll;
  hooks->installed = App_DocumentInstalled;
  hooks->gpu_release = App_DocumentGpuRelease;
  hooks->hand_over = App_PaletteHandOver;
  hooks->rows_arrived = App_PaletteRowsArrived;
  hooks->palette_shutdown = App_PaletteShutdown;
  hooks->current_view = ImageView_Current;
}

void App_CloseMainWindow(AppState *state) {
  if (!state || !state->chrome->window) return;
  if (state->chrome->gpu_window) GPU_WindowUnequip(state->chrome->window, state->chrome->gpu_window);
  OS_WindowClose(state->chrome->window);
  state->chrome->gpu_window = 0;
  state->chrome->window = 0;
}

// The window procedure's repaint runs frames from inside window calls: none while the frame itself
// minimises, maximises or restores the window.
static void App_WindowRequests(AppState *state, b32 minimize) {
  OS_Window *window = state->chrome->window;
  OS_WindowRepaintFn *repaint = window->repaint;
  if (minimize && state->chrome->minimize_request) {
    state->chrome->minimize_request = 0;
    if (!window->minimized) {
      window->repaint = 0;
      OS_WindowMinimize(window);
      window->repaint = repaint;
    }
  }
  if (!minimize && state->chrome->maximize_request) {
    state->chrome->maximize_request = 0;
    if (state->chrome->window_shown) {
      window->repaint = 0;
      OS_WindowSetMaximized(window, state->chrome->maximize_target == 1);
      window->repaint = repaint;
    } else {
      window->maximize_on_first_show = state->chrome->maximize_target == 1;
    }
  }
}

// Called by the first frame's end between the GPU finishing the frame and its present.
static void App_ShowMainWindow(void) {
  AppState *state = app_state;
  App_WindowRequests(state, 0);
  OS_Window *window = state->chrome->window;
  OS_WindowRepaintFn *repaint = window->repaint;
  window->repaint = 0;
  OS_WindowShow(window);
  if (window->maximize_on_first_show) OS_WindowSetMaximized(window, 1);
  window->repaint = repaint;
  state->chrome->window_shown = 1;
}

// The reveal zone's preference in 0.25..4; 0 or less means 1.
static f32 App_RevealZone(f32 setting) {
  if (!(setting > 0)) return 1;
  return Min(4.f, Max(0.25f, setting));
}

static u32 App_QuitState(AppState *state) {
  AppRunLoop *loop = &app_lifecycle.run_loop;
  return (state->quit || loop->quit_requested) ? 1 : 0;
}

// What the frame hands the run loop: a quit (the window's close, the title bar's ×, Quit) waits
// while the workspace editor or the rules page holds unsaved edits, and their prompt asks first,
// in view. With the display gone, or the window destroyed by another program, nothing can ask:
// the program ends and the edits stay unsaved.
static u32 App_FrameQuitState(AppState *state) {
  OS_Window *window = state->chrome->window;
  b32 can_ask = OS_WindowSystemConnection() && (!window || window->native_window);
  if (App_QuitState(state) && can_ask && App_HoldQuitForUnsavedEdits(state)) {
    state->quit = 0;
    app_lifecycle.run_loop.quit_requested = 0;
    app_lifecycle.run_loop.frame_requested = 1;
    if (state->chrome->window && state->chrome->window->minimized) OS_WindowRaise(state->chrome->window, Str8{});
    // A file dialog stands over the window, where the prompt is centred: it ends as its Cancel
    // would, so the prompt is seen at once.
    OS_FileDialogCancel();
  }
  return App_QuitState(state);
}

// Nothing moves and the interface looks as the status snapshot found it: no animation, work,
// window request or interaction, the pointer away from the status bar and no message sliding.
static b32 App_FrameIsQuiet(AppState *state) {
  UI_State *ui = UI_StateGet();
  if (!ui || !state->chrome->status_snapshot.valid) return 0;
  if (state->document->playing || App_QuitState(state) || App_IsBusy() || ImageView_AnyAnimating()) return 0;
  if (state->chrome->maximize_request || state->chrome->minimize_request || TitleBar_Animating(state) ||
      state->palette->markers_shown || App_PaletteWantsFrame()) {
    return 0;
  }
  if (ui->ctx_menu_open || ui->modal_active || ui->app_message_slide > 0 || ui->app_message_count >= 2) return 0;
  for (u32 b = 0; b < UI_MOUSE_BUTTON_COUNT; b += 1) {
    if (ui->active_key[b]) return 0;
  }
  Vec2F32 p = OS_MouseFromWindow(state->chrome->window);
  Rect2F32 hold = state->chrome->status_hold_rect;
  return !(hold.x0 <= p.x && p.x < hold.x1 && hold.y0 <= p.y && p.y < hold.y1);
}

// Start-up has the image and a view this pass built still waits for its canvas to settle. Once
// a view shows the image, later opens settle over frames as before.
static b32 App_StartupViewSettling(AppState *state) {
  if (state->chrome->first_image_shown || !state->document->has_image || !state->document->image_texture) return 0;
  b32 settling = 0, shown = 0;
  for (u32 i = 0; i < state->view->view_count; i += 1) {
    ImageView *view = &state->view->views[i];
    if (view->drawn_frame != (u32)state->frame_counter) continue;
    if (view->fit_pending || view->centre_pending) settling = 1;
    else shown = 1;
  }
  if (shown && !settling) state->chrome->first_image_shown = 1;
  return settling;
}

static void App_BeginGpuFrame(AppState *state, UI_IconSet *icons) {
  GPU_FrameStatsAdvance();
  UI_IconsGet(icons);
  DR_BeginFrame(&icons->font);
  GPU_WindowBeginFrame(state->chrome->window, state->chrome->gpu_window);
}

// The open workspace editor holds its frame rectangle (wider than 8 px) during an interaction.
static b32 App_EditorHoldsFrame(AppState *state) {
  WorkspaceEditorState *editor = &state->workspaces->workspace_editor;
  b32 editing = editor->editing && state->workspaces->workspace && !state->chrome->rules_page_open;
  return editing && editor->frame_held && editor->held_host[2] - editor->held_host[0] > 8;
}

// The content area: the routing-rules page while it is open, else the workspace editor while it
// is open, else with an image the active workspace through the host, else one viewport panel over
// the whole window showing the hint text. Returns the host box.
static UI_Box *App_Content(AppState *state, f32 font_size, f32 ppi, f32 avail_width, f32 bar) {
  WorkspaceEditorState *editor = &state->workspaces->workspace_editor;
  b32 editing = editor->editing && state->workspaces->workspace && !state->chrome->rules_page_open;
  // While a menu is up in the editor the host keeps its width, so the frame does not jump.
  f32 held_w = editor->held_host[2] - editor->held_host[0];
  b32 held = App_EditorHoldsFrame(state);
  UI_SetNextPrefWidth(held ? UI_Size{UI_SizeKind_Pixels, held_w, 1} : UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextBackgroundColor(UI_ColorFromTagString(Str8Lit("background")));
  UI_Box *host = UI_BoxFromString(UI_BoxFlag_DrawBackground, Str8Lit("##oaw_host"));
  UI_PushParent(host);
  if (state->chrome->rules_page_open) {
    RulesPage_Draw();
  } else if (editing || (state->document->has_image && state->workspaces->workspace)) {
    WorkspaceHostParams params = {};
    params.dpi = ppi;
    params.font_px = font_size;
    params.avail_width = avail_width;
    params.has_image = state->document->has_image ? 1 : 0;
    params.title_bar_height = bar;
    if (editing) {
      if (editor->frame_held && editor->held_host_width > 1) params.avail_width = editor->held_host_width;
      params.title_bar_in_frame = 1;
      params.draw_title_bar = App_TitleBarCallback;
      WorkspaceEditor_Draw(state->workspaces->workspace, &params);
    } else {
      WorkspaceHost_Draw(state->workspaces->workspace, &params);
    }
  } else {
    App_ViewportPanelOptions options = {1, 1, 1, 0, 0};
    App_ViewportPanel(ppi, Str8{}, &options);
  }
  UI_PopParent();
  return host;
}

void App_FileDialogAnswered(const OS_FileDialogAnswer *answer) {
  b32 chosen = answer->status == OS_DialogStatus_Chosen && answer->path.size;
  switch (answer->tag) {
    case AppFileDialog_OpenImage:
      if (chosen) App_OpenPath(answer->path);
      break;
    case AppFileDialog_ExportWorkspace:
      if (chosen) App_ExportWorkspaceTo(answer->path);
      break;
    case AppFileDialog_ImportWorkspace:
      if (chosen) App_ImportWorkspaceFrom(answer->path);
      break;
    case AppFileDialog_ExportRules:
      if (chosen) RulesPage_ExportTo(answer->path);
      break;
    case AppFileDialog_ImportRules:
      if (chosen) RulesPage_ImportFrom(answer->path);
      break;
  }
  b32 says_unavailable = answer->tag == AppFileDialog_OpenImage || answer->tag == AppFileDialog_ExportWorkspace ||
                         answer->tag == AppFileDialog_ImportWorkspace;
  if (answer->status == OS_DialogStatus_Unavailable && says_unavailable) {
    App_SetStatusMessage(Str8Lit(APP_NO_FILE_DIALOG_MESSAGE));
  }
  // A dialog program that ended in an error showed nothing the user could answer.
  if (answer->status == OS_DialogStatus_Failed) App_SetStatusMessage(Str8Lit(APP_FILE_DIALOG_FAILED_MESSAGE));
}

void App_FrameGlobalEvents(AppState *state, OS_EventList *events) {
  AppRunLoop *loop = &app_lifecycle.run_loop;
  // While the unsaved-edits prompt is up only the prompt takes keys, also the presses a file
  // dialog refused and the frame handed to it.
  b32 keys_to_prompt = state->workspaces->workspace_prompt_command != 0;
  for (OS_EventNode *node = events->first; node; node = node->next) {
    OS_Event *event = &node->event;
    b32 key_press = event->kind == OS_EventKind_Press && !keys_to_prompt;
    if (event->kind == OS_EventKind_FileDialog) {
      loop->frame_requested = 1;
      App_FileDialogAnswered(&event->dialog);
    } else if (event->kind == OS_EventKind_FileDrop) {
      // Several dropped files open only the first; a dropped image without a path opens its bytes.
      if (event->drop.paths.first) {
        OS_WindowRaise(state->chrome->window, Str8{});
        loop->frame_requested = 1;
        // A shortcut whose link the drop already followed in vain is not fetched a second time.
        if (event->drop.link_failed) {
          TempArena scratch = ScratchBegin(0, 0);
          App_SetStatusMessage(PushStr8F(scratch.arena, APP_FAILED_TO_LOAD, event->drop.paths.first->string));
          ScratchEnd(scratch);
        } else {
          App_OpenPath(event->drop.paths.first->string);
        }
      } else if (event->drop.image_size) {
        OS_WindowRaise(state->chrome->window, Str8{});
        loop->frame_requested = 1;
        App_OpenBytes(event->drop.image_name, Str8Make(event->drop.image_bytes, event->drop.image_size));
      }
    } else if (key_press && (event->modifiers & OS_Modifier_Ctrl)) {
      // A text field with the keyboard focus copies and pastes text itself: a path pasted into a
      // search field must not open the file.
      b32 field_has_keys = UI_TextFieldHasFocus();
      if (event->key == OS_Key_V && !field_has_keys) {
        App_PasteImageOrPath();
        loop->frame_requested = 1;
      } else if (event->key == OS_Key_C && !field_has_keys) {
        App_CopyImageToClipboard();
        loop->frame_requested = 1;
      } else if (event->key == OS_Key_O) {
        App_ShowOpenDialog();
        loop->frame_requested = 1;
      } else if (event->key == OS_Key_J) {
        App_NavigateFolder((event->modifiers & OS_Modifier_Shift) ? -1 : 1);
      }
    }
    // Space, Left and Right drive playback; a focused text field keeps them for its own editing.
    if (key_press && App_AnimIsActive() && !UI_TextFieldHasFocus()) {
      if (event->key == OS_Key_Space) {
        state->document->playing = !state->document->playing;
        loop->frame_requested = 1;
      } else if (event->key == OS_Key_Left || event->key == OS_Key_Right) {
        App_AnimStep(event->key == OS_Key_Left ? -1 : 1);
        loop->frame_requested = 1;
      }
    }
  }
}

f32 App_TargetFrameRate(b32 light_chrome, b32 ui_animating, b32 editor_holds_frame) {
  // With glass drawn opaque (software or unified-memory adapters) the window layer's default
  // applies, or 8 while the editor holds its frame; animations of the UI ask for at least 30
  // either way.
  f32 rate = light_chrome ? (editor_holds_frame ? 8.0f : 0.0f) : 15.0f;
  if (ui_animating && rate < 30.0f) rate = 30.0f;
  return rate;
}

u64 App_FrameCapDeadline(u64 last_tick_us, f32 refresh_hz) {
  if (last_tick_us == 0) return 0;
  f32 rate = (refresh_hz >= 30.0f && refresh_hz <= 240.0f) ? refresh_hz : 60.0f;
  return last_tick_us + (u64)(1000000.0f / rate + 0.5f);
}

// Holds the frame to the display's rate when presents do not wait for the vertical blank:
// sleeps whole milliseconds, then spins the rest. Returns the microseconds waited.
static u64 App_PaceFrame(AppState *state) {
  u64 deadline = App_FrameCapDeadline(state->chrome->frame_clock.last_time_us, OS_RefreshRate());
  u64 start = OS_NowMicroseconds();
  if (deadline <= start) return 0;
  u64 remaining = deadline - start;
  if (remaining >= 1000) OS_SleepMilliseconds((u32)(remaining / 1000));
  u64 now = OS_NowMicroseconds();
  while (now < deadline) now = OS_NowMicroseconds();
  return now - start;
}

// The frame's colours from the theme: the invert passes' surface and the window's clear colour.
static void App_FrameColors(AppState *state, UI_Theme *theme) {
  Vec4F32 surface = UI_ThemeColorFromPhrase(theme, Str8Lit("surface_0"));
  gpu_invert_params.surface[0] = surface.x;
  gpu_invert_params.surface[1] = surface.y;
  gpu_invert_params.surface[2] = surface.z;
  gpu_invert_params.lift[0] = 2.0f;
  gpu_invert_params.lift[1] = 1.45f;
  gpu_invert_params.lift[2] = 1.0f;
  gpu_invert_params.lift[3] = 1.15f;
  Vec4F32 background = UI_ThemeColorFromPhrase(theme, Str8Lit("background"));
  background.w = 1;
  GPU_WindowSetClearColor(state->chrome->gpu_window, background);
}

u32 App_Frame(void) {
  AppState *state = app_state;
  if (!state || app_lifecycle.exit_early) return 1;
  AppRunLoop *loop = &app_lifecycle.run_loop;
  // The updater's steps block the frame: not from inside a live resize's repaint.
  if (!state->chrome->in_repaint) App_UpdateFrame();
  if (app_lifecycle.startup_phase == 1) {
    app_lifecycle.startup_phase = 2;
  } else if (app_lifecycle.startup_phase == 2) {
    app_lifecycle.startup_phase = 0;
  }

  FrameClock_Tick(&state->chrome->frame_clock, APP_MAX_FRAME_TIME);
  f32 clamped_dt = state->chrome->frame_clock.frame_time;
  f32 raw_dt = state->chrome->frame_clock.raw_frame_time > 0 ? state->chrome->frame_clock.raw_frame_time : clamped_dt;
  state->chrome->frame_time = clamped_dt;
  App_PollSingleInstanceOpen();
  if (!state->chrome->in_repaint) {
    state->frame_counter += 1;
    App_MemoryReportFrame(state);
  }

  Arena *scratch = state->frame_arenas[state->frame_counter & 1];
  if (state->chrome->in_repaint && state->live_resize_arena) scratch = state->live_resize_arena;
  ArenaClear(scratch);

  if (state->document->gpu_switch_requested) {
    state->document->gpu_switch_requested = 0;
    App_SetStatusMessage(App_SwitchGpu() ? Str8Lit("GPU switched") : Str8Lit("GPU switch failed"));
  }
  OS_EventList events = OS_GetEvents(scratch, loop, state->chrome->window);
  // After the wait: a wait that news of the read or the decode ended shows that news now, and a
  // workspace read that ended it takes effect now.
  App_PollPendingOpen();
  App_StepWorkspaceSwitch(state);
  if (!state->chrome->in_repaint) App_UpdatePoll();
  App_ClipboardCopyPoll();
  App_ClipboardPastePoll();
  App_DefaultAppsPoll();
  for (OS_EventNode *node = events.first; node; node = node->next) {
    OS_Event *event = &node->event;
    if (event->kind == OS_EventKind_Close &&
        (!state->chrome->window || !event->window || event->window == state->chrome->window)) {
      state->quit = 1;
      loop->quit_requested = 1;
      break;
    }
    if (event->kind == OS_EventKind_RefusedPress && event->window == state->chrome->window) {
      b32 mouse = event->key == OS_Key_LeftMouseButton || event->key == OS_Key_MiddleMouseButton ||
                  event->key == OS_Key_RightMouseButton;
      // The unsaved-edits prompt takes its keys while a file dialog is open, as it takes its clicks.
      if (!mouse && state->workspaces->workspace_prompt_command) {
        event->kind = OS_EventKind_Press;
        event->repeat_count = 1;
      } else if (mouse) {
        App_RefusedPressNote(event->key, event->position);
      }
      loop->frame_requested = 1;
    }
    // Escape answers the unsaved-edits prompt before any focused control can take it.
    if (event->kind == OS_EventKind_Press && event->key == OS_Key_Esc && state->workspaces->workspace_prompt_command) {
      state->workspaces->workspace_prompt_escape = 1;
      event->kind = OS_EventKind_Null;
      event->key = OS_Key_Null;
      loop->frame_requested = 1;
    }
  }
  App_FrameGlobalEvents(state, &events);

  UI_EventList ui_events = {};
  UI_EventsFromOS(&ui_events, scratch, state->chrome->window, &events);
  App_AnimAdvance(App_AnimElapsedSeconds(OS_NowMicroseconds(), APP_MAX_FRAME_TIME) * 100);
  App_FadePalette(clamped_dt);
  App_UploadStep();
  App_UsageFrame(state, raw_dt);

  // Minimised: nothing is laid out, drawn or presented, and no frame is asked for.
  if (!state->chrome->window || state->chrome->window->minimized) {
    loop->frame_requested = 0;
    loop->frame_due_us = 0;
    return App_FrameQuitState(state);
  }

  Rect2F32 client = OS_WindowClientRect(state->chrome->window);
  f32 client_w = client.x1 - client.x0, client_h = client.y1 - client.y0;
  b32 resized = fabsf(client_w - state->chrome->last_client_size[0]) > 0.5f ||
                fabsf(client_h - state->chrome->last_client_size[1]) > 0.5f;
  f32 scale = state->chrome->window->dpi / 96.0f;
  if (scale < 0.5f) scale = 1;
  f32 font_size = (f32)(i32)(scale * state->chrome->base_font_size + 0.5f);
  if (font_size < 8) font_size = 8;
  // Room for the title bar's buttons and the content at this font size.
  f32 unit = UI_BarUnit(font_size, scale);
  f32 band = UI_RulerBandWidth(font_size);
  state->chrome->window->min_width =
      (i32)(14 * font_size +
            Max(3 * 2.05f * unit + 0.5f * font_size + 7.5f * font_size, 16 * font_size + 2 * band + font_size) + 60);
  state->chrome->window->min_height = (i32)(0.7f * font_size + 2.05f * unit + 2 * UI_WindowBarHeight(font_size, scale) +
                                            12 * font_size + 2 * band + font_size + 2);
  // A minimum larger than the work area would push the window's edges off the screen.
  Vec2F32 work_area = OS_WorkAreaSize();
  if (work_area.x >= 1 && work_area.y >= 1) {
    state->chrome->window->min_width = Min(state->chrome->window->min_width, (i32)work_area.x);
    state->chrome->window->min_height = Min(state->chrome->window->min_height, (i32)work_area.y);
  }
  // The system did not hold the minimum: the window grows back in place.
  if (!OS_WindowIsMaximized(state->chrome->window)) {
    f32 min_w = (f32)state->chrome->window->min_width, min_h = (f32)state->chrome->window->min_height;
    if (client_w < min_w - 0.5f || client_h < min_h - 0.5f) {
      OS_WindowResizeKeepPosition(state->chrome->window,
                                  Vec2F32{client_w < min_w ? min_w : client_w, client_h < min_h ? min_h : client_h});
    }
  }
  state->chrome->last_client_size[0] = client_w;
  state->chrome->last_client_size[1] = client_h;

  // The title and status bars: one height; the floating title bar takes no row of its own.
  f32 bar = UI_WindowBarHeight(font_size, scale);
  b32 title_floating = TitleBar_IsFloating(state);
  f32 title_height = title_floating ? 0 : bar;
  f32 status_height = state->preferences->pref.status_bar ? bar : 0;
  UI_RectSnapshot *snapshot = &state->chrome->status_snapshot;
  if (resized || fabsf(font_size - snapshot->a) > 0.25f ||
      state->chrome->status_snapshot_text_hash !=
          HashXXH3_64(state->document->status_message, state->document->status_serial)) {
    snapshot->valid = 0;
  }
  TitleBar_UpdateReveal(clamped_dt, bar,
                        Max(4.f, font_size * App_RevealZone(state->preferences->pref.title_quake_zone)));

  // A quiet frame begins the GPU frame before resolving the theme; the snapshot is taken again
  // when this frame draws.
  UI_IconSet icons = {};
  b32 begun_early = App_FrameIsQuiet(state);
  if (begun_early) {
    App_BeginGpuFrame(state, &icons);
    snapshot->valid = 0;
  }
  // The table's own name (no arena): a frame pushes nothing onto a long-lived arena.
  UI_Theme *theme = Theme_Get(state->arena, Str8Lit("Default"),
                              Palette_ResolveSystem(0,
                                                    state->preferences->appearance.applied_name.size
                                                        ? state->preferences->appearance.applied_name
                                                        : Str8Lit("Nord"),
                                                    state->preferences->appearance.invert_system));
  if (!begun_early) App_BeginGpuFrame(state, &icons);
  ImageView_AnimateZoom(clamped_dt);
  // The interface is built and laid out again, without time passing or input, while start-up's
  // view waits for its canvas to settle: each pass sees the last one's sizes, so the fit is known
  // within this frame and the image shows in the first frame that has it.
  DR_Bucket *bucket = 0;
  UI_Box *host = 0;
  UI_EventList no_events = {};
  for (u32 pass = 0;; pass += 1) {
    f32 pass_dt = pass == 0 ? clamped_dt : 0, pass_raw_dt = pass == 0 ? raw_dt : 0;
    bucket = DR_BucketMake();
    DR_PushBucket(bucket);
    Rect2F32 content[App_ContentRect_COUNT];
    f32 anim_height = App_AnimToolbarHeight(font_size);
    App_ContentLayout(content, client, font_size, 96 * scale, pass_dt, title_height, 0, anim_height, status_height, 0);
    // The caption strip drags the window outside the title bar's buttons, which register
    // themselves while the bar is built.
    if (state->chrome->window->custom_frame) {
      Rect2F32 top = content[App_ContentRect_TopBand];
      OS_WindowCaptionBegin(state->chrome->window,
                            title_floating ? bar * state->chrome->title_reveal[0] : top.y1 - top.y0, 4);
    }
    // The image area views fit to before their own canvas is known: the client area.
    MemoryCopy(state->chrome->image_area, &client, sizeof(state->chrome->image_area));
    state->view->pointer_over_image = state->view->hovered_pixel_valid = 0;
    if (pass == 0) App_PaletteFrameStep();
    UI_BeginFrame(state->chrome->window, pass == 0 ? &ui_events : &no_events, &icons, theme, UI_AnimRatesAllOne(),
                  pass_raw_dt, pass_dt);
    UI_StateGet()->tooltip.off = !state->preferences->pref.button_tooltips;
    App_FrameColors(state, theme);
    App_ClearImageMenuSuppressed();
    UI_PushFont(state->chrome->body_font);
    UI_PushFontSize(font_size);
    UI_PushTextRasterFlags(3);
    if (state->document->has_image) {
      state->chrome->side_panel_width = Min(Max(state->chrome->side_panel_width, 120.f), Max(120.f, client_w - 258));
    }
    // The root column: the title bar, the content, the status bar.
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_SetNextChildLayoutAxis(UI_Axis_Y);
    UI_PushParent(UI_BoxFromString(0, Str8Lit("###oa_root_column")));
    // The open editor draws the title bar inside its own frame.
    b32 editor_shown =
        state->workspaces->workspace_editor.editing && state->workspaces->workspace && !state->chrome->rules_page_open;
    if (!editor_shown && state->chrome->title_reveal[0] > 0.001f) {
      App_TitleBar(bar, font_size, scale);
      TitleBar_SwallowPointer();
    }
    if (editor_shown) WorkspaceEditor_HoldFrameRect();
    host = App_Content(state, font_size, 96 * scale, client_w, bar);
    App_AnimToolbar(anim_height);
    // The meters of the previous frame: its limiter sleep and its submitted instances (image
    // instances are among the rectangle instances).
    FrameMeterSample meter_sample = {};
    Meters_FrameStatus(Meters_Compute(&meter_sample, raw_dt, state->chrome->pacing_wait_us,
                                      state->chrome->pass_stats.rect_instance_count));
    if (state->preferences->pref.status_bar) App_StatusBar(status_height, font_size, scale);
    App_StatusGridModal();
    TitleBar_FrameFixups();
    UI_PopParent();
    // The menus and modals; the image menu's opener comes after the modals, which keep it shut.
    App_FileMenu();
    Options_Dialog();
    App_NoticesDialog();
    App_VersionsDialog();
    App_OpenImageMenuAtPointer();
    App_ImageMenuBuild();
    App_PaletteMenu();
    App_MenuKeysInit();
    App_ChartMenuBuild();
    UI_PopTextRasterFlags();
    UI_PopFontSize();
    UI_PopFont();
    UI_EndFrame();
    if (pass >= APP_SETTLE_PASSES || !App_StartupViewSettling(state)) break;
  }
  WorkspaceEditor_RecordFrameRects(host);
  App_PaletteViewFollow();
  b32 title_bar_claims_pointer = TitleBar_ClaimsPointer(UI_StateGet()->mouse);
  if (title_bar_claims_pointer) state->view->pointer_over_image = state->view->hovered_pixel_valid = 0;
  App_UpdatePaletteHover(title_bar_claims_pointer);
  App_WindowRequests(state, 1);
  App_RefusedPressSettle();

  UI_SnapshotRectsByKey(snapshot, 0, Str8Lit("##ui_status_scenes"), Str8Lit("###ui_status_bar"), font_size, 0, Str8{});
  state->chrome->status_snapshot_text_hash = HashXXH3_64(state->document->status_message, state->document->status_serial);
  state->chrome->status_hold_rect = snapshot->valid ? snapshot->second : Rect2F32{};
  UI_Draw(UI_StateGet()->root);
  App_DrawPaletteMarkersOverViews();
  Vec4F32 border = UI_ThemeColorFromPhrase(theme, Str8Lit("window_border"));
  u32 border_instances = DR_RectRing(&client, &border);
  GPU_PassListStats(&bucket->pass_list, &state->chrome->pass_stats);
  // The draw load meter counts the border as the one rectangle it is.
  state->chrome->pass_stats.rect_instance_count -= border_instances - 1;
  DR_SubmitBucket(state->chrome->window, state->chrome->gpu_window, bucket);
  if (state->chrome->window_shown) {
    GPU_WindowEndFrame(state->chrome->window, state->chrome->gpu_window);
    App_WindowRequests(state, 0);
  } else {
    // The window is shown only once a drawn frame is there to show, and before that frame is
    // presented: a present to a window not yet mapped never reaches the screen.
    GPU_WindowEndFrameShowing(state->chrome->window, state->chrome->gpu_window, App_ShowMainWindow);
    App_InstanceListen();
  }
  // A frame whose window changed size built the interface on the last size's layout: the
  // next one builds it on this one's, where its boxes now are.
  UI_State *ui = UI_StateGet();
  loop->frame_requested = (ui && ui->frame_requested) || ImageView_AnyAnimating() || App_OpenWantsFrame() ||
                          App_ClipboardCopyWantsFrame() || TitleBar_Animating(state) ||
                          state->view->ruler_bands_moving || App_PaletteWantsFrame() ||
                          state->palette->palette_view_pending || App_MemoryGrinding(state) || App_UpdateWantsFrame() ||
                          App_WorkspaceSwitchWantsFrame(state) || resized;
  loop->timed_frames = ui && ui->timed_frames;
  // Playback, the message strip and a link's deadline wake the loop when their next frame is
  // due, not at every refresh; rows of a decode wake it as they arrive.
  u64 dues[] = {ui ? ui->frame_due_us : 0, App_AnimNextFrameDue(), App_OpenFrameDue()};
  loop->frame_due_us = 0;
  for (u64 i = 0; i < ArrayCount(dues); i += 1) {
    if (dues[i] && (!loop->frame_due_us || dues[i] < loop->frame_due_us)) loop->frame_due_us = dues[i];
  }
  loop->target_frame_rate = App_TargetFrameRate(gpu_prefer_light_chrome || gpu_adapter_is_software, loop->timed_frames,
                                                App_EditorHoldsFrame(state));

  // Presents that do not wait for the vertical blank would let a requested frame follow the
  // last at once: the frame holds itself to the display's rate (not while the window resizes).
  state->chrome->pacing_wait_us = 0;
  if (!GPU_Vsync() && !resized && !state->chrome->in_repaint) state->chrome->pacing_wait_us = App_PaceFrame(state);
  return App_FrameQuitState(state);
}

void App_WindowRepaint(void) {
  AppState *state = app_state;
  if (!state) return;
  state->chrome->in_repaint = 1;
  FNT_BeginFrame();
  App_Frame();
  state->chrome->in_repaint = 0;
}
