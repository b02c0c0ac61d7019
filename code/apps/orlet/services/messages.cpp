// The status message, kept on the document record's own arena.
#include "apps/orlet/services/messages.h"

#include "apps/orlet/app_state.h"
#include "apps/orlet/document/document_state.h"

void App_SetStatusMessage(Str8 message) {
  AppState *state = app_state;
  if (!state) return;
  state->document->status_serial += 1;
  if (message.size == 0) {
    state->document->status_message = Str8{};
    return;
  }
  // The message may come from anywhere, also from the previous copy: copied aside first.
  TempArena scratch = ScratchBegin(0, 0);
  Str8 copy = PushStr8Copy(scratch.arena, message);
  if (!state->document->status_arena) state->document->status_arena = ArenaAllocDefault();
  ArenaClear(state->document->status_arena);
  state->document->status_message = PushStr8Copy(state->document->status_arena, copy);
  ScratchEnd(scratch);
}

u64 App_StatusMessageSerial(void) {
  AppState *state = app_state;
  return state ? state->document->status_serial : 0;
}
