// The modal dialogs the menus open: the options, the open-source notices and the versions. None
// is built yet: each builds nothing, and the frame calls them in their place among the menus.
#pragma once

void Options_Dialog(void);
void App_NoticesDialog(void);
void App_VersionsDialog(void);
