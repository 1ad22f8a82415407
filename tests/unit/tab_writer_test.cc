/*
 * Tests a writer that splits text into cells at tabs, aligns each column over a block of
 * consecutive lines, and passes the result to an underlying Writer. A block is written only when a
 * plain line closes it or on Flush. Most cases go through Tabbed, which writes once and then
 * flushes. A table of input and expected pairs covers the layout rules. The remaining tests cover
 * the width, padding and flag options, writes split at any point, early output, a very long line,
 * and how a failing destination is reported.
 */
#include "base/tab_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/writer.h"

namespace kestrom {
namespace {

// Writes `in` through a writer with the shell's settings (0, 8, 1, ' ', 0)
// unless told otherwise, then flushes.
std::string Tabbed(std::string_view in, int minwidth = 0, int tabwidth = 8, int padding = 1,
                   char padchar = ' ', unsigned flags = 0) {
  StringWriter out;
  TabWriter tw(out, minwidth, tabwidth, padding, padchar, flags);
  // Both calls must succeed, and only after Flush does out hold the whole result, because an open
  // block stays buffered until then.
  EXPECT_TRUE(tw.Write(in).has_value());
  EXPECT_TRUE(tw.Flush().has_value());
  return out.str();
}

// The name becomes the gtest parameter name, so it must be unique and made only of letters, digits
// and underscores.
struct TabCase {
  const char* name;
  std::string in;
  std::string want;
};

class TabWriterCaseTest : public ::testing::TestWithParam<TabCase> {};

TEST_P(TabWriterCaseTest, Aligns) { EXPECT_EQ(Tabbed(GetParam().in), GetParam().want); }

// The last argument names each instance after its case, so a failure reports which layout rule
// broke.
INSTANTIATE_TEST_SUITE_P(
    Cases, TabWriterCaseTest,
    ::testing::Values(
        TabCase{"empty", "", ""},
        TabCase{"no_tabs", "plain\ntext\n", "plain\ntext\n"},
        TabCase{"column_listing", "id\tname\n--\t----\n1\ta\n", "id name\n-- ----\n1  a\n"},
        TabCase{"last_cell_not_padded", "a\tb\nccc\td\n", "a   b\nccc d\n"},
        TabCase{"no_final_line_feed", "a\tb\nccc\td", "a   b\nccc d"},
        // Column 1 is a block of line 0 alone: line 1 has no cell there.
        TabCase{"fewer_cells_below", "a\tb\tc\naa\tb\n", "a  b c\naa b\n"},
        TabCase{"more_cells_below", "a\tb\naa\tbb\tc\n", "a  b\naa bb c\n"},
        TabCase{"inner_block_split",
                "a\tbbbb\tc\nx\ty\nz\tw\tv\n",
                "a bbbb c\nx y\nz w v\n"},
        // A line without tabs ends every block.
        TabCase{"block_broken_by_plain_line", "a\tb\nxxxxxx\naaa\tb\n", "a b\nxxxxxx\naaa b\n"},
        TabCase{"empty_line_breaks_block", "a\tb\n\naaa\tb\n", "a b\n\naaa b\n"},
        TabCase{"empty_cell_is_padded", "\tb\nlong\tc\n", "     b\nlong c\n"},
        TabCase{"trailing_tab", "a\t\nbb\t\n", "a  \nbb \n"},
        // Widths count runes, not columns or bytes.
        TabCase{"runes", "\xe4\xb8\xad\xe6\x96\x87\tx\nab\ty\n", "\xe4\xb8\xad\xe6\x96\x87 x\nab y\n"},
        TabCase{"invalid_bytes_count_one_each", "\xe4\xb8\tx\na\ty\n", "\xe4\xb8 x\na  y\n"},
        TabCase{"vertical_tab_ends_cell", "a\vb\nccc\vd\n", "a   b\nccc d\n"},
        TabCase{"form_feed_flushes", "a\tb\fccc\td\n", "a b\nccc d\n"},
        TabCase{"escaped_tab_stays_in_cell", "a\xff\tb\xff\tc\nxx\ty\n",
                "a\xff\tb\xff c\nxx  y\n"},
        TabCase{"carriage_return_is_text", "a\r\tb\nc\td\n", "a\r b\nc  d\n"},
        TabCase{"vertical_record",
                "********************* 1. row *********************\n"
                "id:\t1\nname:\ta\n\n"
                "********************* 2. row *********************\n"
                "id:\t22\nname:\tbb\n\n",
                "********************* 1. row *********************\n"
                "id:   1\nname: a\n\n"
                "********************* 2. row *********************\n"
                "id:   22\nname: bb\n\n"}),
    [](const ::testing::TestParamInfo<TabCase>& info) { return std::string(info.param.name); });

TEST(TabWriterOptionsTest, MinWidthPaddingAndPadChar) {
  // minwidth 6 and padding 2: "a" is 1+2=3 wide, raised to 6, so it is followed by five dots; "bb"
  // is 2+2=4, raised to 6, so four dots; the last cell "c" is not padded.
  EXPECT_EQ(Tabbed("a\tbb\tc\n", 6, 8, 2, '.'), "a.....bb....c\n");
  // "abcdef" is 6+2=8 wide, already above minwidth 3, so only the two padding dots follow it.
  EXPECT_EQ(Tabbed("abcdef\tx\n", 3, 8, 2, '.'), "abcdef..x\n");
}

TEST(TabWriterOptionsTest, TabPadding) {
  // With '\t' as the pad character, column widths round up to multiples of tabwidth. The widest
  // cell is 9+1=10, which rounds up to 16, so "a" needs two tabs to reach column 16 and
  // "ccccccccc" needs one.
  EXPECT_EQ(Tabbed("a\tb\nccccccccc\td\n", 0, 8, 1, '\t'), "a\t\tb\nccccccccc\td\n");
  // Tab padding ignores right alignment.
  EXPECT_EQ(Tabbed("a\tb\n", 0, 8, 1, '\t', TabWriter::kAlignRight), "a\tb\n");
}

TEST(TabWriterOptionsTest, AlignRight) {
  // The column is 3+1=4 wide and the padding goes before the text: "a" gets three spaces and "ccc"
  // gets one.
  EXPECT_EQ(Tabbed("a\tb\nccc\td\n", 0, 8, 1, ' ', TabWriter::kAlignRight), "   ab\n cccd\n");
}

TEST(TabWriterOptionsTest, Debug) {
  // Debug puts '|' after each aligned cell; the second call expects a form feed to show as a "---"
  // line.
  EXPECT_EQ(Tabbed("a\tb\tc\n", 0, 8, 1, ' ', TabWriter::kDebug), "a |b |c\n");
  EXPECT_EQ(Tabbed("a\tb\fc\n", 0, 8, 1, ' ', TabWriter::kDebug), "a |b\n---\nc\n");
}

TEST(TabWriterOptionsTest, DiscardEmptyColumns) {
  // The cell ended by '\v' is soft; one ended by '\t' is not.
  EXPECT_EQ(Tabbed("a\t\vb\n", 0, 8, 1, ' ', 0), "a  b\n");
  // Without the flag, the empty column keeps its 1-wide padding, giving "a" plus two spaces; with
  // the flag, the column of empty '\v' cells takes no width.
  EXPECT_EQ(Tabbed("a\t\vb\n", 0, 8, 1, ' ', TabWriter::kDiscardEmptyColumns), "a b\n");
  EXPECT_EQ(Tabbed("a\t\tb\n", 0, 8, 1, ' ', TabWriter::kDiscardEmptyColumns), "a  b\n");
}

TEST(TabWriterOptionsTest, StripEscapeAndHtml) {
  // The 0xff escape bytes are removed but "<b>" still counts 3, so its column is 3+1=4 wide and
  // "ab" gets two spaces.
  EXPECT_EQ(Tabbed("\xff<b>\xff\tx\nab\ty\n", 0, 8, 1, ' ', TabWriter::kStripEscape),
            "<b> x\nab  y\n");
  // Tags count as zero width and "&amp;" as one, so both cells are 1 wide and the column is 2.
  EXPECT_EQ(Tabbed("<b>a</b>\tx\n&amp;\ty\n", 0, 8, 1, ' ', TabWriter::kFilterHTML),
            "<b>a</b> x\n&amp; y\n");
}

TEST(TabWriterOptionsTest, NegativeSizesCountAsZero) {
  // Zero padding and zero minwidth leave "a" exactly 1 wide, so no gap appears before "b".
  EXPECT_EQ(Tabbed("a\tb\n", -5, -1, -3, ' '), "ab\n");
}

TEST(TabWriterTest, TextWidthCountsRunesOfLongTexts) {
  // ASCII runs are counted eight bytes at a time; every other byte as the
  // rune decoder reads it (an invalid byte is one rune).
  EXPECT_EQ(TabWriter::TextWidth("abcdefgh\xc3\xa9ijklmnop\xff"), 18);
  EXPECT_EQ(TabWriter::TextWidth("abcdefgh\x80"), 9);
  // 1 for the full three-byte rune + 20 + 2, because each byte of the cut-off rune at the end
  // counts as one.
  EXPECT_EQ(TabWriter::TextWidth("\xe4\xb8\xad" + std::string(20, 'x') + "\xe4\xb8"), 23);
}

TEST(TabWriterTest, SplitWrites) {
  StringWriter out;
  TabWriter tw(out, 0, 8, 1, ' ', 0);
  ASSERT_TRUE(tw.Write("a\t").has_value());
  ASSERT_TRUE(tw.Write("b\nccc").has_value());
  // The rune's bytes arrive in two writes yet are measured as one rune: the column is 1+1...
  // widened by "ccc" to 4, so three spaces follow it.
  ASSERT_TRUE(tw.Write("\td\n\xe4\xb8").has_value());  // a rune cut in two
  ASSERT_TRUE(tw.Write("\xad\tx\n").has_value());
  // No plain line has closed the block, so nothing has reached the destination yet.
  EXPECT_EQ(out.str(), "");  // all buffered: the block is still open
  ASSERT_TRUE(tw.Flush().has_value());
  EXPECT_EQ(out.str(), "a   b\nccc d\n\xe4\xb8\xad   x\n");
}

TEST(TabWriterTest, PlainLineFlushesEarly) {
  StringWriter out;
  TabWriter tw(out, 0, 8, 1, ' ', 0);
  // The plain line closes the first block, so it is written during Write; "c\t" stays buffered.
  ASSERT_TRUE(tw.Write("a\tb\nplain\nc\t").has_value());
  EXPECT_EQ(out.str(), "a b\nplain\n");
  ASSERT_TRUE(tw.Flush().has_value());
  EXPECT_EQ(out.str(), "a b\nplain\nc");  // a lone cell is a last cell
}

TEST(TabWriterTest, VeryWideLine) {
  std::string in;
  std::string want;
  for (int i = 0; i < 200000; ++i) {
    in += "x\t";
    want += "x ";
  }
  in += "end\n";
  want += "end\n";
  EXPECT_EQ(Tabbed(in), want);
}

// Fails its first `failures` writes.
class FlakyWriter final : public Writer {
 public:
  // Each failing write returns "disk full" and leaves data_ unchanged; later writes are appended.
  explicit FlakyWriter(int failures) : failures_(failures) {}
  Status Write(std::string_view data) override {
    if (failures_ > 0) {
      --failures_;
      return Fail("disk full");
    }
    data_.append(data);
    return {};
  }
  std::string data_;

 private:
  int failures_;
};

TEST(TabWriterTest, WriteErrorDropsBufferAndIsReturned) {
  FlakyWriter out(1);
  TabWriter tw(out, 0, 8, 1, ' ', 0);
  // The buffered "a\tb\n" is lost when the Flush fails, so data_ later holds only the second line.
  ASSERT_TRUE(tw.Write("a\tb\n").has_value());
  const Status st = tw.Flush();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "disk full");
  ASSERT_TRUE(tw.Write("cc\td\n").has_value());
  ASSERT_TRUE(tw.Flush().has_value());
  EXPECT_EQ(out.data_, "cc d\n");
}

TEST(TabWriterTest, WriteErrorDuringWrite) {
  FlakyWriter out(1);
  TabWriter tw(out, 0, 8, 1, ' ', 0);
  // The block closed by "plain" fails to write; the rest of this input is dropped too, because
  // data_ ends up with only the later "c d\n".
  const Status st = tw.Write("a\tb\nplain\nrest\tx\n");
  ASSERT_FALSE(st.has_value());
  ASSERT_TRUE(tw.Write("c\td\n").has_value());
  ASSERT_TRUE(tw.Flush().has_value());
  EXPECT_EQ(out.data_, "c d\n");
}

}  // namespace
}  // namespace kestrom
