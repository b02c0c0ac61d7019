// The program entry: command words answer and end; otherwise the application starts, runs
// and shuts down in reverse.
#include "apps/orlet/orlet_app.h"

#include "apps/orlet/app_state.h"
#include "apps/orlet/orlet_fonts.h"
#include "tw_os/os_process.h"

void App_RunSingleInstance(CmdLine *cmd_line) {
  App_Init(cmd_line, 0);
  if (!app_lifecycle.exit_early) {
    App_RegisterFonts();
  }
  App_Shutdown(0);
  if (app_lifecycle.exit_code != 0) OS_Exit(app_lifecycle.exit_code);
}
