// The small text helpers: trimming and the first word of a text.
#include "base/strings.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace kestrom {
namespace {

TEST(StringsTest, TrimSpace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {" \t\n\v\f\r", ""}, {"  a b ", "a b"}, {"\va\f", "a"}, {"a", "a"}, {"\xc2\xa0" "a", "\xc2\xa0" "a"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(TrimSpace(text), want) << text;
}

// The shell's first word ends at any ASCII white space; the HBase command
// word only at a blank, tab, line feed or carriage return.
TEST(StringsTest, SplitFirstWord) {
  struct Case {
    std::string_view text, ends, word, rest;
  };
  const Case cases[] = {
      {"", kAsciiSpace, "", ""},
      {"  \t ", kAsciiSpace, "", ""},
      {"  use db1 ", kAsciiSpace, "use", " db1"},
      {"use\vdb1", kAsciiSpace, "use", "\vdb1"},
      {"use\fdb1", kAsciiSpace, "use", "\fdb1"},
      {"scan\v't1'", " \t\n\r", "scan\v't1'", ""},
      {"get\t't1'", " \t\n\r", "get", "\t't1'"},
      {"list", " \t\n\r", "list", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitFirstWord(c.text, c.ends), std::make_pair(c.word, c.rest)) << c.text;
  }
}

}  // namespace
}  // namespace kestrom
