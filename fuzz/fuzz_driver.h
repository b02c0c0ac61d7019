// The shared libFuzzer driver: every target defines Fuzz_OneInput, and the driver calls it once
// per input with an empty arena, cleared again afterwards (blocks chained for a large input are
// released).
#pragma once

#include <stdlib.h>

#include "tw_base/arena.h"
#include "tw_base/str8.h"

void Fuzz_OneInput(Arena *arena, Str8 bytes);
