// The recognition thread count from the cores and /proc/loadavg, worked by hand.

#include <gtest/gtest.h>

#include "media/recognition.h"

namespace {

// The rows fit one rule: take from the cores the smaller of the rounded one-minute load and the
// running-task count less one, and never go below one thread.
TEST(RecognitionThreads, IdleCoresAtLeastOne) {
  struct Case {
    const char* name;
    int cores;
    const char* loadavg;
    int want;
  };
  // ThreeBusy: 3.20 rounds to 3, as does 4 running less one, so 8 - 3 = 5. OwnRunJustEnded has one
  // running task, so all 8 stay. An unusable line also leaves every core.
  const Case kCases[] = {
      {"Quiet", 8, "0.00 0.01 0.05 1/300 1234\n", 8},
      {"ThreeBusy", 8, "3.20 2.90 2.50 4/300 1234\n", 5},
      {"HalfRoundsAway", 8, "2.50 2.00 1.00 9/300 1234\n", 5},
      {"Overloaded", 8, "34.20 23.22 12.48 43/433 4956\n", 1},
      {"OwnRunJustEnded", 8, "7.90 5.00 2.00 1/300 1234\n", 8},
      {"BriefBurst", 8, "0.40 0.30 0.20 12/300 1234\n", 8},
      {"OneCore", 1, "5.00 5.00 5.00 6/100 1234\n", 1},
      {"NoCoreCount", 0, "0.00 0.00 0.00 1/100 1234\n", 1},
      {"Empty", 8, "", 8},
      {"NotALoad", 8, "abc def ghi 1/2 3\n", 8},
      {"NoTaskCount", 8, "3.00 3.00 3.00\n", 8},
      {"NotFinite", 8, "nan 0.00 0.00 4/100 1\n", 8},
      {"Negative", 8, "-3.00 0.00 0.00 4/100 1\n", 8},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(media::recognition_threads(c.cores, c.loadavg), c.want);
  }
}

}  // namespace
