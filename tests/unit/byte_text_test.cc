#include "base/byte_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8_decode.h"

namespace kestrom {
namespace {

TEST(ByteText, Cases) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // valid UTF-8 stays
      {std::string("\0\n", 2), std::string("\0\n", 2)},
      {"\xFF", "\\xFF"},
      {"\xC3\x28", "\\xC3("},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate is not UTF-8
      {"\\x41", "\\x5Cx41"},                // would read as a byte
      {"\\xaB", "\\x5CxaB"},
      {"\\x4g \\x", "\\x4g \\x"},  // would not
      {"\\\xFF", "\\\\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BytesAsText(c.bytes), c.text) << c.text;
    EXPECT_EQ(NeedsByteEscapes(c.bytes), c.bytes != c.text) << c.text;
    EXPECT_EQ(BytesFromText(c.text), c.bytes) << c.text;
  }
}

// Every string of up to five tokens from an alphabet that mixes escapes,
// their pieces and bytes that are not UTF-8 reads back exactly, as text
// that is valid UTF-8.
TEST(ByteText, EveryMixReadsBack) {
  const std::vector<std::string> alphabet = {"\\", "x", "4", "F", "g", "\xFF", "\xC3", "\xA9"};
  std::vector<std::string> level = {""};
  for (int len = 0; len < 5; ++len) {
    std::vector<std::string> next;
    for (const std::string& s : level) {
      for (const std::string& t : alphabet) next.push_back(s + t);
    }
    for (const std::string& s : next) {
      const std::string text = BytesAsText(s);
      ASSERT_EQ(BytesFromText(text), s) << text;
      for (size_t i = 0; i < text.size();) {
        const DecodedRune r = DecodeRuneAt(text, i);
        ASSERT_TRUE(r.valid) << text;
        i += r.width;
      }
    }
    level = std::move(next);
  }
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(BytesFromText(BytesAsText(all)), all);
}

}  // namespace
}  // namespace kestrom
