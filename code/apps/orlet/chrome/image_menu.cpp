// The image context menu. Only the press forwarded by the floating title bar is taken so far;
// the menu itself is not built yet.
#include "apps/orlet/chrome/image_menu.h"

#include "apps/orlet/chrome/title_bar.h"

void App_OpenImageMenuAtPointer(void) {
  if (!app_state || !UI_StateGet()) return;
  TitleBarPendingPress press = TitleBar_TakePendingPress();
  (void)press;
}
