#include "cli/guard/autolimit.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrom::cli {
namespace {

struct LimitCase {
  std::string name;
  std::string statement;
  int64_t limit;
  std::string want;  // the text to run
  bool added;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class MaybeAutoLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(MaybeAutoLimitTest, Result) {
  const LimitCase& c = GetParam();
  AutoLimitResult r = MaybeAutoLimit(c.statement, c.limit);
  EXPECT_EQ(r.Text, c.want);
  EXPECT_EQ(r.Added, c.added);
}

// Cases that come back unchanged.
LimitCase Same(std::string name, std::string statement, int64_t limit = 5) {
  return LimitCase{std::move(name), statement, limit, statement, false};
}

INSTANTIATE_TEST_SUITE_P(
    Added, MaybeAutoLimitTest,
    ::testing::Values(
        LimitCase{"select", "select 1", 5, "select 1 LIMIT 5", true},
        LimitCase{"trimmed", "  select 1 \n", 5, "select 1 LIMIT 5", true},
        LimitCase{"case_and_layout_kept", "SELECT\n*\nFROM t", 5, "SELECT\n*\nFROM t LIMIT 5", true},
        LimitCase{"big_limit", "select 1", 1000000, "select 1 LIMIT 1000000", true},
        LimitCase{"semicolon", "SELECT * FROM t;", 5, "SELECT * FROM t LIMIT 5;", true},
        LimitCase{"two_semicolons", "SELECT * FROM t;;", 5, "SELECT * FROM t LIMIT 5;", true},
        LimitCase{"blank_before_semicolon", "SELECT * FROM t \t;\n", 5, "SELECT * FROM t LIMIT 5;", true},
        LimitCase{"separated_semicolons", "SELECT * FROM t ; ;", 5, "SELECT * FROM t LIMIT 5;", true},
        LimitCase{"limit_only_in_subquery", "select * from (select * from t limit 3) x", 5,
                  "select * from (select * from t limit 3) x LIMIT 5", true},
        LimitCase{"limit_only_in_last_union_part", "select 1 union (select 2 limit 1)", 5,
                  "select 1 union (select 2 limit 1) LIMIT 5", true},
        LimitCase{"union", "select a from t union all select a from u", 5,
                  "select a from t union all select a from u LIMIT 5", true},
        LimitCase{"with", "with a as (select 1) select * from a", 5, "with a as (select 1) select * from a LIMIT 5",
                  true},
        LimitCase{"with_recursive", "WITH RECURSIVE r AS (SELECT 1) SELECT * FROM r", 7,
                  "WITH RECURSIVE r AS (SELECT 1) SELECT * FROM r LIMIT 7", true},
        LimitCase{"into_after_from", "SELECT * FROM t INTO OUTFILE '/tmp/x'", 5,
                  "SELECT * FROM t INTO OUTFILE '/tmp/x' LIMIT 5", true},
        LimitCase{"bare_select", "SELECT", 5, "SELECT LIMIT 5", true},
        LimitCase{"leading_comment", "/* c */ select 1", 5, "/* c */ select 1 LIMIT 5", true},
        // Trailing comments stay after the clause.
        LimitCase{"trailing_dash_comment", "select * from t -- note", 5, "select * from t LIMIT 5 -- note", true},
        LimitCase{"trailing_comment_names_limit", "select * from t -- limit 3", 5,
                  "select * from t LIMIT 5 -- limit 3", true},
        LimitCase{"trailing_hash_comment", "select * from t # note", 5, "select * from t LIMIT 5 # note", true},
        LimitCase{"trailing_block_comment", "select * from t /* note */", 5, "select * from t LIMIT 5 /* note */",
                  true},
        LimitCase{"glued_block_comment", "select 1/*x*/", 5, "select 1 LIMIT 5/*x*/", true},
        LimitCase{"trailing_open_block_comment", "select * from t /* note", 5, "select * from t LIMIT 5 /* note",
                  true},
        LimitCase{"semicolon_then_comment", "select * from t; -- note", 5, "select * from t LIMIT 5; -- note", true},
        LimitCase{"comment_then_semicolon", "select 1 -- c\n;", 5, "select 1 LIMIT 5 -- c\n;", true},
        LimitCase{"semicolon_then_comment_line", "select 1;\n-- trailing", 5, "select 1 LIMIT 5;\n-- trailing", true},
        LimitCase{"two_trailing_comments", "select * from t -- a\n-- b", 5, "select * from t LIMIT 5 -- a\n-- b",
                  true},
        // Code inside an executable comment stays before the clause.
        LimitCase{"trailing_executable_comment", "select * from t /*!50000 where a = 1 */", 5,
                  "select * from t /*!50000 where a = 1 */ LIMIT 5", true},
        // Quoted comment markers and semicolons are text, not comments.
        LimitCase{"dash_in_string", "select '--' from t", 5, "select '--' from t LIMIT 5", true},
        LimitCase{"dash_in_last_string", "select '--'", 5, "select '--' LIMIT 5", true},
        LimitCase{"hash_in_identifier", "select `a#b` from t", 5, "select `a#b` from t LIMIT 5", true},
        LimitCase{"semicolon_in_string", "select * from t where a = 'x;'", 5,
                  "select * from t where a = 'x;' LIMIT 5", true}));

INSTANTIATE_TEST_SUITE_P(
    Unchanged, MaybeAutoLimitTest,
    ::testing::Values(
        Same("limit_zero", "select 1", 0), Same("limit_negative", "select 1", -3),
        Same("empty", ""), Same("blank", "  \n"),
        Same("has_limit", "select * from t limit 3"),
        Same("has_limit_mixed_case", "select * from t LiMiT 3"),
        Same("has_limit_over_lines", "select *\nfrom t\nlimit\n3;"),
        Same("limit_after_last_paren", "select * from t where a in (1, 2) limit 3"),
        Same("limit_after_subquery", "select * from (select 1) x limit 3"),
        Same("union_with_limit", "select 1 union select 2 limit 3"),
        Same("longer_word", "select * from t limited"),
        Same("with_has_limit", "WITH a AS (SELECT 1) SELECT * FROM a LIMIT 2"),
        Same("into_before_from", "SELECT a INTO @x FROM t"),
        Same("into_without_from", "select 1 into @x"),
        Same("show", "show tables"),
        Same("insert_select", "insert into t select 1"),
        Same("select_prefix_word", "selectx from t"),
        Same("parenthesised_union", "(select 1 limit 1) union (select 2)"),
        // A LIMIT after a WITH clause would bound what the statement changes.
        Same("with_delete", "with a as (select 1) delete from t"),
        Same("with_update", "WITH a AS (SELECT 1) UPDATE t SET x = 1"),
        Same("with_column_list_delete", "with a (x) as (select 1) delete from t"),
        // Texts whose end the readings do not agree on.
        Same("open_quote", "select 'abc"),
        Same("dash_glued_mysql_arithmetic", "select 1--1"),
        Same("backslash_before_comment", "select 'a\\' -- x"),
        Same("dash_glued_before_comment_line", "select 1--1\n-- x"),
        Same("dash_glued_before_block_comment", "select 1--1 /* x */"),
        Same("semicolon_before_executable_comment", "select 1; /*!50000 x */"),
        Same("open_executable_comment", "select * from t /*!50000 where a = 1")));

struct CleanCase {
  std::string name;
  std::string clean;
  bool want;
};
void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

class ContainsIntoAfterSelectTest : public ::testing::TestWithParam<CleanCase> {};
TEST_P(ContainsIntoAfterSelectTest, Decision) { EXPECT_EQ(containsIntoAfterSelect(GetParam().clean), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Cases, ContainsIntoAfterSelectTest,
                         ::testing::Values(CleanCase{"into_before_from", "SELECT A INTO @X FROM T", true},
                                           CleanCase{"into_no_from", "SELECT 1 INTO @X", true},
                                           CleanCase{"into_after_from", "SELECT * FROM T INTO OUTFILE 'F'", false},
                                           CleanCase{"no_into", "SELECT * FROM T", false},
                                           CleanCase{"into_needs_blanks", "SELECT INTOX FROM T", false},
                                           CleanCase{"into_at_end", "SELECT A INTO", false}));

class HasTopLevelLimitTest : public ::testing::TestWithParam<CleanCase> {};
TEST_P(HasTopLevelLimitTest, Decision) { EXPECT_EQ(hasTopLevelLimit(GetParam().clean), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Cases, HasTopLevelLimitTest,
    ::testing::Values(CleanCase{"plain", "SELECT * FROM T LIMIT 3", true},
                      CleanCase{"ends_in_limit", "SELECT * FROM T LIMIT", true},
                      CleanCase{"longer_word", "SELECT * FROM T LIMITED", true},
                      CleanCase{"after_paren", "SELECT * FROM T WHERE A IN (1) LIMIT 3", true},
                      CleanCase{"only_in_subquery", "SELECT * FROM (SELECT * FROM T LIMIT 3) X", false},
                      CleanCase{"no_limit", "SELECT * FROM T", false},
                      CleanCase{"needs_blank_before", "SELECT NOLIMIT FROM T", false},
                      CleanCase{"paren_after_limit", "SELECT * FROM T LIMIT 3 ) X", false}));

TEST(AutoLimitNoticeTest, Texts) {
  EXPECT_EQ(AutoLimitNotice(5), "kestrom-cli: auto-limit applied, LIMIT 5 injected\n");
  EXPECT_EQ(TruncatedNotice(100), "kestrom-cli: result truncated_at=100\n");
}

}  // namespace
}  // namespace kestrom::cli
