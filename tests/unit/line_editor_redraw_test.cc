// The line editor's drawing over a fake terminal: where the cursor and
// the rows go as lines wrap, the window changes and the process resumes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillet/line_editor.h"
#include "quillet/width.h"
#include "unit/fake_terminal.h"
#include "unit/line_editor_rig.h"

namespace kestrom::quillet {
namespace {

using testing::FakeTerminal;
using testing::Screen;

// ---- redraw positions ----

TEST(Redraw, SingleRowScrollsAroundTheCursor) {
  Rig r(20);
  const std::string text = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  r.Type({text, kHome, Repeat(kRight, 20)});
  (void)r.Prompt();
  EXPECT_EQ(r.screen.Row(0), "> {nopqrstuvwxyzAB}");
  EXPECT_EQ(r.screen.x(), 10);
  EXPECT_FALSE(r.term->raw);  // the prompt mode ends on every way out
}

TEST(Redraw, SingleRowCountsCellsSoWideTextNeverOverflows) {
  Rig r(20);
  r.Type({Repeat("\u4E2D", 30)});
  (void)r.Prompt();
  EXPECT_EQ(r.screen.Row(0), "> { " + Repeat("\u4E2D", 7));
  EXPECT_EQ(r.screen.y(), 0);
  EXPECT_EQ(r.screen.x(), 18);
  EXPECT_FALSE(r.screen.pending_wrap());
}

struct MultiCase {
  std::string name;
  std::string text;
  int64_t pos;  // -1: at the end
  std::vector<std::string> rows;
  int x, y;
  int64_t max_rows, cursor_rows;
};

class MultiRow : public ::testing::TestWithParam<MultiCase> {};

TEST_P(MultiRow, CursorWhereTheLayoutSays) {
  const MultiCase& c = GetParam();
  Rig r(12);
  r.ed->SetMultiLineMode(true);
  (void)r.ed->PromptWithSuggestion("> ", c.text, c.pos);
  for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(r.screen.Row(static_cast<int>(i)), c.rows[i]) << i;
  EXPECT_EQ(r.screen.x(), c.x);
  EXPECT_EQ(r.screen.y(), c.y);
  EXPECT_EQ(r.ed->maxRows(), c.max_rows);
  EXPECT_EQ(r.ed->cursorRows(), c.cursor_rows);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, MultiRow,
    ::testing::Values(
        MultiCase{"TwoRows", "abcdefghijklmnopq", -1, {"> abcdefghij", "klmnopq"}, 7, 1, 2, 2},
        // Ends exactly at the row end: the cursor goes to the next row,
        // past the terminal's deferred wrap.
        MultiCase{"ExactRowEnd", "abcdefghij", -1, {"> abcdefghij", ""}, 0, 1, 2, 2},
        MultiCase{"ExactRowEndCursorInside", "abcdefghij", 3, {"> abcdefghij", ""}, 5, 0, 1, 1},
        MultiCase{"WideCharacterMovesWhole", "abcdefghi\u4E2D", -1, {"> abcdefghi", "\u4E2D"}, 2, 1, 2, 2},
        MultiCase{"FirstDrawWithCursorOnFirstRow", "abcdefghijklmnopq", 3, {"> abcdefghij", "klmnopq"}, 5, 0, 2, 1}),
    [](const auto& info) { return info.param.name; });

TEST(Redraw, AcceptLeavesTheCursorBelowAMultiRowLine) {
  Rig r(12);
  r.ed->SetMultiLineMode(true);
  r.Type({"abcdefghijklmnopq", kHome, "\r"});
  auto line = r.Prompt();
  ASSERT_TRUE(line) << line.error().Text() << r.screen.Row(0) << "|" << r.screen.Row(1) << "|" << r.screen.Row(2);
  EXPECT_EQ(*line, "abcdefghijklmnopq");
  EXPECT_EQ(r.screen.y(), 2);
  EXPECT_EQ(r.screen.x(), 0);
  EXPECT_EQ(r.ed->maxRows(), 1);
  EXPECT_EQ(r.ed->cursorRows(), 0);
}

TEST(Redraw, ResizeClearsTheOldRowsAndRedrawsAtTheNewWidth) {
  Rig r(20);
  r.ed->SetMultiLineMode(true);
  r.Type({Repeat("x", 30)});
  r.term->ResizeTo(12);
  (void)r.Prompt();
  EXPECT_EQ(r.screen.Row(0), "> xxxxxxxxxx");
  EXPECT_EQ(r.screen.Row(1), "xxxxxxxxxxxx");
  EXPECT_EQ(r.screen.Row(2), "xxxxxxxx");
  EXPECT_EQ(r.screen.Row(3), "");
  EXPECT_EQ(r.screen.x(), 8);
  EXPECT_EQ(r.screen.y(), 2);
}

// A resize reported before the first key (it came while a statement ran)
// redraws the prompt where it is, not a row further down.
TEST(Redraw, ResizeBeforeTheFirstKeyKeepsThePromptInPlace) {
  Rig r(20);
  r.ed->SetMultiLineMode(true);
  r.Type({"a\r"});
  ASSERT_EQ(r.Prompt().value(), "a");
  r.term->ResizeTo(30);
  r.Type({"b"});
  (void)r.Prompt();
  EXPECT_EQ(r.screen.Row(0), "> a");
  EXPECT_EQ(r.screen.Row(1), "> b");
  EXPECT_EQ(r.screen.Row(2), "");
  EXPECT_EQ(r.screen.y(), 1);
}

// The screen re-wraps its rows at a new width; the editor then erases all
// that the old drawing takes before drawing again, so no stale row stays
// and the output above the prompt is kept.
struct ShrinkCase {
  std::string name;
  bool multi_row;
  int width;
  std::string text;
  std::vector<int> widths;         // resized to each in turn
  std::vector<std::string> rows;   // the screen from row 1 on, after the last resize
  int x, y;
};
void PrintTo(const ShrinkCase& c, std::ostream* os) { *os << c.name; }

class ResizeReflow : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ResizeReflow, OnePromptLineGroupRemains) {
  const ShrinkCase& c = GetParam();
  Rig r(c.width, 12);
  r.ed->SetMultiLineMode(c.multi_row);
  (void)r.screen.Write("output\r\n");
  r.Type({c.text});
  for (int w : c.widths) r.term->ResizeTo(w);
  (void)r.Prompt();
  EXPECT_EQ(r.screen.Row(0), "output");
  for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(r.screen.Row(static_cast<int>(i) + 1), c.rows[i]) << i;
  EXPECT_EQ(r.screen.x(), c.x);
  EXPECT_EQ(r.screen.y(), c.y);
}

INSTANTIATE_TEST_SUITE_P(
    Shrink, ResizeReflow,
    ::testing::Values(
        ShrinkCase{"MultiRowTwice", true, 20, Repeat("x", 30), {14, 8},
                   {"> xxxxxx", "xxxxxxxx", "xxxxxxxx", "xxxxxxxx", "", ""}, 0, 5},
        ShrinkCase{"MultiRowGrows", true, 12, Repeat("x", 30), {20},
                   {"> " + Repeat("x", 18), Repeat("x", 12), "", ""}, 12, 2},
        // The text fills its rows exactly: the cursor's row is a row of
        // its own after the re-wrap too.
        ShrinkCase{"ExactRowEnd", true, 12, Repeat("x", 10), {8}, {"> xxxxxx", "xxxx", "", ""}, 4, 2},
        ShrinkCase{"SingleRow", false, 40, Repeat("y", 30), {20}, {"> {" + Repeat("y", 15), ""}, 18, 1}),
    [](const auto& info) { return info.param.name; });

// A key that comes after the width changed but before the resize is
// reported: its redraw finds the new width and erases the re-wrapped old
// drawing first.
TEST(Redraw, KeyBeforeTheResizeIsReported) {
  Rig r(20, 12);
  r.ed->SetMultiLineMode(true);
  (void)r.screen.Write("output\r\n");
  r.Type({Repeat("x", 30)});
  r.term->ResizeSilently(12);
  r.Type({"y"});
  r.term->ResizeTo(12);
  (void)r.Prompt();
  const std::vector<std::string> rows = {"output", "> xxxxxxxxxx", Repeat("x", 12), Repeat("x", 8) + "y", ""};
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(r.screen.Row(static_cast<int>(i)), rows[i]) << i;
  EXPECT_EQ(r.screen.x(), 9);
  EXPECT_EQ(r.screen.y(), 3);
}

// A text taller than the screen: the shown rows are the rows of the whole
// layout around the cursor, and no redraw scrolls anything off the screen.
struct TallCase {
  std::string name;
  std::string text;
  int64_t pos;  // -1: the end
};
void PrintTo(const TallCase& c, std::ostream* os) { *os << c.name; }

class TallLine : public ::testing::TestWithParam<TallCase> {};

TEST_P(TallLine, ShowsTheRowsAroundTheCursor) {
  const TallCase& c = GetParam();
  constexpr int kHeight = 5;
  Rig tall(12, 60);
  tall.ed->SetMultiLineMode(true);
  (void)tall.ed->PromptWithSuggestion("> ", c.text, c.pos);
  ASSERT_NE(tall.screen.Row(kHeight), "") << "the case needs a text taller than the screen";
  Rig r(12, kHeight);
  r.ed->SetMultiLineMode(true);
  (void)r.ed->PromptWithSuggestion("> ", c.text, c.pos);
  EXPECT_EQ(r.screen.scrolled(), 0);
  const int first = std::max(tall.screen.y() - (kHeight - 1), 0);
  for (int i = 0; i < kHeight; ++i) EXPECT_EQ(r.screen.Row(i), tall.screen.Row(first + i)) << i;
  EXPECT_EQ(r.screen.x(), tall.screen.x());
  EXPECT_EQ(r.screen.y(), tall.screen.y() - first);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, TallLine,
    ::testing::Values(TallCase{"AsciiAtTheEnd", Repeat("abcdefg", 12), -1},
                      TallCase{"AsciiInsideTopRows", Repeat("abcdefg", 12), 30},
                      TallCase{"AsciiInside", Repeat("abcdefg", 12), 70},
                      TallCase{"ExactRowEnd", Repeat("x", 94), -1},
                      TallCase{"WideCharactersMoveWhole", Repeat("a\u4E2D\u4E2D", 20), -1},
                      TallCase{"CombiningMarksAndControls", Repeat("e\u0301\x01z", 30), -1}),
    [](const auto& info) { return info.param.name; });

// The first drawing of a tall text scrolls the output above it away as it
// fills the screen; the keys after it scroll nothing more.
TEST(Redraw, TallLineKeysNeverScroll) {
  const auto scrolled = [](std::initializer_list<std::string> keys) {
    Rig r(12, 5);
    r.ed->SetMultiLineMode(true);
    (void)r.screen.Write("one\r\ntwo\r\n");
    r.Type({Repeat("x", 100)});
    r.Type(keys);
    (void)r.Prompt();
    return r.screen.scrolled();
  };
  const int typed = scrolled({});
  EXPECT_EQ(typed, 2);
  EXPECT_EQ(scrolled({kLeft, kHome, "A", "\x05", "B", "\x7f", kLeft}), typed);
}

TEST(Redraw, TallLineHomeShowsThePromptOnTheTopRow) {
  Rig r(12, 5);
  r.ed->SetMultiLineMode(true);
  r.Type({Repeat("x", 100), kHome});
  (void)r.Prompt();
  EXPECT_EQ(r.screen.Row(0), "> xxxxxxxxxx");
  EXPECT_EQ(r.screen.x(), 2);
  EXPECT_EQ(r.screen.y(), 0);
  EXPECT_EQ(r.ed->maxRows(), 5);
}

// A stop and continue while the prompt waits: the prompt and line are
// drawn again on the row where the cursor is now, below what the other
// program wrote, and editing goes on there.
TEST(Redraw, ResumeDrawsThePromptAgainBelowWhatOthersWrote) {
  const std::string stopped = "\r\n[1]+  Stopped\r\n$ fg\r\n";
  Rig r(20, 12);
  r.ed->SetMultiLineMode(true);
  r.Type({"abcdefghijklmnopqrstuvwxyz"});  // two rows
  r.term->StopThenContinue(stopped);
  r.Type({kLeft, "X\r"});
  EXPECT_EQ(r.Prompt().value(), "abcdefghijklmnopqrstuvwxyXz");
  const std::vector<std::string> rows = {"> abcdefghijklmnopqr", "stuvwxyz",  "[1]+  Stopped", "$ fg",
                                         "> abcdefghijklmnopqr", "stuvwxyXz", ""};
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(r.screen.Row(static_cast<int>(i)), rows[i]) << i;

  Rig single(20, 12);
  single.Type({"ab"});
  single.term->StopThenContinue(stopped);
  single.Type({kLeft, "X\r"});
  EXPECT_EQ(single.Prompt().value(), "aXb");
  EXPECT_EQ(single.screen.Row(2), "$ fg");
  EXPECT_EQ(single.screen.Row(3), "> aXb");
}

TEST(Redraw, ZeroWidthFallsBackToAPlainRead) {
  Rig r(0);
  r.term->AddPlainLine("plain");
  EXPECT_EQ(r.Prompt().value(), "plain");
  EXPECT_EQ(r.term->plain_reads, 1);
  Rig resized(20);
  resized.Type({"ab"});
  resized.term->ResizeTo(0);
  resized.term->AddPlainLine("later");
  EXPECT_EQ(resized.Prompt().value(), "later");
}

}  // namespace
}  // namespace kestrom::quillet
