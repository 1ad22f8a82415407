#include "base/civil_time.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrom {
namespace {

TEST(CivilTimeTest, AppendCivilTime) {
  struct Case {
    CivilTime civil;
    char sep;
    int32_t nanos;
    const char* want;
  };
  const Case cases[] = {
      {{2006, 1, 2, 15, 4, 5}, ' ', 0, "2006-01-02 15:04:05"},
      {{2006, 1, 2, 15, 4, 5}, 'T', 999999999, "2006-01-02T15:04:05.999999999"},
      {{2006, 1, 2, 15, 4, 5}, 'T', 120000000, "2006-01-02T15:04:05.12"},
      {{2006, 1, 2, 15, 4, 5}, ' ', 1, "2006-01-02 15:04:05.000000001"},
      {{7, 12, 31, 23, 59, 59}, ' ', 0, "0007-12-31 23:59:59"},
      {{0, 1, 1, 0, 0, 0}, ' ', 0, "0000-01-01 00:00:00"},
      {{-1, 1, 1, 0, 0, 0}, ' ', 0, "-0001-01-01 00:00:00"},
      {{-12345, 1, 1, 0, 0, 0}, ' ', 0, "-12345-01-01 00:00:00"},
      {{10000, 1, 1, 0, 0, 0}, ' ', 0, "10000-01-01 00:00:00"},
      {{INT64_MIN, 1, 1, 0, 0, 0}, ' ', 0, "-9223372036854775808-01-01 00:00:00"},
  };
  for (const Case& c : cases) {
    std::string out = "x";  // appended to, never replaced
    AppendCivilTime(out, c.civil, c.sep, c.nanos);
    EXPECT_EQ(out, std::string("x") + c.want) << c.want;
  }
}

TEST(CivilTimeTest, AppendUtcOffset) {
  struct Case {
    int32_t seconds;
    bool colon;
    const char* want;
  };
  const Case cases[] = {
      {0, false, "+0000"},         {0, true, "+00:00"},        {-7 * 3600, false, "-0700"},
      {-7 * 3600, true, "-07:00"}, {5 * 3600 + 1800, true, "+05:30"},
      {3600 + 59, false, "+0100"},  // seconds dropped
      {-59, false, "+0000"},        // under a minute: the sign follows the minutes
      {-(14 * 3600 + 45 * 60), true, "-14:45"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendUtcOffset(out, c.seconds, c.colon);
    EXPECT_EQ(out, c.want) << c.seconds;
  }
}

}  // namespace
}  // namespace kestrom
