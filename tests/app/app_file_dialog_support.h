// Test help for the file dialogs the application begins beside its frame: the answer waited for
// and carried out as the frame does when its event comes.
#pragma once

#include <unistd.h>

#include "apps/orlet/frame.h"
#include "tw_os/os_dialog.h"
#include "tw_os/os_time.h"

namespace app_test {

// Waits for the open dialog's answer, then hands it to the application. False when no answer came
// (or no dialog was open); the 30 s limit only ends a test that would otherwise hang.
inline bool AnswerFileDialog() {
  Arena *arena = ArenaAllocDefault();
  OS_FileDialogAnswer answer = {};
  u64 end = OS_NowMicroseconds() + 30000000;
  bool answered = false;
  while (OS_FileDialogIsOpen() && !(answered = OS_FileDialogTakeAnswer(arena, &answer)) && OS_NowMicroseconds() < end) {
    usleep(1000);
  }
  if (answered) App_FileDialogAnswered(&answer);
  ArenaRelease(arena);
  return answered;
}

}  // namespace app_test
