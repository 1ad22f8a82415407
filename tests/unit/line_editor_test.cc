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
#include "unit/line_editor_rig.h"

namespace kestrom::quillet {
namespace {

using testing::FakeTerminal;
using testing::Screen;


// ---- key decoding ----

struct DecodeCase {
  // Becomes the instantiated test's suffix through the lambda closing the suite, so it has to be a
  // valid gtest name and unique in the table.
  std::string name;
  // Sent to the decoder in a single Feed, so these cases never split a sequence across reads.
  std::string bytes;
  // Expected in order; an empty list means every byte is expected to be dropped.
  std::vector<Key> keys;
};

class KeyDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoding, Table) {
  // Feed, then Flush, then drain. Flush comes before draining so that a trailing lone Esc or an
  // unfinished sequence is released as keys, which EscapeAloneAndBeforeText and
  // UnfinishedSequenceIsTyped expect.
  KeyDecoder d;
  d.Feed(GetParam().bytes);
  d.Flush();
  std::vector<Key> got;
  while (auto k = d.Next()) got.push_back(*k);
  // Fatal on a size mismatch, so the loop below never indexes past either vector.
  ASSERT_EQ(got.size(), GetParam().keys.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // On failure the message spells out the returned key's fields, showing which action or code
    // point was actually decoded.
    EXPECT_TRUE(got[i] == GetParam().keys[i]) << "key " << i << ": action=" << got[i].is_action
                                              << " ch=" << static_cast<uint32_t>(got[i].ch)
                                              << " a=" << static_cast<int>(got[i].action);
  }
}

// Keep the table short: A builds an action key through Key::Act, C a character key through
// Key::Char.
const Key A(Action a) { return Key::Act(a); }
const Key C(char32_t c) { return Key::Char(c); }

// The table pins down decoding rules that are easy to break. In CtrlArrows only modifier 5 yields
// a Ctrl action, so 1;6 and 1;3 fall back to plain Left and Right. Esc before Esc or a letter is a
// plain 27, not an Alt key. In InvalidUtf8 the lone lead byte and the cut-off lead byte before x
// each give one U+FFFD, the bad three-byte run gives three, and the truncated tail gives two.
// Unknown sequences vanish without eating the a between them. A control byte inside a sequence
// drops the sequence and keeps only the control.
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
  // Cells, not code points: a is 1, the wide ideograph 2, e 1 and the combining acute 0, for 4.
  EXPECT_EQ(countGlyphs(U"a\u4E2De\u0301"), 4);
  // Two wide glyphs in 3-cell rows: the first takes two cells, the second cannot fit in the one
  // cell left and wraps, so 3 + 2 = 5.
  EXPECT_EQ(countMultiLineGlyphs(U"\u4E2D\u4E2D", 3, 0), 5);
  // Again 5: one wide glyph that cannot fit in the cells left on the first row is counted as that
  // full row plus two cells.
  EXPECT_EQ(countMultiLineGlyphs(U"\u4E2D", 3, 2), 5);
  // A glyph includes its combining marks, so one glyph of e plus acute is both code points.
  EXPECT_EQ(getPrefixGlyphs(U"e\u0301x", 1), U"e\u0301");
  // Counted from the end, the last glyph is b together with its mark.
  EXPECT_EQ(getSuffixGlyphs(U"ab\u0301", 1), U"b\u0301");
  EXPECT_EQ(getSuffixGlyphs(U"", 1), U"");
  // Asking for more glyphs than the text has returns all of it.
  EXPECT_EQ(getPrefixGlyphs(U"ab", 5), U"ab");
  // A mark with no base before it stays with a zero-glyph prefix instead of being split off.
  EXPECT_EQ(getPrefixGlyphs(U"\u0301a", 0), U"\u0301");
  // Controls are drawn visibly: two cells each, and never raw.
  EXPECT_EQ(countGlyphs(U"a\x1b"), 3);
  // Esc becomes ^[ and DEL ^?. The two-byte C1 control cannot be drawn as caret text and becomes
  // U+FFFD, so no raw control byte reaches the terminal.
  EXPECT_EQ(VisibleText("a\x1b[2J\x7f\xc2\x9b"), "a^[[2J^?\xEF\xBF\xBD");
  // Tab is shown as ^I, and the zero-width space, which would take no cell, becomes U+FFFD.
  EXPECT_EQ(ReplaceCategoryC("db\t\xe2\x80\x8bx"), "db^I\xEF\xBF\xBDx");
}

// ---- the prompt's checks, Ctrl+C and Ctrl+D ----

TEST(Prompt, ChecksInOrder) {
  Rig bad;
  // The prompt text is checked before the terminal is touched, so a rejected prompt leaves the
  // screen untouched.
  EXPECT_TRUE(bad.Prompt("a\tb").error().SameAs(ErrBadPrompt()));
  EXPECT_EQ(bad.screen.raw(), "");
  Rig narrow(20);
  narrow.term->AddPlainLine("x");
  EXPECT_EQ(narrow.Prompt("12345678901").value(), "x");  // 20 < 11 + 10
  // Exactly one plain read, so the line came from AddPlainLine and not from typed keys.
  EXPECT_EQ(narrow.term->plain_reads, 1);
  narrow.Type({"y\r"});
  // At 10 characters the sum is 20, no longer above the width, so the editor reads the typed y and
  // Enter.
  EXPECT_EQ(narrow.Prompt("1234567890").value(), "y");
  Rig redirected;
  redirected.term->output_redirected = true;
  // Redirected output is refused outright, while redirected input below falls back to a plain
  // read.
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
  // Only the exact names are refused; a name that merely begins with dumb counts as supported.
  EXPECT_TRUE(TerminalSupported("dumb-but-not-quite"));
  Screen screen(40, 12);
  auto t = std::make_unique<FakeTerminal>(&screen, 40);
  FakeTerminal* term = t.get();
  State ed(std::move(t), false);
  ed.SetMultiLineMode(true);
  // Both a plain line and typed keys are queued, and the result shows which one the prompt
  // consumed.
  term->AddPlainLine("select 1");
  term->Type("typed\r");
  EXPECT_EQ(ed.Prompt("db> ").value(), "select 1");
  // The prompt is written verbatim with no cursor sequences, even though multi-line mode was
  // switched on.
  EXPECT_EQ(screen.raw(), "db> ");
  EXPECT_EQ(term->starts, 0);  // the prompt mode never set
}

TEST(Prompt, CtrlCClearsTheLineOrAborts) {
  Rig r;
  // Without aborting, Ctrl+C leaves the abandoned line on screen with ^C and starts a fresh prompt
  // on the next row.
  r.Type({"abc", "\x03", "d\r"});
  EXPECT_EQ(r.Prompt().value(), "d");
  EXPECT_EQ(r.screen.Row(0), "> abc^C");
  EXPECT_EQ(r.screen.Row(1), "> d");
  Rig aborts;
  aborts.ed->SetCtrlCAborts(true);
  aborts.Type({"abc", "\x03"});
  EXPECT_TRUE(aborts.Prompt().error().SameAs(ErrAborted()));
  // Aborting still takes the terminal out of raw mode before returning the error.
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
      // Typed as one chunk, so the keys arrive together and the deferred redraw must still happen
      // before ^C is drawn.
      r.Type({"abc\x03"});
      // Only the non-aborting prompt needs an Enter to return.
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
  // Ctrl+D on a non-empty line at its end has nothing to delete and beeps once. After Left it
  // deletes the b under the cursor, leaving a.
  r.Type({"ab", "\x04", kLeft, "\x04", "\r"});
  EXPECT_EQ(r.Prompt().value(), "a");
  // The one bell comes from the second prompt's first Ctrl+D.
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
  // One Rig serves every prompt of a case, so kills and history carry over to the next prompt,
  // which the yank cases rely on.
  Rig r;
  for (size_t i = 0; i < GetParam().prompts.size(); ++i) {
    r.term->Type(GetParam().prompts[i]);
    auto line = r.Prompt();
    // Fatal, so the comparison below never dereferences an error.
    ASSERT_TRUE(line) << line.error().Text();
    EXPECT_EQ(*line, GetParam().lines[i]) << "prompt " << i;
  }
}

// Traced cases. CtrlWTwiceThenYank kills three, then two, and the consecutive kills join into two
// three. AltDTwicePrepends expects the second kill, cc, placed in front of bb.
// CtrlKAppendsToTheKillBefore kills bc, then Ctrl+U kills a in front, giving abc. In
// EmptyCtrlUThenYank the empty Ctrl+U kill is what ^Y brings back, so ab is not inserted.
// TransposeInside swaps the characters on both sides of the cursor, and at the end the last two
// are swapped. BackspaceOverACombiningMark removes e and its mark together.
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
  // Sixty-one kills of 1 to 61 into a ring of kMaxKillRingEntries, so the 61st overwrites 1.
  for (int i = 1; i <= 61; ++i) ring.Add(ToRunes(std::to_string(i)), KillRing::Mode::kNew);
  EXPECT_EQ(ring.size(), kMaxKillRingEntries);
  EXPECT_EQ(ring.Current(), U"61");
  for (int i = 0; i < 59; ++i) ring.RotateBack();
  // Fifty-nine steps back from 61 reach 2, the oldest survivor.
  EXPECT_EQ(ring.Current(), U"2");
  ring.RotateBack();
  // One more step wraps around to the newest entry.
  EXPECT_EQ(ring.Current(), U"61");
  KillRing fresh;
  // Prepending to an empty ring behaves like a new kill.
  fresh.Add(U"x", KillRing::Mode::kPrepend);
  EXPECT_EQ(fresh.Current(), U"x");
}

// ---- history navigation and search ----

struct HistoryCase {
  std::string name;
  std::string keys;  // after which Enter is typed
  std::string line;
  // Bells expected during the run; a failed history step beeps and leaves the line unchanged.
  int bells;
};

class HistoryKeys : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(HistoryKeys, Navigate) {
  Rig r;
  for (const char* e : {"SELECT 1", "show tables", "select 2", "update t set a = 2", "café x"}) {
    // Appended oldest first, so café x is the newest entry.
    r.ed->AppendHistory(e);
  }
  r.term->Type(GetParam().keys + "\r");
  auto line = r.Prompt();
  ASSERT_TRUE(line) << line.error().Text();
  EXPECT_EQ(*line, GetParam().line);
  EXPECT_EQ(r.screen.bells(), GetParam().bells);
}

// Up matches the typed prefix without regard to case: sel skips show tables and finds select 2,
// then SELECT 1. Typing after a match starts a new run with SELECT 1s as the prefix, which matches
// nothing and beeps. Ctrl+R matches anywhere in the entry, newest first: 2 finds update t set a =
// 2, then select 2. In BackspaceSearchesAgain, ab matches nothing, Backspace leaves a, which
// matches café x, and Ctrl+R steps to the older update entry. An action key such as Home ends the
// search and acts on the found line.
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
  // The search prefix is 23 cells, and caf adds 3, so the cursor sits on the matched é.
  EXPECT_EQ(r.screen.x(), 23 + 3);  // on the é

  const std::deque<std::string> entries = {"f(x)", "a(b", "a b", "ab"};
  auto plain = getHistoryByPattern(entries, U"a(");
  // A lone parenthesis is matched as text, with no pattern error.
  ASSERT_EQ(plain.size(), 1u);  // not a regular expression: plain text
  EXPECT_EQ(plain[0].entry, "a(b");
  auto lowered = getHistoryByPattern(entries, U"a\\W");  // \W becomes \w
  ASSERT_EQ(lowered.size(), 1u);
  EXPECT_EQ(lowered[0].entry, "ab");
  // An empty pattern matches nothing, not every entry.
  EXPECT_TRUE(getHistoryByPattern(entries, U"").empty());
}

TEST(HistoryDisplay, EntriesAreDrawnWithVisibleControls) {
  Rig r;
  r.ed->AppendHistory("a\x1b[2Jb");
  r.Type({kUp});
  (void)r.Prompt();
  EXPECT_EQ(r.screen.Row(0), "> a^[[2Jb");
  // The raw output must never contain the escape sequence itself, only its visible form.
  EXPECT_EQ(r.screen.raw().find("\x1b[2Jb"), std::string::npos);
}

// ---- tab completion ----

Rig CompletionRig(std::vector<std::string> words, TabStyle style, int columns = 40) {
  Rig r(columns, 24);
  // The lambda captures a copy of words, so it stays valid after this function returns the Rig. It
  // ignores the line it is given.
  r.ed->SetCompleter([words](const std::string&) { return words; });
  r.ed->SetTabCompletionStyle(style);
  return r;
}

TEST(Completion, ListStyleFillsThePrefixThenLists) {
  Rig r(40, 24);
  r.ed->SetTabCompletionStyle(TabStyle::kTabList);
  r.ed->SetWordCompleter([](const std::string& line, int64_t pos) {
    // The head x is kept before the candidate and the tail is empty, so completion replaces only
    // sel.
    return Completions{"x ", {"select", "selection"}, ""};
  });
  r.Type({"x sel\t", "\t"});
  (void)r.Prompt();
  // The first Tab fills in select, the common prefix of both candidates.
  EXPECT_EQ(r.screen.Row(0), "> x select");
  EXPECT_EQ(r.screen.Row(1), "select selection");
  // After the listing the prompt is redrawn below it, with the cursor at the end of the 10-cell
  // line.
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
    // The common prefix of all 150 words is w. The second Tab asks before listing, and n declines.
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
  // Sixteen 5-cell columns fit in 80, needing 10 rows for 150 entries. Filling down 10 rows then
  // uses only 15 columns.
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
    // The 1 typed after the answer shows the prompt carries on editing the w line.
    r.Type({"\t", "\t", answer, "1\r"});
    EXPECT_EQ(r.Prompt().value(), "w1");
    EXPECT_EQ(r.screen.Row(1), "Display all 150 possibilities? (y or n)");
    EXPECT_EQ(r.screen.Row(2), "> w1");
    // Nothing is listed under the redrawn prompt.
    EXPECT_EQ(r.screen.Row(3), "");
  }
}

TEST(Completion, CycleStyle) {
  Rig r = CompletionRig({"a1", "a2", "a3"}, TabStyle::kTabCycle);
  // Tab gives a1 then a2. Shift+Tab goes back to a1 and then wraps to a3.
  r.Type({"a\t", "\t", kShiftTab, kShiftTab, "\r"});
  EXPECT_EQ(r.Prompt().value(), "a3");
  Rig esc = CompletionRig({"a1", "a2", "a3"}, TabStyle::kTabCycle);
  esc.Type({"a\t", "\t", "\x1b", "\r"});
  // Esc during cycling restores the word as typed.
  EXPECT_EQ(esc.Prompt().value(), "a");
}

TEST(Completion, CaseDifferencesLeaveNoCommonPrefix) {
  EXPECT_EQ(longestCommonPrefix({"SELECT", "select"}), "");
  // é and è share their first UTF-8 byte, yet the prefix stops at caf. It is cut at whole code
  // points, never mid-character.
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
  // What the completer returns before the candidate; the word being completed is the part of typed
  // after it.
  std::string head;  // the completer's head; the word is the rest of `typed`
  std::string typed;
  std::vector<std::string> completions;
  std::string after_tab;
  std::string listing;  // the row below the line after the second Tab
};
// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class CommonPrefixFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(CommonPrefixFill, NeverShortensOrChangesTheWord) {
  const FillCase& c = GetParam();
  Rig r(100, 24);
  r.ed->SetTabCompletionStyle(TabStyle::kTabList);
  r.ed->SetWordCompleter([&c](const std::string& line, int64_t pos) {
    EXPECT_EQ(line, c.typed);
    // The cursor position is counted in code points, not bytes, so non-ASCII text before the word
    // does not shift it.
    EXPECT_EQ(pos, static_cast<int64_t>(ToRunes(c.typed).size()));
    return Completions{c.head, c.completions, ""};
  });
  r.Type({c.typed, "\t", "\r"});
  EXPECT_EQ(r.Prompt().value(), c.after_tab);
  EXPECT_EQ(r.screen.Row(0), "> " + c.after_tab);

  // A fresh Rig, because a second Tab on the first one would change its line and screen rows.
  Rig listed(100, 24);
  listed.ed->SetTabCompletionStyle(TabStyle::kTabList);
  listed.ed->SetWordCompleter([&c](const std::string&, int64_t) { return Completions{c.head, c.completions, ""}; });
  listed.Type({c.typed, "\t", "\t", "\r"});
  EXPECT_EQ(listed.Prompt().value(), c.after_tab);
  EXPECT_EQ(listed.screen.Row(1), c.listing);
  EXPECT_EQ(listed.screen.Row(2), "> " + c.after_tab);
}

// CandidatesDifferInCase has an empty common prefix, because order and Orders differ in case. In
// WordTypedInCapitals, orders does not begin with ORD as typed, so filling would change the word.
// AttributeNamesInABrace shares no prefix at all. In NonAsciiWordKept the common prefix ends in è
// while the word ends in é, so the word stays. With an empty word, tab is taken as is.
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
  // One cell under the screen width, so a long entry never fills the last column.
  EXPECT_EQ(one.width, 79);
  EXPECT_EQ(one.columns, 1);
  EXPECT_EQ(one.rows, 2);
  Rig r = CompletionRig({std::string(100, 'x'), "x\x1b[31m"}, TabStyle::kTabList, 80);
  r.Type({"\t", "\t"});
  (void)r.Prompt();
  // The 100-character entry is cut to the column width of 79.
  EXPECT_EQ(r.screen.Row(1), std::string(79, 'x'));
  EXPECT_EQ(r.screen.Row(2), "x^[[31m");
  EXPECT_EQ(r.screen.raw().find("\x1b[31m"), std::string::npos);
}

TEST(Completion, SingleCompletionIsTakenAtOnce) {
  Rig r;
  r.ed->SetWordCompleter([](const std::string& line, int64_t pos) {
    EXPECT_EQ(line, "caf\xc3\xa9 se end");
    // café se end is 11 code points, and four Lefts put the cursor at 7, after se.
    EXPECT_EQ(pos, 7);
    return Completions{"caf\xc3\xa9 ", {"select"}, " end"};
  });
  // A single candidate is inserted at once between head and tail, with the cursor after it, where
  // X lands.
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
  // Multi-line mode is on to show it does not make the password prompt draw anything.
  r.ed->SetMultiLineMode(true);
  for (const std::string& chunk : c.chunks) r.term->Type(chunk);
  auto line = r.ed->PasswordPrompt("pw: ");
  ASSERT_TRUE(line) << line.error().Text();
  EXPECT_EQ(*line, c.line);
  for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(r.screen.Row(static_cast<int>(i)), c.rows[i]) << i;
  EXPECT_EQ(r.screen.bells(), c.bells);
  // For an empty line the test searches for a byte instead, since finding an empty string always
  // succeeds at position 0.
  EXPECT_EQ(r.screen.raw().find(c.line.empty() ? "\x01" : c.line), std::string::npos);
  // Every way out restores the terminal from raw mode.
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
  // Aborting still marks the abandoned entry with ^C.
  EXPECT_EQ(aborts.screen.Row(0), "pw: ^C");
  Rig ends;
  ends.Type({"\x04"});
  EXPECT_TRUE(ends.ed->PasswordPrompt("pw: ").error().Is(EndOfInput()));
  // Ctrl+D on an empty line ends input after writing only the prompt.
  EXPECT_EQ(ends.screen.raw(), "pw: ");
}

TEST(Password, NothingEchoed) {
  Rig r;
  // The Ctrl+D after s3cret is ignored because the line is not empty.
  r.Type({"s3cret", "\x04", "\r"});
  EXPECT_EQ(r.ed->PasswordPrompt("pw: ").value(), "s3cret");
  EXPECT_EQ(r.screen.raw().find("s3cret"), std::string::npos);
  EXPECT_EQ(r.screen.Row(0), "pw:");
  Rig clear;
  // Ctrl+L after typing must not bring the hidden text back onto the screen.
  clear.Type({"ab", "\x0c"});
  (void)clear.ed->PasswordPrompt("pw: ");
  EXPECT_EQ(clear.screen.Row(0), "pw:");
  EXPECT_EQ(clear.screen.Row(1), "");
}

}  // namespace
}  // namespace kestrom::quillet
