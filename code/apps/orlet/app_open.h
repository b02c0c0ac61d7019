// Open requests. The reading and decoding behind them come later; until then the requests
// are recorded so that start-up, the frame and the hand-off can be checked.
#pragma once

#include "tw_base/str8.h"

#define APP_OPEN_RECORD_MAX 16

struct AppOpenRecord {
  u32 open_count;  // App_OpenPath calls with a non-empty path
  Str8 paths[APP_OPEN_RECORD_MAX];  // the first calls' paths, on the record's own arena
  u32 navigate_count;
  i32 navigate_steps[APP_OPEN_RECORD_MAX];
};

// Request to open a file; empty paths are ignored.
void App_OpenPath(Str8 path);
// Next (+1) or previous (-1) image of the current image's folder.
void App_NavigateFolder(i32 step);

AppOpenRecord *App_OpenRecordGet(void);
void App_OpenRecordReset(void);
