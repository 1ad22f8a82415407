// The prompts' key tables and their handlers.
#include <iterator>

#include "base/utf8_decode.h"
#include "quillet/line_internal.h"
#include "quillet/width.h"

namespace kestrom::quillet {
namespace {

size_t At(int64_t pos) { return static_cast<size_t>(pos); }
int64_t Len(std::u32string_view s) { return static_cast<int64_t>(s.size()); }

// Code points of the glyph before and after the cursor (0 at either end).
int64_t GlyphBefore(std::u32string_view line, int64_t pos) {
  return Len(getSuffixGlyphs(line.substr(0, At(pos)), 1));
}
int64_t GlyphAfter(std::u32string_view line, int64_t pos) { return Len(getPrefixGlyphs(line.substr(At(pos)), 1)); }

}  // namespace

// The editing prompt. Every action key asks for a redraw (the prompt loop
// does that); a character key only where its handler says so. Characters
// not listed are inserted; actions not listed do nothing.
const State::Keys::Binding State::Keys::kPrompt[] = {
    {Key::Char(kCtrl('A')), ToStart},           {Key::Act(Action::kHome), ToStart},
    {Key::Char(kCtrl('B')), Back},              {Key::Act(Action::kLeft), Back},
    {Key::Char(kCtrl('C')), CtrlC},             {Key::Char(kCtrl('D')), CtrlD},
    {Key::Char(kCtrl('E')), ToEnd},             {Key::Act(Action::kEnd), ToEnd},
    {Key::Char(kCtrl('F')), Forward},           {Key::Act(Action::kRight), Forward},
    {Key::Act(Action::kDelete), DeleteAfter},   {Key::Char(kCtrl('H')), Backspace},
    {Key::Char(127), Backspace},                {Key::Char(kCtrl('I')), Complete},
    {Key::Char(kCtrl('J')), Accept},            {Key::Char(kCtrl('M')), Accept},
    {Key::Char(kCtrl('K')), KillToEnd},         {Key::Char(kCtrl('L')), ClearScreen},
    {Key::Char(kCtrl('N')), HistoryForward},    {Key::Act(Action::kDown), HistoryForward},
    {Key::Char(kCtrl('P')), HistoryBack},       {Key::Act(Action::kUp), HistoryBack},
    {Key::Char(kCtrl('R')), Search},            {Key::Char(kCtrl('T')), Transpose},
    {Key::Char(kCtrl('U')), KillToStart},       {Key::Char(kCtrl('W')), KillWordBefore},
    {Key::Act(Action::kAltBackspace), KillWordBefore},
    {Key::Char(kCtrl('Y')), Yank},              {Key::Act(Action::kAltD), KillWordAfter},
    {Key::Act(Action::kAltB), WordLeft},        {Key::Act(Action::kCtrlLeft), WordLeft},
    {Key::Act(Action::kAltF), WordRight},       {Key::Act(Action::kCtrlRight), WordRight},
    {Key::Act(Action::kWindowResize), Resized}, {Key::Act(Action::kResume), Resumed},
    {Key::Char(kEscape), Nothing},
    {Key::Char(0), Beep},                       {Key::Char(7), Beep},
    {Key::Char(15), Beep},                      {Key::Char(17), Beep},
    {Key::Char(19), Beep},                      {Key::Char(22), Beep},
    {Key::Char(24), Beep},                      {Key::Char(26), Beep},
    {Key::Char(28), Beep},                      {Key::Char(29), Beep},
    {Key::Char(30), Beep},                      {Key::Char(31), Beep},
};

// The password prompt: the other control characters beep, every other
// character goes into the line unseen, and actions are ignored.
const State::Keys::Binding State::Keys::kPassword[] = {
    {Key::Char(kCtrl('C')), CtrlC},     {Key::Char(kCtrl('D')), CtrlD},
    {Key::Char(kCtrl('H')), Backspace}, {Key::Char(127), Backspace},
    {Key::Char(kCtrl('J')), Accept},    {Key::Char(kCtrl('M')), Accept},
    {Key::Char(kCtrl('L')), ClearScreen},
};

State::Keys::Handler State::Keys::Find(std::span<const Binding> table, const Key& key) {
  for (const Binding& b : table) {
    if (b.key == key) return b.handler;
  }
  return nullptr;
}

State::Keys::Handler State::Keys::ForPrompt(const Key& key) {
  if (Handler h = Find(kPrompt, key)) return h;
  return key.is_action ? Nothing : Insert;
}

State::Keys::Handler State::Keys::ForPassword(const Key& key) {
  if (Handler h = Find(kPassword, key)) return h;
  if (key.is_action) return Nothing;
  return key.ch < 32 ? Beep : InsertSecret;
}

State::Outcome State::Keys::Take(Edit& e, Step step) {
  e.line = std::move(step.line);
  e.pos = step.pos;
  if (step.err) return Outcome{Outcome::Kind::kRetry, std::move(step.err)};
  e.pending = step.next;
  return Outcome::GoOn();
}

// ---- motion ----

State::Outcome State::Keys::ToStart(State& s, Edit& e) {
  e.pos = 0;
  s.need_refresh_ = true;
  return Outcome::GoOn();
}

State::Outcome State::Keys::ToEnd(State& s, Edit& e) {
  e.pos = Len(e.line);
  s.need_refresh_ = true;
  return Outcome::GoOn();
}

State::Outcome State::Keys::Back(State& s, Edit& e) {
  if (e.pos == 0) s.doBeep();
  else e.pos -= GlyphBefore(e.line, e.pos);
  s.need_refresh_ = true;
  return Outcome::GoOn();
}

State::Outcome State::Keys::Forward(State& s, Edit& e) {
  if (e.AtEnd()) s.doBeep();
  else e.pos += GlyphAfter(e.line, e.pos);
  s.need_refresh_ = true;
  return Outcome::GoOn();
}

// To the start of the word before the cursor.
State::Outcome State::Keys::WordLeft(State& s, Edit& e) {
  if (e.pos == 0) {
    s.doBeep();
    return Outcome::GoOn();
  }
  --e.pos;
  while (e.pos > 0 && !(!IsSpaceRune(e.line[At(e.pos)]) && IsSpaceRune(e.line[At(e.pos) - 1]))) --e.pos;
  return Outcome::GoOn();
}

// To just after the end of the word at or after the cursor.
State::Outcome State::Keys::WordRight(State& s, Edit& e) {
  if (e.AtEnd()) {
    s.doBeep();
    return Outcome::GoOn();
  }
  ++e.pos;
  while (e.pos < Len(e.line) && !(!IsSpaceRune(e.line[At(e.pos) - 1]) && IsSpaceRune(e.line[At(e.pos)]))) ++e.pos;
  return Outcome::GoOn();
}

// ---- changes and kills ----

// A character typed at the end of a single-row line that fits is written
// alone, without a redraw.
State::Outcome State::Keys::Insert(State& s, Edit& e) {
  const char32_t c = e.key.ch;
  const int64_t cells = countGlyphs(e.prompt) + countGlyphs(e.line) + CellWidth(c);
  if (e.AtEnd() && !s.multi_line_ && Len(e.prompt) + Len(e.line) < 4 * s.columns() && cells < s.columns() - 1) {
    e.line.push_back(c);
    s.writeVisible(std::u32string_view(&c, 1));
    s.drawn_cursor_ += CellWidth(c);
  } else {
    e.line.insert(e.line.begin() + e.pos, c);
    s.need_refresh_ = true;
  }
  ++e.pos;
  return Outcome::GoOn();
}

State::Outcome State::Keys::InsertSecret(State&, Edit& e) {
  e.line.insert(e.line.begin() + e.pos, e.key.ch);
  ++e.pos;
  return Outcome::GoOn();
}

State::Outcome State::Keys::Backspace(State& s, Edit& e) {
  if (e.pos == 0) {
    s.doBeep();
  } else {
    const int64_t n = GlyphBefore(e.line, e.pos);
    e.line.erase(At(e.pos - n), At(n));
    e.pos -= n;
  }
  if (!e.secret) s.need_refresh_ = true;
  return Outcome::GoOn();
}

State::Outcome State::Keys::DeleteAfter(State& s, Edit& e) {
  if (e.AtEnd()) {
    s.doBeep();
  } else {
    e.line.erase(At(e.pos), At(GlyphAfter(e.line, e.pos)));
    s.need_refresh_ = true;
  }
  return Outcome::GoOn();
}

// Swaps the glyphs before and after the cursor (the last two at the end).
State::Outcome State::Keys::Transpose(State& s, Edit& e) {
  if (e.line.size() < 2 || e.pos == 0) {
    s.doBeep();
    return Outcome::GoOn();
  }
  if (e.AtEnd()) e.pos -= GlyphBefore(e.line, e.pos);
  const std::u32string before(getSuffixGlyphs(std::u32string_view(e.line).substr(0, At(e.pos)), 1));
  const std::u32string after(getPrefixGlyphs(std::u32string_view(e.line).substr(At(e.pos)), 1));
  e.line.replace(At(e.pos) - before.size(), before.size() + after.size(), after + before);
  e.pos += Len(after);
  s.need_refresh_ = true;
  return Outcome::GoOn();
}

State::Outcome State::Keys::KillToEnd(State& s, Edit& e) {
  if (e.AtEnd()) {
    s.doBeep();
    return Outcome::GoOn();
  }
  s.addToKillRing(std::u32string_view(e.line).substr(At(e.pos)),
                  e.kill > 0 ? KillRing::Mode::kAppend : KillRing::Mode::kNew);
  e.line.resize(At(e.pos));
  s.need_refresh_ = true;
  e.kill = 2;
  return Outcome::GoOn();
}

State::Outcome State::Keys::KillToStart(State& s, Edit& e) {
  s.addToKillRing(std::u32string_view(e.line).substr(0, At(e.pos)),
                  e.kill > 0 ? KillRing::Mode::kPrepend : KillRing::Mode::kNew);
  e.line.erase(0, At(e.pos));
  e.pos = 0;
  s.need_refresh_ = true;
  e.kill = 2;
  return Outcome::GoOn();
}

State::Outcome State::Keys::KillWordBefore(State& s, Edit& e) {
  s.eraseWord(e.pos, e.line, e.kill);
  return Outcome::GoOn();
}

// The blanks after the cursor and the word after them.
State::Outcome State::Keys::KillWordAfter(State& s, Edit& e) {
  if (e.AtEnd()) {
    s.doBeep();
    return Outcome::GoOn();
  }
  size_t end = At(e.pos);
  while (end < e.line.size() && IsSpaceRune(e.line[end])) ++end;
  while (end < e.line.size() && !IsSpaceRune(e.line[end])) ++end;
  const std::u32string killed = e.line.substr(At(e.pos), end - At(e.pos));
  e.line.erase(At(e.pos), end - At(e.pos));
  s.addToKillRing(killed, e.kill > 0 ? KillRing::Mode::kPrepend : KillRing::Mode::kNew);
  e.kill = 2;
  return Outcome::GoOn();
}

State::Outcome State::Keys::Yank(State& s, Edit& e) { return Take(e, s.yank(e.prompt, e.line, e.pos)); }

// ---- history and completion ----

State::Outcome State::Keys::HistoryBack(State& s, Edit& e) {
  e.history_key = true;
  s.historyBack(e.nav, e.line, e.pos, *e.guard);
  return Outcome::GoOn();
}

State::Outcome State::Keys::HistoryForward(State& s, Edit& e) {
  e.history_key = true;
  s.historyForward(e.nav, e.line, e.pos, *e.guard);
  return Outcome::GoOn();
}

State::Outcome State::Keys::Search(State& s, Edit& e) {
  Outcome out = Take(e, s.reverseISearch(e.line, e.pos, *e.guard));
  if (out.kind == Outcome::Kind::kGoOn) s.need_refresh_ = true;
  return out;
}

State::Outcome State::Keys::Complete(State& s, Edit& e) { return Take(e, s.tabComplete(e.prompt, e.line, e.pos)); }

// ---- the prompt as a whole ----

// "^C" and a new prompt with an empty line, or the end of the prompt with
// ErrAborted() under SetCtrlCAborts.
State::Outcome State::Keys::CtrlC(State& s, Edit& e) {
  if (!e.secret) (void)DrawPending(s, e);  // the "^C" goes on regardless
  s.write("^C");
  if (!e.secret && s.multi_line_) s.resetMultiLine(e.prompt, e.line, e.pos, 2);
  s.write("\r\n");
  if (s.ctrl_c_aborts_) return Outcome::Failed(ErrAborted());
  s.writePrompt(e.prompt);
  e.line.clear();
  e.pos = 0;
  return Outcome::GoOn();
}

// The end of input on an empty line; otherwise the glyph after the cursor
// goes (the password prompt ignores it).
State::Outcome State::Keys::CtrlD(State& s, Edit& e) {
  if (e.line.empty()) {
    if (!e.secret) {
      if (s.multi_line_) s.resetMultiLine(e.prompt, e.line, e.pos, 0);
      s.write("\r\n");
    }
    return Outcome::Failed(EndOfInput());
  }
  if (e.secret) return Outcome::GoOn();
  return DeleteAfter(s, e);
}

// Enter: a pending redraw first, then below the line.
State::Outcome State::Keys::Accept(State& s, Edit& e) {
  if (!e.secret) {
    if (Outcome drawn = DrawPending(s, e); drawn.kind != Outcome::Kind::kGoOn) return drawn;
    if (s.multi_line_) s.resetMultiLine(e.prompt, e.line, e.pos, 0);
  }
  s.write("\r\n");
  return Outcome::Accept();
}

State::Outcome State::Keys::DrawPending(State& s, Edit& e) {
  if (!s.need_refresh_) return Outcome::GoOn();
  if (auto st = s.refresh(e.prompt, e.line, e.pos); !st) {
    if (st.error().SameAs(ErrNoColumns())) return Outcome{Outcome::Kind::kNarrow, Error()};
    return Outcome::Failed(st.error());
  }
  return Outcome::GoOn();
}

// Ctrl+L: the prompt and line at the top of a blank screen.
State::Outcome State::Keys::ClearScreen(State& s, Edit& e) {
  s.term_->out().EraseScreen();
  if (s.multi_line_) s.max_rows_ = s.cursor_rows_ = 0;
  if (!e.secret) {
    s.need_refresh_ = true;
    return Outcome::GoOn();
  }
  if (auto st = s.refresh(e.prompt, U"", 0); !st) return Outcome::Failed(st.error());
  return Outcome::GoOn();
}

State::Outcome State::Keys::Resized(State& s, Edit&) {
  s.eraseOldDrawing();
  return Outcome::GoOn();
}

// Back from a stop: the old drawing is somewhere above, and the cursor on
// a fresh row; draw there.
State::Outcome State::Keys::Resumed(State& s, Edit&) {
  if (s.multi_line_) {
    s.max_rows_ = 1;
    s.cursor_rows_ = 0;
  }
  return Outcome::GoOn();
}

State::Outcome State::Keys::Beep(State& s, Edit&) {
  s.doBeep();
  return Outcome::GoOn();
}

State::Outcome State::Keys::Nothing(State&, Edit&) { return Outcome::GoOn(); }

}  // namespace kestrom::quillet
