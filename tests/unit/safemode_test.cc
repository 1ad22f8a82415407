/*
 * Checks the safe-mode guard for SQL. ClassifySQL names the first keyword of a statement, and
 * CheckForbiddenSQL refuses a statement that starts with a forbidden word or whose content only
 * shows when the server runs it. That covers dynamic SQL, compound blocks, labelled statements,
 * and CREATE OR REPLACE of a table, database or schema. Before the first word the guard skips
 * white space, invisible format characters, comments and WITH lists, and it reads conditional
 * comments and quotes in each way the cases list, refusing if any reading starts with a forbidden
 * word. Refusals name the keyword, differ in wording for the internal build and map to
 * kExitServer.
 */
#include "cli/guard/safemode.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/exitcode.h"
#include "support/text_case.h"

namespace kestrom::cli {
namespace {

using kestrom::testing::TextCase;

// ---- ClassifySQL -----------------------------------------------------------

class ClassifySQLTest : public ::testing::TestWithParam<TextCase> {};

// ClassifySQL returns the first word upper-cased, or empty when there is no word or the text opens
// with a parenthesis.
TEST_P(ClassifySQLTest, Keyword) { EXPECT_EQ(ClassifySQL(GetParam().in), GetParam().want); }

// The word ends at any non-word character, so a backtick, parenthesis, block comment or vertical
// tab right after DROP still gives DROP. Digits and '_' stay in the word, so "x1_y2" gives X1_Y2.
// A conditional comment's body is read as code. A WITH list, including a MATERIALIZED or NOT
// MATERIALIZED hint, is skipped to the word after it, but WITH RECURSIVE reports WITH.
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
                      TextCase{"after_materialized_cte", "with a as materialized (select 1) delete from t", "DELETE"},
                      TextCase{"after_not_materialized_cte", "with a as not materialized (select 1) delete from t",
                               "DELETE"},
                      TextCase{"recursive_stays_with", "with recursive r as (select 1) select * from r", "WITH"},
                      TextCase{"executable", "/*!50000 DROP TABLE t */", "DROP"},
                      TextCase{"hash_comment", "# c\nselect 1", "SELECT"},
                      TextCase{"dash_comment", "-- c\n  delete from t", "DELETE"},
                      TextCase{"paren_first", "(select 1)", ""},
                      TextCase{"word_with_digits", "x1_y2 z", "X1_Y2"}));

// ---- CheckForbiddenSQL -----------------------------------------------------

struct GuardCase {
  // Row label printed by PrintTo when a row fails; the suites here keep gtest's numbered test
  // names.
  std::string name;
  // Passed to CheckForbiddenSQL as it stands; no joining or splitting into statements happens in
  // this test.
  std::string statement;
  // True checks under the internal build, which in these rows changes only the wording of a
  // refusal.
  bool internal;
  std::string want;  // the refusal text; empty when the statement passes
};
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

// Expected refusal under --safe-mode; multi-word labels such as CREATE OR REPLACE TABLE or "BEGIN
// ... END" go inside the brackets as they are.
std::string SafeRefusal(std::string_view keyword) {
  return "Operation [" + std::string(keyword) + "] is forbidden by --safe-mode";
}
// Same form for the internal build; only the text after the brackets differs.
std::string InternalRefusal(std::string_view keyword) {
  return "Operation [" + std::string(keyword) + "] is forbidden in the INTERNAL USE VERSION";
}

class CheckForbiddenSQLTest : public ::testing::TestWithParam<GuardCase> {};

// A passing row expects a value and prints the error text if one came back. A refused row expects
// the exact message and checks that the refusal is classed as a server exit.
TEST_P(CheckForbiddenSQLTest, Decision) {
  const GuardCase& c = GetParam();
  Status st = CheckForbiddenSQL(c.statement, c.internal);
  if (c.want.empty()) {
    EXPECT_TRUE(st.has_value()) << st.error().Text();
  } else {
    // ASSERT ends the row here, so error() is only read when the result holds an error.
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.want);
    EXPECT_EQ(ClassifyExitCode(st.error()), kExitServer);
  }
}

// Plain cases: the keyword is found past leading blanks, mixed case, any run of comments and one
// or more WITH entries. The internal flag swaps only the message.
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
        GuardCase{"slash_slash_comment", "// c\ndrop table t", false, SafeRefusal("DROP")},
        // The materialization hint of a WITH list entry.
        GuardCase{"cte_materialized", "with a as materialized (select 1) delete from t2", false,
                  SafeRefusal("DELETE")},
        GuardCase{"cte_not_materialized", "WITH a AS NOT MATERIALIZED (select 1) DELETE FROM t2", false,
                  SafeRefusal("DELETE")},
        GuardCase{"cte_materialized_second", "with a as (select 1), b as materialized(select 2) drop table t", false,
                  SafeRefusal("DROP")},
        GuardCase{"cte_materialized_comments", "with a as /* x */ not -- y\n materialized (select 1) delete from t",
                  false, SafeRefusal("DELETE")},
        // Invisible format characters are white space to the guard.
        GuardCase{"byte_order_mark", "\xEF\xBB\xBF" "drop table t2", false, SafeRefusal("DROP")},
        GuardCase{"byte_order_mark_then_blank", "\xEF\xBB\xBF  delete from t", false, SafeRefusal("DELETE")},
        GuardCase{"zero_width_space", "\xE2\x80\x8B" "drop table t", false, SafeRefusal("DROP")},
        GuardCase{"word_joiner_after_comment", "/* c */\xE2\x81\xA0truncate t", false, SafeRefusal("TRUNCATE")},
        GuardCase{"soft_hyphen_before_cte_tail", "with a as (select 1)\xC2\xAD" "delete from t", false,
                  SafeRefusal("DELETE")},
        GuardCase{"rtl_mark_between", "drop\xE2\x80\x8Ftable t", false, SafeRefusal("DROP")}));

// Statements whose real content is only known once the server runs them.
INSTANTIATE_TEST_SUITE_P(
    Unchecked, CheckForbiddenSQLTest,
    ::testing::Values(
        GuardCase{"execute_immediate", "execute immediate 'drop table victim'", false,
                  SafeRefusal("EXECUTE IMMEDIATE")},
        GuardCase{"execute_immediate_concat", "execute immediate concat('de','lete from victim')", false,
                  SafeRefusal("EXECUTE IMMEDIATE")},
        GuardCase{"execute_immediate_variable", "EXECUTE IMMEDIATE @q", false, SafeRefusal("EXECUTE IMMEDIATE")},
        GuardCase{"prepare", "prepare s from 'delete from victim'", false, SafeRefusal("PREPARE")},
        GuardCase{"prepare_from_variable", "PREPARE s FROM @q", false, SafeRefusal("PREPARE")},
        GuardCase{"execute", "execute s", false, SafeRefusal("EXECUTE")},
        GuardCase{"execute_using", "execute s using @a", false, SafeRefusal("EXECUTE")},
        GuardCase{"execute_glued_quote", "execute`s`", false, SafeRefusal("EXECUTE")},
        GuardCase{"begin_not_atomic", "begin not atomic delete from victim; end", false,
                  SafeRefusal("BEGIN NOT ATOMIC")},
        GuardCase{"begin_not_atomic_comments", "BEGIN/**/NOT -- x\n ATOMIC select 1; END", false,
                  SafeRefusal("BEGIN NOT ATOMIC")},
        GuardCase{"oracle_mode_block", "begin delete from victim; end", false, SafeRefusal("BEGIN ... END")},
        GuardCase{"oracle_mode_declare", "declare x int; begin delete from victim; end", false,
                  SafeRefusal("DECLARE")},
        GuardCase{"if", "if 1=1 then delete from victim; end if", false, SafeRefusal("IF")},
        GuardCase{"if_paren", "if(1=1) then delete from victim; end if", false, SafeRefusal("IF")},
        GuardCase{"case", "case when 1 then delete from victim; end case", false, SafeRefusal("CASE")},
        GuardCase{"while", "while 1 do delete from victim; end while", false, SafeRefusal("WHILE")},
        GuardCase{"loop", "loop delete from victim; end loop", false, SafeRefusal("LOOP")},
        GuardCase{"repeat", "repeat delete from victim; until 1 end repeat", false, SafeRefusal("REPEAT")},
        GuardCase{"for", "for i in 1..1 do delete from victim; end for", false, SafeRefusal("FOR")},
        GuardCase{"label_block", "lbl: begin not atomic delete from victim; end", false,
                  SafeRefusal("BEGIN NOT ATOMIC")},
        GuardCase{"label_blank_before_colon", "lbl : loop delete from victim; end loop", false, SafeRefusal("LOOP")},
        GuardCase{"label_quoted", "`l b`: while 1 do delete from victim; end while", false, SafeRefusal("WHILE")},
        GuardCase{"label_dollar", "l$1: repeat delete from victim; until 1 end repeat", false,
                  SafeRefusal("REPEAT")},
        GuardCase{"label_comment_before_colon", "lbl/* x */: loop select 1; end loop", false, SafeRefusal("LOOP")},
        GuardCase{"label_other", "lbl: select 1", false, SafeRefusal("LABEL")},
        GuardCase{"create_or_replace_table", "create or replace table victim (y int)", false,
                  SafeRefusal("CREATE OR REPLACE TABLE")},
        GuardCase{"create_or_replace_table_select", "CREATE OR REPLACE TABLE victim SELECT 1", false,
                  SafeRefusal("CREATE OR REPLACE TABLE")},
        GuardCase{"create_or_replace_temporary", "create or replace temporary table victim (y int)", false,
                  SafeRefusal("CREATE OR REPLACE TEMPORARY TABLE")},
        GuardCase{"create_or_replace_database", "create or replace database app", false,
                  SafeRefusal("CREATE OR REPLACE DATABASE")},
        GuardCase{"create_or_replace_schema", "create or replace schema app", false,
                  SafeRefusal("CREATE OR REPLACE SCHEMA")},
        GuardCase{"internal_execute_immediate", "execute immediate 'select 1'", true,
                  InternalRefusal("EXECUTE IMMEDIATE")},
        // The readings of comments and quotes apply to these forms as well.
        GuardCase{"after_comments", "/* a */ -- b\n# c\nexecute immediate 'drop table victim'", false,
                  SafeRefusal("EXECUTE IMMEDIATE")},
        GuardCase{"executable_comment", "/*!50000 prepare s from 'delete from victim' */", false,
                  SafeRefusal("PREPARE")},
        GuardCase{"executable_comment_mariadb", "/*M!100000 begin not atomic delete from victim; end */", false,
                  SafeRefusal("BEGIN NOT ATOMIC")},
        GuardCase{"executable_words_between", "create /*!50000 or replace */ table victim (y int)", false,
                  SafeRefusal("CREATE OR REPLACE TABLE")},
        GuardCase{"skipped_version_between", "create /*!99999 temporary */ or replace table victim (y int)", false,
                  SafeRefusal("CREATE OR REPLACE TABLE")},
        GuardCase{"skipped_version_hides_word", "create or /*!99999 x */ replace table victim (y int)", false,
                  SafeRefusal("CREATE OR REPLACE TABLE")},
        GuardCase{"skipped_version_first", "/*!99999 select 1 */ execute s", false, SafeRefusal("EXECUTE")},
        GuardCase{"vertical_tab_between", "begin\vnot\fatomic select 1; end", false,
                  SafeRefusal("BEGIN NOT ATOMIC")},
        GuardCase{"leading_semicolon", ";; if 1 then select 1; end if", false, SafeRefusal("IF")},
        GuardCase{"after_cte", "with a as (select 1) execute s", false, SafeRefusal("EXECUTE")}));

// Rows that must pass show where the guard stops. A forbidden word later in the statement, inside
// a string or comment, or within a longer name is ignored. BEGIN alone or with WORK or
// TRANSACTION, IF and CASE as expressions, CREATE OR REPLACE of a view or procedure, DEALLOCATE
// and DECLARE LOCAL TEMPORARY TABLE all pass. Dump-style conditional comments pass because their
// first word is SET, ALTER or CREATE, even when a trigger body holds DELETE. "select 1--1" starts
// with SELECT in every reading.
INSTANTIATE_TEST_SUITE_P(
    Passed, CheckForbiddenSQLTest,
    ::testing::Values(
        GuardCase{"alter_drop_column", "alter table t drop column c", false, ""},
        GuardCase{"insert", "INSERT INTO t VALUES (1)", false, ""},
        GuardCase{"upsert", "upsert into t values (1)", false, ""},
        GuardCase{"select", "select * from t", false, ""},
        GuardCase{"update", "update t set a = 1", false, ""},
        GuardCase{"with_select", "with a as (select 1) select * from a", false, ""},
        GuardCase{"with_materialized_select", "with a as materialized (select 1) select * from a", false, ""},
        GuardCase{"byte_order_mark_select", "\xEF\xBB\xBF" "select 1", false, ""},
        GuardCase{"format_chars_in_string", "select '\xEF\xBB\xBF" "drop'", false, ""},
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
        GuardCase{"replace", "replace into t values (1)", false, ""},
        GuardCase{"rename", "rename table t to u", false, ""},
        GuardCase{"begin", "begin", false, ""},
        GuardCase{"begin_semicolon", "BEGIN;", false, ""},
        GuardCase{"begin_work", "begin work", false, ""},
        GuardCase{"begin_transaction", "BEGIN TRANSACTION", false, ""},
        GuardCase{"begin_comment", "begin -- start\n", false, ""},
        GuardCase{"if_function", "select if(1=1, 'a', 'b')", false, ""},
        GuardCase{"case_expression", "select case when 1 then 'a' end", false, ""},
        GuardCase{"words_as_names", "select 1 as `if`, 2 as `execute`, 3 as prepare_count", false, ""},
        GuardCase{"execute_in_string", "select 'execute immediate x'", false, ""},
        GuardCase{"longer_words", "executed_jobs", false, ""},
        GuardCase{"ifnull_first", "ifnull", false, ""},
        GuardCase{"create_table", "create table t2 (a int)", false, ""},
        GuardCase{"create_or_replace_view", "create or replace view v as select 1", false, ""},
        GuardCase{"create_or_replace_procedure", "create or replace procedure p() select 1", false, ""},
        GuardCase{"deallocate", "deallocate prepare s", false, ""},
        GuardCase{"declare_temporary_table", "declare local temporary table t (a int)", false, ""},
        GuardCase{"colon_later", "select 1 -- a: b", false, ""},
        GuardCase{"set_variable", "set @a := 1", false, ""},
        GuardCase{"parenthesised_select", "(select 1)", false, ""},
        GuardCase{"dump_conditional_create", "/*!50001 CREATE TABLE t2 (a int) */", false, ""},
        GuardCase{"internal_select", "select 1", true, ""}));

// Concatenates n copies of part; n of zero or less gives an empty string.
std::string Repeat(std::string_view part, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += part;
  return out;
}

// Empty conditional comments before the first word: every way of reading
// them has to be looked at.
TEST(CheckForbiddenSQLLimitTest, SevenConditionalCommentsAreChecked) {
  // Seven empty conditional comments, each either run or skipped, give 2^7 = 128 readings. All of
  // them start with SELECT, so the statement passes.
  EXPECT_TRUE(CheckForbiddenSQL(Repeat("/*!50000*/ ", 7) + "select 1", false).has_value());
  // Only the reading that skips the first six and runs the seventh begins with DROP.
  Status st = CheckForbiddenSQL(Repeat("/*!99999 a*/ ", 6) + "/*!99999 drop table t */ select 1", false);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), SafeRefusal("DROP"));
}

TEST(CheckForbiddenSQLLimitTest, TooManyConditionalCommentsAreRefused) {
  // An eighth comment goes past the limit. The statement is refused with a reason rather than a
  // keyword, even though every reading would start with SELECT, and the refusal still exits as a
  // server error.
  Status st = CheckForbiddenSQL(Repeat("/*!50000*/ ", 8) + "select 1", false);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "Statement is forbidden by --safe-mode: too many version-conditional comments to check");
  EXPECT_EQ(ClassifyExitCode(st.error()), kExitServer);
  // The internal build gives the same reason after its own prefix.
  st = CheckForbiddenSQL(Repeat("/*!50000*/ ", 8) + "select 1", true);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "Statement is forbidden in the INTERNAL USE VERSION: too many version-conditional comments to check");
}

// IsForbiddenSQLKeyword matches exactly one of four upper-case words. Lower case, a longer or
// shorter word, the empty string and other statement words do not match, so a word has to be
// upper-cased, as ClassifySQL's results are, before this check.
TEST(IsForbiddenSQLKeywordTest, WholeUpperCaseKeywordsOnly) {
  for (std::string_view k : {"DELETE", "DROP", "TRUNCATE", "OFFLINE"}) EXPECT_TRUE(IsForbiddenSQLKeyword(k)) << k;
  for (std::string_view k : {"drop", "DROPS", "DRO", "", "ALTER", "UPDATE"}) {
    EXPECT_FALSE(IsForbiddenSQLKeyword(k)) << k;
  }
}

}  // namespace
}  // namespace kestrom::cli
