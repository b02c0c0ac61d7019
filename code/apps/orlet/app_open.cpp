// Open requests, recorded until the reader and decoder exist.
#include "apps/orlet/app_open.h"

#include "tw_base/arena.h"

static AppOpenRecord app_open_record;
static Arena *app_open_record_arena;

void App_OpenPath(Str8 path) {
  if (path.size == 0) return;
  if (!app_open_record_arena) app_open_record_arena = ArenaAllocDefault();
  if (app_open_record.open_count < APP_OPEN_RECORD_MAX) {
    app_open_record.paths[app_open_record.open_count] = PushStr8Copy(app_open_record_arena, path);
  }
  app_open_record.open_count += 1;
}

void App_NavigateFolder(i32 step) {
  if (app_open_record.navigate_count < APP_OPEN_RECORD_MAX) {
    app_open_record.navigate_steps[app_open_record.navigate_count] = step;
  }
  app_open_record.navigate_count += 1;
}

AppOpenRecord *App_OpenRecordGet(void) { return &app_open_record; }

void App_OpenRecordReset(void) {
  app_open_record = AppOpenRecord{};
  if (app_open_record_arena) ArenaClear(app_open_record_arena);
}
