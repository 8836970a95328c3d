// Calendar time and the "#" format flag.
#include <gtest/gtest.h>

#include "platform/time/Time.h"

using namespace platform;

// The "#" flag drops a leading zero: March 7 gives "3/7" where plain "%m/%d" gives "03/07".
// Two-digit values such as 12/31 stay as they are, and "%%" gives one percent sign.
TEST(Time, FormatDropsLeadingZerosWithHash) {
  TimeValue t = MakeLocalTime(2005, 3, 7, 8, 5, 9);
  ASSERT_NE(t, 0);
  EXPECT_EQ(FormatTime(t, "%#m/%#d/%y %H:%M:%S"), "3/7/05 08:05:09");
  EXPECT_EQ(FormatTime(t, "%m/%d/%Y"), "03/07/2005");
  EXPECT_EQ(FormatTime(MakeLocalTime(2010, 12, 31, 23, 59, 59), "%#m/%#d/%y"), "12/31/10");
  EXPECT_EQ(FormatTime(t, "100%%"), "100%");
}

TEST(Time, ValidDates) {
  // Covers a leap day in 2024 and its absence in 2023, month 13, April 31, hour 24, and a 1969
  // date, which must be refused.
  struct Case { int y, m, d, h; bool ok; } cases[] = {
      {2024, 2, 29, 0, true}, {2023, 2, 29, 0, false}, {2005, 13, 1, 0, false},
      {2005, 4, 31, 0, false}, {2005, 1, 1, 24, false}, {1969, 12, 31, 0, false},
  };
  for (auto c : cases) EXPECT_EQ(IsValidDate(c.y, c.m, c.d, c.h), c.ok) << c.y << "-" << c.m << "-" << c.d;
}

TEST(Time, ClockCanBeReplaced) {
  SetClock([] { return TimeValue{1234}; });
  EXPECT_EQ(Now(), 1234);
  // An empty function puts the real clock back, whose reading the lower bound tells apart from the
  // stub's 1234.
  SetClock({});
  EXPECT_GT(Now(), 1600000000);
}
