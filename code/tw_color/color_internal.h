// How often the once-filled tables of the colour layer have been filled; the threaded tests
// check that concurrent first use fills each exactly once.
#pragma once

#include "tw_base/base_core.h"

u32 Color_DecodeTableFillCount(void);
u32 CAM16_ViewingConditionsFillCount(void);
