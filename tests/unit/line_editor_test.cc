// The line editor over a fake terminal with a small screen model.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quillet/editor.h"
#include "quillet/history_search.h"
#include "quillet/key_decoder.h"
#include "quillet/line_editor.h"
#include "quillet/width.h"
#include "unit/fake_terminal.h"

namespace kestrom::quillet {
namespace {

using testing::FakeTerminal;
using testing::Screen;

constexpr char kUp[] = "\x1b[A";
constexpr char kDown[] = "\x1b[B";
constexpr char kLeft[] = "\x1b[D";
constexpr char kRight[] = "\x1b[C";
constexpr char kHome[] = "\x1b[H";
constexpr char kAltB[] = "\x1b" "b";
constexpr char kAltD[] = "\x1b" "d";
constexpr char kAltF[] = "\x1b" "f";
constexpr char kAltY[] = "\x1b" "y";
constexpr char kShiftTab[] = "\x1b[Z";

struct Rig {
  explicit Rig(int columns = 40, int height = 12) : screen(columns, height) {
    auto t = std::make_unique<FakeTerminal>(&screen, columns);
    term = t.get();
    ed = std::make_unique<State>(std::move(t));
  }
  // Types each chunk as one burst of input.
  void Type(std::initializer_list<std::string> chunks) {
    for (const std::string& c : chunks) term->Type(c);
  }
  Result<std::string> Prompt(const std::string& prompt = "> ") { return ed->Prompt(prompt); }

  Screen screen;
  FakeTerminal* term;
  std::unique_ptr<State> ed;
};

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// ---- key decoding ----

struct DecodeCase {
  std::string name;
  std::string bytes;
  std::vector<Key> keys;
};

class KeyDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoding, Table) {
  KeyDecoder d;
  d.Feed(GetParam().bytes);
  d.Flush();
  std::vector<Key> got;
  while (auto k = d.Next()) got.push_back(*k);
  ASSERT_EQ(got.size(), GetParam().keys.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i] == GetParam().keys[i]) << "key " << i << ": action=" << got[i].is_action
                                              << " ch=" << static_cast<uint32_t>(got[i].ch)
                                              << " a=" << static_cast<int>(got[i].action);
  }
}

const Key A(Action a) { return Key::Act(a); }
const Key C(char32_t c) { return Key::Char(c); }

INSTANTIATE_TEST_SUITE_P(
    Vt, KeyDecoding,
    ::testing::Values(
        DecodeCase{"Arrows", "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOD",
                   {A(Action::kUp), A(Action::kDown), A(Action::kRight), A(Action::kLeft), A(Action::kUp),
                    A(Action::kLeft)}},
        DecodeCase{"CtrlArrows", "\x1b[1;5D\x1b[1;5C\x1b[1;6D\x1b[1;3C\x1bOd",
                   {A(Action::kCtrlLeft), A(Action::kCtrlRight), A(Action::kLeft), A(Action::kRight),
                    A(Action::kCtrlLeft)}},
        DecodeCase{"HomeEnd", "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
                   {A(Action::kHome), A(Action::kEnd), A(Action::kHome), A(Action::kEnd), A(Action::kHome),
                    A(Action::kEnd), A(Action::kHome), A(Action::kEnd)}},
        DecodeCase{"EditingKeys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[3;5~",
                   {A(Action::kInsert), A(Action::kDelete), A(Action::kPageUp), A(Action::kPageDown),
                    A(Action::kDelete)}},
        DecodeCase{"FunctionKeys", "\x1bOP\x1bOS\x1b[15~\x1b[17~\x1b[21~\x1b[24~\x1b[[A\x1b[1;2P",
                   {A(Action::kF1), A(Action::kF4), A(Action::kF5), A(Action::kF6), A(Action::kF10),
                    A(Action::kF12), A(Action::kF1), A(Action::kF1)}},
        DecodeCase{"AltKeys", "\x1b" "b\x1b" "d\x1b" "f\x1b" "y\x1b\x7f\x1b\x08",
                   {A(Action::kAltB), A(Action::kAltD), A(Action::kAltF), A(Action::kAltY),
                    A(Action::kAltBackspace), A(Action::kAltBackspace)}},
        DecodeCase{"ShiftTabAndTab", "\x1b[Z\t", {A(Action::kShiftTab), C('\t')}},
        DecodeCase{"EscapeAloneAndBeforeText", "\x1b\x1bx\x1b", {C(27), C(27), C('x'), C(27)}},
        DecodeCase{"ControlBytes", std::string("\x01\x03\x0d\x7f\x00", 5), {C(1), C(3), C(13), C(127), C(0)}},
        DecodeCase{"Utf8", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", {C(0xE9), C(0x4E2D), C(0x1F600)}},
        DecodeCase{"InvalidUtf8", "\xff\xc3x\xed\xa0\x80\xe4\xb8", {C(0xFFFD), C(0xFFFD), C('x'), C(0xFFFD), C(0xFFFD), C(0xFFFD), C(0xFFFD), C(0xFFFD)}},
        DecodeCase{"UnknownSequencesDropped", "\x1b[?1;2c\x1b[200~a\x1b[99~\x1bOz", {C('a')}},
        DecodeCase{"UnfinishedSequenceIsTyped", "\x1b[1;", {C(27), C('['), C('1'), C(';')}},
        DecodeCase{"ControlInsideSequence", "\x1b[1\x03", {C(3)}}),
    [](const auto& info) { return info.param.name; });

// ---- glyphs and cells ----

TEST(Glyphs, CountsAndCuts) {
  EXPECT_EQ(countGlyphs(U"a\u4E2De\u0301"), 4);
  EXPECT_EQ(countMultiLineGlyphs(U"\u4E2D\u4E2D", 3, 0), 5);
  EXPECT_EQ(countMultiLineGlyphs(U"\u4E2D", 3, 2), 5);
  EXPECT_EQ(getPrefixGlyphs(U"e\u0301x", 1), U"e\u0301");
  EXPECT_EQ(getSuffixGlyphs(U"ab\u0301", 1), U"b\u0301");
  EXPECT_EQ(getSuffixGlyphs(U"", 1), U"");
  EXPECT_EQ(getPrefixGlyphs(U"ab", 5), U"ab");
  EXPECT_EQ(getPrefixGlyphs(U"\u0301a", 0), U"\u0301");
  // Controls are drawn visibly: two cells each, and never raw.
  EXPECT_EQ(countGlyphs(U"a\x1b"), 3);
  EXPECT_EQ(VisibleText("a\x1b[2J\x7f\xc2\x9b"), "a^[[2J^?\xEF\xBF\xBD");
  EXPECT_EQ(ReplaceCategoryC("db\t\xe2\x80\x8bx"), "db^I\xEF\xBF\xBDx");
}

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

// ---- the prompt's checks, Ctrl+C and Ctrl+D ----

TEST(Prompt, ChecksInOrder) {
  Rig bad;
  EXPECT_TRUE(bad.Prompt("a\tb").error().SameAs(ErrBadPrompt()));
  EXPECT_EQ(bad.screen.raw(), "");
  Rig narrow(20);
  narrow.term->AddPlainLine("x");
  EXPECT_EQ(narrow.Prompt("12345678901").value(), "x");  // 20 < 11 + 10
  EXPECT_EQ(narrow.term->plain_reads, 1);
  narrow.Type({"y\r"});
  EXPECT_EQ(narrow.Prompt("1234567890").value(), "y");
  Rig redirected;
  redirected.term->output_redirected = true;
  EXPECT_TRUE(redirected.Prompt().error().SameAs(ErrOutputNotConsole()));
  Rig piped;
  piped.term->input_redirected = true;
  piped.term->AddPlainLine("z");
  EXPECT_EQ(piped.Prompt().value(), "z");
  EXPECT_EQ(piped.screen.raw(), "");  // no prompt for redirected input
}

// A terminal that takes no cursor sequences: the prompt is written as it
// is and a plain line is read, nothing else.
TEST(Prompt, UnsupportedTerminalReadsAPlainLine) {
  EXPECT_FALSE(TerminalSupported(""));
  EXPECT_FALSE(TerminalSupported("dumb"));
  EXPECT_TRUE(TerminalSupported("screen"));
  EXPECT_TRUE(TerminalSupported("xterm-256color"));
  EXPECT_TRUE(TerminalSupported("dumb-but-not-quite"));
  Screen screen(40, 12);
  auto t = std::make_unique<FakeTerminal>(&screen, 40);
  FakeTerminal* term = t.get();
  State ed(std::move(t), false);
  ed.SetMultiLineMode(true);
  term->AddPlainLine("select 1");
  term->Type("typed\r");
  EXPECT_EQ(ed.Prompt("db> ").value(), "select 1");
  EXPECT_EQ(screen.raw(), "db> ");
  EXPECT_EQ(term->starts, 0);  // the prompt mode never set
}

TEST(Prompt, CtrlCClearsTheLineOrAborts) {
  Rig r;
  r.Type({"abc", "\x03", "d\r"});
  EXPECT_EQ(r.Prompt().value(), "d");
  EXPECT_EQ(r.screen.Row(0), "> abc^C");
  EXPECT_EQ(r.screen.Row(1), "> d");
  Rig aborts;
  aborts.ed->SetCtrlCAborts(true);
  aborts.Type({"abc", "\x03"});
  EXPECT_TRUE(aborts.Prompt().error().SameAs(ErrAborted()));
  EXPECT_FALSE(aborts.term->raw);
}

// Keys that arrive together put the redraw off until the last of them;
// Ctrl+C among them still shows the line it abandons.
TEST(Prompt, CtrlCShowsALineTypedAheadOfIt) {
  for (const bool multi_line : {false, true}) {
    for (const bool aborts : {false, true}) {
      Rig r;
      r.ed->SetMultiLineMode(multi_line);
      r.ed->SetCtrlCAborts(aborts);
      r.Type({"abc\x03"});
      if (!aborts) r.Type({"d\r"});
      (void)r.Prompt();
      EXPECT_EQ(r.screen.Row(0), "> abc^C") << "multi-line " << multi_line << ", aborts " << aborts;
    }
  }
}

TEST(Prompt, CtrlD) {
  Rig r;
  r.Type({"\x04"});
  EXPECT_TRUE(r.Prompt().error().Is(EndOfInput()));
  r.Type({"ab", "\x04", kLeft, "\x04", "\r"});
  EXPECT_EQ(r.Prompt().value(), "a");
  EXPECT_EQ(r.screen.bells(), 1);
}

// ---- editing keys and the kill ring ----

struct EditCase {
  std::string name;
  std::vector<std::string> prompts;  // key chunks of each prompt, each ending in Enter
  std::vector<std::string> lines;    // the line each prompt returns
};

class Editing : public ::testing::TestWithParam<EditCase> {};

TEST_P(Editing, Lines) {
  Rig r;
  for (size_t i = 0; i < GetParam().prompts.size(); ++i) {
    r.term->Type(GetParam().prompts[i]);
    auto line = r.Prompt();
    ASSERT_TRUE(line) << line.error().Text();
    EXPECT_EQ(*line, GetParam().lines[i]) << "prompt " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Editing,
    ::testing::Values(
        EditCase{"CtrlWTwiceThenYank", {"one two three\x17\x17\r", "\x19\r"}, {"one ", "two three"}},
        EditCase{"AltDTwicePrepends", {std::string("a bb cc") + kHome + kRight + kAltD + kAltD + "\r", "\x19\r"},
                 {"a", " cc bb"}},
        EditCase{"YankPopGoesToOlderKills", {std::string("x\x01\x0by\x01\x0b\x19") + kAltY + "\r"}, {"x"}},
        EditCase{"CtrlKAppendsToTheKillBefore", {std::string("abc") + kLeft + kLeft + "\x0b\x15\r", "\x19\r"},
                 {"", "abc"}},
        EditCase{"EmptyCtrlUThenYank", {"ab\x01\x0bz\x01\x15\x19\r"}, {"z"}},
        EditCase{"TransposeAtEnd", {"abc\x14\r"}, {"acb"}},
        EditCase{"TransposeInside", {std::string("abc") + kLeft + "\x14\r"}, {"acb"}},
        EditCase{"WordLeft", {std::string("ab  cd") + kAltB + "X\r"}, {"ab  Xcd"}},
        EditCase{"WordRight", {std::string("ab  cd") + kHome + kAltF + "X" + kAltF + "Y\r"}, {"abX  cdY"}},
        EditCase{"BackspaceOverACombiningMark", {"xe\u0301\x7f\r"}, {"x"}},
        EditCase{"InsertInTheMiddle", {std::string("ac") + kLeft + "b\r"}, {"abc"}}),
    [](const auto& info) { return info.param.name; });

TEST(KillRingTest, HoldsSixtyAndOverwritesTheOldest) {
  KillRing ring;
  for (int i = 1; i <= 61; ++i) ring.Add(ToRunes(std::to_string(i)), KillRing::Mode::kNew);
  EXPECT_EQ(ring.size(), kMaxKillRingEntries);
  EXPECT_EQ(ring.Current(), U"61");
  for (int i = 0; i < 59; ++i) ring.RotateBack();
  EXPECT_EQ(ring.Current(), U"2");
  ring.RotateBack();
  EXPECT_EQ(ring.Current(), U"61");
  KillRing fresh;
  fresh.Add(U"x", KillRing::Mode::kPrepend);
  EXPECT_EQ(fresh.Current(), U"x");
}

// ---- history navigation and search ----

struct HistoryCase {
  std::string name;
  std::string keys;  // after which Enter is typed
  std::string line;
  int bells;
};

class HistoryKeys : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(HistoryKeys, Navigate) {
  Rig r;
  for (const char* e : {"SELECT 1", "show tables", "select 2", "update t set a = 2", "café x"}) {
    r.ed->AppendHistory(e);
  }
  r.term->Type(GetParam().keys + "\r");
  auto line = r.Prompt();
  ASSERT_TRUE(line) << line.error().Text();
  EXPECT_EQ(*line, GetParam().line);
  EXPECT_EQ(r.screen.bells(), GetParam().bells);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HistoryKeys,
    ::testing::Values(
        HistoryCase{"UpOnce", std::string("sel") + kUp, "select 2", 0},
        HistoryCase{"UpTwiceIgnoresCase", std::string("sel") + kUp + kUp, "SELECT 1", 0},
        HistoryCase{"UpPastTheOldestBeeps", std::string("sel") + kUp + kUp + kUp, "SELECT 1", 1},
        HistoryCase{"DownBack", std::string("sel") + kUp + kUp + kUp + kDown, "select 2", 1},
        HistoryCase{"DownToTheTypedLine", std::string("sel") + kUp + kUp + kDown + kDown, "sel", 0},
        HistoryCase{"DownPastTheTypedLineBeeps", std::string("sel") + kUp + kDown + kDown, "sel", 1},
        HistoryCase{"TypingStartsANewRun", std::string("sel") + kUp + kUp + "s" + kUp, "SELECT 1s", 1},
        HistoryCase{"CtrlPAndCtrlN", "sel\x10\x10\x0e", "select 2", 0},
        HistoryCase{"SearchNewestFirst", "\x12" "2", "update t set a = 2", 0},
        HistoryCase{"SearchOlder", "\x12" "2\x12", "select 2", 0},
        HistoryCase{"SearchOlderPastTheLastBeeps", "\x12" "2\x12\x12", "select 2", 1},
        HistoryCase{"SearchNewerWithCtrlS", "\x12" "2\x12\x13", "update t set a = 2", 0},
        HistoryCase{"NoMatchGivesAnEmptyLine", "\x12zzz", "", 0},
        HistoryCase{"CtrlGRestores", "typed\x12zzz\x07", "typed", 0},
        HistoryCase{"BackspaceSearchesAgain", "\x12" "ab\x7f\x12", "update t set a = 2", 0},
        HistoryCase{"ActionKeyEndsTheSearch", std::string("\x12") + "tables" + kHome + "x", "xshow tables", 0}),
    [](const auto& info) { return info.param.name; });

TEST(HistorySearch, CursorOnTheMatchAndPatterns) {
  Rig r;
  r.ed->AppendHistory("café x");
  r.Type({"\x12\xc3\xa9"});
  (void)r.Prompt();
  const std::string search = "(reverse-i-search)`\xc3\xa9': ";
  EXPECT_EQ(r.screen.Row(0), search + "café x");
  EXPECT_EQ(r.screen.x(), 23 + 3);  // on the é

  const std::deque<std::string> entries = {"f(x)", "a(b", "a b", "ab"};
  auto plain = getHistoryByPattern(entries, U"a(");
  ASSERT_EQ(plain.size(), 1u);  // not a regular expression: plain text
  EXPECT_EQ(plain[0].entry, "a(b");
  auto lowered = getHistoryByPattern(entries, U"a\\W");  // \W becomes \w
  ASSERT_EQ(lowered.size(), 1u);
  EXPECT_EQ(lowered[0].entry, "ab");
  EXPECT_TRUE(getHistoryByPattern(entries, U"").empty());
}

TEST(HistoryDisplay, EntriesAreDrawnWithVisibleControls) {
  Rig r;
  r.ed->AppendHistory("a\x1b[2Jb");
  r.Type({kUp});
  (void)r.Prompt();
  EXPECT_EQ(r.screen.Row(0), "> a^[[2Jb");
  EXPECT_EQ(r.screen.raw().find("\x1b[2Jb"), std::string::npos);
}

// ---- tab completion ----

Rig CompletionRig(std::vector<std::string> words, TabStyle style, int columns = 40) {
  Rig r(columns, 24);
  r.ed->SetCompleter([words](const std::string&) { return words; });
  r.ed->SetTabCompletionStyle(style);
  return r;
}

TEST(Completion, ListStyleFillsThePrefixThenLists) {
  Rig r(40, 24);
  r.ed->SetTabCompletionStyle(TabStyle::kTabList);
  r.ed->SetWordCompleter([](const std::string& line, int64_t pos) {
    return Completions{"x ", {"select", "selection"}, ""};
  });
  r.Type({"x sel\t", "\t"});
  (void)r.Prompt();
  EXPECT_EQ(r.screen.Row(0), "> x select");
  EXPECT_EQ(r.screen.Row(1), "select selection");
  EXPECT_EQ(r.screen.Row(2), "> x select");
  EXPECT_EQ(r.screen.y(), 2);
  EXPECT_EQ(r.screen.x(), 10);
}

TEST(Completion, ManyCompletionsAskFirst) {
  std::vector<std::string> words;
  for (int i = 0; i < 150; ++i) words.push_back(fmt::format("w{:03}", i));
  {
    Rig r(80, 24);
    r.ed->SetCompleter([words](const std::string&) { return words; });
    r.ed->SetTabCompletionStyle(TabStyle::kTabList);
    r.Type({"\t", "\t", "n", "\r"});
    EXPECT_EQ(r.Prompt().value(), "w");
    EXPECT_EQ(r.screen.Row(1), "Display all 150 possibilities? (y or n)");
    EXPECT_EQ(r.screen.Row(2), "> w");
  }
  Rig r(80, 24);
  r.ed->SetCompleter([words](const std::string&) { return words; });
  r.ed->SetTabCompletionStyle(TabStyle::kTabList);
  r.Type({"\t", "\t", "x", "y"});
  (void)r.Prompt();
  // 16 columns of 5 cells, filled down 10 rows.
  EXPECT_EQ(r.screen.Row(2), "w000 w010 w020 w030 w040 w050 w060 w070 w080 w090 w100 w110 w120 w130 w140");
  EXPECT_EQ(r.screen.Row(11), "w009 w019 w029 w039 w049 w059 w069 w079 w089 w099 w109 w119 w129 w139 w149");
  EXPECT_EQ(r.screen.Row(12), "> w");
}

// The question before a long listing: Ctrl+C, Esc, q and Ctrl+D answer
// "n" as n does; the line keeps the common prefix and the prompt goes on.
TEST(Completion, ManyCompletionsQuestionAnsweredNoByEveryWayOut) {
  std::vector<std::string> words;
  for (int i = 0; i < 150; ++i) words.push_back(fmt::format("w{:03}", i));
  for (const char* answer : {"n", "N", "\x03", "\x1b", "q", "\x04"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(answer)));
    Rig r(80, 24);
    r.ed->SetCompleter([words](const std::string&) { return words; });
    r.ed->SetTabCompletionStyle(TabStyle::kTabList);
    r.Type({"\t", "\t", answer, "1\r"});
    EXPECT_EQ(r.Prompt().value(), "w1");
    EXPECT_EQ(r.screen.Row(1), "Display all 150 possibilities? (y or n)");
    EXPECT_EQ(r.screen.Row(2), "> w1");
    EXPECT_EQ(r.screen.Row(3), "");
  }
}

TEST(Completion, CycleStyle) {
  Rig r = CompletionRig({"a1", "a2", "a3"}, TabStyle::kTabCycle);
  r.Type({"a\t", "\t", kShiftTab, kShiftTab, "\r"});
  EXPECT_EQ(r.Prompt().value(), "a3");
  Rig esc = CompletionRig({"a1", "a2", "a3"}, TabStyle::kTabCycle);
  esc.Type({"a\t", "\t", "\x1b", "\r"});
  EXPECT_EQ(esc.Prompt().value(), "a");
}

TEST(Completion, CaseDifferencesLeaveNoCommonPrefix) {
  EXPECT_EQ(longestCommonPrefix({"SELECT", "select"}), "");
  EXPECT_EQ(longestCommonPrefix({"caf\xc3\xa9", "caf\xc3\xa8"}), "caf");
  EXPECT_EQ(longestCommonPrefix({}), "");
  // An empty common prefix leaves the typed word as it is.
  Rig r = CompletionRig({"SELECT", "select"}, TabStyle::kTabList);
  r.Type({"s\t", "\r"});
  EXPECT_EQ(r.Prompt().value(), "s");
}

// Under the list style Tab fills in the common prefix only where it extends
// the typed word; otherwise the word stays as typed, and the second Tab
// still lists every candidate.
struct FillCase {
  std::string name;
  std::string head;  // the completer's head; the word is the rest of `typed`
  std::string typed;
  std::vector<std::string> completions;
  std::string after_tab;
  std::string listing;  // the row below the line after the second Tab
};
void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class CommonPrefixFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(CommonPrefixFill, NeverShortensOrChangesTheWord) {
  const FillCase& c = GetParam();
  Rig r(100, 24);
  r.ed->SetTabCompletionStyle(TabStyle::kTabList);
  r.ed->SetWordCompleter([&c](const std::string& line, int64_t pos) {
    EXPECT_EQ(line, c.typed);
    EXPECT_EQ(pos, static_cast<int64_t>(ToRunes(c.typed).size()));
    return Completions{c.head, c.completions, ""};
  });
  r.Type({c.typed, "\t", "\r"});
  EXPECT_EQ(r.Prompt().value(), c.after_tab);
  EXPECT_EQ(r.screen.Row(0), "> " + c.after_tab);

  Rig listed(100, 24);
  listed.ed->SetTabCompletionStyle(TabStyle::kTabList);
  listed.ed->SetWordCompleter([&c](const std::string&, int64_t) { return Completions{c.head, c.completions, ""}; });
  listed.Type({c.typed, "\t", "\t", "\r"});
  EXPECT_EQ(listed.Prompt().value(), c.after_tab);
  EXPECT_EQ(listed.screen.Row(1), c.listing);
  EXPECT_EQ(listed.screen.Row(2), "> " + c.after_tab);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommonPrefixFill,
    ::testing::Values(
        FillCase{"CandidatesDifferInCase", "select * from ", "select * from ord", {"order", "Orders", "orders_archive"},
                 "select * from ord", "order Orders orders_archive"},
        FillCase{"PrefixExtendsTheWord", "select * from ", "select * from ord", {"orders", "orders_archive"},
                 "select * from orders", "orders orders_archive"},
        FillCase{"WordTypedInCapitals", "select * from ", "select * from ORD", {"orders", "orders_archive"},
                 "select * from ORD", "orders orders_archive"},
        FillCase{"AttributeNamesInABrace", "create 't', {NAME => 'f', ", "create 't', {NAME => 'f', VER",
                 {"vertical", "NAME", "VERSIONS", "TTL"}, "create 't', {NAME => 'f', VER",
                 "vertical NAME VERSIONS TTL"},
        FillCase{"NonAsciiWordKept", "x ", "x caf\xc3\xa9", {"caf\xc3\xa8s", "caf\xc3\xa8z"}, "x caf\xc3\xa9",
                 "caf\xc3\xa8s caf\xc3\xa8z"},
        FillCase{"EmptyWordTakesThePrefix", "x ", "x ", {"tab1", "tab2"}, "x tab", "tab1 tab2"}),
    [](const auto& info) { return info.param.name; });

TEST(Completion, LayoutCutsLongEntriesAndShowsControlsVisibly) {
  const ColumnLayout one = calculateColumns(80, {std::string(100, 'x'), "y"});
  EXPECT_EQ(one.width, 79);
  EXPECT_EQ(one.columns, 1);
  EXPECT_EQ(one.rows, 2);
  Rig r = CompletionRig({std::string(100, 'x'), "x\x1b[31m"}, TabStyle::kTabList, 80);
  r.Type({"\t", "\t"});
  (void)r.Prompt();
  EXPECT_EQ(r.screen.Row(1), std::string(79, 'x'));
  EXPECT_EQ(r.screen.Row(2), "x^[[31m");
  EXPECT_EQ(r.screen.raw().find("\x1b[31m"), std::string::npos);
}

TEST(Completion, SingleCompletionIsTakenAtOnce) {
  Rig r;
  r.ed->SetWordCompleter([](const std::string& line, int64_t pos) {
    EXPECT_EQ(line, "caf\xc3\xa9 se end");
    EXPECT_EQ(pos, 7);
    return Completions{"caf\xc3\xa9 ", {"select"}, " end"};
  });
  r.Type({std::string("café se end") + kLeft + kLeft + kLeft + kLeft + "\t", "X\r"});
  EXPECT_EQ(r.Prompt().value(), "café selectX end");
}

// ---- password prompt ----

// The keys the password prompt shares with the editing prompt, without
// ever drawing the line.
struct PasswordCase {
  std::string name;
  std::vector<std::string> chunks;
  std::string line;  // returned
  std::vector<std::string> rows;
  int bells;
};
void PrintTo(const PasswordCase& c, std::ostream* os) { *os << c.name; }

class PasswordKeys : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordKeys, LineAndScreen) {
  const PasswordCase& c = GetParam();
  Rig r;
  r.ed->SetMultiLineMode(true);
  for (const std::string& chunk : c.chunks) r.term->Type(chunk);
  auto line = r.ed->PasswordPrompt("pw: ");
  ASSERT_TRUE(line) << line.error().Text();
  EXPECT_EQ(*line, c.line);
  for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(r.screen.Row(static_cast<int>(i)), c.rows[i]) << i;
  EXPECT_EQ(r.screen.bells(), c.bells);
  EXPECT_EQ(r.screen.raw().find(c.line.empty() ? "\x01" : c.line), std::string::npos);
  EXPECT_FALSE(r.term->raw);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PasswordKeys,
    ::testing::Values(PasswordCase{"CtrlCStartsAgain", {"ab", "\x03", "cd", "\r"}, "cd", {"pw: ^C", "pw:", ""}, 0},
                      PasswordCase{"BackspaceAndItsBeep", {"\x7f", "abc", "\x08", "\r"}, "ab", {"pw:", ""}, 1},
                      PasswordCase{"OtherControlsBeepActionsDoNothing",
                                   {"a", "\x01", "\t", "\x1b[D", "\x0b", "b", "\r"}, "ab", {"pw:", ""}, 3},
                      PasswordCase{"CtrlDOnlyOnAnEmptyLineEnds", {"x", "\x04", "\n"}, "x", {"pw:", ""}, 0}),
    [](const auto& info) { return info.param.name; });

TEST(Password, CtrlCAbortsAndCtrlDEnds) {
  Rig aborts;
  aborts.ed->SetCtrlCAborts(true);
  aborts.Type({"ab", "\x03"});
  EXPECT_TRUE(aborts.ed->PasswordPrompt("pw: ").error().SameAs(ErrAborted()));
  EXPECT_EQ(aborts.screen.Row(0), "pw: ^C");
  Rig ends;
  ends.Type({"\x04"});
  EXPECT_TRUE(ends.ed->PasswordPrompt("pw: ").error().Is(EndOfInput()));
  EXPECT_EQ(ends.screen.raw(), "pw: ");
}

TEST(Password, NothingEchoed) {
  Rig r;
  r.Type({"s3cret", "\x04", "\r"});
  EXPECT_EQ(r.ed->PasswordPrompt("pw: ").value(), "s3cret");
  EXPECT_EQ(r.screen.raw().find("s3cret"), std::string::npos);
  EXPECT_EQ(r.screen.Row(0), "pw:");
  Rig clear;
  clear.Type({"ab", "\x0c"});
  (void)clear.ed->PasswordPrompt("pw: ");
  EXPECT_EQ(clear.screen.Row(0), "pw:");
  EXPECT_EQ(clear.screen.Row(1), "");
}

}  // namespace
}  // namespace kestrom::quillet
