/*
 * Tests FlagSet, the command-line option parser, and its helpers ParseFlagInt and ParseFlagBool.
 * Most tests build a Fixture with one option of each kind, call Parse on an argument list, and
 * then check the bound targets, IsSet, Given and the leftover Args. Parse first resets every
 * target to its default, then stops at the first non-option argument or at the first failure. Its
 * error is either a help request with no message or a failure with exact text. Bad definitions
 * abort the process and are covered by death tests.
 */
#include "base/flag_set.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrom {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Args = std::vector<std::string>;

// A set with one option of each kind, as the commands define them.
struct Fixture {
  // Targets start at values no default uses, so a test can tell that defining an option wrote its
  // default.
  FlagSet fs;
  std::string url = "unset";
  int64_t n = -7;
  Duration timeout{-7};
  bool fast = true;
  bool verbose = true;

  // Each definition binds a target, a default and a usage text; the boolean named v is the one
  // bound to verbose.
  Fixture() {
    fs.String("url", &url, "http://localhost", "server address");
    fs.Int64("n", &n, 10, "row count");
    fs.DurationFlag("timeout", &timeout, std::chrono::seconds(30), "how long to wait");
    fs.Bool("fast", &fast, false, "skip checks");
    fs.Bool("v", &verbose, false, "talk more");
  }
};

TEST(FlagSetTest, DefinitionWritesDefaults) {
  Fixture f;
  EXPECT_EQ(f.url, "http://localhost");
  EXPECT_EQ(f.n, 10);
  EXPECT_EQ(f.timeout, std::chrono::seconds(30));
  EXPECT_FALSE(f.fast);
}

// Targets changed by hand go back to their defaults on an empty parse, and no option counts as
// given.
TEST(FlagSetTest, ParseResetsToDefaults) {
  Fixture f;
  f.url = "changed";
  f.n = 99;
  f.fast = true;
  ASSERT_TRUE(f.fs.Parse({}).has_value());
  EXPECT_EQ(f.url, "http://localhost");
  EXPECT_EQ(f.n, 10);
  EXPECT_FALSE(f.fast);
  EXPECT_THAT(f.fs.Args(), IsEmpty());
  EXPECT_THAT(f.fs.Given(), IsEmpty());
}

struct FailCase {
  Args args;
  std::string message;
};

// Messages name the option with one dash and without any =value, whatever the input used, and
// names are case-sensitive, so -URL is unknown. Integer values fail with parse error or value out
// of range, booleans use their own invalid boolean value wording, and three or more dashes or an
// empty name before = is bad flag syntax. Bad values come back quoted, with tab and newline
// escaped.
TEST(FlagSetTest, FailureMessages) {
  const FailCase cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"-nope=3"}, "flag provided but not defined: -nope"},
      {{"--nope=a=b"}, "flag provided but not defined: -nope"},
      {{"-url", "x", "-nope", "y"}, "flag provided but not defined: -nope"},
      {{"-URL=x"}, "flag provided but not defined: -URL"},
      {{"-url"}, "flag needs an argument: -url"},
      {{"--url"}, "flag needs an argument: -url"},
      {{"-n"}, "flag needs an argument: -n"},
      {{"-timeout"}, "flag needs an argument: -timeout"},
      {{"-n", "abc"}, R"(invalid value "abc" for flag -n: parse error)"},
      {{"-n="}, R"(invalid value "" for flag -n: parse error)"},
      {{"-n=1.5"}, R"(invalid value "1.5" for flag -n: parse error)"},
      {{"-n=1_000"}, R"(invalid value "1_000" for flag -n: parse error)"},
      {{"-n=08"}, R"(invalid value "08" for flag -n: parse error)"},
      {{"-n=0x"}, R"(invalid value "0x" for flag -n: parse error)"},
      {{"-n", "9223372036854775808"}, R"(invalid value "9223372036854775808" for flag -n: value out of range)"},
      {{"-n=-9223372036854775809"}, R"(invalid value "-9223372036854775809" for flag -n: value out of range)"},
      {{"-n=0x10000000000000000"}, R"(invalid value "0x10000000000000000" for flag -n: value out of range)"},
      {{"-n=\t1\n"}, R"(invalid value "\t1\n" for flag -n: parse error)"},
      {{"-timeout", "5x"}, R"(invalid value "5x" for flag -timeout: parse error)"},
      {{"-timeout=5"}, R"(invalid value "5" for flag -timeout: parse error)"},
      {{"-timeout="}, R"(invalid value "" for flag -timeout: parse error)"},
      {{"-timeout=99999999999h"}, R"(invalid value "99999999999h" for flag -timeout: parse error)"},
      {{"-fast=yes"}, R"(invalid boolean value "yes" for -fast: parse error)"},
      {{"--fast="}, R"(invalid boolean value "" for -fast: parse error)"},
      {{"-fast=tRUE"}, R"(invalid boolean value "tRUE" for -fast: parse error)"},
      {{"-fast=\"on\""}, R"(invalid boolean value "\"on\"" for -fast: parse error)"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"---"}, "bad flag syntax: ---"},
      {{"----url=x"}, "bad flag syntax: ----url=x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-="}, "bad flag syntax: -="},
      {{"--="}, "bad flag syntax: --="},
  };
  // A fresh Fixture for each case keeps an earlier parse from leaking into the next; none of these
  // failures is a help request.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Fixture f;
    auto r = f.fs.Parse(c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().help);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// With no help option defined, -h and -help with one or two dashes give a help request with an
// empty message, even with a value or after other options.
TEST(FlagSetTest, Help) {
  const Args cases[] = {{"-h"}, {"-help"}, {"--h"}, {"--help"}, {"-help=x"}, {"-url", "x", "-h", "rest"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Fixture f;
    auto r = f.fs.Parse(args);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().help);
    EXPECT_EQ(r.error().message, "");
  }
}

// Defining help turns -help into a plain switch but leaves -h as the built-in request.
TEST(FlagSetTest, HelpDefinedIsAnOrdinaryOption) {
  FlagSet fs;
  bool help = false;
  fs.Bool("help", &help, false, "");
  ASSERT_TRUE(fs.Parse({"-help"}).has_value());
  EXPECT_TRUE(help);
  // -h is still the help request when only "help" is defined.
  auto r = fs.Parse({"-h"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().help);
}

// Parsing stops at -n bad. Options before it keep their values and count as set, while the failed
// one does not count as set. Everything after the bad value stays in Args unparsed, so -v is never
// applied.
TEST(FlagSetTest, FailureKeepsEarlierTargetsAndLeavesTheRest) {
  Fixture f;
  auto r = f.fs.Parse({"-url", "x", "-fast", "-n", "bad", "-v", "tail"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(f.url, "x");
  EXPECT_TRUE(f.fast);
  EXPECT_EQ(f.n, 0);  // Go writes ParseInt's result even on failure
  EXPECT_FALSE(f.verbose);
  EXPECT_TRUE(f.fs.IsSet("fast"));
  EXPECT_FALSE(f.fs.IsSet("v"));
  EXPECT_TRUE(f.fs.IsSet("url"));
  EXPECT_FALSE(f.fs.IsSet("n"));
  EXPECT_THAT(f.fs.Args(), ElementsAre("-v", "tail"));
}

// On a bad value an integer target gets 0 for a syntax error, and the int64 limit on the
// overflowing side for a range error, even when a bad byte follows the overflow. A duration target
// gets 0. Fast ends false although the first -fast set it true. Other targets keep their defaults.
TEST(FlagSetTest, BadValueOverwritesItsTargetAsGoDoes) {
  struct Case {
    Args args;
    int64_t n;
    int64_t timeout_ns;
    bool fast;
  };
  const Case cases[] = {
      {{"-n", "x"}, 0, 30'000'000'000, false},
      {{"-n", "9223372036854775808"}, std::numeric_limits<int64_t>::max(), 30'000'000'000, false},
      {{"-n", "99999999999999999999999x"}, std::numeric_limits<int64_t>::max(), 30'000'000'000, false},
      {{"-n", "-9223372036854775809"}, std::numeric_limits<int64_t>::min(), 30'000'000'000, false},
      {{"-timeout", "5x"}, 10, 0, false},
      {{"-fast", "-fast=yes"}, 10, 30'000'000'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Fixture f;
    ASSERT_FALSE(f.fs.Parse(c.args).has_value());
    EXPECT_EQ(f.n, c.n);
    EXPECT_EQ(f.timeout.count(), c.timeout_ns);
    EXPECT_EQ(f.fast, c.fast);
  }
}

// A switch never takes the next argument, so false becomes the first positional argument and fast
// stays true.
TEST(FlagSetTest, SwitchTakesNoSeparateArgument) {
  Fixture f;
  ASSERT_TRUE(f.fs.Parse({"-fast", "false"}).has_value());
  EXPECT_TRUE(f.fast);
  EXPECT_THAT(f.fs.Args(), ElementsAre("false"));
}

// The target starts at the opposite value, so each case proves that Parse wrote it, and a value
// after = takes nothing from Args.
TEST(FlagSetTest, SwitchWithValue) {
  struct Case {
    std::string arg;
    bool want;
  };
  const Case cases[] = {
      {"-fast", true},         {"--fast", true},       {"-fast=1", true},      {"-fast=t", true},
      {"-fast=T", true},       {"-fast=TRUE", true},   {"-fast=true", true},   {"-fast=True", true},
      {"-fast=0", false},      {"-fast=f", false},     {"-fast=F", false},     {"-fast=FALSE", false},
      {"-fast=false", false},  {"-fast=False", false}, {"--fast=false", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    Fixture f;
    f.fast = !c.want;
    ASSERT_TRUE(f.fs.Parse({c.arg}).has_value());
    EXPECT_EQ(f.fast, c.want);
    EXPECT_TRUE(f.fs.IsSet("fast"));
    EXPECT_THAT(f.fs.Args(), IsEmpty());
  }
}

// A text option takes the next argument as its value whatever it looks like, even -x or --. An =
// splits only at the first =, so -url=a=b gives a=b. When an option repeats, the last value wins.
TEST(FlagSetTest, TextValues) {
  struct Case {
    Args args;
    std::string want;
    Args rest;
  };
  const Case cases[] = {
      {{"--url=x"}, "x", {}},
      {{"-url=x"}, "x", {}},
      {{"-url", "x"}, "x", {}},
      {{"--url", "x", "y"}, "x", {"y"}},
      {{"-url="}, "", {}},
      {{"-url", ""}, "", {}},
      {{"-url=a=b"}, "a=b", {}},
      {{"-url", "-x"}, "-x", {}},        // the next argument is the value, whatever it looks like
      {{"-url", "--"}, "--", {}},
      {{"-url", "-n", "5"}, "-n", {"5"}},
      {{"-url=a", "-url=b"}, "b", {}},   // the last one wins
      {{"-url", "a", "--url", "b"}, "b", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Fixture f;
    ASSERT_TRUE(f.fs.Parse(c.args).has_value());
    EXPECT_EQ(f.url, c.want);
    EXPECT_TRUE(f.fs.IsSet("url"));
    EXPECT_EQ(f.fs.Args(), c.rest);
  }
}

// Option parsing ends at the first argument that is not an option, and an empty string or a lone -
// counts as one and stays in Args. A -- also ends parsing but is removed, so only a second --
// survives.
TEST(FlagSetTest, StopsParsing) {
  struct Case {
    Args args;
    Args rest;
    bool fast;
  };
  const Case cases[] = {
      {{"-fast", "query", "-v"}, {"query", "-v"}, true},
      {{"-fast", "-", "-v"}, {"-", "-v"}, true},  // a lone "-" stays
      {{"-fast", "--", "-v"}, {"-v"}, true},      // "--" is consumed
      {{"--", "--"}, {"--"}, false},
      {{"--"}, {}, false},
      {{"-"}, {"-"}, false},
      {{""}, {""}, false},
      {{"x", "-fast"}, {"x", "-fast"}, false},
      {{"-v", "-fast"}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Fixture f;
    ASSERT_TRUE(f.fs.Parse(c.args).has_value());
    EXPECT_EQ(f.fs.Args(), c.rest);
    EXPECT_EQ(f.fast, c.fast);
  }
}

// Integers accept base prefixes, so 0x1F gives 31. Given lists names in the order they appeared,
// and IsSet is false for an undefined name.
TEST(FlagSetTest, Int64AndDurationValues) {
  Fixture f;
  ASSERT_TRUE(f.fs.Parse({"-n", "0x1F", "--timeout=1m30s", "rest"}).has_value());
  EXPECT_EQ(f.n, 31);
  EXPECT_EQ(f.timeout, std::chrono::seconds(90));
  EXPECT_TRUE(f.fs.IsSet("n"));
  EXPECT_TRUE(f.fs.IsSet("timeout"));
  EXPECT_FALSE(f.fs.IsSet("url"));
  EXPECT_FALSE(f.fs.IsSet("fast"));
  EXPECT_FALSE(f.fs.IsSet("nope"));
  EXPECT_THAT(f.fs.Given(), ElementsAre("n", "timeout"));
  EXPECT_THAT(f.fs.Args(), ElementsAre("rest"));

  struct Case {
    std::string text;
    int64_t ns;
  };
  // Durations follow the ParseDuration grammar, including the sign, a bare 0 and both µ spellings.
  const Case durations[] = {
      {"30s", 30'000'000'000},        {"1m30s", 90'000'000'000}, {"1.5h", 5'400'000'000'000},
      {"0", 0},                       {"-1.5s", -1'500'000'000}, {".5s", 500'000'000},
      {"1.s", 1'000'000'000},         {"250ms", 250'000'000},    {"3\u00b5s", 3000},
      {"3\u03bcs", 3000},             {"7us", 7000},             {"9ns", 9},
  };
  for (const auto& c : durations) {
    SCOPED_TRACE(c.text);
    Fixture g;
    ASSERT_TRUE(g.fs.Parse({"-timeout", c.text}).has_value());
    EXPECT_EQ(g.timeout.count(), c.ns);
  }
}

// A leading 0 means octal, so 010 is 8. The 0x, 0o and 0b prefixes take either case and may follow
// a sign. The all-sevens octal case must equal kMax exactly.
TEST(ParseFlagIntTest, Valid) {
  struct Case {
    std::string text;
    int64_t want;
  };
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"7", 7},
      {"+7", 7},
      {"-7", -7},
      {"010", 8},
      {"-010", -8},
      {"00", 0},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-0x10", -16},
      {"0o17", 15},
      {"0O17", 15},
      {"0b101", 5},
      {"0B101", 5},
      {"+0b1", 1},
      {"0x0", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"0x7fffffffffffffff", std::numeric_limits<int64_t>::max()},
      {"-0x8000000000000000", std::numeric_limits<int64_t>::min()},
      {"0777777777777777777777", std::numeric_limits<int64_t>::max()},
  };
  // The assert prints the error text of a case that fails and stops before *r is read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseFlagInt(c.text);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(*r, c.want);
  }
}

// Spaces, underscores, a prefix with no digits, digits outside the base, and fractions or
// exponents are parse errors. Anything beyond int64 is a range error, including the largest uint64
// value 18446744073709551615.
TEST(ParseFlagIntTest, Errors) {
  struct Case {
    std::string text;
    std::string_view want;
  };
  const Case cases[] = {
      {"", kFlagParseError},
      {"-", kFlagParseError},
      {"+", kFlagParseError},
      {"--1", kFlagParseError},
      {"+-1", kFlagParseError},
      {" 1", kFlagParseError},
      {"1 ", kFlagParseError},
      {"1_000", kFlagParseError},
      {"0x_1", kFlagParseError},
      {"_1", kFlagParseError},
      {"08", kFlagParseError},
      {"09", kFlagParseError},
      {"0x", kFlagParseError},
      {"0X", kFlagParseError},
      {"0b", kFlagParseError},
      {"0o", kFlagParseError},
      {"-0x", kFlagParseError},
      {"0b2", kFlagParseError},
      {"0o8", kFlagParseError},
      {"0xg", kFlagParseError},
      {"1e3", kFlagParseError},
      {"1.0", kFlagParseError},
      {"12a", kFlagParseError},
      {"\xff", kFlagParseError},
      {"9223372036854775808", kFlagRangeError},
      {"-9223372036854775809", kFlagRangeError},
      {"0x8000000000000000", kFlagRangeError},
      {"18446744073709551615", kFlagRangeError},
      {"18446744073709551616", kFlagRangeError},
      {"99999999999999999999999", kFlagRangeError},
      // Go reports the overflow as soon as it happens, before a later bad byte.
      {"99999999999999999999999x", kFlagRangeError},
      {"0x10000000000000000", kFlagRangeError},
      {"01000000000000000000000", kFlagRangeError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseFlagInt(c.text);
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

// Only these six spellings of each value parse. Mixed case such as tRUE, other words, multi-digit
// numbers and surrounding spaces all give the parse error text.
TEST(ParseFlagBoolTest, Table) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    SCOPED_TRACE(t);
    auto r = ParseFlagBool(t);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(*r);
  }
  for (const char* t : {"0", "f", "F", "FALSE", "false", "False"}) {
    SCOPED_TRACE(t);
    auto r = ParseFlagBool(t);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(*r);
  }
  for (const char* t : {"", "yes", "no", "on", "off", "tRUE", "fALSE", "2", "01", " true", "true "}) {
    SCOPED_TRACE(t);
    auto r = ParseFlagBool(t);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), kFlagParseError);
  }
}

// All returns options sorted by byte value, not by definition order. Capitals come before
// lowercase, a name comes before its longer extensions, and - (0x2D) sorts before any letter, so
// skip-tls-verify precedes skipCheckConnect. default_text renders each default in its kind's form,
// so the duration reads 1.5s.
TEST(FlagSetTest, AllSortedByByteOrder) {
  FlagSet fs;
  std::string s1, s2;
  bool b1 = false, b2 = false;
  int64_t n = 0;
  Duration d{};
  fs.Bool("skipCheckConnect", &b1, false, "skip the check");
  fs.String("password-stdin", &s2, "", "read the password");
  fs.Bool("skip-tls-verify", &b2, true, "trust any certificate");
  fs.String("password", &s1, "secret", "the password");
  fs.Int64("limit", &n, -5, "row limit");
  fs.DurationFlag("timeout", &d, std::chrono::milliseconds(1500), "wait");
  fs.Bool("Zed", &b1, false, "capital letters come first");

  const std::vector<FlagInfo> all = fs.All();
  std::vector<std::string> names;
  for (const auto& i : all) names.push_back(i.name);
  EXPECT_THAT(names, ElementsAre("Zed", "limit", "password", "password-stdin", "skip-tls-verify",
                                 "skipCheckConnect", "timeout"));

  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[1].kind, FlagKind::kInt64);
  EXPECT_EQ(all[1].default_text, "-5");
  EXPECT_EQ(all[1].usage, "row limit");
  EXPECT_EQ(all[2].kind, FlagKind::kString);
  EXPECT_EQ(all[2].default_text, "secret");
  EXPECT_EQ(all[3].default_text, "");
  EXPECT_EQ(all[4].kind, FlagKind::kBool);
  EXPECT_EQ(all[4].default_text, "true");
  EXPECT_EQ(all[5].default_text, "false");
  EXPECT_EQ(all[6].kind, FlagKind::kDuration);
  EXPECT_EQ(all[6].default_text, "1.5s");
}

// A second Parse starts over: url returns to its default and loses its set mark, and the first
// call's leftover rest is gone.
TEST(FlagSetTest, ReparseClearsState) {
  Fixture f;
  ASSERT_TRUE(f.fs.Parse({"-url", "x", "rest"}).has_value());
  ASSERT_TRUE(f.fs.Parse({"-n", "3"}).has_value());
  EXPECT_EQ(f.url, "http://localhost");
  EXPECT_EQ(f.n, 3);
  EXPECT_FALSE(f.fs.IsSet("url"));
  EXPECT_TRUE(f.fs.IsSet("n"));
  EXPECT_THAT(f.fs.Args(), IsEmpty());
}

// The threadsafe style runs each death statement in a freshly started process, so the abort does
// not depend on this process's threads.
TEST(FlagSetDeathTest, BadDefinitions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  bool b = false;
  // Defining a name twice, a name starting with -, or a name holding = aborts with the quoted
  // message.
  EXPECT_DEATH(
      {
        FlagSet fs;
        fs.Bool("x", &b, false, "");
        fs.Bool("x", &b, false, "");
      },
      "option redefined: x");
  EXPECT_DEATH(
      {
        FlagSet fs;
        fs.Bool("-x", &b, false, "");
      },
      "begins with -");
  EXPECT_DEATH(
      {
        FlagSet fs;
        fs.Bool("a=b", &b, false, "");
      },
      "contains =");
}

}  // namespace
}  // namespace kestrom
