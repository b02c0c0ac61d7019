// Stand-ins for the services of menu_services_pending.h: nothing happens and every result is a
// failure (no clipboard write).
#include "apps/orlet/chrome/menu_services_pending.h"

#include "tw_ui/ui_inc.h"

i32 Palette_CopyJascPal(const Vec4F32 *, u64) { return 0; }

i32 Palette_CopyPng(const Vec4F32 *, u64) { return 0; }

u32 Rose_RenderImage(u32) { return 0; }

void WorkspaceEditor_Enter(void) {}

void Rose_RequestReset(void) {}
