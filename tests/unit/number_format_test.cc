/*
 * Checks that FormatFloatPlain and FormatFloatJSON, and their Append forms, write the expected
 * text for doubles and floats. Plain text is always fixed notation with the shortest digits that
 * read back as the same value, padded with zeros. JSON uses the same digits but switches to
 * exponent form for magnitudes below 1e-6 or from 1e21 up. Table tests pin the edge cases and
 * non-finite spellings. A randomized test then compares both forms with std::to_chars fixed output
 * for every magnitude below 1e15.
 */
#include "base/number_format.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kestrom {
namespace {

// One table row; the instantiation lambda turns `name` into the test's suffix, so names must be
// unique and valid identifiers.
struct DoubleCase {
  const char* name;
  double v;
  std::string plain;  // Go: strconv.FormatFloat(v, 'f', -1, 64)
  std::string json;   // Go: json.Marshal(v)
};

struct FloatCase {
  const char* name;
  float v;
  std::string plain;  // Go: strconv.FormatFloat(float64(v), 'f', -1, 32)
  std::string json;   // Go: json.Marshal(v)
};

// 5e-324 has the single shortest digit 5 in the 324th decimal place, so 323 zeros follow the
// point.
const std::string kMinSubnormalPlain = "0." + std::string(323, '0') + "5";
// DBL_MAX has 17 shortest digits and a 309-digit integer part, so 309 - 17 = 292 zeros pad it.
const std::string kMaxDoublePlain = "17976931348623157" + std::string(292, '0');

// The Append forms put the same text after what the string holds.
template <typename Case>
void ExpectAppendsAfterText(const Case& c) {
  // Different prefixes make a swapped or overwritten target show up in the comparison.
  std::string plain = "x,", json = "y,";
  AppendFloatPlain(plain, c.v);
  AppendFloatJSON(json, c.v);
  EXPECT_EQ(plain, "x," + c.plain);
  EXPECT_EQ(json, "y," + c.json);
}

class DoubleFormatTest : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleFormatTest, Plain) { EXPECT_EQ(FormatFloatPlain(GetParam().v), GetParam().plain); }
TEST_P(DoubleFormatTest, Json) { EXPECT_EQ(FormatFloatJSON(GetParam().v), GetParam().json); }
TEST_P(DoubleFormatTest, AppendsAfterExistingText) { ExpectAppendsAfterText(GetParam()); }

// 1e20 stays fixed in JSON while 1e21 turns to exponent form. 1e23 and the 24-digit literal show
// that plain pads the shortest digits with zeros instead of printing the double's exact decimal.
// 9007199254740993 already rounds to 2^53 in the literal.
INSTANTIATE_TEST_SUITE_P(
    Table, DoubleFormatTest,
    ::testing::Values(
        DoubleCase{"zero", 0.0, "0", "0"},
        DoubleCase{"negative_zero", -0.0, "-0", "-0"},
        DoubleCase{"one", 1.0, "1", "1"},
        DoubleCase{"minus_one_and_half", -1.5, "-1.5", "-1.5"},
        DoubleCase{"tenth", 0.1, "0.1", "0.1"},
        DoubleCase{"sum_not_tenths", 0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        DoubleCase{"e21", 1e21, "1000000000000000000000", "1e+21"},
        DoubleCase{"minus_e21", -1e21, "-1000000000000000000000", "-1e+21"},
        DoubleCase{"e20", 1e20, "100000000000000000000", "100000000000000000000"},
        DoubleCase{"below_e21", 999999999999999900000.0, "999999999999999900000", "999999999999999900000"},
        DoubleCase{"e23_padded_not_exact", 1e23, "100000000000000000000000", "1e+23"},
        DoubleCase{"big_shortest_digits", 123456789012345678901234.0, "123456789012345690000000",
                   "1.2345678901234569e+23"},
        DoubleCase{"two_pow_53_plus_one", 9007199254740993.0, "9007199254740992", "9007199254740992"},
        DoubleCase{"e_minus7", 1e-7, "0.0000001", "1e-7"},
        DoubleCase{"e_minus6", 1e-6, "0.000001", "0.000001"},
        DoubleCase{"one_and_half_e_minus7", 1.5e-7, "0.00000015", "1.5e-7"},
        DoubleCase{"e_minus10", 1.2e-10, "0.00000000012", "1.2e-10"},
        DoubleCase{"fraction", 123456789.125, "123456789.125", "123456789.125"},
        DoubleCase{"min_subnormal", 5e-324, kMinSubnormalPlain, "5e-324"},
        DoubleCase{"max_double", std::numeric_limits<double>::max(), kMaxDoublePlain,
                   "1.7976931348623157e+308"},
        DoubleCase{"e_minus300", 1e-300, "0." + std::string(299, '0') + "1", "1e-300"}),
    [](const ::testing::TestParamInfo<DoubleCase>& info) { return std::string(info.param.name); });

class FloatFormatTest : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatFormatTest, Plain) { EXPECT_EQ(FormatFloatPlain(GetParam().v), GetParam().plain); }
TEST_P(FloatFormatTest, Json) { EXPECT_EQ(FormatFloatJSON(GetParam().v), GetParam().json); }
TEST_P(FloatFormatTest, AppendsAfterExistingText) { ExpectAppendsAfterText(GetParam()); }

// The float overloads find shortest digits at float precision. 16777217 rounds to 2^24, FLT_MAX
// needs 8 digits plus 31 zeros, and denorm_min's single digit 1 sits in the 45th decimal place.
INSTANTIATE_TEST_SUITE_P(
    Table, FloatFormatTest,
    ::testing::Values(
        FloatCase{"zero", 0.0f, "0", "0"},
        FloatCase{"negative_zero", -0.0f, "-0", "-0"},
        FloatCase{"tenth", 0.1f, "0.1", "0.1"},
        FloatCase{"e21", 1e21f, "1000000000000000000000", "1e+21"},
        FloatCase{"e20", 1e20f, "100000000000000000000", "100000000000000000000"},
        // float32(1e-6) lies below the double 1e-6; Go compares in float32.
        FloatCase{"e_minus6", 1e-6f, "0.000001", "0.000001"},
        FloatCase{"e_minus7", 1e-7f, "0.0000001", "1e-7"},
        FloatCase{"two_pow_24_plus_one", 16777217.0f, "16777216", "16777216"},
        FloatCase{"max_float", std::numeric_limits<float>::max(), "34028235" + std::string(31, '0'),
                  "3.4028235e+38"},
        FloatCase{"min_subnormal", std::numeric_limits<float>::denorm_min(), "0." + std::string(44, '0') + "1",
                  "1e-45"},
        FloatCase{"fraction", 1234.5f, "1234.5", "1234.5"}),
    [](const ::testing::TestParamInfo<FloatCase>& info) { return std::string(info.param.name); });

// Plain spells infinity with an explicit sign and NaN without one, for both widths.
TEST(NumberFormatTest, NonFinitePlain) {
  EXPECT_EQ(FormatFloatPlain(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(FormatFloatPlain(std::numeric_limits<double>::infinity()), "+Inf");
  EXPECT_EQ(FormatFloatPlain(-std::numeric_limits<double>::infinity()), "-Inf");
  EXPECT_EQ(FormatFloatPlain(std::numeric_limits<float>::quiet_NaN()), "NaN");
  EXPECT_EQ(FormatFloatPlain(std::numeric_limits<float>::infinity()), "+Inf");
  EXPECT_EQ(FormatFloatPlain(-std::numeric_limits<float>::infinity()), "-Inf");
}

// Widening keeps the float's exact value, which needs up to 17 digits as a double. 1e-6f lands
// just under 1e-6, so the double path picks exponent form.
TEST(NumberFormatTest, DoubleOfFloatUsesDoubleThresholds) {
  // The same value as a double is below 1e-6 and has 17 digits.
  EXPECT_EQ(FormatFloatJSON(static_cast<double>(1e-6f)), "9.999999974752427e-7");
  EXPECT_EQ(FormatFloatJSON(static_cast<double>(0.1f)), "0.10000000149011612");
}

}  // namespace
}  // namespace kestrom

namespace kestrom {
namespace {

// Below 1e15 the shortest digits in fixed notation are what std::to_chars
// gives; doubles of few fraction digits take a quicker road to them, which
// must end at the same text.
std::string FixedShortest(double v) {
  // With no precision, to_chars in fixed format gives the shortest round-trip digits; `res.ptr`
  // marks where the text ends.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

TEST(NumberFormatTest, FewFractionDigitsReadAsTheShortestDigits) {
  // A fixed seed makes any failing value reproducible.
  std::mt19937_64 random(1125);
  std::vector<double> values = {0.1, 0.2, 0.3, 0.1 + 0.2, 1.25, 2.5, 100, 1e6, 123456.789, 999999.9999995,
                                0.000001, 0.0000015, 1e15 - 0.125, 1e15 - 0.0625, 0x1p50 / 1e6, 0x1p50 - 1,
                                0x1p49 + 0.5, 4.35, 0.07, 1.005, 2.675, 8.2, 9007199254740.993};
  // `k` is the count of decimal places: n / 10^k. For example, n = 1234567 and k = 3 give
  // 1234.567. Integers up to 2^50 serve for k < 3, and up to 1e12 for larger k.
  for (int k = 0; k <= 8; ++k) {
    std::uniform_int_distribution<uint64_t> n(0, k < 3 ? (uint64_t{1} << 50) : uint64_t{1'000'000'000'000});
    for (int i = 0; i < 3000; ++i) values.push_back(static_cast<double>(n(random)) / std::pow(10.0, k));
  }
  std::uniform_real_distribution<double> any(-30, 15);
  // Powers of ten with random exponents between -30 and 15 cover magnitudes far from the few-digit
  // cases.
  for (int i = 0; i < 20000; ++i) values.push_back(std::pow(10.0, any(random)));
  // `base` is fixed before the loop so that only the original values get neighbours. Each gets the
  // doubles one step toward zero and one step away, plus its negation.
  const size_t base = values.size();
  for (size_t i = 0; i < base; ++i) {
    values.push_back(std::nextafter(values[i], 0.0));
    values.push_back(std::nextafter(values[i], 1e300));
    values.push_back(-values[i]);
  }
  for (double v : values) {
    // The negated test skips anything not below 1e15, NaN included.
    if (!(std::fabs(v) < 1e15)) continue;
    const std::string want = FixedShortest(v);
    // Hex float output shows the failing value's exact bits.
    ASSERT_EQ(FormatFloatPlain(v), want) << std::hexfloat << v;
    // Below 1e-6 JSON switches to exponent form, so only zero and larger magnitudes share the
    // fixed text.
    if (v == 0 || std::fabs(v) >= 1e-6) {
      ASSERT_EQ(FormatFloatJSON(v), want) << std::hexfloat << v;
    }
  }
}

}  // namespace
}  // namespace kestrom
