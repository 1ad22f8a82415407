#include "base/byte_scan.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "base/json_writer.h"

namespace kestrom {
namespace {

constexpr std::array<char, 4> kSet = {'\t', '\n', '"', ','};

TEST(ByteScanTest, FindsEachByteOfTheSetAtEveryPlace) {
  for (size_t len = 0; len <= 25; ++len) {
    const std::string base(len, 'a');
    EXPECT_FALSE(ContainsAnyByte(base, kSet)) << len;
    for (size_t at = 0; at < len; ++at) {
      for (char c : kSet) {
        std::string s = base;
        s[at] = c;
        EXPECT_TRUE(ContainsAnyByte(s, kSet)) << len << " " << at << " " << int(c);
      }
      // Neighbours of the set's bytes, and bytes that differ from them in
      // the high bit only, are not in it.
      for (unsigned char c : {0x08, 0x0b, 0x21, 0x2b, 0x2d, 0x89, 0x8a, 0xa2, 0xac, 0xff, 0x00}) {
        std::string s = base;
        s[at] = static_cast<char>(c);
        EXPECT_FALSE(ContainsAnyByte(s, kSet)) << len << " " << at << " " << int(c);
      }
    }
  }
}

TEST(ByteScanTest, ShortTextsSeeOnlyTheirOwnBytes) {
  // A text under eight bytes is read into one word whose other bytes are
  // zero: a NUL in the set matches only a NUL of the text.
  constexpr std::array<char, 2> kWithNul = {'\0', 'z'};
  for (size_t len = 1; len < 8; ++len) {
    const std::string base(len, 'a');
    EXPECT_FALSE(ContainsAnyByte(base, kWithNul)) << len;
    EXPECT_TRUE(ContainsAnyByte(base + std::string(1, '\0'), kWithNul)) << len;
    // A view of the front of a longer text stops where the view stops.
    const std::string longer = base + "z";
    EXPECT_FALSE(ContainsAnyByte(std::string_view(longer).substr(0, len), kWithNul)) << len;
  }
}

TEST(ByteScanTest, CopyInCopiesExactlyAndFindsAsInDoes) {
  // Every byte value at the ends and the middle of texts of every length
  // up to three 16-byte reads, with a set that holds NUL and one that
  // does not: the answer is In()'s, the copy is the text, and no byte
  // around it is written.
  constexpr std::array<char, 2> kWithNul = {'\0', 'z'};
  const ByteSet<4> set(kSet);
  const ByteSet<2> with_nul(kWithNul);
  for (size_t len = 0; len <= 48; ++len) {
    for (size_t at : {size_t{0}, len / 2, len - 1}) {
      for (int b = 0; b < 256; ++b) {
        std::string text(len, 'a');
        if (len > 0) text[at] = static_cast<char>(b);
        for (int which = 0; which < 2; ++which) {
          std::string dst(len + 32, '#');
          const bool got = which == 0 ? set.CopyIn(text, dst.data() + 16) : with_nul.CopyIn(text, dst.data() + 16);
          const bool want = which == 0 ? set.In(text) : with_nul.In(text);
          ASSERT_EQ(got, want) << len << " " << at << " " << b << " " << which;
          ASSERT_EQ(dst, std::string(16, '#') + text + std::string(16, '#')) << len << " " << at << " " << b;
        }
      }
    }
  }
}

TEST(ByteScanTest, JsonStringsOfLongTextsEscapeAsByteByByte) {
  // Texts of eight bytes and more are scanned a word at a time; each ASCII
  // byte at each place must come out as it does alone.
  const std::string base(24, 'x');
  for (int b = 0; b < 0x80; ++b) {
    std::string alone;
    AppendJsonString(alone, std::string(1, static_cast<char>(b)));
    const std::string escaped = alone.substr(1, alone.size() - 2);
    for (size_t at = 0; at < base.size(); ++at) {
      std::string s = base;
      s[at] = static_cast<char>(b);
      std::string got;
      AppendJsonString(got, s);
      EXPECT_EQ(got, fmt::format("\"{}{}{}\"", base.substr(0, at), escaped, base.substr(at + 1))) << b << " " << at;
    }
  }
  // A multi-byte rune and an invalid byte after a plain word.
  std::string got;
  AppendJsonString(got, "abcdefgh\xc3\xa9\xff" "abcdefgh\xe2\x80\xa8");
  EXPECT_EQ(got, "\"abcdefgh\xc3\xa9\\ufffdabcdefgh\\u2028\"");
}

}  // namespace
}  // namespace kestrom
