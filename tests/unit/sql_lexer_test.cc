/*
 * Table-driven tests for the SQL text helpers. removeComments, standardizeSQL, skipCTEPrefix and
 * SkipWithClause each map an input string to a wanted output through a named TextCase. LexSQL,
 * ReadStatementHead and KeywordUnder are checked under the MySQL, standard and cleaning lexing
 * rules. The Spans helper flattens the lexer's span list into one string, so that a whole
 * tokenisation is compared in a single assertion. ExecChoice lists tell the lexer what to do with
 * versioned executable comments.
 */
#include "cli/guard/sql_lexer.h"

#include <gtest/gtest.h>

#include <string>

#include "support/text_case.h"

namespace kestrom::cli {
namespace {

using kestrom::testing::TextCase;

// ---- removeComments -------------------------------------------------------

class RemoveCommentsTest : public ::testing::TestWithParam<TextCase> {};

// removeComments first trims white space at both ends. It then replaces each block comment with
// one blank and drops each line comment up to its newline, which is kept, with a CRLF ending
// coming out as a bare LF. Quotes are not tracked, so markers inside string literals still start
// comments, as the two quotes_not_recognised cases show.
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

// standardizeSQL upper-cases ASCII letters only and folds each run of white space of any kind into
// one blank; a run at either end stays as one blank and is not trimmed, and bytes outside ASCII
// pass through unchanged.
TEST_P(StandardizeTest, Output) { EXPECT_EQ(standardizeSQL(GetParam().in), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Cases, StandardizeTest,
                         ::testing::Values(TextCase{"upper_and_fold", "select\t*\nfrom  t", "SELECT * FROM T"},
                                           TextCase{"every_space_kind", "a\v\fb\r\n c", "A B C"},
                                           TextCase{"ends_kept_as_one_blank", "  a  ", " A "},
                                           TextCase{"only_ascii_upper", "na\xc3\xafve_1", "NA\xc3\xafVE_1"},
                                           TextCase{"empty", "", ""}));

// ---- skipCTEPrefix ---------------------------------------------------------

class SkipCTEPrefixTest : public ::testing::TestWithParam<TextCase> {};

// skipCTEPrefix returns what follows a WITH list of name AS (...) entries, separated by commas
// with optional blanks. It matches parentheses and skips quoted text, where a backslash escapes
// the next character. Any shape it does not accept leaves the input unchanged: RECURSIVE, a column
// list after a blank, a missing AS or parenthesis, an unclosed parenthesis or quote, a trailing
// comma, or nothing after the list.
TEST_P(SkipCTEPrefixTest, Output) { EXPECT_EQ(skipCTEPrefix(GetParam().in), GetParam().want); }

// WITH must be followed by a blank, so WITHOUT and a bare WITH stay as they are; a column list
// counts only when glued to the name, as in A(X), and AS may be glued to its parenthesis.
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

// SkipWithClause accepts more than skipCTEPrefix: RECURSIVE, a column list after a blank, a
// back-quoted name and entries with no blanks between them. It also strips leading semicolons and
// blanks, and a complete list with nothing after it yields an empty string rather than the input.
TEST_P(SkipWithClauseTest, Output) { EXPECT_EQ(SkipWithClause(GetParam().in), GetParam().want); }

// Malformed lists still come back unchanged: AS without a parenthesis, an unclosed quote, a
// missing name, or a longer word such as WITHX.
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
  // Indexed by the integer value of the span kind, so the letters must follow the order in which
  // the kinds are declared.
  const char* kinds = "CS;QBLX";
  std::string out;
  for (const SQLSpan& s : LexSQL(text, rules, choices).spans) {
    out.push_back(kinds[static_cast<int>(s.kind)]);
    if (s.open) out.push_back('+');
    out += ":";
    // A span holds begin and end byte offsets into the lexed text, with end exclusive.
    out += text.substr(s.begin, s.end - s.begin);
    out += "|";
  }
  return out;
}

// Carries its own rules and choices, because LexSQL's spans depend on both.
struct LexCase {
  std::string name;
  std::string in;
  SQLLexRules rules;
  std::vector<ExecChoice> choices;
  std::string want;
};
// gtest prints a parameter through a PrintTo for its type; printing only the name keeps failure
// messages short.
void PrintTo(const LexCase& c, std::ostream* os) { *os << c.name; }

class LexSQLTest : public ::testing::TestWithParam<LexCase> {};

// For MySQL, -- opens a comment only before white space, a control character or the end, so 1--1
// is code; standard rules take -- anywhere and also //. A + marks a comment or quote still open at
// the end of the text.
TEST_P(LexSQLTest, Spans) { EXPECT_EQ(Spans(GetParam().in, GetParam().rules, GetParam().choices), GetParam().want); }

// The two MySQL rule sets differ in how a backslash inside a quote is read: in backslash_plain the
// quote closes at the escaped quote, b is code, and the last quote opens a span that runs to the
// end.
const SQLLexRules kMy = MySQLRules(true, true);
const SQLLexRules kMyNoBackslash = MySQLRules(false, false);
const SQLLexRules kStd = StandardRules(false);
constexpr ExecChoice kKeep = ExecChoice::kKeep;
constexpr ExecChoice kFlat = ExecChoice::kDropFlat;
constexpr ExecChoice kNested = ExecChoice::kDropNested;

// Choices apply to versioned executable comments. kKeep lexes the body as code between X markers.
// kDropNested turns the whole comment, nested ones included, into one B span. kDropFlat ends the B
// span at the first closer, so the rest is read as code. An unversioned comment, or one with a
// four-digit version, is kept as code even when kFlat is given. Standard rules read executable
// comments as plain ones, and the cleaning rules know no quotes.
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

// Only three of the five comments here yield an entry in conditional_is_maria, and standard rules,
// which read executable comments as plain ones, yield none.
TEST(LexSQLTest, CountsConditionalComments) {
  SQLLexResult lex = LexSQL("/*!50000 a*/ /*! b*/ /*M! c*/ /*!1234 d*/ /*M!100000 e*/", kMy);
  EXPECT_EQ(lex.conditional_is_maria, (std::vector<bool>{false, true, true}));
  EXPECT_TRUE(LexSQL("/*!50000 a*/", kStd).conditional_is_maria.empty());
}

// ---- ReadStatementHead -----------------------------------------------------

class ReadStatementHeadTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReadStatementHeadTest, Head) {
  constexpr std::string_view kReadOn[] = {"CREATE"};
  // The braces pass no exec choices, and CREATE is the only word after which reading goes on.
  EXPECT_EQ(ReadStatementHead(GetParam().in, MySQLRules(true, true), {}, kReadOn).head, GetParam().want);
}

// The head is normally the first word and the next token, upper-cased. After CREATE, or after a
// label and its colon, it reads on through the statement with comments dropped and blanks folded,
// and span_is_bounded cuts it at 64 letters past CREATE. Quoted texts keep only their quote marks,
// a WITH list is skipped, a kept executable comment counts as code, and only a comment gives an
// empty head.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadStatementHeadTest,
    ::testing::Values(TextCase{"stops_at_next_token", "select 1, 2 from t", "SELECT 1"},
                      TextCase{"glued_token", "drop`t` x", "DROP`"},
                      TextCase{"reads_on_after_word", "create /* c */ or\treplace table t (a int)",
                               "CREATE OR REPLACE TABLE T (A INT)"},
                      TextCase{"reads_on_after_label", "lbl : loop select 1; end loop", "LBL : LOOP SELECT 1; END LOOP"},
                      TextCase{"quoted_label", "`a b`: x", "``: X"},
                      TextCase{"quoted_texts_emptied", "create 'x' \"y\"", "CREATE '' \"\""},
                      TextCase{"span_is_bounded", "create " + std::string(200, 'x'), "CREATE " + std::string(64, 'X')},
                      TextCase{"after_with_list", "with a as (select 1) delete from t where x", "DELETE FROM T WHERE X"},
                      TextCase{"leading_semicolons", " ;;drop table t", "DROP T"},
                      TextCase{"executable_comment_kept", "/*!50000 create */ or replace", "CREATE OR REPLACE"},
                      TextCase{"no_word_first", "(select 1)", "("},
                      TextCase{"empty", " -- x", ""}));

TEST(KeywordUnderTest, FirstWordOfEachReading) {
  // The same executable comment gives DROP under MySQL rules, which read its body as code, and
  // SELECT under standard rules, which skip it; a WITH list is skipped, and a label is itself the
  // first word.
  EXPECT_EQ(KeywordUnder("/*!50000 drop */ table t", MySQLRules(true, true)), "DROP");
  EXPECT_EQ(KeywordUnder("/*!50000 drop */ select 1", StandardRules(false)), "SELECT");
  EXPECT_EQ(KeywordUnder("with a as (select 1) update t set x = 1", StandardRules(false)), "UPDATE");
  EXPECT_EQ(KeywordUnder("lbl: loop", MySQLRules(true, true)), "LBL");
}

}  // namespace
}  // namespace kestrom::cli
