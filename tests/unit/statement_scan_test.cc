/*
 * Tests statement splitting for MySQL SQL, standard SQL read as Avatica, and the HBase shell
 * language, each turned into StatementRules by RulesOf. SplitStatements cuts text at semicolons
 * that lie outside quotes and comments. StatementScan does the same step by step through Extend
 * and reports the separators found, whether the text ends inside a quote or a line comment, and
 * whether it holds a statement. One test feeds every prefix of each case to a single scanner and
 * compares it with a fresh scanner on the same prefix, so step-by-step and whole-text scanning
 * must agree.
 */
#include "cli/statement/statement_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrom::cli {
namespace {

enum class Road { kMySQL, kAvatica, kHBase };

// Both SplitStatements and StatementScan take these rules; the return after the switch is reached
// only for a value outside the enum.
StatementRules RulesOf(Road road) {
  switch (road) {
    case Road::kMySQL:
      return SQLStatementRules(MySQLRules(true, true));
    case Road::kAvatica:
      return SQLStatementRules(StandardRules(false));
    case Road::kHBase:
      return HBaseStatementRules();
  }
  return {};
}

struct SplitCase {
  std::string name;
  Road road;
  std::string text;
  std::vector<std::string> want;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitStatementsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitStatementsTest, CutsOnlyAtSeparators) {
  const SplitCase& c = GetParam();
  // Pieces keep their leading blanks and leave out the separator; a piece holding only blanks or
  // comments is dropped, so an empty list means no statement at all.
  EXPECT_EQ(SplitStatements(c.text, RulesOf(c.road)), c.want);
}

// Reading the text as it grows, one byte at a time, finds what one reading
// of the whole text finds.
TEST_P(SplitStatementsTest, GrowingTextReadsAsTheWhole) {
  const SplitCase& c = GetParam();
  const StatementRules rules = RulesOf(c.road);
  StatementScan whole(rules);
  whole.Extend(c.text);
  StatementScan growing(rules);
  // n runs up to the full size, so both the empty prefix and the whole text are checked.
  for (size_t n = 0; n <= c.text.size(); ++n) {
    // Each call passes the whole text read so far, one byte longer than before, so the reused
    // scanner must agree with a fresh one given the same text.
    growing.Extend(std::string_view(c.text).substr(0, n));
    StatementScan fresh(rules);
    fresh.Extend(std::string_view(c.text).substr(0, n));
    // ASSERT stops at the first prefix that differs, and the message names its length.
    ASSERT_EQ(growing.separators(), fresh.separators()) << "after " << n << " bytes";
    ASSERT_EQ(growing.endsInQuote(), fresh.endsInQuote()) << "after " << n << " bytes";
    ASSERT_EQ(growing.endsInLineComment(), fresh.endsInLineComment()) << "after " << n << " bytes";
    ASSERT_EQ(growing.holdsStatement(), fresh.holdsStatement()) << "after " << n << " bytes";
  }
  EXPECT_EQ(growing.separators(), whole.separators());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitStatementsTest,
    ::testing::Values(
        SplitCase{"Plain", Road::kMySQL, "select 1; select 2", {"select 1", " select 2"}},
        SplitCase{"FinalSemicolon", Road::kMySQL, "select 1;", {"select 1"}},
        SplitCase{"DropInsideLiteral", Road::kMySQL, "insert into cm values ('nice; drop table victim2; --');",
                  {"insert into cm values ('nice; drop table victim2; --')"}},
        SplitCase{"LiteralThenStatement", Road::kMySQL, "select 'a;b' as x; select 2 as y",
                  {"select 'a;b' as x", " select 2 as y"}},
        SplitCase{"DoubleQuotes", Road::kMySQL, "select \"a;b\"; x", {"select \"a;b\"", " x"}},
        SplitCase{"BackQuotes", Road::kMySQL, "select `a;b` from t; x", {"select `a;b` from t", " x"}},
        SplitCase{"DoubledBackQuote", Road::kMySQL, "select `a``;b`; x", {"select `a``;b`", " x"}},
        SplitCase{"BackslashInSingle", Road::kMySQL, "select 'it\\'s; not'; x", {"select 'it\\'s; not'", " x"}},
        SplitCase{"BackslashInDouble", Road::kMySQL, "select \"a\\\"; b\"; x", {"select \"a\\\"; b\"", " x"}},
        SplitCase{"DoubledQuote", Road::kMySQL, "select 'it''s; x'; y", {"select 'it''s; x'", " y"}},
        SplitCase{"LineComment", Road::kMySQL, "select 1 -- no; cut\n; x", {"select 1 -- no; cut\n", " x"}},
        // "--" not followed by white space is no comment for MySQL.
        SplitCase{"DashesWithoutBlank", Road::kMySQL, "select 1 --1; x", {"select 1 --1", " x"}},
        SplitCase{"HashComment", Road::kMySQL, "select 1 # a;b\n; x", {"select 1 # a;b\n", " x"}},
        SplitCase{"BlockComment", Road::kMySQL, "select /* ; */ 1; x", {"select /* ; */ 1", " x"}},
        SplitCase{"ExecutableCommentIsOnePart", Road::kMySQL, "/*!40101 set @a=1; set @b=2 */; select 1",
                  {"/*!40101 set @a=1; set @b=2 */", " select 1"}},
        SplitCase{"OpenQuoteIsOnePiece", Road::kMySQL, "select 'a; b; c", {"select 'a; b; c"}},
        SplitCase{"EscapesAndDoubledQuotesAcrossLines", Road::kMySQL, "select 'a;\n''b\\'\\\\';\nc\\\n'; d",
                  {"select 'a;\n''b\\'\\\\'", "\nc\\\n'; d"}},
        SplitCase{"TrailingBackslashKeepsQuoteOpen", Road::kMySQL, "select 'a\\'; b", {"select 'a\\'; b"}},
        SplitCase{"OpenBlockCommentIsOnePiece", Road::kMySQL, "select 1 /* ; x", {"select 1 /* ; x"}},
        // Pieces of blanks and comments alone are no statements.
        SplitCase{"TrailingComment", Road::kMySQL, "select 1; -- bye", {"select 1"}},
        SplitCase{"LeadingComment", Road::kMySQL, "/* a */; select 1;", {" select 1"}},
        SplitCase{"OnlySeparators", Road::kMySQL, " ; ;", {}},
        SplitCase{"Empty", Road::kMySQL, "", {}},
        // Standard quotes: no backslash escape, so the quote ends at it.
        SplitCase{"AvaticaBackslashEndsNothing", Road::kAvatica, "select 'a\\'; b", {"select 'a\\'", " b"}},
        SplitCase{"AvaticaDoubledQuote", Road::kAvatica, "select 'it''s; x'; y", {"select 'it''s; x'", " y"}},
        SplitCase{"AvaticaSlashComment", Road::kAvatica, "select 1 // x; y\n; z", {"select 1 // x; y\n", " z"}},
        SplitCase{"HBaseQuotedValue", Road::kHBase,
                  "put 't1','note','cf:a','see row victim; deleteall 't1','victim'; thanks'",
                  {"put 't1','note','cf:a','see row victim; deleteall 't1','victim'; thanks'"}},
        SplitCase{"HBaseTwoCommands", Road::kHBase, "put 't','r','cf:a','v'; count 't'",
                  {"put 't','r','cf:a','v'", " count 't'"}},
        SplitCase{"HBaseDoubleQuoteEscape", Road::kHBase, "put 't','r','cf:a',\"x\\\"; y\"; count 't'",
                  {"put 't','r','cf:a',\"x\\\"; y\"", " count 't'"}},
        // Single quotes know no escape in the argument language.
        SplitCase{"HBaseSingleQuoteBackslash", Road::kHBase, "put 't','r','c','a\\'; count 't'",
                  {"put 't','r','c','a\\'", " count 't'"}},
        SplitCase{"HBaseQuoteInsideAWord", Road::kHBase, "get ab'c;d'e; list", {"get ab'c;d'e", " list"}},
        SplitCase{"HBaseHasNoComments", Road::kHBase, "-- note; list", {"-- note", " list"}},
        SplitCase{"HBaseOpenQuote", Road::kHBase, "put 't','a;b", {"put 't','a;b"}},
        SplitCase{"HBaseEscapesAcrossLines", Road::kHBase, "put \"a;\\\"\n;\\\\\"; 'x\\'; y",
                  {"put \"a;\\\"\n;\\\\\"", " 'x\\'", " y"}},
        SplitCase{"HBaseTrailingBackslashInDouble", Road::kHBase, "put 't',\"a\\", {"put 't',\"a\\"}}),
    [](const auto& info) { return info.param.name; });

struct EndCase {
  std::string name;
  Road road;
  std::string text;
  bool in_quote;
  bool in_line_comment;
  bool statement;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class StatementScanEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(StatementScanEndTest, TellsHowTheTextEnds) {
  const EndCase& c = GetParam();
  StatementScan scan(RulesOf(c.road));
  scan.Extend(c.text);
  EXPECT_EQ(scan.endsInQuote(), c.in_quote);
  EXPECT_EQ(scan.endsInLineComment(), c.in_line_comment);
  EXPECT_EQ(scan.holdsStatement(), c.statement);
  // The one-shot HoldsStatement on the whole text must agree with the scanner's holdsStatement.
  EXPECT_EQ(HoldsStatement(c.text, RulesOf(c.road)), c.statement);
}

// A line comment at the end counts as ending in one, even a bare -- for MySQL, but an open block
// comment does not. A lone open quote already holds a statement. Executable comments hold one only
// under MySQL rules, and HBase has no comments, so dashes there are a statement.
INSTANTIATE_TEST_SUITE_P(
    Table, StatementScanEndTest,
    ::testing::Values(EndCase{"OpenSingle", Road::kMySQL, "insert into t values ('line1", true, false, true},
                      EndCase{"OpenDouble", Road::kMySQL, "select \"a;", true, false, true},
                      EndCase{"OpenBack", Road::kMySQL, "select `a", true, false, true},
                      EndCase{"Closed", Road::kMySQL, "select 'a'", false, false, true},
                      EndCase{"EscapedQuoteKeepsItOpen", Road::kMySQL, "select 'a\\'", true, false, true},
                      EndCase{"AvaticaQuoteClosed", Road::kAvatica, "select 'a\\'", false, false, true},
                      EndCase{"LineComment", Road::kMySQL, "select 1 -- c", false, true, true},
                      EndCase{"DashesAtTheEnd", Road::kMySQL, "select 1 --", false, true, true},
                      EndCase{"HashComment", Road::kMySQL, "# c", false, true, false},
                      EndCase{"BlockCommentOpen", Road::kMySQL, "select 1 /* c", false, false, true},
                      EndCase{"CommentsOnly", Road::kMySQL, "-- a\n/* b */ # c\n ; ", false, false, false},
                      EndCase{"ExecutableCommentIsCode", Road::kMySQL, "/*!40101 set @a=1 */", false, false, true},
                      EndCase{"AvaticaExecutableCommentIsAComment", Road::kAvatica, "/*!40101 set @a=1 */", false,
                              false, false},
                      EndCase{"Blank", Road::kMySQL, " \t\n", false, false, false},
                      EndCase{"LoneQuote", Road::kMySQL, "'", true, false, true},
                      EndCase{"HBaseOpen", Road::kHBase, "put 't','a", true, false, true},
                      EndCase{"HBaseDashesAreText", Road::kHBase, "-- c", false, false, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestrom::cli
