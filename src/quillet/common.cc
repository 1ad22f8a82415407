// The editor's settings, history entry points and plain line reads.
#include "quillet/editor.h"
#include "quillet/input_posix.h"
#include "quillet/width.h"

namespace kestrom::quillet {

// Each error is built once as a function-local static, so every call returns the same object and
// callers can compare it by identity.
const Error& ErrAborted() {
  static const Error e = Error::New("prompt aborted");
  return e;
}

const Error& ErrBadPrompt() {
  static const Error e = Error::New("invalid prompt");
  return e;
}

const Error& ErrOutputNotConsole() {
  static const Error e = Error::New("standard output is not a terminal");
  return e;
}

const Error& ErrNoColumns() {
  static const Error e = Error::New("quillet: internal error");
  return e;
}

State::State(std::unique_ptr<Terminal> terminal, bool supported)
    : term_(std::move(terminal)), terminal_supported_(supported) {}

State::~State() { (void)Close(); }

Status State::Close() {
  // A second Close does nothing, so the destructor's call after an explicit Close restores the
  // terminal mode only once.
  if (closed_) return {};
  closed_ = true;
  (void)term_->out().Flush();
  term_->RestoreOriginal();
  return {};
}

void State::AppendHistory(const std::string& text) { history_.Append(text); }

void State::SetCompleter(Completer fn) {
  if (!fn) {
    completer_ = nullptr;
    return;
  }
  // Wraps the caller's function as a WordCompleter with pos clamped to 0..rune count; e.g. pos 9
  // on the 4-rune line "ls a" passes all of "ls a" and leaves the tail empty, while head stays
  // empty.
  completer_ = [fn = std::move(fn)](const std::string& line, int64_t pos) {
    const std::u32string runes = ToRunes(line);
    const size_t at = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(pos, 0)), runes.size());
    Completions out;
    out.completions = fn(ToUtf8(std::u32string_view(runes).substr(0, at)));
    out.tail = ToUtf8(std::u32string_view(runes).substr(at));
    return out;
  };
}

void State::writeVisible(std::u32string_view text) {
  std::string out;
  AppendVisible(out, text);
  write(out);
}

void State::writePrompt(std::u32string_view prompt) {
  writeVisible(prompt);
  // The prompt's glyph count is recorded as the cursor cell, so a later resize can erase what was
  // drawn.
  noteDrawn(countGlyphs(prompt), false);
}

void State::doBeep() {
  if (!no_beep_) write("\a");
}

Result<std::string> State::promptUnsupported(const std::string& prompt) {
  // The prompt is skipped only when input is redirected on a supported terminal.
  if (!term_->InputRedirected() || !terminal_supported_) {
    write(prompt);
  }
  (void)term_->out().Flush();
  auto line = term_->ReadPlainLine();
  if (!line) return Fail(line.error());
  return std::move(*line);
}

Result<std::string> State::tooNarrow(const std::string& prompt) {
  // The plain read runs in the terminal's own mode (ReadPlainLine puts the
  // mode found at construction in force for its duration).
  return promptUnsupported(prompt);
}

std::unique_ptr<State> NewQuillet(int in_fd, int out_fd, Writer* out, bool supported) {
  // The State takes ownership of the POSIX terminal built over the two descriptors.
  return std::make_unique<State>(std::make_unique<PosixTerminal>(in_fd, out_fd, out), supported);
}

}  // namespace kestrom::quillet
