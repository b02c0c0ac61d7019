// The modal dialogs the menus open: the options, the open-source notices and the versions. The
// frame calls them in their place among the menus.
#pragma once

#include "tw_base/arena.h"
#include "tw_ui/ui_box.h"

#define APP_OPTIONS_MODAL_NAME "oa_options_modal"
#define APP_LICENSES_MODAL_NAME "oa_licenses_modal"
#define APP_VERSIONS_MODAL_NAME "oa_versions_modal"

// The dialogs' modal keys, computed on first use.
UI_Key App_OptionsModalKey(void);
UI_Key App_LicensesModalKey(void);
UI_Key App_VersionsModalKey(void);

void Options_Dialog(void);
void App_NoticesDialog(void);
void App_VersionsDialog(void);
// The versions dialog's status line for the updater's phase (empty: no line) and its progress
// bar's value.
Str8 App_VersionsStatusText(Arena *arena);
f32 App_VersionsProgress(void);
