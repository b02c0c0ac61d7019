// Process entry of the viewer.
#include "apps/orlet/app.h"
#include "apps/orlet/layers.h"
#include "tw_base/log.h"
#include "tw_crash_report/crash_report.h"
#include "tw_os/os_entry.h"

int main(int argc, char **argv) {
  CrashReport_Install();
  // A normal start prints nothing: informational records (the upload ring's size, the memory
  // report) stay off the terminal; warnings and errors still reach it.
  LogSetAllMinLevels(LogLevel_Warn);
  Orlet_RegisterLayers();
  OS_LNX_EntryPoint(argc, argv, App_RunSingleInstance);
  return 0;
}
