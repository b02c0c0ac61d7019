// Base start-up: the parsed command line, the main thread's log, the run modes, the one-time
// start-up of every layer, the program entry and the shutdown in reverse.
#pragma once

#include "tw_base/cmdline.h"

// The program entry; returns when the program is over.
typedef void App_EntryFn(CmdLine *cmd_line);

// Start-up of a layer above the base runtime; registered before the entry runs so that the
// base never includes headers from above it.
typedef void Layer_InitFn(CmdLine *cmd_line);
typedef void Layer_ShutdownFn(void);

enum LayerSlot {
  LayerSlot_WindowManager,
  LayerSlot_FontCache,
  LayerSlot_GPU,
  LayerSlot_ArtifactCache,
  LayerSlot_ContentStore,
  LayerSlot_FileStreams,
  LayerSlot_Network,
  LayerSlot_Count,
};

// quiesce runs before the layers below it release what it still uses (the GPU waits idle
// before the fonts release their textures).
struct Layer_Hooks {
  Layer_InitFn *init;
  Layer_ShutdownFn *quiesce;
  Layer_ShutdownFn *shutdown;
  // Waits for start-up work the layer's init left running on a thread of its own; called for
  // every layer first at shutdown, before the lanes and any layer stop, since that work may use
  // them (a run can end before the program ever waited for it).
  Layer_ShutdownFn *finish_start;
};

void Layers_Register(LayerSlot slot, Layer_Hooks hooks);
void Layers_InitOnce(CmdLine *cmd_line);
void Layers_Shutdown(void);

// True when the executable name and options select the quiet log levels of the developer tools.
b32 RunMode_IsQuietTool(CmdLine *cmd_line);

void BaseEntryPoint(i32 argc, char **argv, App_EntryFn *entry);
