// The wrapping millisecond clock: comparisons across the wrap, the manual clock, Sleep.
#include "platform/clock.h"

#include <gtest/gtest.h>

TEST(Clock, ComparisonsHoldAcrossTheWrap) {
  struct Case { uint32_t a, b; int32_t diff; bool after; };
  const Case cases[] = {
      {10, 5, 5, true},
      {5, 10, -5, false},
      {3, 0xFFFFFFF0u, 19, true},     // a has wrapped past zero, b just before the wrap
      {0xFFFFFFF0u, 3, -19, false},
      {7, 7, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeDiff(c.a, c.b), c.diff) << c.a << " - " << c.b;
    EXPECT_EQ(TimeAfter(c.a, c.b), c.after) << c.a << " after " << c.b;
  }
}

TEST(Clock, ManualClockReplacesAndAdvancesAcrossTheWrap) {
  ClockSetManual(0xFFFFFFFEu);
  EXPECT_EQ(timeGetTime(), 0xFFFFFFFEu);
  ClockAdvance(5);
  EXPECT_EQ(timeGetTime(), 3u);
  ClockUseReal();
  uint32_t a = timeGetTime();
  Sleep(20);
  uint32_t b = timeGetTime();
  EXPECT_GE(TimeDiff(b, a), 19);
  Sleep(0);  // yields, returns
}
