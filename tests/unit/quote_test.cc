/*
 * Checks that Quote produces the same double-quoted form as Go's strconv.Quote, and that
 * IsPrintRune splits code points into printable and not. Each table row pairs an input byte string
 * with the whole quoted text expected, so it tests which code points are copied and which are
 * escaped, and in what form. IsPrintRune is checked on its own with one code point per category,
 * and its split matches the table's copied and escaped cases.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrom {
namespace {

// One row: a case name usable as a gtest name, the raw input bytes and the quoted result expected.
struct QuoteCase {
  const char* name;
  std::string in;
  std::string want;  // what Go's strconv.Quote gives
};

class QuoteTest : public ::testing::TestWithParam<QuoteCase> {};

// Each row runs Quote once and compares the whole result, surrounding quotes included.
TEST_P(QuoteTest, MatchesGoStrconvQuote) { EXPECT_EQ(Quote(GetParam().in), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Table, QuoteTest,
    ::testing::Values(
        QuoteCase{"empty", "", R"("")"},
        QuoteCase{"plain", "abc def", R"("abc def")"},
        QuoteCase{"quote_and_backslash", R"(a"b\c)", R"("a\"b\\c")"},
        QuoteCase{"single_quote_kept", "it's", R"("it's")"},
        QuoteCase{"short_escapes", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        QuoteCase{"nul", std::string("\0", 1), R"("\x00")"},
        QuoteCase{"escape_char", "\x1b[0m", R"("\x1b[0m")"},
        QuoteCase{"unit_separator", "\x1f", R"("\x1f")"},
        QuoteCase{"del", "\x7f", R"("\x7f")"},
        QuoteCase{"c1_control", "\xc2\x80", R"("\u0080")"},
        QuoteCase{"nbsp", "\xc2\xa0", R"("\u00a0")"},
        QuoteCase{"soft_hyphen", "\xc2\xad", R"("\u00ad")"},
        QuoteCase{"latin1_letter", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
        QuoteCase{"cjk", "\xe4\xb8\xad\xe6\x96\x87", "\"\xe4\xb8\xad\xe6\x96\x87\""},
        QuoteCase{"emoji", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        // U+1FAE8 SHAKING FACE is from Unicode 15 (Go 1.21+); needs utf8proc >= 2.8.
        QuoteCase{"unicode15_emoji", "\xf0\x9f\xab\xa8", "\"\xf0\x9f\xab\xa8\""},
        QuoteCase{"combining_mark", "e\xcc\x81", "\"e\xcc\x81\""},
        QuoteCase{"zero_width_space", "\xe2\x80\x8b", R"("\u200b")"},
        QuoteCase{"line_separator", "\xe2\x80\xa8", R"("\u2028")"},
        QuoteCase{"paragraph_separator", "\xe2\x80\xa9", R"("\u2029")"},
        QuoteCase{"ideographic_space", "\xe3\x80\x80", R"("\u3000")"},
        QuoteCase{"bom", "\xef\xbb\xbf", R"("\ufeff")"},
        QuoteCase{"private_use", "\xee\x80\x80", R"("\ue000")"},
        QuoteCase{"unassigned", "\xcd\xb8", R"("\u0378")"},
        QuoteCase{"tag_char", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
        QuoteCase{"supplementary_private_use", "\xf3\xb0\x80\x80", R"("\U000f0000")"},
        QuoteCase{"max_rune", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
        QuoteCase{"valid_replacement_char_kept", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        QuoteCase{"byte_ff", "\xff", R"("\xff")"},
        QuoteCase{"lone_continuation", "a\x80z", R"("a\x80z")"},
        QuoteCase{"truncated_at_end", "\xe4\xb8", R"("\xe4\xb8")"},
        QuoteCase{"truncated_before_ascii", "\xe4\xb8" "A", R"("\xe4\xb8A")"},
        QuoteCase{"overlong_two_byte", "\xc0\x80", R"("\xc0\x80")"},
        QuoteCase{"overlong_three_byte", "\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
        QuoteCase{"overlong_four_byte", "\xf0\x80\x80\xaf", R"("\xf0\x80\x80\xaf")"},
        QuoteCase{"surrogate_high", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
        QuoteCase{"surrogate_low", "\xed\xbf\xbf", R"("\xed\xbf\xbf")"},
        QuoteCase{"above_max_rune", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
        QuoteCase{"f5_lead", "\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
        QuoteCase{"mixed", "use \"db\"\n\xff\xe4\xb8\xad", "\"use \\\"db\\\"\\n\\xff\xe4\xb8\xad\""}),
    [](const ::testing::TestParamInfo<QuoteCase>& info) { return std::string(info.param.name); });

// Letters, U+0020, marks, symbols and U+FFFD count as printable. Tab, DEL, other space separators,
// line separators, format characters, surrogates, unassigned code points and anything past
// U+10FFFF do not. This matches the table, where a valid U+FFFD is copied and a broken byte is
// escaped.
TEST(IsPrintRuneTest, Categories) {
  EXPECT_TRUE(IsPrintRune(U'a'));
  EXPECT_TRUE(IsPrintRune(U' '));
  EXPECT_TRUE(IsPrintRune(U'~'));
  EXPECT_TRUE(IsPrintRune(U'\u00e9'));
  EXPECT_TRUE(IsPrintRune(U'\u4e2d'));
  EXPECT_TRUE(IsPrintRune(U'\u0301'));      // Mn
  EXPECT_TRUE(IsPrintRune(U'\U0001F600'));  // So
  EXPECT_TRUE(IsPrintRune(U'\uFFFD'));
  EXPECT_FALSE(IsPrintRune(U'\t'));
  EXPECT_FALSE(IsPrintRune(U'\x7f'));
  EXPECT_FALSE(IsPrintRune(U'\u00a0'));  // Zs other than U+0020
  EXPECT_FALSE(IsPrintRune(U'\u2028'));  // Zl
  EXPECT_FALSE(IsPrintRune(U'\u200b'));  // Cf
  EXPECT_FALSE(IsPrintRune(0xD800));     // Cs
  EXPECT_FALSE(IsPrintRune(0x0378));     // Cn
  EXPECT_FALSE(IsPrintRune(0x110000));
}

}  // namespace
}  // namespace kestrom
