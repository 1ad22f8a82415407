/*
 * Checks how PendingStatement joins typed lines into one statement text plus a history copy, and
 * how it cuts that text at separators. Gather feeds the lines, numbered from 1, under a rule set
 * that decides quotes, comments and escapes. The table cases then compare text(), history(),
 * holdsSeparator(), endsInQuote() and firstLine(). Later tests take pieces off the front with
 * TakeFirst or TakeComplete and check what stays behind, including a connect line whose last word
 * stays out of history. One test switches rule sets with UseRules, which reads the held text again
 * under the new rules.
 */
#include "cli/statement/pending_statement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrom::cli {
namespace {

// Default rule set of Gather; under it a backslash escapes a quote, as NewRulesReadTheTextAgain
// shows.
const StatementRules kMySQL = SQLStatementRules(MySQLRules(true, true));
// Second rule set; under it a backslash inside a literal does not escape the quote, so the same
// text can hold a separator here but not under kMySQL.
const StatementRules kAvatica = SQLStatementRules(StandardRules(false));

// The pre-increment numbers lines from 1, so any non-empty input has firstLine() 1 and its second
// line gets number 2.
PendingStatement Gather(const std::vector<std::string>& lines, const StatementRules& rules = kMySQL) {
  PendingStatement p(rules);
  int64_t n = 0;
  for (const std::string& line : lines) p.AddLine(line, ++n);
  return p;
}

// One row of the join table: the lines typed, the expected joined text and history, and whether
// the result holds a separator or ends inside an open literal.
struct JoinCase {
  std::string name;
  std::vector<std::string> lines;
  std::string text;
  std::string history;
  bool separator;
  bool in_quote;
};
// Lets gtest print only the case name when a row fails, instead of the whole struct.
void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class PendingJoinTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(PendingJoinTest, JoinsLines) {
  const JoinCase& c = GetParam();
  PendingStatement p = Gather(c.lines);
  EXPECT_EQ(p.text(), c.text);
  EXPECT_EQ(p.history(), c.history);
  EXPECT_EQ(p.holdsSeparator(), c.separator);
  EXPECT_EQ(p.endsInQuote(), c.in_quote);
  // An empty line list would leave firstLine() at 0; every row here has lines, so 1 is expected.
  EXPECT_EQ(p.firstLine(), c.lines.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PendingJoinTest,
    ::testing::Values(
        JoinCase{"BlankBetweenLines", {"select 1", "from t"}, "select 1 from t ", "select 1 from t ", false, false},
        JoinCase{"LoneSemicolonEnds", {"select 1", ";"}, "select 1 ;", "select 1 ;", true, false},
        JoinCase{"NothingAfterASemicolon", {"select 1;"}, "select 1;", "select 1;", true, false},
        // Inside a literal the line break is part of the value.
        JoinCase{"LineBreakInLiteral",
                 {"insert into notes values ('line1", "line2');"},
                 "insert into notes values ('line1\nline2');",
                 "insert into notes values ('line1 line2');",
                 true,
                 false},
        JoinCase{"SemicolonInOpenLiteral", {"select 'a;"}, "select 'a;\n", "select 'a;", false, true},
        JoinCase{"SemicolonInOpenLiteralThenEnd", {"select 'a;", "b';"}, "select 'a;\nb';", "select 'a;b';", true,
                 false},
        JoinCase{"BlankLineInLiteral", {"select 'a", "", "b';"}, "select 'a\n\nb';", "select 'a b';", true, false},
        JoinCase{"BlankLineOutsideChangesNothing", {"select 1", "", ";"}, "select 1 ;", "select 1 ;", true, false},
        JoinCase{"DoubleQuotedLiteral", {"select \"a", "b\";"}, "select \"a\nb\";", "select \"a b\";", true, false},
        // A line comment ends at the line break, so the next line is code.
        JoinCase{"LineCommentKeepsItsEnd", {"select 1 -- note", "from t;"}, "select 1 -- note\nfrom t;",
                 "select 1 -- note from t;", true, false},
        JoinCase{"SemicolonInComment", {"select 1 -- not yet;"}, "select 1 -- not yet;\n", "select 1 -- not yet;",
                 false, false},
        JoinCase{"SemicolonInBlockComment", {"select 1 /* ;", "*/ ;"}, "select 1 /* ;*/ ;", "select 1 /* ;*/ ;",
                 true, false},
        // A connect typed under a pending statement keeps its password out
        // of history; the text itself is unchanged.
        JoinCase{"ConnectUnderAStatement",
                 {"select 2", "connect hbase://127.0.0.1:1 bob Kp4secret"},
                 "select 2 connect hbase://127.0.0.1:1 bob Kp4secret ",
                 "select 2 connect hbase://127.0.0.1:1 bob ",
                 false,
                 false}),
    [](const auto& info) { return info.param.name; });

// TakeFirst cuts at the first ';' outside quotes and returns the piece before it without the ';'.
// The text after it, starting with its space, stays pending. The ';' inside 'x;y' is passed over,
// so the second piece is " select 'x;y'". Once the text is used up, empty() holds and firstLine()
// is back to 0.
TEST(PendingStatement, TakeFirstKeepsTheRest) {
  PendingStatement p = Gather({"!kestrom-cli; select 'x;y'; select 3"});
  PendingStatement::Piece first = p.TakeFirst();
  EXPECT_EQ(first.text, "!kestrom-cli");
  EXPECT_EQ(first.history, "!kestrom-cli");
  EXPECT_EQ(p.text(), " select 'x;y'; select 3 ");
  EXPECT_EQ(p.history(), " select 'x;y'; select 3 ");
  PendingStatement::Piece second = p.TakeFirst();
  EXPECT_EQ(second.text, " select 'x;y'");
  EXPECT_EQ(p.text(), " select 3 ");
  // Without a separator the whole text goes.
  EXPECT_EQ(p.TakeFirst().text, " select 3 ");
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(p.firstLine(), 0);
}

// A ";" inside a password must not let the rest of the password into
// history: the redacted line goes whole with the first piece.
TEST(PendingStatement, CutInsideARedactedLineKeepsTheSecretOut) {
  // The ';' sits inside the last word of a connect line, which history leaves out. So the first
  // piece's history stops after the user name, and the text left after the cut has no history at
  // all.
  PendingStatement p = Gather({"!connect hbase://127.0.0.1:1 alice Zq7;Wx9"});
  PendingStatement::Piece first = p.TakeFirst();
  EXPECT_EQ(first.text, "!connect hbase://127.0.0.1:1 alice Zq7");
  EXPECT_EQ(first.history, "!connect hbase://127.0.0.1:1 alice ");
  EXPECT_EQ(p.text(), "Wx9 ");
  EXPECT_EQ(p.history(), "");
  p.AddLine("select 1;", 2);
  EXPECT_EQ(p.text(), "Wx9 select 1;");
  EXPECT_EQ(p.history(), "select 1;");
  EXPECT_EQ(p.firstLine(), 1);
}

TEST(PendingStatement, TakeCompleteLeavesTheLastPiece) {
  // Three separators give three pieces. The piece " -- none\n" between the first two is a comment
  // alone and is dropped. The literal keeps its ';' and newline. " sel " after the last ';' stays
  // pending with firstLine() 3, the line it began on.
  PendingStatement p = Gather({"select 1; -- none", "; select 'a;", "b'; sel"});
  EXPECT_EQ(p.text(), "select 1; -- none\n; select 'a;\nb'; sel ");
  // The piece of a comment alone is no statement.
  EXPECT_EQ(p.TakeComplete(), (std::vector<std::string>{"select 1", " select 'a;\nb'"}));
  EXPECT_EQ(p.text(), " sel ");
  EXPECT_EQ(p.history(), " sel ");
  EXPECT_EQ(p.firstLine(), 3);
  // With no separator left, a second call returns nothing and leaves the text as it was.
  EXPECT_TRUE(p.TakeComplete().empty());
  EXPECT_EQ(p.text(), " sel ");
}

TEST(PendingStatement, CommentsAloneHoldNoStatement) {
  // Line and block comments alone don't count as a statement; one line of code after them does.
  PendingStatement p = Gather({"-- the end", "/* really */"});
  EXPECT_FALSE(p.holdsStatement());
  p.AddLine("select 1", 3);
  EXPECT_TRUE(p.holdsStatement());
}

// When the road changes (a connect ran), the text is read by the new rules.
TEST(PendingStatement, NewRulesReadTheTextAgain) {
  // Under kMySQL the backslash escapes the second quote, so the literal stays open and its ';' is
  // no separator. Under kAvatica the literal closes at that quote and the ';' cuts the text after
  // "select 'a\'".
  PendingStatement p = Gather({"select 'a\\'; b"});
  EXPECT_FALSE(p.holdsSeparator());
  EXPECT_TRUE(p.endsInQuote());
  p.UseRules(kAvatica);
  EXPECT_TRUE(p.holdsSeparator());
  EXPECT_FALSE(p.endsInQuote());
  EXPECT_EQ(p.TakeFirst().text, "select 'a\\'");
}

TEST(PendingStatement, HBaseQuotes) {
  // Under the HBase rules the ';'s inside the single-quoted value belong to it, so nothing
  // separates until a later line ends in ';' outside quotes.
  PendingStatement p = Gather({"put 't1','note','cf:a','see row victim; deleteall 't1','victim'; thanks'"},
                              HBaseStatementRules());
  EXPECT_FALSE(p.holdsSeparator());
  p.AddLine("count 't1';", 2);
  EXPECT_TRUE(p.holdsSeparator());
}

}  // namespace
}  // namespace kestrom::cli
