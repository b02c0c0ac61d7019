// The program entry: command words answer and end; otherwise the application starts, runs
// its frames until the window closes and shuts down in reverse.
#include "apps/orlet/orlet_app.h"

#include "apps/orlet/app_desktop.h"
#include "apps/orlet/app_instance.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/window_state.h"
#include "tw_base/log.h"
#include "tw_os/os_process.h"

void App_RunSingleInstance(CmdLine *cmd_line) {
  // A command word never looks at other instances; a handed-off start ends with exit code 0.
  if (App_CommandWord(cmd_line) == App_CommandWord_None && App_InstanceAcquire(cmd_line) == AppInstanceRole_HandedOff) {
    return;
  }
  App_Init(cmd_line, 0);
  if (!app_lifecycle.exit_early) {
    if (app_state && app_state->chrome->window) {
      // The program registers itself, not every host of the application core (the tests).
      App_RegisterFileAssociationsBegin();
      app_lifecycle.run_loop.frame_requested = 1;
      AppRunLoop_Run(&app_lifecycle.run_loop);
      App_RegisterFileAssociationsEnd();
    } else {
      LogMsgF(LogLevel_UserError, "orlet: no display to open the window on");
      app_lifecycle.exit_code = 1;
    }
  }
  App_Shutdown(0);
  App_ReleaseInstanceMutex();
  if (app_lifecycle.exit_code != 0) OS_Exit(app_lifecycle.exit_code);
}
