// Pieces shared by the files of the editor's prompt loop.
#ifndef KESTROM_QUILLET_LINE_INTERNAL_H_
#define KESTROM_QUILLET_LINE_INTERNAL_H_

#include <string>
#include <vector>

#include "quillet/editor.h"

namespace kestrom::quillet {

// What a sub-loop (yank, reverse search, completion) hands back to the
// prompt: the new line and cursor, and the key that ended it, which the
// prompt handles next; or a failure, handled like a failed read.
struct State::Step {
  std::u32string line;
  int64_t pos = 0;
  Key next = Key::Char(kEscape);
  Error err;
};

// One run of history navigation within a prompt.
struct State::Nav {
  bool active = false;
  std::vector<std::string> matches;  // oldest first
  size_t index = 0;                  // matches.size(): the line as typed
  std::u32string typed;
};

inline constexpr char32_t kCtrl(char c) { return static_cast<char32_t>(c & 0x1F); }

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_LINE_INTERNAL_H_
