// The frame's wake from the threads that read and decode an open request: while the frame waits
// for that work, the first report of news (a read ended, rows arrived, a decode ended) ends its
// wait, so no frame is drawn while nothing changed.
#pragma once

#include "tw_base/base_core.h"

// Start-up, once the window manager is up: the progress reports of the lanes and the reader
// thread (Async_ReportProgress) reach App_OpenProgressed.
void App_OpenWakeStart(void);
// Shutdown, before the window manager goes: returns once no report is waking the wait.
void App_OpenWakeStop(void);
// The frame, before it looks at the open work it may then wait for: a report from now on wakes
// the wait (also one that comes before the wait, which then ends at once).
void App_OpenWakeArm(void);
// No open work left to wait for.
void App_OpenWakeDisarm(void);
// Any thread: the open work changed. Wakes the frame once per arming; nothing when unarmed.
void App_OpenProgressed(void);
