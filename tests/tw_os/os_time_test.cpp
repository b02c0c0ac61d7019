// Clocks and calendar time: DenseTime packing and ordering, the monotonic microsecond clock,
// elapsed-seconds stamps and Unix seconds.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include "tw_os/os_time.h"

namespace os_time_test {

TEST(OSTime, DenseTimeOrdersLikeTheCalendar) {
  // Ascending instants, including month and year ends, a leap day and a leap second's slot.
  const CalendarTime ascending[] = {
      {1970, 1, 1, 0, 0, 0, 0},       {1970, 1, 1, 0, 0, 0, 1},       {1999, 12, 31, 23, 59, 59, 999},
      {2000, 1, 1, 0, 0, 0, 0},       {2000, 2, 28, 12, 0, 0, 0},     {2000, 2, 29, 23, 59, 59, 999},
      {2000, 3, 1, 0, 0, 0, 0},       {2016, 12, 31, 23, 59, 59, 0},  {2016, 12, 31, 23, 59, 60, 0},
      {2017, 1, 1, 0, 0, 0, 0},       {2106, 2, 7, 6, 28, 16, 0},
  };
  for (size_t i = 1; i < ArrayCount(ascending); i += 1) {
    EXPECT_LT(DenseTimeFromCalendarTime(ascending[i - 1]), DenseTimeFromCalendarTime(ascending[i])) << i;
  }
  // The packing itself: day not reduced by one, 61 second slots.
  u64 expect = ((((((u64)2024 * 12 + 2) * 31 + 15) * 24 + 13) * 60 + 45) * 61 + 30) * 1000 + 250;
  EXPECT_EQ(DenseTimeFromCalendarTime({2024, 3, 15, 13, 45, 30, 250}), expect);
}

TEST(OSTime, DenseTimeFromUnixTime) {
  struct Case {
    i64 seconds;
    u32 nanoseconds;
    CalendarTime expect;
  };
  const Case cases[] = {
      {0, 0, {1970, 1, 1, 0, 0, 0, 0}},
      {951782400, 999999999, {2000, 2, 29, 0, 0, 0, 999}},
      {1710510330, 250000000, {2024, 3, 15, 13, 45, 30, 250}},
      {4294967295, 0, {2106, 2, 7, 6, 28, 15, 0}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(OS_DenseTimeFromUnixTime(c.seconds, c.nanoseconds), DenseTimeFromCalendarTime(c.expect)) << c.seconds;
  }
  // time() reads a coarse clock that may lag the precise one by a tick; compare like with like.
  struct timespec before_ts, after_ts;
  clock_gettime(CLOCK_REALTIME, &before_ts);
  DenseTime now = OS_NowDenseTime();
  clock_gettime(CLOCK_REALTIME, &after_ts);
  time_t before = before_ts.tv_sec, after = after_ts.tv_sec;
  EXPECT_GE(now, OS_DenseTimeFromUnixTime(before, 0));
  EXPECT_LT(now, OS_DenseTimeFromUnixTime(after + 1, 0));
}

TEST(OSTime, MicrosecondClockIsMonotonic) {
  u64 previous = OS_NowMicroseconds();
  EXPECT_NE(previous, 0u);
  for (int i = 0; i < 100000; i += 1) {
    u64 now = OS_NowMicroseconds();
    ASSERT_GE(now, previous);
    previous = now;
  }
  usleep(2000);
  EXPECT_GE(OS_NowMicroseconds() - previous, 2000u);
}

TEST(OSTime, SecondsSinceArmsAndMeasures) {
  EXPECT_EQ(OS_SecondsSince(0), 0.0f);

  u64 stamp = 0;
  EXPECT_EQ(OS_SecondsSince(&stamp), 0.0f);
  EXPECT_NE(stamp, 0u);  // armed
  u64 armed = stamp;
  usleep(20000);
  f32 elapsed = OS_SecondsSince(&stamp);
  EXPECT_GE(elapsed, 0.019f);
  EXPECT_LT(elapsed, 5.0f);
  EXPECT_EQ(stamp, armed);  // measuring leaves the stamp alone

  u64 future = OS_NowMicroseconds() + 1000000000ull;
  EXPECT_EQ(OS_SecondsSince(&future), 0.0f);
  EXPECT_LE(future, OS_NowMicroseconds());  // re-armed with the current time
}

TEST(OSTime, UnixSecondsFollowTheWallClock) {
  // time() reads a coarse clock that may lag the precise one by a tick; compare like with like.
  struct timespec before, after;
  clock_gettime(CLOCK_REALTIME, &before);
  u32 now = OS_NowUnixSeconds();
  clock_gettime(CLOCK_REALTIME, &after);
  EXPECT_GE((i64)now, (i64)before.tv_sec);
  EXPECT_LE((i64)now, (i64)after.tv_sec);
}

}  // namespace os_time_test
