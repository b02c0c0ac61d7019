// The notices dialog: a modal with the licences view over the build's notice table and a Close
// button.
#include "apps/orlet/chrome/notices.h"

#include "apps/orlet/chrome/dialogs.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_layout_widgets.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

// Builds the modal while it is requested, sized in font sizes: at 14 px it is 476 by 364. The
// header's close signal is copied from the global ui_dialog_close right after UI_Dialog. That
// signal, the Close button and a click on the scrim each end the dialog by clearing
// ui->modal.requested. UI_ModalEnd runs whether or not the modal was built, and the scrim's signal
// is read after it, only in a frame that built the modal.
void App_NoticesDialog(void) {
  UI_State *ui = UI_StateGet();
  b32 built = 0;
  if (UI_Modal(App_LicensesModalKey())) {
    built = 1;
    f32 fs = UI_TopFontSize();
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 34 * fs, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 26 * fs, 1});
    UI_Dialog(Str8Lit("Licenses"), Str8Lit("##oa_licenses_dialog"));
    UI_Signal close_button = ui_dialog_close;
    UI_WGap(UI_WParentAxis(), UI_Size{UI_SizeKind_Pixels, 0.5f * fs, 1});
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_Pixels, 18 * fs, 1});
    UI_LicensesView(Str8Lit("###oa_licenses"), app_notice_table, app_notice_count);
    UI_DialogButtonsBegin();
    UI_Signal spacer = {};
    UI_Size flex = UI_Size{UI_SizeKind_ParentPercent, 1, 0};
    UI_Spacer(&spacer, &flex);
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_TextContent, fs, 1});
    UI_Signal close = {};
    UI_Button(&close, 0, Str8Lit("Close###oa_licenses_close"));
    UI_Signal row = {};
    UI_DialogButtonsEnd(&row);
    UI_Signal dialog = {};
    UI_DialogEnd(&dialog);
    if (UI_SignalClicked(&close) || UI_SignalClicked(&close_button)) ui->modal.requested = 0;
  }
  UI_ModalEnd();
  if (built && UI_SignalClicked(&ui->modal.scrim_signal)) ui->modal.requested = 0;
}
