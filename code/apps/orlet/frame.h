// The application's per-frame function: events, global keys, drops, the interface, the draw
// and the first show of the window.
#pragma once

#include "apps/orlet/app_state.h"

// Nonzero when the application should end (no state, command word, quit).
u32 App_Frame(void);
// The frame's global keys and drops: a drop opens its first path, Ctrl+J / Ctrl+Shift+J step
// through the folder. No key acts while the unsaved-edits prompt is up.
void App_FrameGlobalEvents(AppState *state, OS_EventList *events);
// Carries out what a file dialog's answer asks for (the tag says which dialog it was); without
// any dialog provider the open and workspace dialogs say so in the status message.
void App_FileDialogAnswered(const OS_FileDialogAnswer *answer);
// The frames per second asked of the window layer while only timed frames run: 15, or with light
// chrome the window layer's default (below 1), or 8 while the workspace editor holds its frame
// rectangle; at least 30 while the UI animates.
f32 App_TargetFrameRate(b32 light_chrome, b32 ui_animating, b32 editor_holds_frame);
// When the frame ticked at last_tick_us may end under the own frame cap: one period of the
// display's refresh rate (60 Hz outside 30..240) later; 0 without a tick.
u64 App_FrameCapDeadline(u64 last_tick_us, f32 refresh_hz);
// The window's repaint hook: one frame from inside the window's own loop.
void App_WindowRepaint(void);
// Opens the main window and equips it for the GPU; the window stays hidden until the first
// drawn frame.
void App_OpenMainWindow(AppState *state);
void App_CloseMainWindow(AppState *state);
// The document's hooks: what the palette, the views and the workspaces do at its steps (a
// pixel hand-over, a reset for a new image, an install, a GPU switch, the snapshot's view).
struct AppDocumentHooks;
void App_FrameDocumentHooks(AppDocumentHooks *hooks);
