// The prompt loop: the key table, the kill ring keys and the password
// prompt.
#include <optional>

#include "base/utf8_decode.h"
#include "quillet/line_internal.h"
#include "quillet/width.h"

namespace kestrom::quillet {
namespace {

// Ends the prompt mode of the terminal on every way out of a prompt.
class PromptModeGuard {
 public:
  explicit PromptModeGuard(Terminal* t) : t_(t) {}
  ~PromptModeGuard() { t_->StopPrompt(); }
  PromptModeGuard(const PromptModeGuard&) = delete;
  PromptModeGuard& operator=(const PromptModeGuard&) = delete;

 private:
  Terminal* t_;
};

bool HasCategoryC(std::u32string_view s) {
  for (char32_t c : s) {
    if (IsCategoryC(c)) return true;
  }
  return false;
}

size_t At(int64_t pos) { return static_cast<size_t>(pos); }
int64_t Len(std::u32string_view s) { return static_cast<int64_t>(s.size()); }

// Code points of the glyph before and after the cursor (0 at either end).
int64_t GlyphBefore(std::u32string_view line, int64_t pos) {
  return Len(getSuffixGlyphs(line.substr(0, At(pos)), 1));
}
int64_t GlyphAfter(std::u32string_view line, int64_t pos) { return Len(getPrefixGlyphs(line.substr(At(pos)), 1)); }

// Backspace: removes the glyph before the cursor; false at the start.
bool RemoveBefore(std::u32string& line, int64_t& pos) {
  if (pos == 0) return false;
  const int64_t n = GlyphBefore(line, pos);
  line.erase(At(pos - n), At(n));
  pos -= n;
  return true;
}

}  // namespace

Result<std::string> State::Prompt(const std::string& prompt) { return PromptWithSuggestion(prompt, "", 0); }

Result<std::string> State::PromptWithSuggestion(const std::string& prompt_text, const std::string& text,
                                                int64_t pos) {
  const std::u32string prompt = ToRunes(prompt_text);
  if (HasCategoryC(prompt)) return Fail(ErrBadPrompt());
  if (term_->InputRedirected() || !terminal_supported_) return promptUnsupported(prompt_text);
  // The width as it is now: a resize between prompts counts.
  (void)term_->ReadColumns();
  if (columns() < countGlyphs(prompt) + 10) return tooNarrow(prompt_text);
  if (term_->OutputRedirected()) return Fail(ErrOutputNotConsole());

  const History::ReadGuard guard = history_.ReadLock();
  writePrompt(prompt);
  std::u32string line = ToRunes(text);
  PromptModeGuard mode(term_.get());
  if (pos < 0 || pos > Len(line)) pos = Len(line);
  // A width that dropped to 0 while editing: the rest of this prompt is a
  // plain line read.
  const auto narrow = [&]() -> Result<std::string> {
    term_->StopPrompt();
    write("\r\n");
    return tooNarrow(prompt_text);
  };
  if (!line.empty()) {
    if (auto st = refresh(prompt, line, pos); !st) {
      if (st.error().SameAs(ErrNoColumns())) return narrow();
      return Fail(st.error());
    }
  }

  term_->StartPrompt();
  (void)term_->ReadColumns();
  int kill = 0;
  Nav nav;
  std::optional<Key> pending;
  // A failed read (or sub-loop): restart when the hook says so.
  const auto failed = [&](const Error& err) -> bool {
    if (should_restart_ && should_restart_(err)) {
      term_->StartPrompt();
      (void)term_->ReadColumns();
      return true;
    }
    return false;
  };
  const auto take = [&](Step step) -> Error {
    line = std::move(step.line);
    pos = step.pos;
    if (step.err) return step.err;
    pending = step.next;
    return Error();
  };

  while (true) {
    Key key;
    if (pending) {
      key = *pending;
      pending.reset();
    } else {
      auto k = term_->ReadKey();
      if (!k) {
        if (failed(k.error())) continue;
        return Fail(k.error());
      }
      key = *k;
    }
    bool history_key = false;

    if (key.is_action) {
      need_refresh_ = true;
      switch (key.action) {
        case Action::kHome:
          pos = 0;
          break;
        case Action::kEnd:
          pos = Len(line);
          break;
        case Action::kLeft:
          if (pos == 0) doBeep();
          else pos -= GlyphBefore(line, pos);
          break;
        case Action::kRight:
          if (pos == Len(line)) doBeep();
          else pos += GlyphAfter(line, pos);
          break;
        case Action::kDelete:
          if (pos == Len(line)) doBeep();
          else line.erase(At(pos), At(GlyphAfter(line, pos)));
          break;
        case Action::kUp:
          history_key = true;
          historyBack(nav, line, pos, guard);
          break;
        case Action::kDown:
          history_key = true;
          historyForward(nav, line, pos, guard);
          break;
        case Action::kAltBackspace:
          eraseWord(pos, line, kill);
          break;
        case Action::kAltD:
          if (pos == Len(line)) {
            doBeep();
          } else {
            size_t end = At(pos);
            while (end < line.size() && IsSpaceRune(line[end])) ++end;
            while (end < line.size() && !IsSpaceRune(line[end])) ++end;
            const std::u32string killed = line.substr(At(pos), end - At(pos));
            line.erase(At(pos), end - At(pos));
            addToKillRing(killed, kill > 0 ? KillRing::Mode::kPrepend : KillRing::Mode::kNew);
            kill = 2;
          }
          break;
        case Action::kAltB:
        case Action::kCtrlLeft:
          if (pos == 0) {
            doBeep();
          } else {
            --pos;
            while (pos > 0 && !(!IsSpaceRune(line[At(pos)]) && IsSpaceRune(line[At(pos) - 1]))) --pos;
          }
          break;
        case Action::kAltF:
        case Action::kCtrlRight:
          if (pos == Len(line)) {
            doBeep();
          } else {
            ++pos;
            while (pos < Len(line) && !(!IsSpaceRune(line[At(pos) - 1]) && IsSpaceRune(line[At(pos)]))) ++pos;
          }
          break;
        case Action::kWindowResize:
          eraseOldDrawing();
          break;
        case Action::kResume:
          // Back from a stop: the old drawing is somewhere above, and the
          // cursor on a fresh row; draw there.
          if (multi_line_) {
            max_rows_ = 1;
            cursor_rows_ = 0;
          }
          break;
        default:  // Insert, Page Up/Down, F1..F12, Alt+Y, Shift+Tab
          break;
      }
    } else {
      const char32_t c = key.ch;
      switch (c) {
        case kCtrl('A'):
          pos = 0;
          need_refresh_ = true;
          break;
        case kCtrl('B'):
          if (pos == 0) doBeep();
          else pos -= GlyphBefore(line, pos);
          need_refresh_ = true;
          break;
        case kCtrl('C'):
          write("^C");
          if (multi_line_) resetMultiLine(prompt, line, pos, 2);
          write("\r\n");
          if (ctrl_c_aborts_) return Fail(ErrAborted());
          writePrompt(prompt);
          line.clear();
          pos = 0;
          break;
        case kCtrl('D'):
          if (line.empty()) {
            if (multi_line_) resetMultiLine(prompt, line, pos, 0);
            write("\r\n");
            return Fail(EndOfInput());
          }
          if (pos == Len(line)) {
            doBeep();
          } else {
            line.erase(At(pos), At(GlyphAfter(line, pos)));
            need_refresh_ = true;
          }
          break;
        case kCtrl('E'):
          pos = Len(line);
          need_refresh_ = true;
          break;
        case kCtrl('F'):
          if (pos == Len(line)) doBeep();
          else pos += GlyphAfter(line, pos);
          need_refresh_ = true;
          break;
        case kCtrl('H'):
        case 127:
          if (!RemoveBefore(line, pos)) doBeep();
          need_refresh_ = true;
          break;
        case kCtrl('I'):
          if (Error err = take(tabComplete(prompt, line, pos))) {
            if (failed(err)) continue;
            return Fail(err);
          }
          break;
        case kCtrl('J'):
        case kCtrl('M'):
          if (need_refresh_) {
            if (auto st = refresh(prompt, line, pos); !st) {
              if (st.error().SameAs(ErrNoColumns())) return narrow();
              return Fail(st.error());
            }
          }
          if (multi_line_) resetMultiLine(prompt, line, pos, 0);
          write("\r\n");
          return ToUtf8(line);
        case kCtrl('K'):
          if (pos == Len(line)) {
            doBeep();
          } else {
            addToKillRing(std::u32string_view(line).substr(At(pos)),
                          kill > 0 ? KillRing::Mode::kAppend : KillRing::Mode::kNew);
            line.resize(At(pos));
            need_refresh_ = true;
            kill = 2;
          }
          break;
        case kCtrl('L'):
          term_->out().EraseScreen();
          if (multi_line_) max_rows_ = cursor_rows_ = 0;
          need_refresh_ = true;
          break;
        case kCtrl('N'):
          history_key = true;
          historyForward(nav, line, pos, guard);
          break;
        case kCtrl('P'):
          history_key = true;
          historyBack(nav, line, pos, guard);
          break;
        case kCtrl('R'):
          if (Error err = take(reverseISearch(line, pos, guard))) {
            if (failed(err)) continue;
            return Fail(err);
          }
          need_refresh_ = true;
          break;
        case kCtrl('T'):
          if (line.size() < 2 || pos == 0) {
            doBeep();
          } else {
            if (pos == Len(line)) pos -= GlyphBefore(line, pos);
            const std::u32string before(getSuffixGlyphs(std::u32string_view(line).substr(0, At(pos)), 1));
            const std::u32string after(getPrefixGlyphs(std::u32string_view(line).substr(At(pos)), 1));
            line.replace(At(pos) - before.size(), before.size() + after.size(), after + before);
            pos += Len(after);
            need_refresh_ = true;
          }
          break;
        case kCtrl('U'):
          addToKillRing(std::u32string_view(line).substr(0, At(pos)),
                        kill > 0 ? KillRing::Mode::kPrepend : KillRing::Mode::kNew);
          line.erase(0, At(pos));
          pos = 0;
          need_refresh_ = true;
          kill = 2;
          break;
        case kCtrl('W'):
          eraseWord(pos, line, kill);
          break;
        case kCtrl('Y'):
          if (Error err = take(yank(prompt, line, pos))) {
            if (failed(err)) continue;
            return Fail(err);
          }
          break;
        case kEscape:
          break;
        case 0: case 7: case 15: case 17: case 19: case 22: case 24: case 26:
        case 28: case 29: case 30: case 31:
          doBeep();
          break;
        default: {
          const bool at_end = pos == Len(line);
          const int64_t cells = countGlyphs(prompt) + countGlyphs(line) + CellWidth(c);
          if (at_end && !multi_line_ && Len(prompt) + Len(line) < 4 * columns() && cells < columns() - 1) {
            line.push_back(c);
            writeVisible(std::u32string_view(&c, 1));
            drawn_cursor_ += CellWidth(c);
          } else {
            line.insert(line.begin() + pos, c);
            need_refresh_ = true;
          }
          ++pos;
          break;
        }
      }
    }

    if (need_refresh_ && !term_->InputWaiting()) {
      if (auto st = refresh(prompt, line, pos); !st) {
        if (st.error().SameAs(ErrNoColumns())) return narrow();
        return Fail(st.error());
      }
    }
    if (!history_key) nav.active = false;
    if (kill > 0) --kill;
  }
}

void State::eraseWord(int64_t& pos, std::u32string& line, int& kill) {
  if (pos == 0) {
    doBeep();
    return;
  }
  const size_t end = At(pos);
  size_t start = end;
  while (start > 0 && IsSpaceRune(line[start - 1])) --start;
  while (start > 0 && !IsSpaceRune(line[start - 1])) --start;
  const std::u32string killed = line.substr(start, end - start);
  line.erase(start, end - start);
  pos = static_cast<int64_t>(start);
  addToKillRing(killed, kill > 0 ? KillRing::Mode::kPrepend : KillRing::Mode::kNew);
  need_refresh_ = true;
  kill = 2;
}

State::Step State::yank(std::u32string_view prompt, const std::u32string& line, int64_t pos) {
  if (kill_ring_.empty()) return Step{line, pos, Key::Char(kEscape), Error()};
  while (true) {
    const std::u32string& text = kill_ring_.Current();
    std::u32string shown = line;
    shown.insert(At(pos), text);
    const int64_t at = pos + Len(text);
    if (auto st = refresh(prompt, shown, at); !st) return Step{shown, at, Key::Char(kEscape), st.error()};
    auto key = term_->ReadKey();
    if (!key) return Step{shown, at, Key::Char(kEscape), key.error()};
    if (key->Is(Action::kAltY)) {
      kill_ring_.RotateBack();
      continue;
    }
    return Step{shown, at, *key, Error()};
  }
}

Result<std::string> State::PasswordPrompt(const std::string& prompt_text) {
  const std::u32string prompt = ToRunes(prompt_text);
  if (HasCategoryC(prompt)) return Fail(ErrBadPrompt());
  if (!terminal_supported_ || term_->ReadColumns() == 0) {
    return Fail("quillet: function not supported in this terminal");
  }
  if (term_->InputRedirected()) return promptUnsupported(prompt_text);
  if (term_->OutputRedirected()) return Fail(ErrOutputNotConsole());

  PromptModeGuard mode(term_.get());
  std::u32string line;
  int64_t pos = 0;
  const auto start = [&] {
    term_->StartPrompt();
    (void)term_->ReadColumns();
    writeVisible(prompt);
    line.clear();
    pos = 0;
  };
  start();
  while (true) {
    auto key = term_->ReadKey();
    if (!key) {
      if (should_restart_ && should_restart_(key.error())) {
        start();
        continue;
      }
      return Fail(key.error());
    }
    if (key->is_action) continue;
    const char32_t c = key->ch;
    switch (c) {
      case kCtrl('C'):
        write("^C\r\n");
        if (ctrl_c_aborts_) return Fail(ErrAborted());
        writeVisible(prompt);
        line.clear();
        pos = 0;
        break;
      case kCtrl('D'):
        if (line.empty()) return Fail(EndOfInput());
        break;
      case kCtrl('H'):
      case 127:
        if (!RemoveBefore(line, pos)) doBeep();
        break;
      case kCtrl('J'):
      case kCtrl('M'):
        write("\r\n");
        return ToUtf8(line);
      case kCtrl('L'):
        term_->out().EraseScreen();
        if (multi_line_) max_rows_ = cursor_rows_ = 0;
        if (auto st = refresh(prompt, U"", 0); !st) return Fail(st.error());
        break;
      default:
        if (c <= 2 || (c >= 5 && c <= 7) || c == 9 || c == 11 || (c >= 14 && c <= 31)) {
          doBeep();
        } else {
          line.insert(line.begin() + pos, c);
          ++pos;
        }
        break;
    }
    (void)term_->out().Flush();
  }
}

}  // namespace kestrom::quillet
