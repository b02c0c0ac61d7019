// Clocks and calendar time.
#pragma once

#include "tw_base/base_core.h"

// Calendar time in UTC packed by multiplication so that it compares as a number.
typedef u64 DenseTime;

// Monotonic microseconds; never overflows for any uptime.
u64 OS_NowMicroseconds(void);
