// The prompt loops: the editing prompt and the password prompt, each
// handing its keys to its key table (keys.cc); the kill ring's word erase
// and yank.
#include "base/utf8_decode.h"
#include "quillet/line_internal.h"
#include "quillet/width.h"

namespace kestrom::quillet {
namespace {

// Ends the prompt mode of the terminal on every way out of a prompt.
class PromptModeGuard {
 public:
  explicit PromptModeGuard(Terminal* t) : t_(t) {}
  // Stopping in the destructor ends prompt mode on each return, including failed refreshes and
  // read errors.
  ~PromptModeGuard() { t_->StopPrompt(); }
  PromptModeGuard(const PromptModeGuard&) = delete;
  PromptModeGuard& operator=(const PromptModeGuard&) = delete;

 private:
  Terminal* t_;
};

// Prompts with any category C code point are refused with ErrBadPrompt by both prompt kinds.
bool HasCategoryC(std::u32string_view s) {
  for (char32_t c : s) {
    if (IsCategoryC(c)) return true;
  }
  return false;
}

size_t At(int64_t pos) { return static_cast<size_t>(pos); }
int64_t Len(std::u32string_view s) { return static_cast<int64_t>(s.size()); }

}  // namespace

Result<std::string> State::Prompt(const std::string& prompt) { return PromptWithSuggestion(prompt, "", 0); }

Result<std::string> State::PromptWithSuggestion(const std::string& prompt_text, const std::string& text,
                                                int64_t pos) {
  const std::u32string prompt = ToRunes(prompt_text);
  if (HasCategoryC(prompt)) return Fail(ErrBadPrompt());
  if (term_->InputRedirected() || !terminal_supported_) return promptUnsupported(prompt_text);
  // The width as it is now: a resize between prompts counts.
  (void)term_->ReadColumns();
  // The line needs 10 columns beyond the prompt's glyphs: a 5-glyph prompt needs 15, or tooNarrow
  // takes over.
  if (columns() < countGlyphs(prompt) + 10) return tooNarrow(prompt_text);
  if (term_->OutputRedirected()) return Fail(ErrOutputNotConsole());

  // The history read lock lives on this frame for the whole edit; Edit keeps only a pointer to it,
  // valid until editLoop returns.
  const History::ReadGuard guard = history_.ReadLock();
  writePrompt(prompt);
  Edit e;
  e.prompt = prompt;
  e.line = ToRunes(text);
  e.guard = &guard;
  PromptModeGuard mode(term_.get());
  // An out-of-range position means the end: text "abc" with pos -1 or 7 starts at 3.
  e.pos = pos < 0 || pos > Len(e.line) ? Len(e.line) : pos;
  // Only a non-empty suggestion needs drawing now; the prompt alone is already written.
  if (!e.line.empty()) {
    if (auto st = refresh(prompt, e.line, e.pos); !st) {
      if (st.error().SameAs(ErrNoColumns())) return narrowRead(prompt_text);
      return Fail(st.error());
    }
  }
  term_->StartPrompt();
  (void)term_->ReadColumns();
  return editLoop(e, prompt_text);
}

// Leaves prompt mode and the current row before falling back to tooNarrow.
Result<std::string> State::narrowRead(const std::string& prompt_text) {
  term_->StopPrompt();
  write("\r\n");
  return tooNarrow(prompt_text);
}

Result<std::string> State::editLoop(Edit& e, const std::string& prompt_text) {
  // A failed read (or sub-loop): restart when the hook says so.
  const auto restarts = [&](const Error& err) -> bool {
    if (!should_restart_ || !should_restart_(err)) return false;
    term_->StartPrompt();
    (void)term_->ReadColumns();
    return true;
  };
  while (true) {
    // A key left over by a sub-loop such as yank is handled before the terminal is read again.
    if (e.pending) {
      e.key = *e.pending;
      e.pending.reset();
    } else {
      auto k = term_->ReadKey();
      if (!k) {
        if (restarts(k.error())) continue;
        return Fail(k.error());
      }
      e.key = *k;
    }
    // History handlers set this again, so navigation stays active only across consecutive history
    // keys.
    e.history_key = false;
    if (e.key.is_action) need_refresh_ = true;
    Outcome out = Keys::ForPrompt(e.key)(*this, e);
    switch (out.kind) {
      case Outcome::Kind::kGoOn:
        break;
      case Outcome::Kind::kAccept:
        return ToUtf8(e.line);
      case Outcome::Kind::kFail:
        return Fail(out.err);
      case Outcome::Kind::kRetry:
        if (restarts(out.err)) continue;
        return Fail(out.err);
      case Outcome::Kind::kNarrow:
        return narrowRead(prompt_text);
    }
    // While more input waits the redraw is put off, so a burst of keys is drawn once at its end.
    if (need_refresh_ && !term_->InputWaiting()) {
      if (auto st = refresh(e.prompt, e.line, e.pos); !st) {
        if (st.error().SameAs(ErrNoColumns())) return narrowRead(prompt_text);
        return Fail(st.error());
      }
    }
    if (!e.history_key) e.nav.active = false;
    // Kill handlers set kill to 2, so the next key sees 1 and joins its kill to the same entry,
    // while any other key lets it fall to 0; Ctrl+K then Ctrl+U thus build one entry.
    if (e.kill > 0) --e.kill;
  }
}

void State::eraseWord(int64_t& pos, std::u32string& line, int& kill) {
  if (pos == 0) {
    doBeep();
    return;
  }
  const size_t end = At(pos);
  // Blanks before the cursor go first, then the word: "foo bar  " with pos 9 gives start 4,
  // killing "bar  " and leaving pos at 4.
  size_t start = end;
  while (start > 0 && IsSpaceRune(line[start - 1])) --start;
  while (start > 0 && !IsSpaceRune(line[start - 1])) --start;
  const std::u32string killed = line.substr(start, end - start);
  line.erase(start, end - start);
  pos = static_cast<int64_t>(start);
  // Backward kills prepend, so repeated erases keep the text in line order.
  addToKillRing(killed, kill > 0 ? KillRing::Mode::kPrepend : KillRing::Mode::kNew);
  need_refresh_ = true;
  kill = 2;
}

// Shows the current kill inserted at pos without changing line, and each Alt+Y redraws with the
// next older entry. The first other key comes back as the Step's next key for editLoop to replay,
// with the shown text as the new line. An empty ring returns the line unchanged with Escape, which
// the prompt table binds to Nothing.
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
  // A reported width of 0 also counts as unsupported here.
  if (!terminal_supported_ || term_->ReadColumns() == 0) {
    return Fail("quillet: function not supported in this terminal");
  }
  if (term_->InputRedirected()) return promptUnsupported(prompt_text);
  if (term_->OutputRedirected()) return Fail(ErrOutputNotConsole());

  // No history lock and no suggestion: the password prompt always starts on an empty line.
  PromptModeGuard mode(term_.get());
  Edit e;
  e.prompt = prompt;
  e.secret = true;
  return passwordLoop(e);
}

Result<std::string> State::passwordLoop(Edit& e) {
  // Each start or restart writes the prompt again and discards what was typed.
  const auto start = [&] {
    term_->StartPrompt();
    (void)term_->ReadColumns();
    writeVisible(e.prompt);
    e.line.clear();
    e.pos = 0;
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
    e.key = *key;
    // The typed line is never drawn; output is only flushed after each key.
    Outcome out = Keys::ForPassword(e.key)(*this, e);
    if (out.kind == Outcome::Kind::kAccept) return ToUtf8(e.line);
    // Retry and narrow outcomes are not restarted here; they end the prompt with their error.
    if (out.kind != Outcome::Kind::kGoOn) return Fail(out.err);
    (void)term_->out().Flush();
  }
}

}  // namespace kestrom::quillet
