// The program entry of the viewer.
#pragma once

#include "tw_base/cmdline.h"

void App_RunSingleInstance(CmdLine *cmd_line);
