// The status message: the one line of text the status bar shows, which any area may replace.
#pragma once

#include "tw_base/str8.h"

// Replaces the status message (copied; the previous copy is released).
void App_SetStatusMessage(Str8 message);
// Counts the replacements so far: a job that posted a message tells by it whether its message
// still stands, and clears only its own.
u64 App_StatusMessageSerial(void);
