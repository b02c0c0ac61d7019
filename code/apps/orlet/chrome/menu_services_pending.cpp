// Stand-ins for the services of menu_services_pending.h: nothing happens and every result is a
// failure (no clipboard write). The modal key is already the real one: no modal is
// built under it yet, so the UI core closes it again at the frame's end.
#include "apps/orlet/chrome/menu_services_pending.h"

#include "tw_ui/ui_inc.h"

i32 Palette_CopyJascPal(const Vec4F32 *, u64) { return 0; }

i32 Palette_CopyPng(const Vec4F32 *, u64) { return 0; }

u32 Rose_RenderImage(u32) { return 0; }

void WorkspaceEditor_Enter(void) {}

void Rose_RequestReset(void) {}

UI_Key UI_GridMetersModalKey(void) {
  if (!UI_StateGet()) return 0;
  static UI_Key key;
  if (!key) key = UI_KeyFromString(0, Str8Lit("###ui_grid_meters_modal"));
  return key;
}
