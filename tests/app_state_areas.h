// Area records for a test's or benchmark's own AppState.
#pragma once

#include "apps/orlet/app_state.h"
#include "tw_base/arena.h"

// A record without areas (zeroed) gets fresh zeroed ones, on an arena kept for the process; a
// record that has them keeps them.
inline void TestApp_AttachAreas(AppState *state) {
  static Arena *arena = ArenaAllocDefault();
  if (!state->document) App_StateAttachAreas(state, arena);
}
