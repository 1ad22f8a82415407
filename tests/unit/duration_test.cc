/*
 * Table tests for ParseDuration and FormatDuration. Valid inputs are parsed and compared by
 * nanosecond count, and bad inputs must fail with the exact error text. Formatting is checked
 * against fixed strings. A final test feeds FormatDuration's output back into ParseDuration for a
 * spread of values, including both int64 limits, so the two functions must stay inverse to each
 * other.
 */
#include "base/duration.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kestrom {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// One valid input and the duration it must parse to.
struct ParseCase {
  std::string text;
  Duration want;
};

// Go's time.ParseDuration tests (parseDurationTests).
TEST(ParseDurationTest, Valid) {
  // Cases cover an optional sign, fractions with digits missing on either side of the point, units
  // in any order or repeated, and sums that land exactly on kMax or kMin; for example
  // 9223372036s854ms775us807ns adds up to 9223372036854775807 ns.
  const ParseCase cases[] = {
      {"0", Duration(0)},
      {"5s", seconds(5)},
      {"30s", seconds(30)},
      {"1m30s", seconds(90)},
      {"1.5h", minutes(90)},
      {"250ms", milliseconds(250)},
      {"1478s", seconds(1478)},
      {"-5s", seconds(-5)},
      {"+5s", seconds(5)},
      {"-0", Duration(0)},
      {"+0", Duration(0)},
      {"5.0s", seconds(5)},
      {"5.6s", milliseconds(5600)},
      {"5.s", seconds(5)},
      {"1.s", seconds(1)},
      {".5s", milliseconds(500)},
      {"1.0s", seconds(1)},
      {"1.00s", seconds(1)},
      {"1.004s", milliseconds(1004)},
      {"1.0040s", milliseconds(1004)},
      {"100.00100s", milliseconds(100001)},
      {"0s", Duration(0)},
      {"0.0s", Duration(0)},
      {"00s", Duration(0)},
      {"10ns", nanoseconds(10)},
      {"11us", microseconds(11)},
      {"12\u00b5s", microseconds(12)},
      {"12\u03bcs", microseconds(12)},
      {"13ms", milliseconds(13)},
      {"14s", seconds(14)},
      {"15m", minutes(15)},
      {"16h", hours(16)},
      {"3h30m", minutes(210)},
      {"10.5s4m", minutes(4) + milliseconds(10500)},
      {"-2m3.4s", -(minutes(2) + milliseconds(3400))},
      {"1h2m3s4ms5us6ns", hours(1) + minutes(2) + seconds(3) + milliseconds(4) + microseconds(5) + nanoseconds(6)},
      {"39h9m14.425s", hours(39) + minutes(9) + milliseconds(14425)},
      {"52763797000ns", nanoseconds(52763797000)},
      {"0.3333333333333333333h", minutes(20)},
      {"9007199254740993ns", nanoseconds((int64_t{1} << 53) + 1)},
      {"9223372036854775807ns", nanoseconds(kMax)},
      {"9223372036854775.807us", nanoseconds(kMax)},
      {"9223372036s854ms775us807ns", nanoseconds(kMax)},
      {"-9223372036854775808ns", nanoseconds(kMin)},
      {"-9223372036854775.808us", nanoseconds(kMin)},
      {"-9223372036s854ms775us808ns", nanoseconds(kMin)},
      {"-2562047h47m16.854775808s", nanoseconds(kMin)},
      {"2562047h47m16.854775807s", nanoseconds(kMax)},
      {"0.100000000000000000000h", minutes(6)},
      {"0.830103483285477580700h", minutes(49) + seconds(48) + nanoseconds(372539827)},
      {"1.5ns", nanoseconds(1)},  // fractions below the unit are cut
      {"1h1h", hours(2)},         // a unit may repeat
  };
  // Counts are compared instead of durations so a failure prints two plain numbers; the assert
  // stops a case whose parse failed before r is dereferenced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseDuration(c.text);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->count(), c.want.count());
  }
}

// One input that must fail and the full error text it must give.
struct ErrorCase {
  std::string text;
  std::string want;
};

// Error texts take three shapes: invalid duration for bad syntax or overflow, missing unit when a
// number ends without one, and unknown unit with the unit text quoted. The unit runs up to the
// next digit or point, so 1h-2m reports the unit h-.
TEST(ParseDurationTest, Errors) {
  // Overflow cases sit just past the range: 9223372036854775.808us is one nanosecond above kMax
  // and fails, while its negative form parses to kMin; 3000000h is 1.08e19 ns, above kMax's
  // 9.22e18.
  const ErrorCase cases[] = {
      {"", R"(time: invalid duration "")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"-", R"(time: invalid duration "-")"},
      {"+", R"(time: invalid duration "+")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"--5s", R"(time: invalid duration "--5s")"},
      {" 5s", R"(time: invalid duration " 5s")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"5S", R"(time: unknown unit "S" in duration "5S")"},
      {"1h-2m", R"(time: unknown unit "h-" in duration "1h-2m")"},
      {"1s ", R"(time: unknown unit "s " in duration "1s ")"},
      {"1sec", R"(time: unknown unit "sec" in duration "1sec")"},
      {"1h30", R"(time: missing unit in duration "1h30")"},
      {"1..5s", R"(time: missing unit in duration "1..5s")"},
      {"1.5.5s", R"(time: missing unit in duration "1.5.5s")"},
      // The time package's own quoting: non-ASCII and control bytes as \xHH.
      {"1\u00b5", R"(time: unknown unit "\xc2\xb5" in duration "1\xc2\xb5")"},
      {"\x85\x85", R"(time: invalid duration "\x85\x85")"},
      {"\xff" "ff", R"(time: invalid duration "\xffff")"},
      {"hello \xff" "ff world", R"(time: invalid duration "hello \xffff world")"},
      {"\uFFFD", R"(time: invalid duration "\xef\xbf\xbd")"},
      {"\uFFFD hello \uFFFD world", R"(time: invalid duration "\xef\xbf\xbd hello \xef\xbf\xbd world")"},
      {"1\t", R"(time: unknown unit "\x09" in duration "1\x09")"},
      {"\"1\\", R"(time: invalid duration "\"1\\")"},
      // Overflow.
      {"9223372036854775810ns", R"(time: invalid duration "9223372036854775810ns")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"9223372036854776us", R"(time: invalid duration "9223372036854776us")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
      // An overflow is found before the unit is looked at.
      {"99999999999999999999x", R"(time: invalid duration "99999999999999999999x")"},
  };
  // The value is printed only when a parse unexpectedly succeeds; the assert keeps error() from
  // being read on a success.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseDuration(c.text);
    ASSERT_FALSE(r.has_value()) << r->count();
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

// A nanosecond count and the text FormatDuration must produce for it.
struct FormatCase {
  int64_t ns;
  std::string want;
};

// Go's Duration.String tests (durationTests) and a few more.
TEST(FormatDurationTest, Table) {
  // Below one second the output uses one of ns, µs or ms, with trailing fraction zeros dropped, so
  // 1100 gives 1.1µs. From one second on it uses h, m and s, keeping zero minutes and seconds once
  // a larger unit is shown, so 60e9 gives 1m0s and 3.6e12 gives 1h0m0s. kMin must format even
  // though its size exceeds kMax.
  const FormatCase cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1000, "1\u00b5s"},
      {1100, "1.1\u00b5s"},
      {1500, "1.5\u00b5s"},
      {1001, "1.001\u00b5s"},
      {1'100'000, "1.1ms"},
      {2'200'000, "2.2ms"},
      {250'000'000, "250ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {2'000'000'000, "2s"},
      {3'300'000'000, "3.3s"},
      {-1'500'000'000, "-1.5s"},
      {-1, "-1ns"},
      {-1500, "-1.5\u00b5s"},
      {90'000'000'000, "1m30s"},
      {60'000'000'000, "1m0s"},
      {245'000'000'000, "4m5s"},
      {245'001'000'000, "4m5.001s"},
      {5 * 3'600'000'000'000 + 6 * 60'000'000'000 + 7'001'000'000, "5h6m7.001s"},
      {8 * 60'000'000'000 + 1, "8m0.000000001s"},
      {3'600'000'000'000, "1h0m0s"},
      {5'400'000'000'000, "1h30m0s"},
      {-5'400'000'000'000, "-1h30m0s"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  // SCOPED_TRACE labels a failure with the nanosecond input.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns);
    EXPECT_EQ(FormatDuration(Duration(c.ns)), c.want);
  }
}

// kMin and kMin + 1 check that the sign and the largest size survive both directions.
TEST(FormatDurationTest, RoundTrips) {
  const int64_t values[] = {0, 1, -1, 999, 1000, 1234567, 1'000'000'000, 90'000'000'000,
                            5'400'000'000'000, 123'456'789'012'345, kMax, kMin, kMin + 1};
  for (int64_t v : values) {
    SCOPED_TRACE(v);
    // Parsing the formatted text must give back the exact count, so no fraction digit may be lost.
    auto r = ParseDuration(FormatDuration(Duration(v)));
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->count(), v);
  }
}

}  // namespace
}  // namespace kestrom
