// The terminal as the line editor sees it.
//
// The editor reaches the terminal only through this interface: a stream of
// keys, the screen width, the terminal modes around a prompt, a plain line
// read for when editing is not possible, and the VT screen output. The
// POSIX terminal (input_posix.h) implements it over real descriptors; tests
// drive the editor with a fake that models a small screen.
//
// Threading: one terminal is used by one thread (the prompt's) at a time.
#ifndef KESTROM_QUILLET_TERMINAL_H_
#define KESTROM_QUILLET_TERMINAL_H_

#include <cstdint>
#include <string>

#include "base/error.h"
#include "quillet/key.h"
#include "quillet/output_posix.h"

namespace kestrom::quillet {

class Terminal {
 public:
  explicit Terminal(Writer* sink) : out_(sink) {}
  virtual ~Terminal() = default;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Standard input is no terminal: prompts read plain lines.
  virtual bool InputRedirected() const = 0;
  // The width found at construction was 0 or less.
  virtual bool OutputRedirected() const = 0;

  // The current width in cells, as last read: by ReadColumns(), or by a
  // ReadKey() that reported a resize.
  virtual int64_t Columns() const = 0;
  // Reads the width (and the height) anew and returns the width (0 when it
  // cannot be read).
  virtual int64_t ReadColumns() = 0;
  // The height in rows as last read with the width; 0 when unknown.
  virtual int64_t Rows() const = 0;

  // At the start of every prompt: keys are read one by one, without echo,
  // and Ctrl+C, Ctrl+S, Ctrl+Z and Ctrl+V reach the editor as characters.
  virtual void StartPrompt() = 0;
  // When a prompt ends, on every way out: the mode found by StartPrompt.
  virtual void StopPrompt() = 0;
  // The mode found when the terminal was made (the editor's Close).
  virtual void RestoreOriginal() = 0;

  // The next key; a resize is reported as Action::kWindowResize with
  // Columns() already updated, a stop and continue as Action::kResume
  // (the prompt mode set again, Columns() read anew). Flushes the output
  // first. End of input is EndOfInput().
  virtual Result<Key> ReadKey() = 0;
  // More input is already queued.
  virtual bool InputWaiting() = 0;
  // One line in the terminal's normal mode, without its line end, or
  // EndOfInput() at the end of the input.
  virtual Result<std::string> ReadPlainLine() = 0;

  VtOutput& out() { return out_; }

 private:
  VtOutput out_;
};

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_TERMINAL_H_
