// Clocks: the monotonic microsecond clock.
#include "tw_os/os_time.h"

#include <time.h>

u64 OS_NowMicroseconds(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return (u64)ts.tv_sec * 1000000ull + (u64)ts.tv_nsec / 1000ull;
}
