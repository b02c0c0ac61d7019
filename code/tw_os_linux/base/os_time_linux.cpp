// Clocks: the monotonic microsecond clock, elapsed-seconds stamps, Unix seconds, DenseTime
// from the wall clock broken down in UTC, and wake timers through timerfd.
#include "tw_os/os_time.h"

#include <errno.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

DenseTime DenseTimeFromCalendarTime(CalendarTime t) {
  u64 result = t.year;
  result = result * 12 + (t.month - 1);
  // Day stays 1-based in a radix of 31, yet order holds because day 0 does not occur: within a
  // year January 31 packs to 0 * 31 + 31 = 31 and February 1 to 1 * 31 + 1 = 32.
  result = result * 31 + t.day;
  result = result * 24 + t.hour;
  result = result * 60 + t.minute;
  // Radix 61 leaves room for second 60, a leap second.
  result = result * 61 + t.second;
  result = result * 1000 + t.millisecond;
  return result;
}

DenseTime OS_DenseTimeFromUnixTime(i64 seconds, u32 nanoseconds) {
  time_t when = (time_t)seconds;
  struct tm broken;
  // Years before 0 do not fit the packing.
  if (gmtime_r(&when, &broken) == 0 || broken.tm_year < -1900) return 0;
  CalendarTime t = {};
  t.year = (u32)(broken.tm_year + 1900);
  t.month = (u32)broken.tm_mon + 1;
  t.day = (u32)broken.tm_mday;
  t.hour = (u32)broken.tm_hour;
  t.minute = (u32)broken.tm_min;
  t.second = (u32)broken.tm_sec;
  // The clamp keeps an oversized nanosecond count from carrying into the seconds digit.
  t.millisecond = Min(nanoseconds / 1000000u, 999u);
  return DenseTimeFromCalendarTime(t);
}

DenseTime OS_NowDenseTime(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return OS_DenseTimeFromUnixTime((i64)ts.tv_sec, (u32)ts.tv_nsec);
}

u64 OS_NowMicroseconds(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return (u64)ts.tv_sec * 1000000ull + (u64)ts.tv_nsec / 1000ull;
}

void OS_SleepMilliseconds(u32 milliseconds) {
  struct timespec left = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
  // The unslept remainder is written back into left, so a signal resumes the wait instead of
  // restarting it.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

// A zero stamp, or one ahead of the clock, is set to now and gives 0; otherwise the stamp stays
// put, so later calls measure from the same start.
f32 OS_SecondsSince(u64 *stamp_us) {
  if (stamp_us == 0) return 0;
  u64 now = OS_NowMicroseconds();
  if (*stamp_us == 0 || *stamp_us > now) {
    *stamp_us = now;
    return 0;
  }
  return (f32)((f64)(now - *stamp_us) / 1000000.0);
}

u32 OS_NowUnixSeconds(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return (u32)ts.tv_sec;
}

u64 OS_NowUnixMicroseconds(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return (u64)ts.tv_sec * 1000000ull + (u64)ts.tv_nsec / 1000ull;
}

i32 OS_WakeTimerCreate(void) {
  // Non-blocking matters because OS_WakeTimerSet reads the timer even when it has not expired.
  i32 fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  return fd < 0 ? -1 : fd;
}

void OS_WakeTimerSet(i32 timer, u64 due_in_us) {
  if (timer < 0) return;
  u64 expirations = 0;
  ssize_t got = read(timer, &expirations, sizeof(expirations));
  (void)got;  // only clears its readability
  // The zeroed interval makes the timer fire once. A due_in_us of 0 leaves it_value zero too,
  // which disarms the timer; 2500000 gives 2 s and 500000000 ns from now.
  struct itimerspec setting = {};
  setting.it_value.tv_sec = (time_t)(due_in_us / 1000000);
  setting.it_value.tv_nsec = (long)(due_in_us % 1000000) * 1000L;
  timerfd_settime(timer, 0, &setting, 0);
}

void OS_WakeTimerClose(i32 timer) {
  if (timer >= 0) close(timer);
}
