// The interactive line source: a Quillet with the editor's own history.
//
// NewLineEditor gives the line editor (editor.h) on the process's terminal;
// the shell sees it through this interface only.
//
// Threading: used by the shell's main flow; history() may be read by other
// threads under the history's own lock.
#ifndef KESTROM_QUILLET_LINE_EDITOR_H_
#define KESTROM_QUILLET_LINE_EDITOR_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/writer.h"
#include "quillet/common.h"
#include "quillet/history.h"
#include "quillet/quillet.h"

namespace kestrom::quillet {

// Prompt's error when Ctrl+C abandons the line under SetCtrlCAborts(true):
// "prompt aborted". Compared by identity.
const Error& ErrAborted();

class LineEditor : public Quillet {
 public:
  virtual History& history() = 0;
  // True: Ctrl+C ends the prompt with ErrAborted(); false (the default): it
  // empties the line and the prompt goes on.
  virtual void SetCtrlCAborts(bool aborts) = 0;
  // Long input wraps over several rows instead of scrolling sideways.
  virtual void SetMultiLineMode(bool on) = 0;
  // The completion function for Tab; an empty function removes it.
  virtual void SetWordCompleter(WordCompleter fn) = 0;
  virtual void SetTabCompletionStyle(TabStyle style) = 0;
};

// Makes the editor over the console descriptor `fd` (not owned), writing
// to `out` (not owned; must outlive the editor); the width is that of
// standard output. `term` is the terminal's name (the TERM variable): on a
// terminal that takes no cursor sequences (see TerminalSupported) every
// prompt reads a plain line, as with redirected input.
std::unique_ptr<LineEditor> NewLineEditor(int fd, Writer* out, std::string_view term);

// False for a terminal the editor cannot draw on: no name at all, or
// "dumb" (the shell buffers of editors and other line-only terminals).
bool TerminalSupported(std::string_view term);

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_LINE_EDITOR_H_
