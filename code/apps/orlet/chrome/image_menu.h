// The image context menu that a right click opens where nothing else claims it.
#pragma once

// Per-frame opener, after the modal dialogs.
void App_OpenImageMenuAtPointer(void);
