/*
 * ASCII-only string helpers: the case mappings change only the bytes A-Z or a-z, TrimSpace returns
 * a view into its input that SplitFirstWord builds on, and for a non-empty separator Join undoes
 * Split.
 */
#include "base/strings.h"

#include <algorithm>

namespace kestrom {

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool Contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}
bool HasPrefix(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool HasSuffix(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::string_view TrimSpace(std::string_view s) {
  const size_t first = s.find_first_not_of(kAsciiSpace);
  // All blank: this returns an empty view at the end of s rather than a default view, so the
  // result still points into s.
  if (first == std::string_view::npos) return s.substr(s.size());
  return s.substr(first, s.find_last_not_of(kAsciiSpace) - first + 1);
}

std::pair<std::string_view, std::string_view> SplitFirstWord(std::string_view text, std::string_view ends) {
  const std::string_view t = TrimSpace(text);
  // find_first_of gives npos when no end byte occurs; min clamps it to the size, so the word is
  // the whole trimmed text and the rest is empty.
  const size_t end = std::min(t.find_first_of(ends), t.size());
  return {t.substr(0, end), t.substr(end)};
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t pos = 0;
  while (true) {
    // Adjacent separators give empty parts: Split("a,,b", ",") gives "a", "", "b", and an empty s
    // gives one empty part.
    size_t hit = s.find(sep, pos);
    if (hit == std::string_view::npos) {
      out.emplace_back(s.substr(pos));
      return out;
    }
    out.emplace_back(s.substr(pos, hit - pos));
    pos = hit + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

}  // namespace kestrom
