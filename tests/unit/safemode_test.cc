#include "cli/guard/safemode.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/exitcode.h"

namespace kestrom::cli {
namespace {

struct TextCase {
  std::string name;
  std::string in;
  std::string want;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// ---- removeComments -------------------------------------------------------

class RemoveCommentsTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(RemoveCommentsTest, Output) { EXPECT_EQ(removeComments(GetParam().in), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveCommentsTest,
    ::testing::Values(
        TextCase{"plain", "select 1", "select 1"},
        TextCase{"trimmed_first", " \t\v\fselect 1 \r\n", "select 1"},
        TextCase{"block_becomes_blank", "a/*x*/b", "a b"},
        TextCase{"block_multiline", "a/* x\n y */b", "a b"},
        TextCase{"dash_line_keeps_newline", "a--x\nb", "a\nb"},
        TextCase{"dash_without_space", "a --x\r\nb", "a \nb"},
        TextCase{"hash_line", "a#x\nb", "a\nb"},
        TextCase{"hash_at_end", "a # x", "a "},
        TextCase{"line_comment_at_end", "a -- x", "a "},
        TextCase{"open_block_runs_to_end", "a /* open", "a  "},
        TextCase{"slash_star_slash_stays_open", "/*/ x */y", " y"},
        TextCase{"stray_closer_is_text", "a*/b", "a*/b"},
        TextCase{"dash_inside_block", "/* a -- b */c", " c"},
        TextCase{"block_inside_line", "-- a /* b\nc", "\nc"},
        TextCase{"hash_inside_block", "/* # */c", " c"},
        TextCase{"quotes_not_recognised", "select '--' a", "select '"},
        TextCase{"quotes_not_recognised_block", "select '/*', 1 -- */", "select ' "},
        TextCase{"two_line_comments", "a--\n--b\nc", "a\n\nc"},
        TextCase{"executable_versioned", "/*!50000 DROP TABLE t */", "  DROP TABLE t  "},
        TextCase{"executable_unversioned", "/*!DROP*/TABLE", " DROP TABLE"},
        TextCase{"executable_version_glued", "x/*!50000DROP*/", "x DROP "},
        TextCase{"executable_mariadb", "/*M!100100 DROP TABLE t*/", "  DROP TABLE t "},
        TextCase{"executable_mariadb_unversioned", "/*M!DROP*/", " DROP "},
        TextCase{"lower_m_is_plain_comment", "/*m!DROP*/x", " x"},
        TextCase{"nested_plain_in_executable", "/*! a /* b */ c */ d", "  a   c   d"},
        TextCase{"line_comment_in_executable", "/*! x -- y */ z\nw", "  x \nw"},
        TextCase{"executable_open_at_end", "/*!50000 DROP", "  DROP"},
        TextCase{"stray_closer_after_executable", "/*!a*/*/", " a */"},
        TextCase{"non_ascii_kept", "\xc3\xa9--x\n\xff", "\xc3\xa9\n\xff"}));

// ---- standardizeSQL ------------------------------------------------------

class StandardizeTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(StandardizeTest, Output) { EXPECT_EQ(standardizeSQL(GetParam().in), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Cases, StandardizeTest,
                         ::testing::Values(TextCase{"upper_and_fold", "select\t*\nfrom  t", "SELECT * FROM T"},
                                           TextCase{"every_space_kind", "a\v\fb\r\n c", "A B C"},
                                           TextCase{"ends_kept_as_one_blank", "  a  ", " A "},
                                           TextCase{"only_ascii_upper", "na\xc3\xafve_1", "NA\xc3\xafVE_1"},
                                           TextCase{"empty", "", ""}));

// ---- skipCTEPrefix ---------------------------------------------------------

class SkipCTEPrefixTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(SkipCTEPrefixTest, Output) { EXPECT_EQ(skipCTEPrefix(GetParam().in), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SkipCTEPrefixTest,
    ::testing::Values(
        TextCase{"one", "WITH A AS (SELECT 1) SELECT * FROM A", "SELECT * FROM A"},
        TextCase{"as_paren", "WITH A AS(SELECT 1) DELETE FROM T", "DELETE FROM T"},
        TextCase{"two", "WITH A AS (SELECT 1), B AS (SELECT 2) SELECT 3", "SELECT 3"},
        TextCase{"comma_after_blank", "WITH A AS (SELECT 1) , B AS (SELECT 2) SELECT 3", "SELECT 3"},
        TextCase{"nested_parens", "WITH A AS (SELECT (1), F((2))) SELECT 2", "SELECT 2"},
        TextCase{"quoted_paren", "WITH A AS (SELECT ')' ) SELECT 1", "SELECT 1"},
        TextCase{"backslash_in_quote", "WITH A AS (SELECT 'IT\\'S)' ) SELECT 1", "SELECT 1"},
        TextCase{"column_list_without_blank", "WITH A(X) AS (SELECT 1) SELECT 2", "SELECT 2"},
        TextCase{"column_list_with_blank", "WITH A (X) AS (SELECT 1) SELECT 2", "WITH A (X) AS (SELECT 1) SELECT 2"},
        TextCase{"recursive", "WITH RECURSIVE R AS (SELECT 1) SELECT 2", "WITH RECURSIVE R AS (SELECT 1) SELECT 2"},
        TextCase{"nothing_after", "WITH A AS (SELECT 1)", "WITH A AS (SELECT 1)"},
        TextCase{"unclosed", "WITH A AS (SELECT 1", "WITH A AS (SELECT 1"},
        TextCase{"unclosed_quote", "WITH A AS (SELECT ')", "WITH A AS (SELECT ')"},
        TextCase{"no_as", "WITH A BS (SELECT 1) SELECT 1", "WITH A BS (SELECT 1) SELECT 1"},
        TextCase{"as_without_paren", "WITH A AS SELECT 1", "WITH A AS SELECT 1"},
        TextCase{"dangling_comma", "WITH A AS (SELECT 1), B", "WITH A AS (SELECT 1), B"},
        TextCase{"short", "WITH", "WITH"},
        TextCase{"bare_prefix", "WITH ", "WITH "},
        TextCase{"longer_word", "WITHOUT X", "WITHOUT X"},
        TextCase{"not_with", "SELECT 1", "SELECT 1"}));

// ---- SkipWithClause --------------------------------------------------------

class SkipWithClauseTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(SkipWithClauseTest, Output) { EXPECT_EQ(SkipWithClause(GetParam().in), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SkipWithClauseTest,
    ::testing::Values(TextCase{"recursive", "WITH RECURSIVE R AS (SELECT 1) SELECT 2", "SELECT 2"},
                      TextCase{"column_list", "WITH A (X, Y) AS (SELECT 1, 2) DELETE FROM T", "DELETE FROM T"},
                      TextCase{"quoted_name", "WITH `` AS (SELECT 1) DELETE", "DELETE"},
                      TextCase{"two", "WITH A AS (SELECT 1),B AS(SELECT 2)UPDATE T", "UPDATE T"},
                      TextCase{"leading_semicolons", ";; DELETE", "DELETE"},
                      TextCase{"nothing_after", "WITH A AS (SELECT 1)", ""},
                      TextCase{"as_without_paren", "WITH A AS SELECT", "WITH A AS SELECT"},
                      TextCase{"unclosed_quote", "WITH A AS (SELECT ') SELECT 1", "WITH A AS (SELECT ') SELECT 1"},
                      TextCase{"no_name", "WITH (SELECT 1) SELECT 2", "WITH (SELECT 1) SELECT 2"},
                      TextCase{"longer_word", "WITHX AS (SELECT 1) DELETE", "WITHX AS (SELECT 1) DELETE"},
                      TextCase{"not_with", "SELECT 1", "SELECT 1"}));

// ---- LexSQL ----------------------------------------------------------------

// The spans as "<kind>[+]:<text>|" with kinds C code, S space, ; semicolon,
// Q quoted, B block comment, L line comment, X executable marker; "+" marks
// an open span.
std::string Spans(std::string_view text, const SQLLexRules& rules, std::vector<ExecChoice> choices = {}) {
  const char* kinds = "CS;QBLX";
  std::string out;
  for (const SQLSpan& s : LexSQL(text, rules, choices).spans) {
    out.push_back(kinds[static_cast<int>(s.kind)]);
    if (s.open) out.push_back('+');
    out += ":";
    out += text.substr(s.begin, s.end - s.begin);
    out += "|";
  }
  return out;
}

struct LexCase {
  std::string name;
  std::string in;
  SQLLexRules rules;
  std::vector<ExecChoice> choices;
  std::string want;
};
void PrintTo(const LexCase& c, std::ostream* os) { *os << c.name; }

class LexSQLTest : public ::testing::TestWithParam<LexCase> {};

TEST_P(LexSQLTest, Spans) { EXPECT_EQ(Spans(GetParam().in, GetParam().rules, GetParam().choices), GetParam().want); }

const SQLLexRules kMy = MySQLRules(true, true);
const SQLLexRules kMyNoBackslash = MySQLRules(false, false);
const SQLLexRules kStd = StandardRules(false);
constexpr ExecChoice kKeep = ExecChoice::kKeep;
constexpr ExecChoice kFlat = ExecChoice::kDropFlat;
constexpr ExecChoice kNested = ExecChoice::kDropNested;

INSTANTIATE_TEST_SUITE_P(
    Cases, LexSQLTest,
    ::testing::Values(
        LexCase{"mysql_dash_space", "a -- b\nc", kMy, {}, "C:a|S: |L:-- b|S:\n|C:c|"},
        LexCase{"mysql_dash_control", "a--\tb", kMy, {}, "C:a|L+:--\tb|"},
        LexCase{"mysql_dash_at_end", "a--", kMy, {}, "C:a|L+:--|"},
        LexCase{"mysql_dash_glued_is_code", "1--1", kMy, {}, "C:1--1|"},
        LexCase{"standard_dash_glued_is_comment", "1--1", kStd, {}, "C:1|L+:--1|"},
        LexCase{"standard_slash_slash", "a // b", kStd, {}, "C:a|S: |L+:// b|"},
        LexCase{"mysql_slash_slash_is_code", "a//b", kMy, {}, "C:a//b|"},
        LexCase{"hash", "a#b", kMy, {}, "C:a|L+:#b|"},
        LexCase{"quotes", "'a''b'\"c\"`d``e`;", kMy, {}, "Q:'a''b'|Q:\"c\"|Q:`d``e`|;:;|"},
        LexCase{"comment_markers_in_quotes", "'/*' '--' '#'", kMy, {}, "Q:'/*'|S: |Q:'--'|S: |Q:'#'|"},
        LexCase{"backslash_escape", "'a\\'b' x", kMy, {}, "Q:'a\\'b'|S: |C:x|"},
        LexCase{"backslash_plain", "'a\\'b' x", kMyNoBackslash, {}, "Q:'a\\'|C:b|Q+:' x|"},
        LexCase{"backtick_no_backslash", "`a\\` x", kMy, {}, "Q:`a\\`|S: |C:x|"},
        LexCase{"backslash_at_end", "'a\\", kMy, {}, "Q+:'a\\|"},
        LexCase{"open_block", "a/*b", kMy, {}, "C:a|B+:/*b|"},
        LexCase{"unversioned_exec_is_code", "/*!a*/", kMy, {}, "X:/*!|C:a|X:*/|"},
        LexCase{"short_version_is_code", "/*!1234 a*/", kMy, {kFlat}, "X:/*!1234|S: |C:a|X:*/|"},
        LexCase{"versioned_kept", "/*!50000 a*/b", kMy, {kKeep}, "X:/*!50000|S: |C:a|X:*/|C:b|"},
        LexCase{"versioned_dropped_nested", "/*!99999 /* x */ a */b", kMy, {kNested},
                "B:/*!99999 /* x */ a */|C:b|"},
        LexCase{"versioned_dropped_flat", "/*M!99999 /* x */ a */b", kMy, {kFlat},
                "B:/*M!99999 /* x */|S: |C:a|S: |C:*/b|"},
        LexCase{"quote_in_kept_exec", "/*! '*/' */x", kMy, {}, "X:/*!|S: |Q:'*/'|S: |X:*/|C:x|"},
        LexCase{"standard_exec_is_comment", "/*!50000 a*/b", kStd, {}, "B:/*!50000 a*/|C:b|"},
        LexCase{"nested_exec_marker_in_exec", "/*! /*!x*/ y*/", kMy, {}, "X:/*!|S: |B:/*!x*/|S: |C:y|X:*/|"},
        LexCase{"cleaning_has_no_quotes", "'--'", CleaningRules(), {}, "C:'|L+:--'|"}));

TEST(LexSQLTest, CountsConditionalComments) {
  SQLLexResult lex = LexSQL("/*!50000 a*/ /*! b*/ /*M! c*/ /*!1234 d*/ /*M!100000 e*/", kMy);
  EXPECT_EQ(lex.conditional_is_maria, (std::vector<bool>{false, true, true}));
  EXPECT_TRUE(LexSQL("/*!50000 a*/", kStd).conditional_is_maria.empty());
}

// ---- ClassifySQL -----------------------------------------------------------

class ClassifySQLTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ClassifySQLTest, Keyword) { EXPECT_EQ(ClassifySQL(GetParam().in), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifySQLTest,
    ::testing::Values(TextCase{"empty", "", ""},
                      TextCase{"blank", " \n\t", ""},
                      TextCase{"only_comment", "/* x */ -- y", ""},
                      TextCase{"select", "select 1", "SELECT"},
                      TextCase{"one_word", "commit", "COMMIT"},
                      TextCase{"drop", "drop table t", "DROP"},
                      TextCase{"block_between_words", "DROP/**/TABLE t", "DROP"},
                      TextCase{"backtick_after", "drop`t`", "DROP"},
                      TextCase{"paren_after", "drop(x)", "DROP"},
                      TextCase{"vertical_tab_after", "DROP\vTABLE t", "DROP"},
                      TextCase{"form_feed_before", "\f\vdrop table t", "DROP"},
                      TextCase{"after_cte", "with a as (select 1) delete from t", "DELETE"},
                      TextCase{"recursive_stays_with", "with recursive r as (select 1) select * from r", "WITH"},
                      TextCase{"executable", "/*!50000 DROP TABLE t */", "DROP"},
                      TextCase{"hash_comment", "# c\nselect 1", "SELECT"},
                      TextCase{"dash_comment", "-- c\n  delete from t", "DELETE"},
                      TextCase{"paren_first", "(select 1)", ""},
                      TextCase{"word_with_digits", "x1_y2 z", "X1_Y2"}));

// ---- CheckForbiddenSQL -----------------------------------------------------

struct GuardCase {
  std::string name;
  std::string statement;
  bool internal;
  std::string want;  // the refusal text; empty when the statement passes
};
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

std::string SafeRefusal(std::string_view keyword) {
  return "Operation [" + std::string(keyword) + "] is forbidden by --safe-mode";
}
std::string InternalRefusal(std::string_view keyword) {
  return "Operation [" + std::string(keyword) + "] is forbidden in the INTERNAL USE VERSION";
}

class CheckForbiddenSQLTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(CheckForbiddenSQLTest, Decision) {
  const GuardCase& c = GetParam();
  Status st = CheckForbiddenSQL(c.statement, c.internal);
  if (c.want.empty()) {
    EXPECT_TRUE(st.has_value()) << st.error().Text();
  } else {
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.want);
    EXPECT_EQ(ClassifyExitCode(st.error()), kExitServer);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refused, CheckForbiddenSQLTest,
    ::testing::Values(
        GuardCase{"drop", "drop table t", false, SafeRefusal("DROP")},
        GuardCase{"delete_leading_blanks", "   delete from t", false, SafeRefusal("DELETE")},
        GuardCase{"truncate", "TRUNCATE TABLE t", false, SafeRefusal("TRUNCATE")},
        GuardCase{"offline", "offline table t", false, SafeRefusal("OFFLINE")},
        GuardCase{"mixed_case", "DrOp TaBlE t", false, SafeRefusal("DROP")},
        GuardCase{"after_block_comment", "/* c */ delete from t", false, SafeRefusal("DELETE")},
        GuardCase{"after_dash_comment", "-- c\ndelete from t", false, SafeRefusal("DELETE")},
        GuardCase{"after_two_comments", "/* a */ -- b\r\n/* c */drop table t", false, SafeRefusal("DROP")},
        GuardCase{"after_cte", "with a as (select 1) delete from t", false, SafeRefusal("DELETE")},
        GuardCase{"after_two_ctes", "with a as (select 1), b as (select 2) drop table t", false, SafeRefusal("DROP")},
        GuardCase{"block_between_words", "DROP/**/TABLE t", false, SafeRefusal("DROP")},
        GuardCase{"internal_truncate", "truncate table t", true, InternalRefusal("TRUNCATE")},
        GuardCase{"internal_executable", "/*!50000 DROP TABLE t */", true, InternalRefusal("DROP")}));

INSTANTIATE_TEST_SUITE_P(
    Bypasses, CheckForbiddenSQLTest,
    ::testing::Values(
        GuardCase{"exec_versioned", "/*!50000 DROP TABLE t */", false, SafeRefusal("DROP")},
        GuardCase{"exec_unversioned", "/*!DROP TABLE t*/", false, SafeRefusal("DROP")},
        GuardCase{"exec_version_glued", "/*!50000DROP TABLE t*/", false, SafeRefusal("DROP")},
        GuardCase{"exec_mariadb_versioned", "/*M!100100 DROP TABLE t */", false, SafeRefusal("DROP")},
        GuardCase{"exec_mariadb", "/*M! delete from t */", false, SafeRefusal("DELETE")},
        GuardCase{"exec_after_comment", "/* x */ /*!50000 truncate t */", false, SafeRefusal("TRUNCATE")},
        GuardCase{"hash_comment", "# note\nDROP TABLE t", false, SafeRefusal("DROP")},
        GuardCase{"hash_empty", "#\ndelete from t", false, SafeRefusal("DELETE")},
        GuardCase{"vertical_tab_first", "\vDROP TABLE t", false, SafeRefusal("DROP")},
        GuardCase{"form_feed_first", "\fdrop table t", false, SafeRefusal("DROP")},
        GuardCase{"vertical_tab_between", "DROP\vTABLE t", false, SafeRefusal("DROP")},
        GuardCase{"form_feed_between", "DROP\fTABLE t", false, SafeRefusal("DROP")},
        GuardCase{"backtick_glued", "drop`t`", false, SafeRefusal("DROP")},
        GuardCase{"backtick_glued_truncate", "truncate`t`", false, SafeRefusal("TRUNCATE")},
        GuardCase{"paren_glued", "drop(t)", false, SafeRefusal("DROP")},
        GuardCase{"comment_glued", "delete/*x*/from t", false, SafeRefusal("DELETE")},
        // A conditional comment that the server skips (version too high,
        // or "/*M!" on MySQL) must not hide what follows.
        GuardCase{"skipped_version_hides_select", "/*!99999 SELECT 1 */ DROP TABLE t", false, SafeRefusal("DROP")},
        GuardCase{"skipped_version_nested", "/*!99999 /* x */ SELECT 1 */ DROP TABLE t", false,
                  SafeRefusal("DROP")},
        GuardCase{"skipped_mariadb", "/*M!999999 SELECT 1 */ DROP TABLE t", false, SafeRefusal("DROP")},
        GuardCase{"mixed_versions", "/*!99999 SELECT 1 */ /*!10000 DROP TABLE t */", false, SafeRefusal("DROP")},
        // MySQL reads "/*M!" as a plain comment that ends at the first "*/".
        GuardCase{"mariadb_form_is_plain_comment_on_mysql",
                  "with a as (select /*M! ( /* */ \"x\\\" ) '\" ) delete from t */", false, SafeRefusal("DELETE")},
        GuardCase{"exec_is_comment_on_avatica", "/*! SELECT 1 */ DROP TABLE t", false, SafeRefusal("DROP")},
        GuardCase{"skipped_version_in_cte_tail", "with a as (select 1) /*!99999 select 1 */ delete from t", false,
                  SafeRefusal("DELETE")},
        // Comment markers inside string literals.
        GuardCase{"block_markers_in_strings", "with a as (select '/*') delete from t where x = '*/'", false,
                  SafeRefusal("DELETE")},
        GuardCase{"dash_in_string", "with a as (select '--') delete from t", false, SafeRefusal("DELETE")},
        GuardCase{"hash_in_string", "with a as (select '#') delete from t", false, SafeRefusal("DELETE")},
        GuardCase{"paren_in_double_quotes", "with a as (select \")\") delete from t", false, SafeRefusal("DELETE")},
        GuardCase{"backslash_not_escape", "with a as (select 'x\\') delete from t where c = ''", false,
                  SafeRefusal("DELETE")},
        GuardCase{"no_backslash_escapes_mysql", "with a as (select 'x\\', 1--1) delete from t where (1--\n)", false,
                  SafeRefusal("DELETE")},
        GuardCase{"ansi_quotes_mysql", "with a as (select \"x\\\", 'y\\'z', 1--1) delete from t where (1--\n)", false,
                  SafeRefusal("DELETE")},
        GuardCase{"dash_glued_is_code_on_mysql", "with a as (select 1--1) delete from t where (1--\n)", false,
                  SafeRefusal("DELETE")},
        // WITH forms that the plain prefix reading does not follow.
        GuardCase{"cte_quoted_name_with_blank", "with `a b` as (select 1) delete from t", false,
                  SafeRefusal("DELETE")},
        GuardCase{"cte_column_list", "with a (x) as (select 1) delete from t", false, SafeRefusal("DELETE")},
        GuardCase{"cte_recursive_delete", "with recursive a as (select 1) delete from t", false,
                  SafeRefusal("DELETE")},
        GuardCase{"leading_semicolon", ";delete from t", false, SafeRefusal("DELETE")},
        GuardCase{"slash_slash_comment", "// c\ndrop table t", false, SafeRefusal("DROP")}));

INSTANTIATE_TEST_SUITE_P(
    Passed, CheckForbiddenSQLTest,
    ::testing::Values(
        GuardCase{"alter_drop_column", "alter table t drop column c", false, ""},
        GuardCase{"insert", "INSERT INTO t VALUES (1)", false, ""},
        GuardCase{"upsert", "upsert into t values (1)", false, ""},
        GuardCase{"select", "select * from t", false, ""},
        GuardCase{"update", "update t set a = 1", false, ""},
        GuardCase{"with_select", "with a as (select 1) select * from a", false, ""},
        GuardCase{"with_recursive_select",
                  "WITH RECURSIVE r AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM r WHERE n < 3) SELECT * FROM r",
                  false, ""},
        GuardCase{"show", "show tables", false, ""},
        GuardCase{"empty", "", false, ""},
        GuardCase{"blank", " \n", false, ""},
        GuardCase{"longer_word", "dropped_rows", false, ""},
        GuardCase{"create_named_drop", "create table drop_log (a int)", false, ""},
        GuardCase{"drop_in_string", "select 'drop table t'", false, ""},
        GuardCase{"drop_in_comment", "select 1 -- drop table t", false, ""},
        GuardCase{"markers_in_strings", "select * from t where a = '/*' and b = '*/'", false, ""},
        GuardCase{"mysql_arithmetic", "select 1--1", false, ""},
        GuardCase{"dump_set", "/*!40101 SET NAMES utf8 */", false, ""},
        GuardCase{"dump_keys", "/*!40000 ALTER TABLE `t` DISABLE KEYS */", false, ""},
        GuardCase{"dump_view",
                  "/*!50001 CREATE ALGORITHM=UNDEFINED */ /*!50013 DEFINER=`root`@`localhost` SQL SECURITY DEFINER */ "
                  "/*!50001 VIEW `v` AS select 1 AS `a` */",
                  false, ""},
        GuardCase{"dump_trigger_with_delete_body",
                  "/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`%`*/ /*!50003 TRIGGER trg AFTER INSERT ON t FOR EACH "
                  "ROW DELETE FROM log */",
                  false, ""},
        GuardCase{"internal_select", "select 1", true, ""}));

std::string Repeat(std::string_view part, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += part;
  return out;
}

// Empty conditional comments before the first word: every way of reading
// them has to be looked at.
TEST(CheckForbiddenSQLLimitTest, SevenConditionalCommentsAreChecked) {
  EXPECT_TRUE(CheckForbiddenSQL(Repeat("/*!50000*/ ", 7) + "select 1", false).has_value());
  // Only the reading that skips the first six and runs the seventh begins with DROP.
  Status st = CheckForbiddenSQL(Repeat("/*!99999 a*/ ", 6) + "/*!99999 drop table t */ select 1", false);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), SafeRefusal("DROP"));
}

TEST(CheckForbiddenSQLLimitTest, TooManyConditionalCommentsAreRefused) {
  Status st = CheckForbiddenSQL(Repeat("/*!50000*/ ", 8) + "select 1", false);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "Statement is forbidden by --safe-mode: too many version-conditional comments to check");
  EXPECT_EQ(ClassifyExitCode(st.error()), kExitServer);
  st = CheckForbiddenSQL(Repeat("/*!50000*/ ", 8) + "select 1", true);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "Statement is forbidden in the INTERNAL USE VERSION: too many version-conditional comments to check");
}

TEST(IsForbiddenSQLKeywordTest, WholeUpperCaseKeywordsOnly) {
  for (std::string_view k : {"DELETE", "DROP", "TRUNCATE", "OFFLINE"}) EXPECT_TRUE(IsForbiddenSQLKeyword(k)) << k;
  for (std::string_view k : {"drop", "DROPS", "DRO", "", "ALTER", "UPDATE"}) {
    EXPECT_FALSE(IsForbiddenSQLKeyword(k)) << k;
  }
}

}  // namespace
}  // namespace kestrom::cli
