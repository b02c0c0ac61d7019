// The clipboard's text, read and written through the registered provider. The system's own
// provider (the X11 CLIPBOARD selection) is not there yet, so without a registered one there is
// no text and writes go nowhere.
#include "tw_os/os_clipboard.h"

static OS_ClipboardProvider os_lnx_clipboard_custom;
static b32 os_lnx_clipboard_custom_set;

void OS_ClipboardProviderSet(const OS_ClipboardProvider *provider) {
  os_lnx_clipboard_custom_set = provider != 0;
  if (provider) os_lnx_clipboard_custom = *provider;
}

Str8 OS_ClipboardGetText(Arena *arena) {
  if (os_lnx_clipboard_custom_set && os_lnx_clipboard_custom.get_text) {
    return os_lnx_clipboard_custom.get_text(arena, os_lnx_clipboard_custom.user);
  }
  return Str8Zero();
}

void OS_ClipboardSetText(Str8 text) {
  if (os_lnx_clipboard_custom_set && os_lnx_clipboard_custom.set_text) {
    os_lnx_clipboard_custom.set_text(text, os_lnx_clipboard_custom.user);
  }
}
