// The interactive line source: a Quillet with the editor's own history.
//
// Until the full-screen editor is in place, NewLineEditor gives a plain
// prompt: it writes the prompt, reads one whole line from the console in
// the terminal's own line mode, and keeps the history in memory.
//
// Threading: used by the shell's main flow; history() may be read by other
// threads under the history's own lock.
#ifndef KESTROM_QUILLET_LINE_EDITOR_H_
#define KESTROM_QUILLET_LINE_EDITOR_H_

#include <memory>
#include <string>

#include "base/writer.h"
#include "quillet/history.h"
#include "quillet/quillet.h"

namespace kestrom::quillet {

class LineEditor : public Quillet {
 public:
  virtual History& history() = 0;
};

// Makes the editor over the console descriptor `fd` (not owned), writing
// prompts to `out` (not owned; must outlive the editor).
std::unique_ptr<LineEditor> NewLineEditor(int fd, Writer* out);

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_LINE_EDITOR_H_
