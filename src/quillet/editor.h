// State: the interactive line editor.
//
// State edits one line at a time on a terminal (terminal.h): Prompt shows a
// prompt, reads keys, edits the line in memory and redraws it, on one
// sideways-scrolling row or over several rows (multi-row mode), until Enter
// accepts it. It keeps the history (history.h) with prefix navigation and
// a reverse incremental search, a kill ring (kill_ring.h), and tab
// completion through a completer of the caller's in two styles.
//
// When editing is impossible it reads plain lines instead: standard input
// is no terminal, the terminal takes no cursor sequences (a "dumb" one), or
// the screen is narrower than the prompt plus 10 cells (a width of 0
// included).
//
// Drawing: a text taller than the screen shows the rows around the cursor;
// after a resize the old drawing is erased as the terminal has re-wrapped
// it; after a stop and continue the prompt is drawn anew where the cursor
// is.
//
// Errors are values: ErrAborted() (Ctrl+C under SetCtrlCAborts),
// ErrBadPrompt() (a prompt holding a character of category C),
// ErrOutputNotConsole(), ErrNoColumns(), and EndOfInput() for Ctrl+D on an
// empty line; each compares by identity.
//
// Text the editor writes (the line, history entries, completions) is drawn
// with its control characters made visible, so no entry can drive the
// terminal.
//
// Threading: prompts and the setters run on the caller's thread, one after
// another. A prompt holds the history's read lock for its whole run, so
// ReadHistory, AppendHistory and ClearHistory from another thread wait
// until it returns; a completer must not touch the history.
#ifndef KESTROM_QUILLET_EDITOR_H_
#define KESTROM_QUILLET_EDITOR_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/writer.h"
#include "quillet/common.h"
#include "quillet/history.h"
#include "quillet/kill_ring.h"
#include "quillet/line_editor.h"
#include "quillet/line_reader.h"
#include "quillet/terminal.h"

namespace kestrom::quillet {

const Error& ErrBadPrompt();         // "invalid prompt"
const Error& ErrOutputNotConsole();  // "standard output is not a terminal"
const Error& ErrNoColumns();         // "quillet: internal error"

class State final : public LineEditor {
 public:
  // `supported` false: the terminal takes no cursor sequences, and every
  // prompt reads a plain line.
  explicit State(std::unique_ptr<Terminal> terminal, bool supported = true);
  ~State() override;

  // ---- Quillet ----
  Result<std::string> Prompt(const std::string& prompt) override;
  void AppendHistory(const std::string& text) override;
  // Puts back the terminal mode found when the editor was made. Always
  // succeeds.
  Status Close() override;
  History& history() override { return history_; }

  // Prompt with `text` already in the line and the cursor at `pos` (code
  // points; out of range means the end).
  Result<std::string> PromptWithSuggestion(const std::string& prompt, const std::string& text, int64_t pos);
  // Reads a line without echo.
  Result<std::string> PasswordPrompt(const std::string& prompt);

  void SetCtrlCAborts(bool aborts) override { ctrl_c_aborts_ = aborts; }
  void SetMultiLineMode(bool on) override { multi_line_ = on; }
  void SetShouldRestart(ShouldRestart fn) { should_restart_ = std::move(fn); }
  // True: the bell sounds.
  void SetBeep(bool on) { no_beep_ = !on; }
  void SetWordCompleter(WordCompleter fn) override { completer_ = std::move(fn); }
  // A completer for the text before the cursor: head empty, tail the text
  // from the cursor on. An empty function removes the completer.
  void SetCompleter(Completer fn);
  void SetTabCompletionStyle(TabStyle style) override { tab_style_ = style; }

  // ---- history ----
  Result<size_t> ReadHistory(LineReader& reader) { return history_.Read(reader); }
  Result<size_t> WriteHistory(Writer& out) { return history_.Write(out); }
  void ClearHistory() { history_.Clear(); }

  // For tests: the multi-row counters.
  int64_t maxRows() const { return max_rows_; }
  int64_t cursorRows() const { return cursor_rows_; }

 private:
  struct Step;     // what a sub-loop hands back
  struct Nav;      // one history navigation run
  struct Edit;     // one prompt's line, as the key handlers see it
  struct Outcome;  // how the handling of one key ends
  struct Keys;     // the key tables and their handlers

  int64_t columns() const { return term_->Columns(); }
  void write(std::string_view text) { term_->out().Write(text); }
  void writeVisible(std::u32string_view text);
  // Writes the prompt where a drawing starts.
  void writePrompt(std::u32string_view prompt);
  void doBeep();

  Result<std::string> promptUnsupported(const std::string& prompt);
  Result<std::string> tooNarrow(const std::string& prompt);
  // The width dropped to 0 while editing: the rest of this prompt is a
  // plain line read.
  Result<std::string> narrowRead(const std::string& prompt);
  // Reads and handles keys until the line is accepted or the prompt fails.
  Result<std::string> editLoop(Edit& e, const std::string& prompt_text);
  Result<std::string> passwordLoop(Edit& e);

  Status refresh(std::u32string_view prompt, std::u32string_view line, int64_t pos);
  Status refreshSingleLine(std::u32string_view prompt, std::u32string_view line, int64_t pos);
  Status refreshMultiLine(std::u32string_view prompt, std::u32string_view line, int64_t pos);
  // The multi-row redraw of a text taller than the screen: the rows that
  // fit, the cursor (a cell of the whole layout) on one of them.
  void refreshWindow(std::u32string_view prompt, std::u32string_view line, int64_t cursor, int64_t total,
                     bool exact_end);
  // After a resize: erases everything the last drawing can occupy once the
  // terminal has re-wrapped it at the new width; the cursor ends where the
  // drawing began.
  void eraseOldDrawing();
  // What the last drawing left: the cursor's cell counted from the start of
  // its first row, whether the cursor is on the empty row after a text that
  // filled its rows exactly, and the width it was drawn at.
  void noteDrawn(int64_t cursor, bool exact_end) {
    drawn_cursor_ = cursor;
    drawn_exact_end_ = exact_end;
    drawn_width_ = columns();
  }
  // Blanks the rows 2 to `rows` of the multi-row display, from the last
  // up; the cursor ends on its first row.
  void clearRowsBelowFirst(int64_t rows);
  // Moves below the multi-row display and forgets it; `extra` cells were
  // written at the cursor since the last redraw.
  void resetMultiLine(std::u32string_view prompt, std::u32string_view line, int64_t pos, int64_t extra);

  void addToKillRing(std::u32string_view text, KillRing::Mode mode) { kill_ring_.Add(text, mode); }
  void eraseWord(int64_t& pos, std::u32string& line, int& kill);
  Step yank(std::u32string_view prompt, const std::u32string& line, int64_t pos);

  void historyBack(Nav& nav, std::u32string& line, int64_t& pos, const History::ReadGuard& guard);
  void historyForward(Nav& nav, std::u32string& line, int64_t& pos, const History::ReadGuard& guard);
  Step reverseISearch(const std::u32string& line, int64_t pos, const History::ReadGuard& guard);

  Step tabComplete(std::u32string_view prompt, const std::u32string& line, int64_t pos);
  // Writes the listing of `completions` (asking first when there are more
  // than 100); a read failure comes back.
  Status listCompletions(std::u32string_view prompt, std::u32string_view line, int64_t pos,
                         const std::vector<std::string>& completions);

  std::unique_ptr<Terminal> term_;
  bool terminal_supported_ = true;
  History history_;
  WordCompleter completer_;
  KillRing kill_ring_;
  bool ctrl_c_aborts_ = false;
  TabStyle tab_style_ = TabStyle::kTabCycle;
  bool multi_line_ = false;
  int64_t cursor_rows_ = 0;
  int64_t max_rows_ = 0;
  int64_t window_top_ = 0;  // first row shown of a text taller than the screen
  int64_t drawn_cursor_ = 0;
  bool drawn_exact_end_ = false;
  int64_t drawn_width_ = 0;
  ShouldRestart should_restart_;
  bool no_beep_ = false;
  bool need_refresh_ = false;
  bool closed_ = false;
};

// The editor on the process's terminal: keys from `in_fd`, the width from
// `out_fd`, screen output through `out` (not owned; must outlive the
// editor). Never fails; a descriptor that is no terminal, or a terminal
// that is not `supported`, makes the editor read plain lines.
std::unique_ptr<State> NewQuillet(int in_fd, int out_fd, Writer* out, bool supported = true);

// The longest common prefix of `completions`, byte for byte, without a
// trailing incomplete or invalid character.
std::string longestCommonPrefix(const std::vector<std::string>& completions);

// The layout of a completion listing on a screen `width` cells wide.
struct ColumnLayout {
  int64_t width;  // cells per entry; 0: all on one row, blank-separated
  int64_t columns;
  int64_t rows;
};
ColumnLayout calculateColumns(int64_t width, const std::vector<std::string>& completions);

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_EDITOR_H_
