// Modal message boxes and the file open and save dialogs, shown by the first dialog provider
// that is available (the desktop portal, zenity, kdialog); tests put their own providers in.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"

enum OS_DialogStatus : u32 {
  OS_DialogStatus_Chosen = 0,      // a path was chosen, or the message box was shown
  OS_DialogStatus_Cancelled = 1,
  OS_DialogStatus_Unavailable = 2, // this provider cannot show dialogs here
  OS_DialogStatus_Failed = 3,
};

// An open dialog starts in folder; a save dialog starts in folder with name filled in.
struct OS_FileDialogRequest {
  b32 save;
  Str8 title;  // empty for the provider's own title
  Str8 folder;
  Str8 name;
  u64 parent;    // the system id of the window the dialog belongs to; 0 for none
  u32 *cancel;   // may be null; once it holds non-zero the provider ends soon with Cancelled
};

struct OS_FileDialogResult {
  u32 status;  // OS_DialogStatus
  Str8 path;   // UTF-8; empty unless chosen
};

typedef OS_FileDialogResult OS_FileDialogFn(Arena *arena, const OS_FileDialogRequest *request, void *user);
typedef u32 OS_MessageBoxFn(u32 kind, Str8 title, Str8 text, void *user);

struct OS_DialogProvider {
  const char *name;
  OS_FileDialogFn *file_dialog;
  OS_MessageBoxFn *message_box;  // may be null: the provider shows no message boxes
  void *user;
};

// Replaces the providers tried in order; a count of 0 puts the system's own back.
void OS_DialogProvidersSet(const OS_DialogProvider *providers, u32 count);

// The dialog kind comes from the path: a last component with a '.' asks for a save dialog in
// the folder before it, anything else for an open dialog in the whole path.
#define OS_FILE_DIALOG_NAME_CAP 4095
OS_FileDialogRequest OS_FileDialogRequestFromPath(Str8 title, Str8 path);

// Shows the dialog with the first provider that is available; Unavailable when none is.
OS_FileDialogResult OS_FileDialogRun(Arena *arena, Str8 title, Str8 path);

// The answer of a dialog shown beside the caller, with the tag it was begun with.
struct OS_FileDialogAnswer {
  u64 tag;
  u32 status;  // OS_DialogStatus
  Str8 path;   // UTF-8; empty unless chosen
};
// Shows the dialog as OS_FileDialogRun does, on a thread of its own, and returns at once; false
// when a dialog is already open (nothing is begun then). While it is open the window manager
// refuses the input of its windows, as a modal dialog does, and its gatherings (OS_GetEvents)
// go on; the gathering after the answer came gives it as a file-dialog event.
b32 OS_FileDialogBegin(Str8 title, Str8 path, u64 tag);
b32 OS_FileDialogIsOpen(void);
// Ends the open dialog as its Cancel button would: the provider ends soon, and its answer
// (Cancelled) comes as any answer does. Nothing when no dialog is open.
void OS_FileDialogCancel(void);
// Once the answer of the open dialog has come: true with it in the arena, and the dialog is over.
// The window manager's gathering takes it this way; without a window manager the caller does.
b32 OS_FileDialogTakeAnswer(Arena *arena, OS_FileDialogAnswer *out);
// The chosen path, or an empty string when the user cancelled or no dialog could be shown.
Str8 OS_FileDialog(Arena *arena, Str8 title, Str8 path);

// Shows a modal message box (kind non-zero: an error) and returns when it is dismissed. The
// text also goes to the standard error stream, so it is seen when no provider can show it.
void OS_MessageBox(u32 kind, Str8 title, Str8 text);
