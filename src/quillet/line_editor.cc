#include "quillet/line_editor.h"

#include <unistd.h>

#include "quillet/editor.h"

namespace kestrom::quillet {

std::unique_ptr<LineEditor> NewLineEditor(int fd, Writer* out) { return NewQuillet(fd, STDOUT_FILENO, out); }

}  // namespace kestrom::quillet
