// Text on the system clipboard, read and written through a registered provider; tests put their
// own in.
#pragma once

#include "tw_base/arena.h"
#include "tw_base/str8.h"

typedef Str8 OS_ClipboardGetTextFn(Arena *arena, void *user);
typedef void OS_ClipboardSetTextFn(Str8 text, void *user);

struct OS_ClipboardProvider {
  const char *name;
  OS_ClipboardGetTextFn *get_text;
  void *user;
  OS_ClipboardSetTextFn *set_text;
};

// Replaces the provider; null puts the system's own back.
void OS_ClipboardProviderSet(const OS_ClipboardProvider *provider);

// The clipboard's text as UTF-8 in the arena; empty when it holds no text or nothing can read it.
Str8 OS_ClipboardGetText(Arena *arena);
// Puts UTF-8 text on the clipboard; nothing happens when nothing can write it.
void OS_ClipboardSetText(Str8 text);
