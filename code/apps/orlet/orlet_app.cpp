// The program entry. The application itself (window, decoding, interface) joins here as its
// layers land; for now the program records what it was asked to open and ends.
#include "apps/orlet/orlet_app.h"

#include "apps/orlet/orlet_fonts.h"

#include "tw_base/log.h"

void App_RunSingleInstance(CmdLine *cmd_line) {
  LogMsgF(LogLevel_Info, "Orlet started with %llu input(s)", (unsigned long long)cmd_line->inputs.node_count);
  for (Str8Node *node = cmd_line->inputs.first; node; node = node->next) {
    LogMsgF(LogLevel_Info, "input: %S", node->string);
  }
  App_RegisterFonts();
}
