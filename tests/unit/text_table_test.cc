#include "base/text_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/writer.h"

namespace kestrom {
namespace {

using Align = TextTable::Align;

// The settings of the shell's plain result grid.
void UsePlainGrid(TextTable& t) {
  t.SetAutoWrapText(false);
  t.SetAutoFormatHeaders(false);
  t.SetHeaderAlignment(Align::kLeft);
  t.SetAlignment(Align::kLeft);
  t.SetFooterAlignment(Align::kLeft);
}

std::string Render(TextTable& t) {
  std::string out;
  t.RenderTo(&out);
  return out;
}

TEST(TextTableTest, PlainGridOneRow) {
  TextTable t;
  UsePlainGrid(t);
  t.SetHeader({"id", "name"});
  t.Append({"1", "a"});
  EXPECT_EQ(Render(t),
            "+----+------+\n"
            "| id | name |\n"
            "+----+------+\n"
            "| 1  | a    |\n"
            "+----+------+\n");
}

TEST(TextTableTest, PlainGridWithoutRows) {
  TextTable t;
  UsePlainGrid(t);
  t.SetHeader({"id", "name"});
  EXPECT_EQ(Render(t),
            "+----+------+\n"
            "| id | name |\n"
            "+----+------+\n"
            "+----+------+\n");
}

TEST(TextTableTest, RenderWritesToWriter) {
  TextTable t;
  UsePlainGrid(t);
  t.SetHeader({"x"});
  t.Append({"1"});
  StringWriter w;
  ASSERT_TRUE(t.Render(w).has_value());
  EXPECT_EQ(w.str(), "+---+\n| x |\n+---+\n| 1 |\n+---+\n");
}

TEST(TextTableTest, DefaultsFormatHeaderAndCentreIt) {
  TextTable t;
  t.SetHeader({"Setting", "Value"});
  t.Append({"URL", "http://localhost:8765"});
  t.Append({"Format", "table"});
  t.Append({"Database", ""});
  EXPECT_EQ(Render(t),
            "+----------+-----------------------+\n"
            "| SETTING  |         VALUE         |\n"
            "+----------+-----------------------+\n"
            "| URL      | http://localhost:8765 |\n"
            "| Format   | table                 |\n"
            "| Database |                       |\n"
            "+----------+-----------------------+\n");
}

TEST(TextTableTest, ColouredBorderStringsAreNotMeasured) {
  const std::string g = "\x1b[32m", r = "\x1b[0m";
  TextTable t;
  t.SetCenterSeparator(g + "+" + r);
  t.SetRowSeparator(g + "-" + r);
  t.SetColumnSeparator(g + "|" + r);
  t.SetHeader({"Setting", "Value"});
  t.Append({"Format", "table"});
  // Every border character of the plain grid, coloured.
  const std::string plain =
      "+---------+-------+\n"
      "| SETTING | VALUE |\n"
      "+---------+-------+\n"
      "| Format  | table |\n"
      "+---------+-------+\n";
  std::string want;
  for (char c : plain) {
    if (c == '+' || c == '-' || c == '|') {
      want += g + c + r;
    } else {
      want += c;
    }
  }
  EXPECT_EQ(Render(t), want);
}

TEST(TextTableTest, DefaultAlignmentRightAlignsNumbers) {
  TextTable t;
  t.SetHeader({"name", "n"});
  t.Append({"a", "1"});
  t.Append({"bb", "-12.5"});
  t.Append({"c", "1,234"});
  t.Append({"d", "1e5"});
  t.Append({"e", " 42 "});
  EXPECT_EQ(Render(t),
            "+------+-------+\n"
            "| NAME |   N   |\n"
            "+------+-------+\n"
            "| a    |     1 |\n"
            "| bb   | -12.5 |\n"
            "| c    | 1,234 |\n"
            "| d    | 1e5   |\n"
            "| e    |   42  |\n"
            "+------+-------+\n");
}

struct NumberCase {
  const char* text;
  bool right;
};

class TextTableNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(TextTableNumberTest, DecimalTextIsRightAligned) {
  const NumberCase& c = GetParam();
  TextTable t;
  t.SetAutoWrapText(false);
  t.SetAutoFormatHeaders(false);
  t.SetHeader({"wwwwww"});
  t.Append({c.text});
  const std::string body = Render(t).substr(3 * 11, 11);  // the fourth line
  const std::string text = c.text;
  const std::string fill(6 - text.size(), ' ');
  EXPECT_EQ(body, c.right ? "| " + fill + text + " |\n" : "| " + text + fill + " |\n") << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextTableNumberTest,
    ::testing::Values(NumberCase{"0", true}, NumberCase{"-7", true}, NumberCase{"3.25", true},
                      NumberCase{"12,345", true}, NumberCase{"1234", true},
                      NumberCase{"12,34", false}, NumberCase{"1234,5", false},
                      NumberCase{".5", false}, NumberCase{"5.", false}, NumberCase{"-", false},
                      NumberCase{"+5", false}, NumberCase{"1e5", false}, NumberCase{"NaN", false},
                      NumberCase{"0x1F", false}, NumberCase{"", false}, NumberCase{"1.2.3", false}));

TEST(TextTableTest, WideAndZeroWidthCharactersAlignByDisplayWidth) {
  TextTable t;
  UsePlainGrid(t);
  t.SetHeader({"k", "v"});
  t.Append({"\xe4\xb8\xad\xe6\x96\x87", "x"});  // two wide characters
  t.Append({"\xf0\x9f\x98\x80", "yy"});           // emoji, wide
  t.Append({"e\xcc\x81", "z"});                   // e + combining acute
  t.Append({"\xef\xbc\xa1", "w"});                // fullwidth A
  EXPECT_EQ(Render(t),
            "+------+----+\n"
            "| k    | v  |\n"
            "+------+----+\n"
            "| \xe4\xb8\xad\xe6\x96\x87 | x  |\n"
            "| \xf0\x9f\x98\x80   | yy |\n"
            "| e\xcc\x81    | z  |\n"
            "| \xef\xbc\xa1   | w  |\n"
            "+------+----+\n");
}

TEST(TextTableTest, ColourSequencesInCellsTakeNoWidth) {
  TextTable t;
  UsePlainGrid(t);
  t.SetHeader({"c"});
  t.Append({"\x1b[31mred\x1b[0m"});
  t.Append({"\x1b[1;31mbold\x1b[m"});
  EXPECT_EQ(Render(t),
            "+------+\n"
            "| c    |\n"
            "+------+\n"
            "| \x1b[31mred\x1b[0m  |\n"
            "| \x1b[1;31mbold\x1b[m |\n"
            "+------+\n");
}

TEST(TextTableTest, DisplayWidth) {
  EXPECT_EQ(TextDisplayWidth(""), 0);
  EXPECT_EQ(TextDisplayWidth("abc"), 3);
  EXPECT_EQ(TextDisplayWidth("\xe4\xb8\xad"), 2);
  EXPECT_EQ(TextDisplayWidth("\x1b[0m"), 0);
  EXPECT_EQ(TextDisplayWidth("\x1b[m"), 0);
  EXPECT_EQ(TextDisplayWidth("\x1b[38;5;208mx"), 1);
  // Not a colour sequence: four digits; the ESC alone has no width.
  EXPECT_EQ(TextDisplayWidth("\x1b[1234m"), 6);
  EXPECT_EQ(TextDisplayWidth("\xff"), 1);  // invalid byte, shown as U+FFFD
  EXPECT_EQ(TextDisplayWidth("\t"), 0);
  // Long texts are read eight bytes at a time while the bytes are printable
  // ASCII: a control, a wide or a combining character, or an invalid byte
  // at each place of a word, and after it, count as they do alone.
  const std::string run = "abcdefghijklmnop";  // 16 columns
  for (size_t at = 0; at <= run.size(); ++at) {
    const std::string head = run.substr(0, at), tail = run.substr(at);
    const int plain = static_cast<int>(run.size());
    EXPECT_EQ(TextDisplayWidth(head + "\t" + tail), plain) << at;
    EXPECT_EQ(TextDisplayWidth(head + "\x7f" + tail), plain) << at;
    EXPECT_EQ(TextDisplayWidth(head + "\xe4\xb8\xad" + tail), plain + 2) << at;
    EXPECT_EQ(TextDisplayWidth(head + "e\xcc\x81" + tail), plain + 1) << at;  // e and a combining acute
    EXPECT_EQ(TextDisplayWidth(head + "\xff" + tail), plain + 1) << at;
  }
}

TEST(TextTableTest, MultiLineCellPadsTheOtherCells) {
  TextTable t;
  UsePlainGrid(t);
  t.SetHeader({"id", "text"});
  t.Append({"10", "line one\nline two"});
  t.Append({"20", "x"});
  EXPECT_EQ(Render(t),
            "+----+----------+\n"
            "| id | text     |\n"
            "+----+----------+\n"
            "| 10 | line one |\n"
            "|    | line two |\n"
            "| 20 | x        |\n"
            "+----+----------+\n");
}

// The fill lines of a one-wide column are as wide as the column, in every
// alignment, so the borders line up.
TEST(TextTableTest, FillLinesOfNarrowColumnKeepTheGrid) {
  for (TextTable::Align a : {TextTable::Align::kDefault, TextTable::Align::kLeft, TextTable::Align::kRight,
                             TextTable::Align::kCenter}) {
    TextTable t;
    UsePlainGrid(t);
    t.SetAlignment(a);
    t.SetHeader({"n", "t"});
    t.Append({"1", "a\nb"});
    EXPECT_EQ(Render(t),
              "+---+---+\n"
              "| n | t |\n"
              "+---+---+\n"
              "| 1 | a |\n"
              "|   | b |\n"
              "+---+---+\n");
  }
}

TEST(TextTableTest, MultiLineHeader) {
  TextTable t;
  UsePlainGrid(t);
  t.SetHeader({"a\nb", "c"});
  t.Append({"1", "2"});
  EXPECT_EQ(Render(t),
            "+---+---+\n"
            "| a | c |\n"
            "| b |   |\n"
            "+---+---+\n"
            "| 1 | 2 |\n"
            "+---+---+\n");
}

TEST(TextTableTest, AutoWrapKeepsLongWordWhole) {
  TextTable t;
  t.SetHeader({"id", "v"});
  const std::string word = "averyveryverylongwordthatexceedsthirtychars";  // 43 columns
  t.Append({"7", "short " + word + " end"});
  const std::string dashes(45, '-');
  const std::string line = "+----+" + dashes + "+\n";
  EXPECT_EQ(Render(t), line +                                                         //
                           "| ID |" + std::string(22, ' ') + "V" + std::string(22, ' ') + "|\n" +
                           line +                                                     //
                           "|  7 | short" + std::string(38, ' ') + " |\n" +           //
                           "|    | " + word + " |\n" +                                //
                           "|    | end" + std::string(40, ' ') + " |\n" +             //
                           line);
}

TEST(TextTableTest, AutoWrapAtThirtyColumns) {
  TextTable t;
  t.SetHeader({"id", "v"});
  t.Append({"x", "the quick brown fox jumps over the lazy dog again"});
  EXPECT_EQ(Render(t),
            "+----+--------------------------------+\n"
            "| ID |               V                |\n"
            "+----+--------------------------------+\n"
            "| x  | the quick brown fox jumps over |\n"
            "|    | the lazy dog again             |\n"
            "+----+--------------------------------+\n");
}

TEST(TextTableTest, AutoWrapMinimisesRaggedness) {
  // Greedy filling would give "aaa bb" / "cc" / "ddddd".
  TextTable t;
  t.SetColWidth(6);
  t.SetHeader({"id", "v"});
  t.Append({"1", "aaa bb cc ddddd"});
  EXPECT_EQ(Render(t),
            "+----+--------+\n"
            "| ID |   V    |\n"
            "+----+--------+\n"
            "|  1 | aaa    |\n"
            "|    | bb cc  |\n"
            "|    | ddddd  |\n"
            "+----+--------+\n");
}

TEST(TextTableTest, AutoWrapReflowsLineBreaks) {
  TextTable t;
  t.SetHeader({"id", "v"});
  t.Append({"1", "a\nb c"});  // widest line 3: "a b" / "c"
  EXPECT_EQ(Render(t),
            "+----+-----+\n"
            "| ID |  V  |\n"
            "+----+-----+\n"
            "|  1 | a b |\n"
            "|    | c   |\n"
            "+----+-----+\n");
}

TEST(TextTableTest, AutoFormatHeaders) {
  TextTable t;
  t.SetHeader({"user_name", "a.b", "v0.5", "__", "caf\xc3\xa9"});
  t.Append({"1", "2", "3", "4", "5"});
  EXPECT_EQ(Render(t),
            "+-----------+-----+------+----+------+\n"
            "| USER NAME | A B | V0.5 |    | CAF\xc3\x89 |\n"
            "+-----------+-----+------+----+------+\n"
            "|         1 |   2 |    3 |  4 |    5 |\n"
            "+-----------+-----+------+----+------+\n");
}

TEST(TextTableTest, NoBorders) {
  TextTable t;
  t.SetBorder(false);
  t.SetHeader({"a", "bb"});
  t.Append({"1", "x"});
  EXPECT_EQ(Render(t),
            "  A | BB  \n"
            "----+-----\n"
            "  1 | x   \n");
}

TEST(TextTableTest, RightBorderOffOnlyChangesHorizontalLines) {
  TextTable t;
  t.SetBorders({.left = true, .right = false, .top = true, .bottom = true});
  t.SetHeader({"a"});
  t.Append({"1"});
  EXPECT_EQ(Render(t),
            "+----\n"
            "| A |\n"
            "+----\n"
            "| 1 |\n"
            "+----\n");
}

TEST(TextTableTest, RowLinesAndHeaderLine) {
  TextTable rows;
  rows.SetRowLine(true);
  rows.SetHeader({"a"});
  rows.Append({"1"});
  rows.Append({"2"});
  EXPECT_EQ(Render(rows), "+---+\n| A |\n+---+\n| 1 |\n+---+\n| 2 |\n+---+\n");

  TextTable no_header_line;
  no_header_line.SetHeaderLine(false);
  no_header_line.SetHeader({"a"});
  no_header_line.Append({"1"});
  EXPECT_EQ(Render(no_header_line), "+---+\n| A |\n| 1 |\n+---+\n");
}

TEST(TextTableTest, ColumnAlignment) {
  TextTable t;
  UsePlainGrid(t);
  t.SetColumnAlignment({Align::kLeft, Align::kRight, Align::kCenter});
  t.SetHeader({"aaaa", "bbbb", "cccc"});
  t.Append({"x", "y", "z"});
  EXPECT_EQ(Render(t),
            "+------+------+------+\n"
            "| aaaa | bbbb | cccc |\n"
            "+------+------+------+\n"
            "| x    |    y |  z   |\n"
            "+------+------+------+\n");
}

TEST(TextTableTest, HeaderAlignment) {
  TextTable t;
  t.SetAutoFormatHeaders(false);
  t.SetHeaderAlignment(Align::kRight);
  t.SetHeader({"h", "i"});
  t.Append({"abc", "def"});
  EXPECT_EQ(Render(t),
            "+-----+-----+\n"
            "|   h |   i |\n"
            "+-----+-----+\n"
            "| abc | def |\n"
            "+-----+-----+\n");
}

TEST(TextTableTest, ClearRowsKeepsMeasuredWidths) {
  TextTable t;
  UsePlainGrid(t);
  t.SetHeader({"id"});
  t.Append({"12345"});
  EXPECT_EQ(Render(t), "+-------+\n| id    |\n+-------+\n| 12345 |\n+-------+\n");
  EXPECT_EQ(t.NumRows(), 1u);
  t.ClearRows();
  EXPECT_EQ(t.NumRows(), 0u);
  t.Append({"1"});
  EXPECT_EQ(Render(t), "+-------+\n| id    |\n+-------+\n| 1     |\n+-------+\n");
}

TEST(TextTableTest, FooterWithBorders) {
  TextTable t;
  t.SetHeader({"a", "b"});
  t.Append({"1", "2"});
  t.SetFooter({"total", "3"});
  EXPECT_EQ(Render(t),
            "+-------+---+\n"
            "|   A   | B |\n"
            "+-------+---+\n"
            "|     1 | 2 |\n"
            "+-------+---+\n"
            "| TOTAL | 3 |\n"
            "+-------+---+\n");
}

TEST(TextTableTest, FooterWithoutBorders) {
  TextTable t;
  t.SetBorder(false);
  t.SetHeader({"Date", "Amount"});
  t.Append({"1/1/2014", "$10.98"});
  t.SetFooter({"Total", "$10"});
  EXPECT_EQ(Render(t),
            "    DATE   | AMOUNT  \n"
            "-----------+---------\n"
            "  1/1/2014 | $10.98  \n"
            "-----------+---------\n"
            "   TOTAL   |  $10    \n"
            "-----------+---------\n");
}

TEST(TextTableTest, FooterWithLeadingEmptyCell) {
  TextTable t;
  t.SetBorder(false);
  t.SetHeader({"Date", "Amount"});
  t.Append({"1/1/2014", "$10.98"});
  t.SetFooter({"", "$10"});
  EXPECT_EQ(Render(t),
            "    DATE   | AMOUNT  \n"
            "-----------+---------\n"
            "  1/1/2014 | $10.98  \n"
            "-----------+---------\n"
            "              $10    \n"
            "           ----------\n");
}

TEST(TextTableTest, RaggedRowsAndNoHeader) {
  TextTable t;
  UsePlainGrid(t);
  t.Append({"a", "b"});
  t.Append({"c"});
  EXPECT_EQ(Render(t),
            "+---+---+\n"
            "| a | b |\n"
            "| c |\n"
            "+---+---+\n");
}

}  // namespace
}  // namespace kestrom
