/*
 * Creates an editor reading fd and writing standard output, treating any non-empty term except
 * "dumb" as supported.
 */
#include "quillet/line_editor.h"

#include "port/file_io.h"
#include "quillet/editor.h"

namespace kestrom::quillet {

std::unique_ptr<LineEditor> NewLineEditor(int fd, Writer* out, std::string_view term) {
  return NewQuillet(fd, port::kStdoutFd, out, TerminalSupported(term));
}

bool TerminalSupported(std::string_view term) { return !term.empty() && term != "dumb"; }

}  // namespace kestrom::quillet
