// Clocks and calendar time: the monotonic microsecond clock, elapsed-seconds stamps, Unix
// seconds, the packed UTC calendar time (DenseTime) and wake timers for the event wait.
#pragma once

#include "tw_base/base_core.h"

// Calendar time in UTC packed by multiplication so that it compares as a number:
// ((((((year*12 + month-1)*31 + day)*24 + hour)*60 + minute)*61 + second)*1000 + millisecond).
// Nothing unpacks it; it is compared and stored.
typedef u64 DenseTime;

// Broken-down UTC time as the system gives it: month 1-12, day 1-31, second 0-60.
struct CalendarTime {
  u32 year;
  u32 month;
  u32 day;
  u32 hour;
  u32 minute;
  u32 second;
  u32 millisecond;
};

DenseTime DenseTimeFromCalendarTime(CalendarTime t);
// Seconds and nanoseconds since 1970-01-01 UTC, broken down in UTC; 0 when the system
// cannot break the time down.
DenseTime OS_DenseTimeFromUnixTime(i64 seconds, u32 nanoseconds);
// The current wall-clock time.
DenseTime OS_NowDenseTime(void);

// Monotonic microseconds; never overflows for any uptime.
u64 OS_NowMicroseconds(void);
// Sleeps at least that long (the system timer has 1 ms resolution or better here).
void OS_SleepMilliseconds(u32 milliseconds);
// Seconds since the microsecond stamp; 0 for a null pointer. A stamp that is 0 or lies in the
// future is armed with the current time and gives 0.
f32 OS_SecondsSince(u64 *stamp_us);
// Whole seconds since 1970-01-01 UTC.
u32 OS_NowUnixSeconds(void);
// Microseconds since 1970-01-01 UTC: for stamps that outlive the process and a restart.
u64 OS_NowUnixMicroseconds(void);

// A timer descriptor that turns readable when it is due, for OS_WaitDescriptorAdd; -1 when
// none could be made. Setting it clears a past expiry and arms it due_in_us from now (0:
// disarms it).
i32 OS_WakeTimerCreate(void);
void OS_WakeTimerSet(i32 timer, u64 due_in_us);
void OS_WakeTimerClose(i32 timer);
