// The program's life: command words, start-up, the first image, the single-instance run and
// shutdown.
#pragma once

#include "apps/orlet/app_state.h"
#include "apps/orlet/lifecycle_state.h"
#include "tw_base/cmdline.h"

enum App_CommandWordKind : u32 {
  App_CommandWord_None = 0,
  App_CommandWord_Version = 1,
  App_CommandWord_Track = 2,
  App_CommandWord_Apply = 3,
};

void App_RunSingleInstance(CmdLine *cmd_line);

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
