// Preferences: registration of the keys with their defaults, the file, the mirror fields.
#include "apps/orlet/prefs/prefs.h"

#include "apps/orlet/chrome/window_state.h"
#include "apps/orlet/document/document_state.h"
#include "apps/orlet/prefs/prefs_state.h"
#include "tw_base/data_root.h"
#include "tw_base/fmt.h"
#include "tw_os/os_file.h"
#include "tw_os/os_thread.h"
#include "tw_os/os_time.h"

// The saver beside the frame thread. The frame thread serialises the store (a few kilobytes)
// and hands the bytes over; the saver writes them through a temporary file that is flushed to
// disk and renamed over the old one, at most once per gap and always the newest bytes, so a
// quick run through a folder costs one write a second rather than one flush per image.
struct AppPrefsSaver {
  OS_Handle mutex;
  OS_Handle cond_var;
  OS_Handle thread;
  Str8 path;             // copy on the state's arena
  Arena *pending_arena;  // holds the bytes waiting; swapped with the other at each take
  Arena *writing_arena;  // holds the bytes the saver writes, touched only by the saver
  Str8 pending;
  b32 has_pending;
  b32 writing;
  b32 flush;  // write what waits at once, without the gap
  b32 stop;
  u64 last_write_us;
  u64 writes;
};

static f32 App_ClampF32(f32 value, f32 lo, f32 hi) { return value < lo ? lo : (value > hi ? hi : value); }

Str8 App_PaletteSaveName(Str8 name) {
  for (u32 index = 0; index < UI_PALETTE_COUNT; index += 1) {
    const UI_PaletteEntry *entry = &UI_PaletteTable[index];
    if (Str8Match(entry->display_name, name, StringMatchFlag_CaseInsensitive) ||
        Str8Match(entry->id, name, StringMatchFlag_CaseInsensitive)) {
      return UI_PaletteTable[(index / 2) * 2].display_name;
    }
  }
  return Str8Lit("Nord");
}

// A whole number in the text form is stored as an integer; a float key takes it as well.
static f64 App_PrefF64(Cfg *cfg, Str8 key, f64 fallback) {
  CfgNode *node = Cfg_NodeFromKey(cfg, key);
  if (node && node->type == CfgType_S64) return (f64)node->int_value;
  return Cfg_GetF64(cfg, key, fallback);
}

void App_LoadPrefs(AppState *state) {
  if (!state) return;
  state->preferences->prefs_loaded = 1;
  Cfg *cfg = PushStruct(state->arena, Cfg);
  cfg->arena = state->arena;
  state->preferences->prefs = cfg;
  Str8 root = DataRootPath(state->arena, Str8Lit("orletapp"));
  Str8 folder = PushStr8F(state->arena, "%S/prefs", root);
  state->preferences->prefs_path = PushStr8F(state->arena, "%S/%S.cfg", folder, Str8Lit("orletapp"));
  // One level each: the directory call makes no parents. The root's own parent ("local")
  // may not exist yet on a first run, and without it nothing would ever be saved.
  u64 after_slash = Str8FindNeedleReverse(root, 0, Str8Lit("/"), 0);
  if (after_slash > 1) OS_MakeDirectory(Str8Prefix(root, after_slash - 1));
  OS_MakeDirectory(root);
  OS_MakeDirectory(folder);

  Cfg_SetDefaultStr8(cfg, Str8Lit("theme.name"), Str8Lit("Default"));
  Cfg_SetDefaultStr8(cfg, Str8Lit("palette.name"), Str8Lit("Nord"));
  Cfg_SetDefaultB32(cfg, Str8Lit("appearance.invert_system"), 0);
  Cfg_SetDefaultStr8(cfg, Str8Lit("workspace.active"), Str8Lit("default"));
  Cfg_SetDefaultB32(cfg, Str8Lit("workspace.pinned"), 0);
  Cfg_SetDefaultB32(cfg, Str8Lit("workspace.pin_on_switch"), 1);
  Cfg_SetDefaultF64(cfg, Str8Lit("appearance.font_zoom"), 1.0);
  Cfg_SetDefaultB32(cfg, Str8Lit("appearance.experimental"), 0);
  Cfg_SetDefaultB32(cfg, Str8Lit("update.check_regularly"), 1);
  Cfg_SetDefaultB32(cfg, Str8Lit("appearance.button_tooltips"), 1);
  Cfg_SetDefaultStr8(cfg, Str8Lit("update.manifest_url"), Str8Lit(""));
  Cfg_SetDefaultB32(cfg, Str8Lit("appearance.status_bar"), 1);
  Cfg_SetDefaultB32(cfg, Str8Lit("appearance.status_meters"), 0);
  Cfg_SetDefaultB32(cfg, Str8Lit("appearance.status_messages"), 1);
  Cfg_SetDefaultB32(cfg, Str8Lit("appearance.status_workspace"), 1);
  Cfg_SetDefaultB32(cfg, Str8Lit("appearance.status_pin"), 1);
  Cfg_SetDefaultB32(cfg, Str8Lit("appearance.status_lock"), 1);
  Cfg_SetDefaultB32(cfg, Str8Lit("appearance.title_quake"), 0);
  Cfg_SetDefaultF64(cfg, Str8Lit("appearance.title_quake_zone"), 1.0);

  WindowPlacement fallback = {1200, 800, -1, -1, 1, 1};
  Cfg_SetWindowPlacement(cfg, fallback);
  Cfg_Parse(cfg, state->preferences->prefs_path);
  WindowPlacement placement = Cfg_WindowPlacement(cfg, fallback);
  if (placement.has_size) {
    state->chrome->window_size[0] = placement.width;
    state->chrome->window_size[1] = placement.height;
  }
  if (placement.has_position) {
    state->chrome->window_position[0] = placement.x;
    state->chrome->window_position[1] = placement.y;
  }

  Str8 palette = Str8Lit("Nord");
  CfgNode *palette_node = Cfg_NodeFromKey(cfg, Str8Lit("palette.name"));
  if (palette_node && palette_node->type == CfgType_Str8) palette = palette_node->string_value;
  state->preferences->palette_name = Palette_ResolveName(state->arena, palette);
  state->preferences->appearance = UI_AppearanceSettings{};
  state->preferences->appearance.arena = state->arena;
  state->preferences->appearance.trial_family = UI_PALETTE_FAMILY_NONE;
  state->preferences->appearance.last_hovered_family = UI_PALETTE_FAMILY_NONE;
  if (state->preferences->palette_name.size) {
    state->preferences->appearance.chosen_name = state->preferences->palette_name;
    state->preferences->appearance.applied_name = state->preferences->palette_name;
  }
  state->preferences->appearance.invert_system = Cfg_GetB32(cfg, Str8Lit("appearance.invert_system"), 0);
  Theme_Apply(&state->preferences->appearance);

  AppPrefsMirror *pref = &state->preferences->pref;
  pref->workspace_pinned = Cfg_GetB32(cfg, Str8Lit("workspace.pinned"), 0);
  pref->workspace_pin_on_switch = Cfg_GetB32(cfg, Str8Lit("workspace.pin_on_switch"), 1);
  pref->workspace_lock_size = Cfg_GetB32(cfg, Str8Lit("workspace.lock_size"), 0);
  pref->font_zoom = (f32)App_PrefF64(cfg, Str8Lit("appearance.font_zoom"), 1.0);
  pref->experimental = Cfg_GetB32(cfg, Str8Lit("appearance.experimental"), 0);
  pref->check_regularly = Cfg_GetB32(cfg, Str8Lit("update.check_regularly"), 1);
  pref->button_tooltips = Cfg_GetB32(cfg, Str8Lit("appearance.button_tooltips"), 1);
  pref->status_bar = Cfg_GetB32(cfg, Str8Lit("appearance.status_bar"), 1);
  pref->status_meters = Cfg_GetB32(cfg, Str8Lit("appearance.status_meters"), 0);
  pref->status_messages = Cfg_GetB32(cfg, Str8Lit("appearance.status_messages"), 1);
  pref->status_workspace = Cfg_GetB32(cfg, Str8Lit("appearance.status_workspace"), 1);
  pref->status_pin = Cfg_GetB32(cfg, Str8Lit("appearance.status_pin"), 1);
  pref->status_lock = Cfg_GetB32(cfg, Str8Lit("appearance.status_lock"), 1);
  pref->title_quake = Cfg_GetB32(cfg, Str8Lit("appearance.title_quake"), 0);
  pref->title_quake_zone = (f32)App_PrefF64(cfg, Str8Lit("appearance.title_quake_zone"), 1.0);

  // A NaN zoom fails both comparisons of the clamp; it is taken as no zoom.
  if (pref->font_zoom != pref->font_zoom) pref->font_zoom = 1.0f;
  if (pref->title_quake_zone != pref->title_quake_zone) pref->title_quake_zone = 1.0f;
  pref->font_zoom = App_ClampF32(pref->font_zoom, 0.5f, 2.0f);
  state->chrome->base_font_size = 16.0f * pref->font_zoom;
  pref->title_quake_zone = App_ClampF32(pref->title_quake_zone, 0.25f, 4.0f);
  f32 reveal = pref->title_quake ? 0.0f : 1.0f;
  state->chrome->title_reveal[0] = reveal;
  state->chrome->title_reveal[1] = reveal;
}

static void App_PrefsSaverThread(void *param) {
  AppPrefsSaver *saver = (AppPrefsSaver *)param;
  OS_SetThreadName(Str8Lit("prefs saver"));
  OS_MutexTake(saver->mutex);
  for (;;) {
    while (!saver->has_pending && !saver->stop) OS_CondVarWait(saver->cond_var, saver->mutex, U64Max);
    if (!saver->has_pending) break;
    u64 due = saver->last_write_us + APP_PREFS_SAVE_GAP_US;
    while (!saver->flush && !saver->stop && OS_NowMicroseconds() < due)
      OS_CondVarWait(saver->cond_var, saver->mutex, due);
    Arena *taken = saver->pending_arena;
    saver->pending_arena = saver->writing_arena;
    saver->writing_arena = taken;
    Str8 bytes = saver->pending;
    saver->pending = Str8{};
    saver->has_pending = 0;
    saver->writing = 1;
    OS_MutexDrop(saver->mutex);
    OS_WriteDataToFilePath(saver->path, bytes);
    OS_MutexTake(saver->mutex);
    saver->writing = 0;
    saver->writes += 1;
    saver->last_write_us = OS_NowMicroseconds();
    if (!saver->has_pending) saver->flush = 0;
    OS_CondVarBroadcast(saver->cond_var);
  }
  OS_MutexDrop(saver->mutex);
}

static AppPrefsSaver *App_PrefsSaverEnsure(AppState *state) {
  if (state->preferences->prefs_saver) return state->preferences->prefs_saver;
  AppPrefsSaver *saver = PushStruct(state->arena, AppPrefsSaver);
  saver->path = PushStr8Copy(state->arena, state->preferences->prefs_path);
  saver->mutex = OS_MutexAlloc();
  saver->cond_var = OS_CondVarAlloc();
  saver->pending_arena = ArenaAllocDefault();
  saver->writing_arena = ArenaAllocDefault();
  saver->thread = OS_ThreadLaunch(App_PrefsSaverThread, saver);
  state->preferences->prefs_saver = saver;
  return saver;
}

// The store's bytes to the saver, replacing any that still wait; written here when no saver
// thread could be started.
static void App_PrefsHandOver(AppState *state) {
  AppPrefsSaver *saver = App_PrefsSaverEnsure(state);
  if (OS_HandleIsZero(saver->thread)) {
    Cfg_Save(state->preferences->prefs, state->preferences->prefs_path);
    return;
  }
  OS_MutexTake(saver->mutex);
  ArenaClear(saver->pending_arena);
  saver->pending = Cfg_Serialize(saver->pending_arena, state->preferences->prefs);
  saver->has_pending = saver->pending.size >= CFG1_HEADER_SIZE;
  OS_CondVarBroadcast(saver->cond_var);
  OS_MutexDrop(saver->mutex);
}

void App_FlushPrefs(AppState *state) {
  if (!state || !state->preferences->prefs_saver || OS_HandleIsZero(state->preferences->prefs_saver->thread)) return;
  AppPrefsSaver *saver = state->preferences->prefs_saver;
  OS_MutexTake(saver->mutex);
  saver->flush = 1;
  OS_CondVarBroadcast(saver->cond_var);
  while (saver->has_pending || saver->writing) OS_CondVarWait(saver->cond_var, saver->mutex, U64Max);
  // With nothing left to write the saver had no write at which to clear it.
  saver->flush = 0;
  OS_MutexDrop(saver->mutex);
}

void App_StopPrefsSaver(AppState *state) {
  if (!state || !state->preferences->prefs_saver || OS_HandleIsZero(state->preferences->prefs_saver->mutex)) return;
  AppPrefsSaver *saver = state->preferences->prefs_saver;
  if (!OS_HandleIsZero(saver->thread)) {
    OS_MutexTake(saver->mutex);
    saver->stop = 1;
    OS_CondVarBroadcast(saver->cond_var);
    OS_MutexDrop(saver->mutex);
    // The saver writes what waits before it ends.
    OS_ThreadJoin(saver->thread, U64Max);
  }
  OS_CondVarRelease(saver->cond_var);
  OS_MutexRelease(saver->mutex);
  ArenaRelease(saver->pending_arena);
  ArenaRelease(saver->writing_arena);
  // The record stays, without a thread: later saves write on the calling thread.
  *saver = AppPrefsSaver{};
}

u64 App_PrefsWriteCount(AppState *state) {
  if (!state || !state->preferences->prefs_saver || OS_HandleIsZero(state->preferences->prefs_saver->thread)) return 0;
  AppPrefsSaver *saver = state->preferences->prefs_saver;
  OS_MutexTake(saver->mutex);
  u64 writes = saver->writes;
  OS_MutexDrop(saver->mutex);
  return writes;
}

b32 App_PathNamesFile(Str8 path) { return path.size > 1 && path.str[0] == '/'; }

void App_SavePrefs(AppState *state) {
  if (!state || !state->preferences->prefs || !state->preferences->prefs_loaded) return;
  Cfg *cfg = state->preferences->prefs;
  if (state->chrome->window) {
    // A window another program destroyed, or one on a lost display, has no rectangle to give:
    // the placement last saved stands rather than a window of no size at the origin.
    Rect2F32 client = OS_WindowClientRect(state->chrome->window);
    Rect2F32 outer = OS_WindowRect(state->chrome->window);
    f32 width = client.x1 - client.x0;
    f32 height = client.y1 - client.y0;
    if (width > 0 && height > 0) {
      Cfg_SetF64(cfg, Str8Lit("window.dim.x"), width);
      Cfg_SetF64(cfg, Str8Lit("window.dim.y"), height);
    }
    if (outer.x1 > outer.x0) {
      Cfg_SetF64(cfg, Str8Lit("window.xy.x"), outer.x0);
      Cfg_SetF64(cfg, Str8Lit("window.xy.y"), outer.y0);
    }
  }
  Cfg_SetStr8(cfg, Str8Lit("theme.name"), Str8Lit("Default"));
  Cfg_SetStr8(cfg, Str8Lit("palette.name"), App_PaletteSaveName(state->preferences->palette_name));

  AppPrefsMirror *pref = &state->preferences->pref;
  Cfg_SetB32(cfg, Str8Lit("appearance.invert_system"), state->preferences->appearance.invert_system);
  Cfg_SetB32(cfg, Str8Lit("workspace.pinned"), pref->workspace_pinned);
  Cfg_SetB32(cfg, Str8Lit("workspace.pin_on_switch"), pref->workspace_pin_on_switch);
  Cfg_SetB32(cfg, Str8Lit("workspace.lock_size"), pref->workspace_lock_size);
  Cfg_SetF64(cfg, Str8Lit("appearance.font_zoom"), pref->font_zoom);
  Cfg_SetB32(cfg, Str8Lit("appearance.experimental"), pref->experimental);
  Cfg_SetB32(cfg, Str8Lit("update.check_regularly"), pref->check_regularly);
  Cfg_SetB32(cfg, Str8Lit("appearance.button_tooltips"), pref->button_tooltips);
  Cfg_SetB32(cfg, Str8Lit("appearance.status_bar"), pref->status_bar);
  Cfg_SetB32(cfg, Str8Lit("appearance.status_meters"), pref->status_meters);
  Cfg_SetB32(cfg, Str8Lit("appearance.status_messages"), pref->status_messages);
  Cfg_SetB32(cfg, Str8Lit("appearance.status_workspace"), pref->status_workspace);
  Cfg_SetB32(cfg, Str8Lit("appearance.status_pin"), pref->status_pin);
  Cfg_SetB32(cfg, Str8Lit("appearance.status_lock"), pref->status_lock);
  Cfg_SetB32(cfg, Str8Lit("appearance.title_quake"), pref->title_quake);
  Cfg_SetF64(cfg, Str8Lit("appearance.title_quake_zone"), pref->title_quake_zone);

  // The start folder is a folder, not an image: it never enters the recent list.
  if (state->document->has_image && App_PathNamesFile(state->document->image_path)) {
    Cfg_SetStr8(cfg, Str8Lit("session.image"), state->document->image_path);
    Cfg_RecentPush(cfg, state->document->image_path, APP_RECENT_MAX);
  }
  App_PrefsHandOver(state);
}

void App_RecordSessionImage(AppState *state, Str8 path) {
  if (!state || !state->preferences->prefs || !App_PathNamesFile(path)) return;
  Cfg_SetStr8(state->preferences->prefs, Str8Lit("session.image"), path);
  Cfg_RecentPush(state->preferences->prefs, path, APP_RECENT_MAX);
  App_PrefsHandOver(state);
}
