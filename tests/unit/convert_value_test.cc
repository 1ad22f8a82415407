/*
 * Tests how one text field is turned into a typed sql::Value from its column type name, and how
 * the insert, upsert, describe and use statements are built around quoted names. A table of cases
 * drives convertValue, and each case expects either a value or the exact failure text. The
 * statement tests check that backticks inside names are doubled, so any name stays a single
 * identifier. They also check that names holding a NUL byte or invalid UTF-8 are refused as usage
 * errors.
 */
#include "cli/load/convert_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrom::cli {
namespace {

using sql::Null;
using sql::Value;

// One case for convertValue; a non-empty error means the conversion must fail, and want is then
// ignored.
struct ConvertCase {
  const char* type;
  std::string text;
  Value want;         // when error is empty
  std::string error;  // the failure's text
};

class ConvertValueTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertValueTest, Converts) {
  const ConvertCase& c = GetParam();
  auto got = convertValue(c.type, c.text);
  // A failing case must produce no value and exactly the expected text; the value is not checked
  // after that.
  if (!c.error.empty()) {
    ASSERT_FALSE(got.has_value()) << "type " << c.type << " text " << c.text;
    // Text() is compared in full, so any change in the wording of a parse error breaks these
    // cases.
    EXPECT_EQ(got.error().Text(), c.error);
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // The index in the message shows which kind of value came back, so a wrong type can be seen even
  // when the printed text looks the same.
  EXPECT_EQ(*got, c.want) << "type " << c.type << " text " << c.text << " index " << got->index();
}

// Empty text is NULL for BIGINT, DOUBLE and BOOLEAN but stays an empty string for DATE and
// VARCHAR. Integers must be plain decimal with an optional sign. Doubles that underflow become
// zero quietly, but overflow fails. Booleans accept only the spellings listed, and time types fall
// back to text when an integer would overflow.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertValueTest,
    ::testing::Values(
        // "null" is NULL for every type; other spellings are not.
        ConvertCase{"BIGINT", "null", Null{}, ""}, ConvertCase{"VARCHAR", "null", Null{}, ""},
        ConvertCase{"TIMESTAMP", "null", Null{}, ""}, ConvertCase{"BOOLEAN", "null", Null{}, ""},
        ConvertCase{"VARCHAR", "NULL", std::string("NULL"), ""},
        ConvertCase{"BIGINT", "NULL", {}, "parsing \"NULL\": invalid syntax"},
        // BIGINT
        ConvertCase{"BIGINT", "", Null{}, ""}, ConvertCase{"BIGINT", "42", int64_t{42}, ""},
        ConvertCase{"BIGINT", "+7", int64_t{7}, ""}, ConvertCase{"BIGINT", "-0", int64_t{0}, ""},
        ConvertCase{"BIGINT", "007", int64_t{7}, ""},
        ConvertCase{"BIGINT", "9223372036854775807", int64_t{9223372036854775807}, ""},
        ConvertCase{"BIGINT", "-9223372036854775808", INT64_MIN, ""},
        ConvertCase{"BIGINT", "9223372036854775808", {}, "parsing \"9223372036854775808\": value out of range"},
        ConvertCase{"BIGINT", " 5", {}, "parsing \" 5\": invalid syntax"},
        ConvertCase{"BIGINT", "1_000", {}, "parsing \"1_000\": invalid syntax"},
        ConvertCase{"BIGINT", "0x10", {}, "parsing \"0x10\": invalid syntax"},
        ConvertCase{"BIGINT", "1.0", {}, "parsing \"1.0\": invalid syntax"},
        ConvertCase{"BIGINT", "-", {}, "parsing \"-\": invalid syntax"},
        ConvertCase{"BIGINT", "1\n", {}, "parsing \"1\\n\": invalid syntax"},
        // DOUBLE
        ConvertCase{"DOUBLE", "", Null{}, ""}, ConvertCase{"DOUBLE", "1.5", 1.5, ""},
        ConvertCase{"DOUBLE", "-2", -2.0, ""}, ConvertCase{"DOUBLE", "+.25", 0.25, ""},
        ConvertCase{"DOUBLE", "5.", 5.0, ""}, ConvertCase{"DOUBLE", "1e3", 1000.0, ""},
        ConvertCase{"DOUBLE", "2.5E-1", 0.25, ""}, ConvertCase{"DOUBLE", "1e-400", 0.0, ""},
        ConvertCase{"DOUBLE", "0.1", 0.1, ""},
        ConvertCase{"DOUBLE", "0." + std::string(400, '0') + "1", 0.0, ""},
        ConvertCase{"DOUBLE", "-0.00001e-400", -0.0, ""},
        ConvertCase{"DOUBLE", "1" + std::string(400, '0'), {}, "parsing \"1" + std::string(400, '0') + "\": value out of range"},
        ConvertCase{"DOUBLE", "0.001e312", {}, "parsing \"0.001e312\": value out of range"},
        ConvertCase{"DOUBLE", "1e400", {}, "parsing \"1e400\": value out of range"},
        ConvertCase{"DOUBLE", "inf", {}, "parsing \"inf\": invalid syntax"},
        ConvertCase{"DOUBLE", "NaN", {}, "parsing \"NaN\": invalid syntax"},
        ConvertCase{"DOUBLE", "1e", {}, "parsing \"1e\": invalid syntax"},
        ConvertCase{"DOUBLE", ".", {}, "parsing \".\": invalid syntax"},
        ConvertCase{"DOUBLE", "0x1p3", {}, "parsing \"0x1p3\": invalid syntax"},
        ConvertCase{"DOUBLE", "1,5", {}, "parsing \"1,5\": invalid syntax"},
        // BOOLEAN
        ConvertCase{"BOOLEAN", "", Null{}, ""}, ConvertCase{"BOOLEAN", "1", true, ""},
        ConvertCase{"BOOLEAN", "t", true, ""}, ConvertCase{"BOOLEAN", "T", true, ""},
        ConvertCase{"BOOLEAN", "TRUE", true, ""}, ConvertCase{"BOOLEAN", "true", true, ""},
        ConvertCase{"BOOLEAN", "True", true, ""}, ConvertCase{"BOOLEAN", "0", false, ""},
        ConvertCase{"BOOLEAN", "f", false, ""}, ConvertCase{"BOOLEAN", "F", false, ""},
        ConvertCase{"BOOLEAN", "FALSE", false, ""}, ConvertCase{"BOOLEAN", "false", false, ""},
        ConvertCase{"BOOLEAN", "False", false, ""},
        ConvertCase{"BOOLEAN", "yes", {}, "parsing \"yes\": invalid syntax"},
        ConvertCase{"BOOLEAN", "tRUE", {}, "parsing \"tRUE\": invalid syntax"},
        // Time types: integers pass as integers, everything else as text.
        ConvertCase{"TIMESTAMP", "1700000000123", int64_t{1700000000123}, ""},
        ConvertCase{"DATE", "-86400000", int64_t{-86400000}, ""},
        ConvertCase{"TIME", "+5", int64_t{5}, ""},
        ConvertCase{"TIMESTAMP", "2024-01-02 03:04:05", std::string("2024-01-02 03:04:05"), ""},
        ConvertCase{"DATE", "", std::string(""), ""},
        ConvertCase{"TIMESTAMP", "99999999999999999999", std::string("99999999999999999999"), ""},
        // Other types, and type names compared exactly.
        ConvertCase{"VARCHAR", "", std::string(""), ""},
        ConvertCase{"VARCHAR", " a,b ", std::string(" a,b "), ""},
        ConvertCase{"bigint", "x", std::string("x"), ""},
        ConvertCase{"INTEGER", "12", std::string("12"), ""}));

// Plain names are wrapped in backticks, and each column gets one ? placeholder in the same order.
TEST(ImportStatementTest, PlainNames) {
  auto insert = BuildImportStatement(ImportVerb::kInsert, "t", {"a", "b"});
  ASSERT_TRUE(insert.has_value());
  EXPECT_EQ(*insert, "insert into `t`(`a`,`b`) values(?,?)");
  auto upsert = BuildImportStatement(ImportVerb::kUpsert, "metrics", {"ts"});
  ASSERT_TRUE(upsert.has_value());
  EXPECT_EQ(*upsert, "upsert into `metrics`(`ts`) values(?)");
  EXPECT_EQ(DescribeTableStatement("t").value(), "describe table `t`");
  EXPECT_EQ(UseStatement("db1").value(), "use `db1`");
}

// Each backtick inside a name is doubled, so the injected text stays within one quoted identifier;
// commas, line feeds and non-ASCII letters pass through unchanged.
TEST(ImportStatementTest, HostileNamesStayInsideTheirQuotes) {
  auto s = BuildImportStatement(ImportVerb::kInsert, "t`(`x`) values(1);drop table t;--",
                                {"a`b", "c,d", "`", "名前", "e\nf"});
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s,
            "insert into `t``(``x``) values(1);drop table t;--`"
            "(`a``b`,`c,d`,````,`名前`,`e\nf`) values(?,?,?,?,?)");
  EXPECT_EQ(DescribeTableStatement("x` union select 1 `").value(), "describe table `x`` union select 1 ```");
  EXPECT_EQ(UseStatement("db`; drop database d").value(), "use `db``; drop database d`");
}

// A name that cannot be quoted fails before any statement is built. The message says which kind of
// name was bad (table, column or database) and escapes the bad bytes, so a NUL shows as \x00.
TEST(ImportStatementTest, UnquotableNamesAreUsageErrors) {
  struct Case {
    Result<std::string> got;
    std::string error;
  };
  // This string is built with an explicit length because a string literal would stop at the NUL.
  const std::string nul("a\0b", 3);
  Case cases[] = {
      {BuildImportStatement(ImportVerb::kUpsert, nul, {"a"}),
       "table name \"a\\x00b\" cannot be quoted: it holds a NUL byte"},
      {BuildImportStatement(ImportVerb::kUpsert, "t", {"a", nul}),
       "column name \"a\\x00b\" cannot be quoted: it holds a NUL byte"},
      {BuildImportStatement(ImportVerb::kInsert, "t", {"\xff"}),
       "column name \"\\xff\" cannot be quoted: it is not valid UTF-8"},
      {DescribeTableStatement(nul), "table name \"a\\x00b\" cannot be quoted: it holds a NUL byte"},
      {UseStatement("d\xc3"), "database name \"d\\xc3\" cannot be quoted: it is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got.has_value());
    EXPECT_EQ(c.got.error().Text(), c.error);
    // Besides the text, the failure must carry a UsageError, which Find must locate.
    EXPECT_NE(c.got.error().Find<UsageError>(), nullptr) << c.error;
  }
}

}  // namespace
}  // namespace kestrom::cli
