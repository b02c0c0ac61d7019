// The versions dialog: the running build, the updater's status line and progress, and the one
// button that moves the update on. Everything it shows lives in the updater's record, so closing
// and reopening it shows the same phase.
#include "apps/orlet/services/messages.h"
#include "apps/orlet/app_state.h"
#include "apps/orlet/chrome/dialogs.h"
#include "apps/orlet/update/update_state.h"
#include "apps/orlet/update/updater.h"
#include "tw_base/fmt.h"
#include "tw_ui/ui_inc.h"
#include "tw_ui/widgets/ui_layout_widgets.h"

// Shows the update's phase and turns the dialog's clicks into the next one. App_VersionsDialog
// builds the modal from the updater's record, using App_VersionsStatusText for the status line and
// App_VersionsProgress for the bar, and handles clicks after the dialog is closed off. A click
// changes the phase in that record and requests a frame, which then shows the new phase; the
// download and the check themselves are not done here. Text built for the status line lives on the
// caller's arena, while fixed texts do not need it.
Str8 App_VersionsStatusText(Arena *arena) {
  AppState *state = app_state;
  if (!state) return Str8Zero();
  AppUpdateState *updater = state->update;
  switch (updater->phase) {
    case AppUpdatePhase_CheckRequested:
      return Str8Lit("Checking for a newer build\xE2\x80\xA6");
    case AppUpdatePhase_UpdateAvailable:
      return PushStr8F(arena, "Latest is %S", App_UpdateOfferedVersion());
    case AppUpdatePhase_Downloading: {
      u64 done = updater->downloaded, size = updater->bundle_size;
      // With no known size there is nothing to compare, so the updater's own message is shown
      // instead.
      if (size == 0) break;
      if (size < MB(1)) {
        // Bytes done are rounded down and the size is rounded up, so a tiny bundle never shows a
        // size of 0 KB: 700000 of 1000000 bytes reads "683 KB / 977 KB".
        return PushStr8F(arena, "%llu KB / %llu KB", (unsigned long long)(done / 1024),
                         (unsigned long long)((size + 1023) / 1024));
      }
      // Tenths of a MiB, cut rather than rounded.
      u64 d = done * 10 / MB(1), s = size * 10 / MB(1);
      // The quotient by ten gives the whole part and the remainder the digit after the point:
      // 5000000 of 20000000 bytes gives 47 and 190 tenths, shown as "4.7 MB / 19.0 MB".
      return PushStr8F(arena, "%llu.%llu MB / %llu.%llu MB", (unsigned long long)(d / 10), (unsigned long long)(d % 10),
                       (unsigned long long)(s / 10), (unsigned long long)(s % 10));
    }
    default:
      break;
  }
  return App_UpdateMessage();
}

// Gives the bar's fill from 0 to 1 for the current phase. Without a known bundle size a download
// shows as empty, which also avoids dividing by zero.
f32 App_VersionsProgress(void) {
  AppState *state = app_state;
  if (!state) return 0.f;
  AppUpdateState *updater = state->update;
  switch (updater->phase) {
    case AppUpdatePhase_CheckRequested: {
      // An indeterminate pulse between 0.2 and 0.8 every 1.6 seconds.
      f32 t = (f32)(app_update_seams.now_ms() % 1600) / 1600.f;
      // A triangle wave: 400 ms into the cycle t is 0.25, p is 0.5 and the bar stands at 0.5; at
      // 800 ms p peaks at 1 and the bar at 0.8. The remainder is taken on integers first, because
      // a 32-bit float would lose the milliseconds of a large clock value.
      f32 p = t < 0.5f ? 2 * t : 2 - 2 * t;
      return 0.2f + 0.6f * p;
    }
    case AppUpdatePhase_Downloading:
      return updater->bundle_size ? (f32)((f64)updater->downloaded / (f64)updater->bundle_size) : 0.f;
    case AppUpdatePhase_Installing:
      return 1.f;
    default:
      return 0.f;
  }
}

// Measures gaps in font sizes, so the spacing scales with the text.
static void App_VersionsGap(f32 lines) {
  UI_WGap(UI_WParentAxis(), UI_Size{UI_SizeKind_Pixels, lines * UI_TopFontSize(), 1});
}

static void App_VersionsTextRow(Str8 text, b32 soft) {
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_SetNextPrefHeight(UI_Size{UI_SizeKind_TextContent, 0, 1});
  if (soft) UI_SetNextTextColor(UI_ColorFromTagString(Str8Lit("soft text")));
  UI_LabelText(text);
}

static void App_VersionsButton(UI_Signal *out, Str8 label) {
  UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
  UI_Button(out, 0, label);
}

void App_VersionsDialog(void) {
  AppState *state = app_state;
  if (!state) return;
  AppUpdateState *updater = state->update;
  UI_State *ui = UI_StateGet();
  b32 built = 0;
  if (UI_Modal(App_VersionsModalKey())) {
    built = 1;
    TempArena scratch = ScratchBegin(0, 0);
    // The phase is read once, so the progress bar and the buttons below are chosen by the same
    // value.
    u32 phase = updater->phase;
    f32 fs = UI_TopFontSize();
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_Pixels, 22 * fs, 1});
    UI_SetNextPrefHeight(UI_Size{UI_SizeKind_ChildrenSum, 0, 1});
    UI_Dialog(Str8Lit("Version"), Str8Lit("##oa_versions_dialog"));
    // Kept under a local name, since the title's close button is tested together with the Close
    // button further down.
    UI_Signal close_button = ui_dialog_close;
    App_VersionsGap(0.5f);
    App_VersionsTextRow(Str8Lit("Current"), 1);
    App_VersionsGap(0.25f);
    UI_BodyTextParams text_params = {0, 0, 1};
    UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 0});
    UI_Signal version = {};
    // The selection lives in the updater's record because a text selection has to outlast the
    // frame that builds it.
    UI_BodyText(&version, &updater->selection, &text_params, Str8Lit(APP_VERSION_TEXT " (" APP_UPDATE_TRACK ")"));
    App_VersionsGap(1.0f);
    Str8 status = App_VersionsStatusText(scratch.arena);
    if (status.size) App_VersionsTextRow(status, 0);
    if (phase == AppUpdatePhase_CheckRequested || phase == AppUpdatePhase_Downloading ||
        phase == AppUpdatePhase_Installing) {
      App_VersionsGap(0.5f);
      UI_SetNextPrefWidth(UI_Size{UI_SizeKind_ParentPercent, 1, 1});
      UI_Signal bar = {};
      UI_ProgressBar(&bar, App_VersionsProgress(), Str8Lit("##oa_versions_progress"));
      // The pulse moves with the clock, not with input: it asks for its own frames.
      if (phase == AppUpdatePhase_CheckRequested) ui->timed_frames = 1;
    }
    UI_DialogButtonsBegin();
    // Zeroed, so that a button not built in this phase reads as not clicked in the tests below.
    UI_Signal close = {}, update = {}, check = {};
    App_VersionsButton(&close, Str8Lit("Close###oa_versions_close"));
    if (phase == AppUpdatePhase_UpdateAvailable) {
      UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.5f * fs, 1});
      App_VersionsButton(&update, Str8Lit("Update to latest###oa_versions_update"));
    }
    if (phase == AppUpdatePhase_UpToDate || phase == AppUpdatePhase_Failed) {
      UI_WGap(UI_Axis_X, UI_Size{UI_SizeKind_Pixels, 0.5f * fs, 1});
      App_VersionsButton(&check, Str8Lit("Check again###oa_versions_check"));
    }
    UI_Signal row = {};
    UI_DialogButtonsEnd(&row);
    UI_Signal dialog = {};
    UI_DialogEnd(&dialog);
    ScratchEnd(scratch);

    if (UI_SignalClicked(&update)) {
      // Checked before the phase changes, so a download does not start without room. The Failed
      // phase brings the message and the "Check again" button into the next frame.
      if (!App_UpdateHasDiskSpace()) {
        App_SetUpdateMessage(Str8Lit("Not enough free disk for the update."));
        updater->phase = AppUpdatePhase_Failed;
      } else {
        updater->phase = AppUpdatePhase_Downloading;
        ui->frame_requested = 1;
        App_SetStatusMessage(Str8Lit("Downloading update\xE2\x80\xA6"));
      }
    }
    if (UI_SignalClicked(&check)) {
      updater->phase = AppUpdatePhase_CheckRequested;
      updater->check_delay = 1;
      ui->frame_requested = 1;
    }
    // Closing withdraws the modal request and leaves the phase alone, so an update under way is
    // not cancelled.
    if (UI_SignalClicked(&close) || UI_SignalClicked(&close_button)) ui->modal.requested = 0;
  }
  UI_ModalEnd();
  // The scrim's signal is examined after UI_ModalEnd, and only if the dialog was built this frame,
  // so a click left from an earlier one is not taken.
  if (built && UI_SignalClicked(&ui->modal.scrim_signal)) ui->modal.requested = 0;
}
