// The program's life: the command words, start-up with the state record and its area records,
// the first image, running single-instance, and shutdown in reverse.
#include "apps/orlet/app.h"

#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/desktop/desktop.h"
#include "apps/orlet/desktop/desktop_state.h"
#include "apps/orlet/desktop/instance.h"
#include "apps/orlet/document/clipboard.h"
#include "apps/orlet/document/archive_state.h"
#include "apps/orlet/document/decode.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/document/open.h"
#include "apps/orlet/document/snapshot.h"
#include "apps/orlet/document/wake.h"
#include "apps/orlet/fonts.h"
#include "apps/orlet/frame.h"
#include "apps/orlet/lifecycle_state.h"
#include "apps/orlet/palette/job.h"
#include "apps/orlet/palette/palette_state.h"
#include "apps/orlet/prefs/prefs.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "apps/orlet/services/messages.h"
#include "apps/orlet/update/install.h"
#include "apps/orlet/update/update_state.h"
#include "apps/orlet/update/updater.h"
#include "apps/orlet/views/view_state.h"
#include "apps/orlet/views/views.h"
#include "apps/orlet/workspace/workspace_state.h"
#include "apps/orlet/workspace/workspaces.h"
#include "tw_base/fmt.h"
#include "tw_base/log.h"
#include "tw_http/http.h"
#include "tw_os/os_drop.h"
#include "tw_os/os_file.h"
#include "tw_os/os_process.h"
#include "tw_os/os_sysinfo.h"
#include "tw_os/os_time.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_image_view_state.h"

AppLifecycle app_lifecycle;

static b32 App_HasWord(CmdLine *cmd_line, Str8 word) {
  if (CmdLine_FindOption(cmd_line, word)) return 1;
  // The bare word counts only as the sole input, so a file of that name can still be opened
  // beside another one.
  return cmd_line->inputs.node_count == 1 && Str8Match(cmd_line->inputs.first->string, word, 0);
}

u32 App_CommandWord(CmdLine *cmd_line) {
  if (!cmd_line) return App_CommandWord_None;
  if (App_HasWord(cmd_line, Str8Lit("version"))) return App_CommandWord_Version;
  if (App_HasWord(cmd_line, Str8Lit("track"))) return App_CommandWord_Track;
  if (App_HasWord(cmd_line, Str8Lit("apply"))) return App_CommandWord_Apply;
  return App_CommandWord_None;
}

void App_OpenFirstImage(AppState *state, CmdLine *cmd_line, b32 clean) {
  if (!state) return;
  if (cmd_line && cmd_line->inputs.first && cmd_line->inputs.first->string.size) {
    App_OpenPath(cmd_line->inputs.first->string);
    return;
  }
  if (clean || !state->preferences->prefs) return;
  Str8 path = {};
  CfgNode *session = Cfg_NodeFromKey(state->preferences->prefs, Str8Lit("session.image"));
  // A file of an older build may hold the name of dropped or pasted bytes, which opens nothing.
  if (session && session->type == CfgType_Str8 && App_PathNamesFile(session->string_value)) {
    path = session->string_value;
  } else {
    TempArena scratch = ScratchBegin(&state->arena, 1);
    Str8List recent = Cfg_RecentList(scratch.arena, state->preferences->prefs);
    for (Str8Node *n = recent.first; n && !path.size; n = n->next) {
      if (App_PathNamesFile(n->string)) path = n->string;
    }
    ScratchEnd(scratch);
  }
  if (path.size && !Str8Match(path, state->document->start_folder, 0)) App_OpenPath(path);
}

static void App_EnsureLastWorkspace(AppState *state) {
  Cfg *cfg = state->preferences->prefs;
  Str8 active = Str8Lit("default");
  CfgNode *node = Cfg_NodeFromKey(cfg, Str8Lit("workspace.active"));
  if (node && node->type == CfgType_Str8 && node->string_value.size) active = node->string_value;
  CfgNode *last = Cfg_NodeFromKey(cfg, Str8Lit("workspace.last"));
  if (!last || last->type != CfgType_Str8 || last->string_value.size == 0) {
    Cfg_SetStr8(cfg, Str8Lit("workspace.last"), active);
    App_SavePrefs(state);
  }
}

void App_Init(CmdLine *cmd_line, b32 hot_reload) {
  switch (App_CommandWord(cmd_line)) {
    case App_CommandWord_Version:
      OS_AttachConsole(1);
      OS_WriteStdout(Str8Lit(APP_VERSION_TEXT "\n"));
      app_lifecycle.exit_code = 0;
      app_lifecycle.exit_early = 1;
      return;
    case App_CommandWord_Track:
      OS_AttachConsole(1);
      OS_WriteStdout(Str8Lit(APP_TRACK_TEXT));
      app_lifecycle.exit_code = 0;
      app_lifecycle.exit_early = 1;
      return;
    case App_CommandWord_Apply: {
      // The installation run: "--apply <installed folder>" (or "--apply=<folder>").
      CmdLineOpt *opt = CmdLine_FindOption(cmd_line, Str8Lit("apply"));
      if (opt && opt->values.first) {
        app_lifecycle.apply_folder = opt->values.first->string;
      } else if (cmd_line->inputs.first && !Str8Match(cmd_line->inputs.first->string, Str8Lit("apply"), 0)) {
        app_lifecycle.apply_folder = cmd_line->inputs.first->string;
      }
      app_lifecycle.exit_code = App_UpdateApplyMode();
      app_lifecycle.exit_early = 1;
      return;
    }
    default:
      break;
  }

  // An installation waits while any instance runs from the installed folder.
  Update_HoldRunningLock(OS_SystemInfoGet()->exe_folder);

  Arena *arena = ArenaAllocDefault();
  AppState *state = PushStruct(arena, AppState);
  App_StateAttachAreas(state, arena);
  state->arena = arena;
  app_state = state;
  App_OpenWakeStart();
  state->open_arena = ArenaAllocDefault();
  state->document->start_folder = OS_CurrentFolderPath(arena);

  state->chrome->base_font_size = 16;
  state->chrome->side_panel_width = 240;
  state->palette->count_override_auto = 1;
  state->palette->count_override = 8;
  state->palette->highlighted = -1;
  state->chrome->window_size[0] = 1200;
  state->chrome->window_size[1] = 800;
  state->chrome->window_position[0] = -1;
  state->chrome->window_position[1] = -1;

  state->frame_arenas[0] = ArenaAllocDefault();
  state->frame_arenas[1] = ArenaAllocDefault();
  state->live_resize_arena = ArenaAllocDefault();

  App_LoadPrefs(state);
  App_LoadStartupWorkspace(state);
  App_EnsureLastWorkspace(state);

  b32 clean = CmdLine_FindOption(cmd_line, Str8Lit("clean")) != 0;
  app_lifecycle.developer_soak = CmdLine_FindOption(cmd_line, Str8Lit("mem-grind")) != 0;
  // Every start reads the snapshot; only a reload takes back the image and the view.
  b32 restore = hot_reload && !clean;
  App_RestoreSessionSnapshot(state->arena, state, restore);

  if (state->preferences->pref.font_zoom < 0.5f) state->preferences->pref.font_zoom = 0.5f;
  if (state->preferences->pref.font_zoom > 2.0f) state->preferences->pref.font_zoom = 2.0f;
  state->chrome->base_font_size = 16.0f * state->preferences->pref.font_zoom;

  // The image to show is read on its reader thread. While the GPU still comes up on its own
  // thread, the read is awaited here and the decode started, so it runs during the window's wait
  // for the GPU; otherwise the decode starts with the first frame. Only the order differs from
  // opening it after the window: the request and its messages are the same.
  if (!restore) App_OpenFirstImage(state, cmd_line, clean);
  // The fonts need neither the window nor the GPU: they are registered while the image's read
  // and the GPU's start run on their threads, not after the window's wait.
  app_lifecycle.startup_fonts_us[0] = OS_NowMicroseconds();
  if (FNT_Initialised()) {
    App_Fonts fonts = App_RegisterFonts();
    state->chrome->body_font = fonts.body;
    state->chrome->icon_font = fonts.icon;
    if (!FNT_KeyIsZero(fonts.icon)) UI_IconFontSet(fonts.icon);
  }
  app_lifecycle.startup_fonts_us[1] = OS_NowMicroseconds();
  if (!restore) App_PollPendingOpenAtStart();
  // The start-up image's open replaced the message with its own, which it clears once the image
  // shows: the workspace that could not be loaded is said again after it.
  Str8 refusal = state->workspaces->startup_refusal;
  if (refusal.size && !Str8Match(state->document->status_message, refusal, 0)) App_SayWorkspaceRefusal(state, refusal);

  // Without a display there is no window to open; the program entry then ends.
  app_lifecycle.startup_window_us[0] = OS_NowMicroseconds();
  if (OS_WM_Available()) App_OpenMainWindow(state);
  app_lifecycle.startup_window_us[1] = OS_NowMicroseconds();

  if (restore) {
    if (app_session_restore.pending_reopen) {
      app_session_restore.pending_reopen = 0;
      if (state->document->image_path.size) {
        App_OpenPath(state->document->image_path);
        ImageViewState *view = ImageView_Current();
        if (view) MemoryCopy(view, &app_session_restore.view, sizeof(*view));
      }
    }
  }

  state->ui = UI_StateAlloc();
  UI_StateSelect(state->ui);

  AppRunLoop *loop = &app_lifecycle.run_loop;
  *loop = AppRunLoop{};
  loop->max_frame_time = 0.06666667f;
  loop->focused = 1;
  loop->waiting_allowed = 1;
  loop->background_idling = 1;
  loop->frame_requested = 1;
  FrameClock_Init(&loop->clock);
  FrameClock_Init(&state->chrome->frame_clock);
  loop->on_quit = App_ShutdownHook;
  AppRunLoop_SetAppFrame(App_Frame);
  OS_WM_SetRepaintHook(App_WindowRepaint);
  // Dropped web links are fetched through the HTTP client, which the window manager cannot reach.
  OS_DropSetFetcher(Http_FetchDroppedImage);
  app_lifecycle.startup_phase = 1;
  App_MemoryReportStartup(state);
}

// The run may end soon after the hook: the save is on disk before it returns.
void App_ShutdownHook(void *) {
  // A decode in progress is given up first: the saves below read files through the lanes, which
  // a page drawing for minutes would otherwise hold until it ended.
  App_CancelDecodeJob();
  // A copy under way is given up too: its worker stops meanwhile, and App_Shutdown waits for it.
  App_ClipboardCopyGiveUp();
  App_UsageFlush(1);
  App_SavePrefs(app_state);
  App_FlushPrefs(app_state);
}

void App_Shutdown(b32 hot_reload) {
  AppState *state = app_state;
  if (app_lifecycle.exit_early || !state) return;
  // No report of the open's reader or lanes reaches the window manager from here on.
  App_OpenWakeStop();
  App_ClipboardCopyGiveUp();        // its worker stops while the saves below go on
  App_ApplyWorkspaceSwitch(state);  // a switch asked for in the last frame is not lost
  App_UpdateShutdown();
  App_UsageWait(state);
  App_DefaultAppsEnd();
  App_SavePrefs(state);
  App_StopPrefsSaver(state);
  if (hot_reload) {
    App_WriteSessionSnapshot(state);
    if (state->chrome->gpu_window) GPU_WaitIdle();
  }
  // Workers reading the document's pixels stop before the pixels go; the copy's first, as the
  // memory it held passes on to the palette's.
  App_ClipboardCopyShutdown();
  App_PaletteJobsShutdown();
  App_ClipboardPasteGiveUp();
  App_ShutdownDocument(state);
  state->document->has_image = 0;
  App_CloseMainWindow(state);
  App_ReleaseInstanceMutex();
  if (state->ui) {
    UI_StateSelect(0);
    UI_State *ui = state->ui;
    ArenaRelease(ui->frame_arenas[0]);
    ArenaRelease(ui->frame_arenas[1]);
    ArenaRelease(ui->drag_arena);
    ArenaRelease(ui->hover_panel_arena);
    if (ui->paste_held_arena) ArenaRelease(ui->paste_held_arena);
    ArenaRelease(ui->arena);
    state->ui = 0;
  }
  // The font goes with the font cache; a later start registers it again.
  if (!FNT_KeyIsZero(state->chrome->icon_font)) UI_IconFontSet(FNT_KeyZero());
  ArenaRelease(state->frame_arenas[0]);
  ArenaRelease(state->frame_arenas[1]);
  ArenaRelease(state->live_resize_arena);
  ArenaRelease(state->open_arena);
  if (state->workspaces->workspace_arena) ArenaRelease(state->workspaces->workspace_arena);
  if (state->workspaces->workspace_edit_base_arena) ArenaRelease(state->workspaces->workspace_edit_base_arena);
  if (state->workspaces->workspace_list_arena) ArenaRelease(state->workspaces->workspace_list_arena);
  if (state->workspaces->workspace_rows_arena) ArenaRelease(state->workspaces->workspace_rows_arena);
  if (state->workspaces->rules_arena) ArenaRelease(state->workspaces->rules_arena);
  App_ReleaseWorkspaceLoads(state);
  app_state = 0;
  // The persistent arena holds the record itself: released last.
  ArenaRelease(state->arena);
  app_lifecycle.startup_phase = 0;
}

void App_StateAttachAreas(AppState *state, Arena *arena) {
  state->document = PushStruct(arena, AppDocumentState);
  state->archives = PushStruct(arena, AppArchiveState);
  state->view = PushStruct(arena, AppViewState);
  state->palette = PushStruct(arena, AppPaletteState);
  state->chrome = PushStruct(arena, AppWindowState);
  state->workspaces = PushStruct(arena, AppWorkspaceState);
  state->preferences = PushStruct(arena, AppPrefsState);
  state->update = PushStruct(arena, AppUpdateState);
  state->desktop = PushStruct(arena, AppDesktopState);
  App_FrameDocumentHooks(&state->document->hooks);
}

void App_RunSingleInstance(CmdLine *cmd_line) {
  // A command word never looks at other instances; a handed-off start ends with exit code 0.
  if (App_CommandWord(cmd_line) == App_CommandWord_None && App_InstanceAcquire(cmd_line) == AppInstanceRole_HandedOff) {
    return;
  }
  App_Init(cmd_line, 0);
  if (!app_lifecycle.exit_early) {
    if (app_state && app_state->chrome->window) {
      // The program registers itself, not every host of the application core (the tests).
      App_RegisterFileAssociationsBegin();
      app_lifecycle.run_loop.frame_requested = 1;
      AppRunLoop_Run(&app_lifecycle.run_loop);
      App_RegisterFileAssociationsEnd();
    } else {
      LogMsgF(LogLevel_UserError, "orlet: no display to open the window on");
      app_lifecycle.exit_code = 1;
    }
  }
  App_Shutdown(0);
  App_ReleaseInstanceMutex();
  App_UpdateEndAfterShutdown();
  if (app_lifecycle.exit_code != 0) OS_Exit(app_lifecycle.exit_code);
}
