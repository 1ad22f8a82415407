// The pattern search over history entries.
#ifndef KESTROM_QUILLET_HISTORY_SEARCH_H_
#define KESTROM_QUILLET_HISTORY_SEARCH_H_

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace kestrom::quillet {

struct PatternMatch {
  std::string entry;  // as stored
  int64_t pos;        // code points before the match
};

// Every entry, oldest first, where the lower-cased `pattern` matches the
// lower-cased entry: as an RE2 regular expression (leftmost-first), or as
// plain text when it does not compile. Lower-casing is the simple
// one-to-one mapping, applied to the whole pattern, escapes included. An
// empty pattern finds nothing. Pure function.
std::vector<PatternMatch> getHistoryByPattern(const std::deque<std::string>& entries, std::u32string_view pattern);

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_HISTORY_SEARCH_H_
