/*
 * Checks that HidePasswordArguments overwrites, in a real writable argv, the password text the
 * option parser reads. That covers -password and --password values in separate and = forms, and
 * passwords in -url values given as user info or query parameters. Each overwritten byte becomes
 * 'x', so lengths are kept. A value after a leftover argument or after "--", or one consumed by
 * another option, stays untouched. Every case first parses the arguments with the program's own
 * option definitions, then masks, then compares.
 */
#include "main/hide_password.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/options.h"

namespace kestrom::startup {
namespace {

struct HideCase {
  std::string name;
  std::vector<std::string> args;  // without the program name
  std::vector<std::string> want;
};
// Lets gtest show each parameter as its case name in test listings and failures.
void PrintTo(const HideCase& c, std::ostream* os) { *os << c.name; }

class HidePasswordTest : public ::testing::TestWithParam<HideCase> {};

TEST_P(HidePasswordTest, OverwritesOnlyWhatTheParserReads) {
  const HideCase& c = GetParam();
  cli::Config config;
  StartupFlags sf;
  FlagSet flags;
  DefineOptions(flags, config, sf);
  // The parse must succeed, since masking works from what the parser accepted.
  ASSERT_TRUE(flags.Parse(c.args).has_value());

  // storage owns writable strings and argv points into them, so the masking writes show up in
  // storage. The trailing null follows the argv convention and is not counted in argc.
  std::vector<std::string> storage = {"kestrom-cli"};
  storage.insert(storage.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  HidePasswordArguments(flags, static_cast<int>(storage.size()), argv.data());

  std::vector<std::string> got;
  // Starts at 1 to skip the program name.
  for (size_t i = 1; i < storage.size(); ++i) got.emplace_back(argv[i]);
  EXPECT_EQ(got, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HidePasswordTest,
    ::testing::Values(
        HideCase{"separate_value", {"-password", "pw1", "-execute", "x"}, {"-password", "xxx", "-execute", "x"}},
        HideCase{"two_dashes_equals", {"--password=secret"}, {"--password=xxxxxx"}},
        HideCase{"one_dash_equals", {"-password=a=b"}, {"-password=xxx"}},
        HideCase{"given_twice", {"-password", "a", "--password", "bc"}, {"-password", "x", "--password", "xx"}},
        HideCase{"value_like_an_option", {"-password", "-fast"}, {"-password", "xxxxx"}},
        HideCase{"after_switches", {"-fast", "-debug=true", "-password", "pw"}, {"-fast", "-debug=true", "-password", "xx"}},
        HideCase{"value_of_another_option", {"-execute", "-password", "-password", "pw"},
                 {"-execute", "-password", "-password", "xx"}},
        HideCase{"empty_value", {"-password="}, {"-password="}},
        HideCase{"leftover_not_touched", {"-fast", "stmt", "-password", "pw"}, {"-fast", "stmt", "-password", "pw"}},
        HideCase{"after_double_dash", {"--", "-password", "pw"}, {"--", "-password", "pw"}},
        HideCase{"password_stdin_not_touched", {"-password-stdin", "-username", "u"},
                 {"-password-stdin", "-username", "u"}},
        // Passwords inside the address: only their bytes are overwritten.
        HideCase{"url_query_password", {"-url", "jdbc:kestrom:tsdb:url=http://h:1?password=QpSecret9", "-fast"},
                 {"-url", "jdbc:kestrom:tsdb:url=http://h:1?password=xxxxxxxxx", "-fast"}},
        HideCase{"url_user_info_equals", {"--url=jdbc:kestrom:tsdb:url=http://u:pw@h:1"},
                 {"--url=jdbc:kestrom:tsdb:url=http://u:xx@h:1"}},
        HideCase{"url_avatica_password", {"-url", "x:url=http://h?avaticaPassword=pw&a=1"},
                 {"-url", "x:url=http://h?avaticaPassword=xxxxxx"}},
        HideCase{"url_without_password", {"-url", "mysql://h:3306?a=1"}, {"-url", "mysql://h:3306?a=1"}},
        HideCase{"url_as_value_of_another_option", {"-execute", "-url", "-url", "http://u:pw@h"},
                 {"-execute", "-url", "-url", "http://u:xx@h"}},
        HideCase{"url_given_twice", {"-url", "u:a@h:1", "-url=u:bc@h:2"}, {"-url", "u:x@h:1", "-url=u:xx@h:2"}}));

// With a null argv and a count of 3 the call must return without touching memory; the test passes
// if it does not crash.
TEST(HidePasswordTest, NullArgumentListDoesNothing) {
  FlagSet flags;
  HidePasswordArguments(flags, 3, nullptr);
}

}  // namespace
}  // namespace kestrom::startup
