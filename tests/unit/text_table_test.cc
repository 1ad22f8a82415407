/*
 * Tests a text grid renderer against whole expected outputs. Each render case runs its optional
 * settings, then sets the header, appends the rows and sets the footer before rendering to a
 * string. The remaining tests check that rendering to a Writer gives the same text, in bounded
 * pieces, and that the first write error ends it. They also cover which texts count as numbers for
 * right alignment, how display width is measured, and that ClearRows keeps column widths already
 * measured.
 */
#include "base/text_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/writer.h"

namespace kestrom {
namespace {

using Align = TextTable::Align;

// The settings of the shell's plain result grid.
void UsePlainGrid(TextTable& t) {
  // With wrapping and header formatting off, cells stay on one line and header text is shown as
  // given. Setting all three alignments to left stops numbers from being right-aligned as they are
  // under the defaults.
  t.SetAutoWrapText(false);
  t.SetAutoFormatHeaders(false);
  t.SetHeaderAlignment(Align::kLeft);
  t.SetAlignment(Align::kLeft);
  t.SetFooterAlignment(Align::kLeft);
}

std::string Render(TextTable& t) {
  std::string out;
  // This string form is the reference that the Writer form is compared against.
  t.RenderTo(&out);
  return out;
}

// One rendering: the settings (before the header), the header (none when
// empty), the rows, the footer (none when empty) and the whole output.
struct RenderCase {
  std::string name;
  // It is run before SetHeader, so settings that change how the header looks take effect.
  std::function<void(TextTable&)> settings;  // null: the defaults
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> footer;
  std::string want;
};
// gtest calls this to print a parameter, so failures show the case name instead of its fields.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

// `plain` with each border character ('+', '-', '|') between `on` and `off`.
std::string ColourBorders(const std::string& plain, const std::string& on, const std::string& off) {
  std::string out;
  for (char c : plain) {
    if (c == '+' || c == '-' || c == '|') {
      out += on + c + off;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<RenderCase> RenderCases() {
  const std::string green = "\x1b[32m", reset = "\x1b[0m";
  // The word is longer than the 30-column default wrap width, so it is kept whole and the column
  // widens to 43; with one space on each side that gives the 45 dashes of long_line.
  const std::string long_word = "averyveryverylongwordthatexceedsthirtychars";  // 43 columns
  const std::string long_line = "+----+" + std::string(45, '-') + "+\n";
  // Under the defaults, headers are upper-cased and centred, numeric cells are right-aligned and
  // text wraps at 30 columns. A row with fewer cells than the others is drawn with only its own
  // cells.
  std::vector<RenderCase> cases = {
      {"PlainGridOneRow", UsePlainGrid, {"id", "name"}, {{"1", "a"}}, {},
       "+----+------+\n"
       "| id | name |\n"
       "+----+------+\n"
       "| 1  | a    |\n"
       "+----+------+\n"},
      {"PlainGridWithoutRows", UsePlainGrid, {"id", "name"}, {}, {},
       "+----+------+\n"
       "| id | name |\n"
       "+----+------+\n"
       "+----+------+\n"},
      {"DefaultsFormatHeaderAndCentreIt", nullptr, {"Setting", "Value"},
       {{"URL", "http://localhost:8765"}, {"Format", "table"}, {"Database", ""}}, {},
       "+----------+-----------------------+\n"
       "| SETTING  |         VALUE         |\n"
       "+----------+-----------------------+\n"
       "| URL      | http://localhost:8765 |\n"
       "| Format   | table                 |\n"
       "| Database |                       |\n"
       "+----------+-----------------------+\n"},
      // Every border character of the plain grid, coloured.
      {"ColouredBorderStringsAreNotMeasured",
       [green, reset](TextTable& t) {
         // The colour codes wrap each border string, yet the widths match the uncoloured grid,
         // because the separators are not measured.
         t.SetCenterSeparator(green + "+" + reset);
         t.SetRowSeparator(green + "-" + reset);
         t.SetColumnSeparator(green + "|" + reset);
       },
       {"Setting", "Value"}, {{"Format", "table"}}, {},
       ColourBorders("+---------+-------+\n"
                     "| SETTING | VALUE |\n"
                     "+---------+-------+\n"
                     "| Format  | table |\n"
                     "+---------+-------+\n",
                     green, reset)},
      {"DefaultAlignmentRightAlignsNumbers", nullptr, {"name", "n"},
       {{"a", "1"}, {"bb", "-12.5"}, {"c", "1,234"}, {"d", "1e5"}, {"e", " 42 "}}, {},
       "+------+-------+\n"
       "| NAME |   N   |\n"
       "+------+-------+\n"
       "| a    |     1 |\n"
       "| bb   | -12.5 |\n"
       "| c    | 1,234 |\n"
       "| d    | 1e5   |\n"
       "| e    |   42  |\n"
       "+------+-------+\n"},
      {"WideAndZeroWidthCharactersAlignByDisplayWidth", UsePlainGrid, {"k", "v"},
       {{"\xe4\xb8\xad\xe6\x96\x87", "x"},  // two wide characters
        {"\xf0\x9f\x98\x80", "yy"},         // emoji, wide
        {"e\xcc\x81", "z"},                 // e + combining acute
        {"\xef\xbc\xa1", "w"}},             // fullwidth A
       {},
       "+------+----+\n"
       "| k    | v  |\n"
       "+------+----+\n"
       "| \xe4\xb8\xad\xe6\x96\x87 | x  |\n"
       "| \xf0\x9f\x98\x80   | yy |\n"
       "| e\xcc\x81    | z  |\n"
       "| \xef\xbc\xa1   | w  |\n"
       "+------+----+\n"},
      {"ColourSequencesInCellsTakeNoWidth", UsePlainGrid, {"c"},
       {{"\x1b[31mred\x1b[0m"}, {"\x1b[1;31mbold\x1b[m"}}, {},
       "+------+\n"
       "| c    |\n"
       "+------+\n"
       "| \x1b[31mred\x1b[0m  |\n"
       "| \x1b[1;31mbold\x1b[m |\n"
       "+------+\n"},
      {"MultiLineCellPadsTheOtherCells", UsePlainGrid, {"id", "text"}, {{"10", "line one\nline two"}, {"20", "x"}},
       {},
       "+----+----------+\n"
       "| id | text     |\n"
       "+----+----------+\n"
       "| 10 | line one |\n"
       "|    | line two |\n"
       "| 20 | x        |\n"
       "+----+----------+\n"},
      {"MultiLineHeader", UsePlainGrid, {"a\nb", "c"}, {{"1", "2"}}, {},
       "+---+---+\n"
       "| a | c |\n"
       "| b |   |\n"
       "+---+---+\n"
       "| 1 | 2 |\n"
       "+---+---+\n"},
      {"AutoWrapKeepsLongWordWhole", nullptr, {"id", "v"}, {{"7", "short " + long_word + " end"}}, {},
       long_line + "| ID |" + std::string(22, ' ') + "V" + std::string(22, ' ') + "|\n" + long_line +
           "|  7 | short" + std::string(38, ' ') + " |\n" + "|    | " + long_word + " |\n" + "|    | end" +
           std::string(40, ' ') + " |\n" + long_line},
      {"AutoWrapAtThirtyColumns", nullptr, {"id", "v"}, {{"x", "the quick brown fox jumps over the lazy dog again"}},
       {},
       "+----+--------------------------------+\n"
       "| ID |               V                |\n"
       "+----+--------------------------------+\n"
       "| x  | the quick brown fox jumps over |\n"
       "|    | the lazy dog again             |\n"
       "+----+--------------------------------+\n"},
      // Greedy filling would give "aaa bb" / "cc" / "ddddd".
      {"AutoWrapMinimisesRaggedness", [](TextTable& t) { t.SetColWidth(6); }, {"id", "v"},
       {{"1", "aaa bb cc ddddd"}}, {},
       "+----+--------+\n"
       "| ID |   V    |\n"
       "+----+--------+\n"
       "|  1 | aaa    |\n"
       "|    | bb cc  |\n"
       "|    | ddddd  |\n"
       "+----+--------+\n"},
      // The widest line is 3: "a b" / "c".
      {"AutoWrapReflowsLineBreaks", nullptr, {"id", "v"}, {{"1", "a\nb c"}}, {},
       "+----+-----+\n"
       "| ID |  V  |\n"
       "+----+-----+\n"
       "|  1 | a b |\n"
       "|    | c   |\n"
       "+----+-----+\n"},
      {"AutoFormatHeaders", nullptr, {"user_name", "a.b", "v0.5", "__", "caf\xc3\xa9"}, {{"1", "2", "3", "4", "5"}},
       {},
       "+-----------+-----+------+----+------+\n"
       "| USER NAME | A B | V0.5 |    | CAF\xc3\x89 |\n"
       "+-----------+-----+------+----+------+\n"
       "|         1 |   2 |    3 |  4 |    5 |\n"
       "+-----------+-----+------+----+------+\n"},
      {"NoBorders", [](TextTable& t) { t.SetBorder(false); }, {"a", "bb"}, {{"1", "x"}}, {},
       "  A | BB  \n"
       "----+-----\n"
       "  1 | x   \n"},
      {"RightBorderOffOnlyChangesHorizontalLines",
       [](TextTable& t) { t.SetBorders({.left = true, .right = false, .top = true, .bottom = true}); }, {"a"},
       {{"1"}}, {},
       "+----\n"
       "| A |\n"
       "+----\n"
       "| 1 |\n"
       "+----\n"},
      {"RowLines", [](TextTable& t) { t.SetRowLine(true); }, {"a"}, {{"1"}, {"2"}}, {},
       "+---+\n| A |\n+---+\n| 1 |\n+---+\n| 2 |\n+---+\n"},
      {"NoHeaderLine", [](TextTable& t) { t.SetHeaderLine(false); }, {"a"}, {{"1"}}, {},
       "+---+\n| A |\n| 1 |\n+---+\n"},
      {"ColumnAlignment",
       [](TextTable& t) {
         UsePlainGrid(t);
         // Per-column alignment overrides the left alignment set by UsePlainGrid, one entry per
         // column.
         t.SetColumnAlignment({Align::kLeft, Align::kRight, Align::kCenter});
       },
       {"aaaa", "bbbb", "cccc"}, {{"x", "y", "z"}}, {},
       "+------+------+------+\n"
       "| aaaa | bbbb | cccc |\n"
       "+------+------+------+\n"
       "| x    |    y |  z   |\n"
       "+------+------+------+\n"},
      {"HeaderAlignment",
       [](TextTable& t) {
         t.SetAutoFormatHeaders(false);
         // The right alignment applies only to the header; the cells "abc" and "def" are not
         // numeric and stay left.
         t.SetHeaderAlignment(Align::kRight);
       },
       {"h", "i"}, {{"abc", "def"}}, {},
       "+-----+-----+\n"
       "|   h |   i |\n"
       "+-----+-----+\n"
       "| abc | def |\n"
       "+-----+-----+\n"},
      {"FooterWithBorders", nullptr, {"a", "b"}, {{"1", "2"}}, {"total", "3"},
       "+-------+---+\n"
       "|   A   | B |\n"
       "+-------+---+\n"
       "|     1 | 2 |\n"
       "+-------+---+\n"
       "| TOTAL | 3 |\n"
       "+-------+---+\n"},
      {"FooterWithoutBorders", [](TextTable& t) { t.SetBorder(false); }, {"Date", "Amount"},
       {{"1/1/2014", "$10.98"}}, {"Total", "$10"},
       "    DATE   | AMOUNT  \n"
       "-----------+---------\n"
       "  1/1/2014 | $10.98  \n"
       "-----------+---------\n"
       "   TOTAL   |  $10    \n"
       "-----------+---------\n"},
      {"FooterWithLeadingEmptyCell", [](TextTable& t) { t.SetBorder(false); }, {"Date", "Amount"},
       {{"1/1/2014", "$10.98"}}, {"", "$10"},
       "    DATE   | AMOUNT  \n"
       "-----------+---------\n"
       "  1/1/2014 | $10.98  \n"
       "-----------+---------\n"
       "              $10    \n"
       "           ----------\n"},
      {"RaggedRowsAndNoHeader", UsePlainGrid, {}, {{"a", "b"}, {"c"}}, {},
       "+---+---+\n"
       "| a | b |\n"
       "| c |\n"
       "+---+---+\n"},
  };
  // The fill lines of a one-wide column are as wide as the column, in
  // every alignment, so the borders line up.
  const std::pair<const char*, Align> aligns[] = {
      {"Default", Align::kDefault}, {"Left", Align::kLeft}, {"Right", Align::kRight}, {"Center", Align::kCenter}};
  // One generated case for each alignment: the 1-wide column "n" must keep its fill line "|   |" 3
  // wide beside the two-line cell.
  for (const auto& [name, align] : aligns) {
    // The alignment name is appended so each generated case has its own test name.
    cases.push_back({std::string("FillLinesOfNarrowColumnKeepTheGrid") + name,
                     [align](TextTable& t) {
                       UsePlainGrid(t);
                       t.SetAlignment(align);
                     },
                     {"n", "t"}, {{"1", "a\nb"}}, {},
                     "+---+---+\n"
                     "| n | t |\n"
                     "+---+---+\n"
                     "| 1 | a |\n"
                     "|   | b |\n"
                     "+---+---+\n"});
  }
  return cases;
}

class TextTableRenderTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(TextTableRenderTest, Renders) {
  const RenderCase& c = GetParam();
  TextTable t;
  // Settings run first, and an empty header or footer is never set, which is how a case says it
  // has none.
  if (c.settings) c.settings(t);
  if (!c.header.empty()) t.SetHeader(c.header);
  for (const auto& row : c.rows) t.Append(row);
  if (!c.footer.empty()) t.SetFooter(c.footer);
  EXPECT_EQ(Render(t), c.want);
}

// RenderCases runs once to build every case, including the generated ones.
INSTANTIATE_TEST_SUITE_P(Table, TextTableRenderTest, ::testing::ValuesIn(RenderCases()),
                         [](const ::testing::TestParamInfo<RenderCase>& info) { return info.param.name; });

TEST(TextTableTest, RenderWritesToWriter) {
  TextTable t;
  UsePlainGrid(t);
  t.SetHeader({"x"});
  t.Append({"1"});
  StringWriter w;
  // The Writer form returns a status; the text must match the string form.
  ASSERT_TRUE(t.Render(w).has_value());
  EXPECT_EQ(w.str(), "+---+\n| x |\n+---+\n| 1 |\n+---+\n");
}

// Keeps each Write apart; fails from the write numbered `fail_at` on.
class PieceWriter final : public Writer {
 public:
  // The default SIZE_MAX never fails. A write fails once pieces holds fail_at entries, so
  // PieceWriter(1) accepts one piece and rejects the rest.
  explicit PieceWriter(size_t fail_at = SIZE_MAX) : fail_at_(fail_at) {}
  Status Write(std::string_view data) override {
    // A failed write is not recorded in pieces.
    if (pieces.size() >= fail_at_) return Fail("disk full");
    pieces.emplace_back(data);
    return {};
  }
  std::vector<std::string> pieces;

 private:
  size_t fail_at_;
};

TEST(TextTableTest, LongGridLeavesInPieces) {
  TextTable t;
  UsePlainGrid(t);
  t.SetHeader({"id", "text"});
  // 5000 rows with text widths cycling from 0 to 39 make the output long enough to arrive in more
  // than two writes.
  for (int i = 0; i < 5000; ++i) t.Append({std::to_string(i), std::string(static_cast<size_t>(i % 40), 'x')});
  const std::string whole = Render(t);
  PieceWriter w;
  ASSERT_TRUE(t.Render(w).has_value());
  EXPECT_GT(w.pieces.size(), 2u);
  std::string joined;
  for (const std::string& p : w.pieces) {
    // Each write is at most 64 KiB plus 128 bytes, and the pieces joined equal the string
    // rendering.
    EXPECT_LE(p.size(), 64u * 1024 + 128);
    joined += p;
  }
  EXPECT_EQ(joined, whole);
  // The first failure ends the grid: it is returned, nothing follows it.
  PieceWriter failing(1);
  // The second write fails; its error text is what Render returns, and only the first piece was
  // accepted.
  Status st = t.Render(failing);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "disk full");
  EXPECT_EQ(failing.pieces.size(), 1u);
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
  // The 6-wide header makes each line "| " + 6 + " |\n", which is 11 bytes. The fourth line, at
  // offset 33, is the single data row.
  const std::string body = Render(t).substr(3 * 11, 11);  // the fourth line
  const std::string text = c.text;
  // Every text here is at most six characters, so the fill is never negative.
  const std::string fill(6 - text.size(), ' ');
  EXPECT_EQ(body, c.right ? "| " + fill + text + " |\n" : "| " + text + fill + " |\n") << c.text;
}

// Per these cases, a number is an optional '-', then digits with optional comma groups of three,
// then an optional fraction with digits on both sides of the dot.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextTableNumberTest,
    ::testing::Values(NumberCase{"0", true}, NumberCase{"-7", true}, NumberCase{"3.25", true},
                      NumberCase{"12,345", true}, NumberCase{"1234", true},
                      NumberCase{"12,34", false}, NumberCase{"1234,5", false},
                      NumberCase{".5", false}, NumberCase{"5.", false}, NumberCase{"-", false},
                      NumberCase{"+5", false}, NumberCase{"1e5", false}, NumberCase{"NaN", false},
                      NumberCase{"0x1F", false}, NumberCase{"", false}, NumberCase{"1.2.3", false}));

TEST(TextTableTest, DisplayWidth) {
  EXPECT_EQ(TextDisplayWidth(""), 0);
  EXPECT_EQ(TextDisplayWidth("abc"), 3);
  // The CJK character is two columns wide, and colour sequences take none.
  EXPECT_EQ(TextDisplayWidth("\xe4\xb8\xad"), 2);
  EXPECT_EQ(TextDisplayWidth("\x1b[0m"), 0);
  EXPECT_EQ(TextDisplayWidth("\x1b[m"), 0);
  EXPECT_EQ(TextDisplayWidth("\x1b[38;5;208mx"), 1);
  // Not a colour sequence: four digits; the ESC alone has no width.
  EXPECT_EQ(TextDisplayWidth("\x1b[1234m"), 6);
  EXPECT_EQ(TextDisplayWidth("\xff"), 1);  // invalid byte, shown as U+FFFD
  // A tab counts zero columns.
  EXPECT_EQ(TextDisplayWidth("\t"), 0);
  // Long texts are read eight bytes at a time while the bytes are printable
  // ASCII: a control, a wide or a combining character, or an invalid byte
  // at each place of a word, and after it, count as they do alone.
  const std::string run = "abcdefghijklmnop";  // 16 columns
  // Inserting at every offset from 0 to 16 places each special character at every position of an
  // 8-byte chunk and across chunk edges. Tab and DEL add 0, the wide character 2, the e with its
  // combining acute 1, and the invalid byte 1.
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

TEST(TextTableTest, ClearRowsKeepsMeasuredWidths) {
  TextTable t;
  UsePlainGrid(t);
  t.SetHeader({"id"});
  t.Append({"12345"});
  // "12345" makes the column 5 wide, plus one space on each side.
  EXPECT_EQ(Render(t), "+-------+\n| id    |\n+-------+\n| 12345 |\n+-------+\n");
  EXPECT_EQ(t.NumRows(), 1u);
  // ClearRows drops the rows, so NumRows reads 0, but the width measured for the column stays.
  t.ClearRows();
  EXPECT_EQ(t.NumRows(), 0u);
  t.Append({"1"});
  // The new row "1" is still padded to the 5 columns measured before ClearRows.
  EXPECT_EQ(Render(t), "+-------+\n| id    |\n+-------+\n| 1     |\n+-------+\n");
}

}  // namespace
}  // namespace kestrom
