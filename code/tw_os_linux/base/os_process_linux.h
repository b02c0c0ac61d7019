// What the Linux process functions read out of /proc, apart from the reading, so that a fixed
// text can stand in for the live file.
#pragma once

#include "tw_base/str8.h"

// Private_Clean + Private_Dirty of a /proc/<pid>/smaps_rollup text, in bytes; a field that is
// missing counts 0.
u64 OS_LNX_PrivateBytesFromSmapsRollup(Str8 text);
