/*
 * Tests the version helpers: parseVersionNumbers keeps the leading digits of each dot-separated
 * part and stops at the first part lacking them, and sqlWarningsAvailableFor answers true for
 * versions from 2.9.6 on, apart from the cases listed.
 */
#include <gtest/gtest.h>

#include "cli/cli.h"

namespace kestrom::cli {
namespace {

TEST(ParseVersionNumbers, LeadingDigitsOfEachPart) {
  EXPECT_EQ(parseVersionNumbers("2.9.6-SNAPSHOT"), (std::vector<int64_t>{2, 9, 6}));
  EXPECT_EQ(parseVersionNumbers("5.7.30-log"), (std::vector<int64_t>{5, 7, 30}));
  EXPECT_EQ(parseVersionNumbers("10.11.19-MariaDB-0+deb12u1"), (std::vector<int64_t>{10, 11, 19}));
  // A first part that does not start with a digit, as in v2.9, gives an empty list, and 3.x.1
  // stops at x and gives only 3.
  EXPECT_EQ(parseVersionNumbers("v2.9"), (std::vector<int64_t>{}));
  EXPECT_EQ(parseVersionNumbers("3.x.1"), (std::vector<int64_t>{3}));
  EXPECT_EQ(parseVersionNumbers(""), (std::vector<int64_t>{}));
  // A part too long for int64_t also ends the list, so only 1 is kept.
  EXPECT_EQ(parseVersionNumbers("1.99999999999999999999999"), (std::vector<int64_t>{1}));
}

TEST(SqlWarningsAvailable, FromVersion) {
  struct Case {
    const char* version;
    bool want;
  };
  // The cases straddle 2.9.6: trailing zeros and suffixes such as -rc1 still pass, while 3 alone
  // fails even though 3.0 passes.
  for (const Case& c : {Case{"2.9.6", true}, Case{"2.9.5.9", false}, Case{"2.10.0", true}, Case{"3.0", true},
                        Case{"3", false}, Case{"abc", false}, Case{"", false}, Case{"2.9.6.0.0", true},
                        Case{"2.9.6.0.1", true}, Case{"2.9", false}, Case{"2.9.6-rc1", true}}) {
    EXPECT_EQ(sqlWarningsAvailableFor(c.version), c.want) << c.version;
  }
}

}  // namespace
}  // namespace kestrom::cli
