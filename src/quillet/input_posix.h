// The POSIX terminal under the line editor.
//
// Modes (termios): the terminal stays in its own normal mode except while a
// prompt reads keys. StartPrompt switches off canonical input, echo,
// signal keys (ISIG), flow control (IXON), extended input processing
// (IEXTEN) and CR-to-NL mapping, so Ctrl+C, Ctrl+S, Ctrl+Z and Ctrl+V reach
// the editor as characters; StopPrompt puts back the mode it found, so
// between prompts (while a statement runs) Ctrl+C raises SIGINT again.
// Output processing is never touched.
//
// The mode is put back on every way out: StopPrompt and the destructor on
// every normal and exceptional path; RestoreTerminalNow() from the
// last-resort handler, and a handler of the fatal signals that still have
// their default action (SIGHUP, SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE,
// SIGSEGV), which restores the mode and then lets the signal take its
// course. A SIGKILL cannot be caught; it can only strike a raw terminal
// while a prompt waits for keys.
//
// Width: TIOCGWINSZ on the output descriptor; SIGWINCH while the terminal
// object lives wakes a waiting ReadKey, which reports the resize.
//
// Stop and continue: a SIGTSTP while a prompt reads keys puts the normal
// mode back before the process stops; a SIGCONT that finds the terminal
// out of the prompt mode (the job-control shell set its own) sets the
// prompt mode again and wakes ReadKey, which reports Action::kResume. At
// other times both signals act as by default.
//
// Keys: bytes are read as they come and decoded by KeyDecoder; an escape
// sequence that stops short for kEscapeWaitMs is finished as typed keys.
//
// Threading: one PosixTerminal at a time per process (signal handlers are
// process-wide); used by one thread.
#ifndef KESTROM_QUILLET_INPUT_POSIX_H_
#define KESTROM_QUILLET_INPUT_POSIX_H_

#include <termios.h>

#include <memory>
#include <optional>

#include "port/unique_fd.h"
#include "quillet/key_decoder.h"
#include "quillet/line_reader.h"
#include "quillet/terminal.h"

namespace kestrom::quillet {

class PosixTerminal final : public Terminal {
 public:
  static constexpr int kEscapeWaitMs = 40;

  // Neither descriptor is owned. `sink` receives the screen output and
  // must outlive the terminal.
  PosixTerminal(int in_fd, int out_fd, Writer* sink);
  ~PosixTerminal() override;

  bool InputRedirected() const override { return input_redirected_; }
  bool OutputRedirected() const override { return output_redirected_; }
  int64_t Columns() const override { return columns_; }
  int64_t ReadColumns() override;
  int64_t Rows() const override { return rows_; }
  void StartPrompt() override;
  void StopPrompt() override;
  void RestoreOriginal() override;
  Result<Key> ReadKey() override;
  bool InputWaiting() override;
  Result<std::string> ReadPlainLine() override;

 private:
  Error ReadError(int code) const;

  int in_fd_;
  int out_fd_;
  bool input_redirected_ = false;
  bool output_redirected_ = false;
  int64_t columns_ = 0;
  int64_t rows_ = 0;
  struct termios orig_ {};
  struct termios prompt_default_ {};
  bool in_prompt_ = false;
  KeyDecoder decoder_;
  LineReader plain_;
  port::UniqueFd wake_read_;
  port::UniqueFd wake_write_;
  bool eof_ = false;
};

// Puts back the mode that a prompt changed, if one is in force. Safe to
// call from a signal handler and from std::terminate.
void RestoreTerminalNow();

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_INPUT_POSIX_H_
