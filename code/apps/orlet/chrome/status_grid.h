// The status grid: a modal with the frame meters and their graph, session statistics, the UI
// debug switches with a crash trigger, and the display settings (backend, vertical sync and the
// GPU adapter choice). The Help menu and the status strip open it with
// UI_ModalOpenFrom(UI_GridMetersModalKey(), rectangle).
#pragma once

#include "apps/orlet/app_state.h"
#include "tw_ui/ui_inc.h"

// Panel size for a client area of W x H at font size f: the narrow layout stacks the panes in
// one column, the compact one drops the debug pane's description.
struct StatusGridLayout {
  f32 width;
  f32 height;
  b32 narrow;
  b32 compact;
};
StatusGridLayout StatusGrid_Layout(f32 client_w, f32 client_h, f32 f);

// Builds the modal while it is open; nothing otherwise. Called once per frame after the status
// bar.
void App_StatusGridModal(void);
// Opens the grid growing out of source (the clicked menu row; empty: no opening animation).
void App_StatusGridModalOpen(Rect2F32 source);
void Meters_StatsPanel(void);
void Meters_StatRow(Str8 label, Str8 value);
void Meters_StatTableRow(Str8 label, Str8 avg, Str8 p50, Str8 p95, Str8 p99, b32 header);
void Meters_DebugToggles(void);
void Meters_BackendLabel(void);
void Meters_GpuAdapterMenu(void);
// A click on the VSync check box that showed `shown`: stores the opposite under the GPU lock
// unless the flag already holds it (read again). Returns whether it stored.
b32 Meters_VsyncClick(b32 shown);

// "Orlet (<version>) - <build date><build tag>"; tests put a fixed text in meters_build_text.
Str8 Meters_BuildText(void);
extern Str8 meters_build_text;

// "h:mm:ss" of a usage time in microseconds.
Str8 Meters_UsageText(Arena *arena, u64 usage_us);
// Usage time shown in the statistics: earlier runs plus this one. Until the usage statistics
// provide it, the time since the first sampled frame of this run.
extern u64 (*meters_usage_microseconds)(void);

// The adapter list the menu offers (GPU_AdapterListIfReady); tests put a fake list in.
extern GPU_AdapterArray (*meters_adapter_list)(void);
// The Auto entry's label: "Auto (<name>)" naming the hardware adapter with the most dedicated
// memory (the first of equals), else "Auto (system)".
Str8 Meters_AutoLabel(Arena *arena, GPU_AdapterArray adapters);
// Writes the GPUPREF1 choice file under the data root's "gpu" folder; records the choice in the
// GPU layer and asks for a GPU switch unless the adapter is the one in use.
void Meters_ChooseAdapter(AppState *state, const GPU_AdapterInfo *adapter);
// Forgets the stored choice (the file goes) and asks for a switch when one was held.
void Meters_ChooseAuto(AppState *state);
