// The shared libFuzzer driver: every target defines Fuzz_OneInput, and the driver calls it once
// per input with an empty arena, cleared again afterwards (blocks chained for a large input are
// released).
#pragma once

#include <stdlib.h>

#include "tw_base/arena.h"
#include "tw_base/str8.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes);

// After each input the driver keeps the pages its arena and the thread's scratch arenas used
// committed for the next input; a target that runs work on other threads calls
// Fuzz_KeepThreadCommitted on each of them.
void Fuzz_KeepCommitted(Arena *arena);
void Fuzz_KeepThreadCommitted(void);
