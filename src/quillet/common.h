// Types shared by the line editor and its callers: completion and options.
#ifndef KESTROM_QUILLET_COMMON_H_
#define KESTROM_QUILLET_COMMON_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kestrom::quillet {

// What a completer offers: the line becomes head + one completion + tail,
// with the cursor after the completion.
struct Completions {
  std::string head;
  std::vector<std::string> completions;
  std::string tail;
};
// (whole line, cursor position in code points) -> completions.
using WordCompleter = std::function<Completions(const std::string& line, int64_t pos)>;
// (text before the cursor) -> texts that replace it.
using Completer = std::function<std::vector<std::string>(const std::string& line)>;
// Asked after a failed key read; true restarts the prompt.
using ShouldRestart = std::function<bool(const Error& err)>;

// kTabCycle cycles through the completions in the line; kTabList fills in
// their longest common prefix and lists them.
enum class TabStyle { kTabCycle = 0, kTabList = 1 };

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_COMMON_H_
