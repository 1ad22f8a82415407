// History navigation by prefix and the reverse incremental search.
#include <re2/re2.h>
#include <utf8proc.h>

#include <fmt/format.h>

#include "quillet/history_search.h"
#include "quillet/line_internal.h"
#include "quillet/width.h"

namespace kestrom::quillet {
namespace {

std::u32string Lower(std::u32string_view s) {
  std::u32string out(s);
  for (char32_t& c : out) c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  return out;
}

// Code points in the first `bytes` bytes of `utf8`.
int64_t RunesIn(std::string_view utf8, size_t bytes) {
  return static_cast<int64_t>(ToRunes(utf8.substr(0, bytes)).size());
}

std::u32string SearchPrompt(std::u32string_view pattern) {
  std::u32string p = U"(reverse-i-search)`";
  p += pattern;
  p += U"': ";
  return p;
}

}  // namespace

std::vector<PatternMatch> getHistoryByPattern(const std::deque<std::string>& entries, std::u32string_view pattern) {
  // Each entry goes through the same lower-casing as the pattern, so `pos` counts code points of
  // the lowered text; since the mapping is one code point to one, that count also fits the stored
  // entry.
  std::vector<PatternMatch> out;
  if (pattern.empty()) return out;
  const std::u32string lower_pattern = Lower(pattern);
  const std::string utf8_pattern = ToUtf8(lower_pattern);
  RE2::Options options;
  options.set_log_errors(false);
  options.set_encoding(RE2::Options::EncodingUTF8);
  // The pattern is compiled once per call; while it is not a valid expression (such as a lone "("
  // typed midway), the loop below falls back to a plain substring search.
  const RE2 re(utf8_pattern, options);
  for (const std::string& entry : entries) {
    const std::string lowered = ToUtf8(Lower(ToRunes(entry)));
    if (re.ok()) {
      re2::StringPiece match;
      if (re.Match(lowered, 0, lowered.size(), RE2::UNANCHORED, &match, 1)) {
        // The match offset is in bytes of `lowered`; RunesIn turns it into code points, so a match
        // after "É" gives 1, not 2.
        out.push_back({entry, RunesIn(lowered, static_cast<size_t>(match.data() - lowered.data()))});
      }
    } else {
      const size_t at = lowered.find(utf8_pattern);
      if (at != std::string::npos) out.push_back({entry, RunesIn(lowered, at)});
    }
  }
  return out;
}

// The first press takes a snapshot of the matching entries and starts `index` just past the last
// one, the slot that stands for the line as typed.
void State::historyBack(Nav& nav, std::u32string& line, int64_t& pos, const History::ReadGuard& guard) {
  if (!nav.active) {
    nav = Nav{true, history_.ByPrefix(guard, ToUtf8(line)), 0, {}};
    nav.index = nav.matches.size();
  }
  if (nav.index == 0) {
    doBeep();
    return;
  }
  // The typed line is kept only when leaving that slot, so historyForward can give it back later.
  if (nav.index == nav.matches.size()) nav.typed = line;
  --nav.index;
  line = ToRunes(nav.matches[nav.index]);
  pos = static_cast<int64_t>(line.size());
  need_refresh_ = true;
}

void State::historyForward(Nav& nav, std::u32string& line, int64_t& pos, const History::ReadGuard& guard) {
  if (!nav.active) {
    nav = Nav{true, history_.ByPrefix(guard, ToUtf8(line)), 0, {}};
    nav.index = nav.matches.size();
  }
  if (nav.index >= nav.matches.size()) {
    doBeep();
    return;
  }
  ++nav.index;
  // Stepping onto the slot past the last match brings back the typed line.
  line = nav.index == nav.matches.size() ? nav.typed : ToRunes(nav.matches[nav.index]);
  pos = static_cast<int64_t>(line.size());
  need_refresh_ = true;
}

// Reads keys until one ends the search and returns the shown line, its cursor and that key for the
// caller to handle. Ctrl+G returns the line as it was before the search, with Escape. A failed
// read or refresh returns Escape with the error.
State::Step State::reverseISearch(const std::u32string& line, int64_t pos, const History::ReadGuard& guard) {
  const std::deque<std::string>& entries = history_.Entries(guard);
  if (auto st = refresh(SearchPrompt(U""), line, pos); !st) return Step{line, pos, Key::Char(kEscape), st.error()};
  std::u32string pattern;
  std::u32string shown = line;
  int64_t shown_pos = pos;
  std::vector<PatternMatch> matches;
  int64_t index = -1;
  const auto size = [&] { return static_cast<int64_t>(matches.size()); };
  const auto show = [&] {
    if (index >= 0 && index < size()) {
      shown = ToRunes(matches[static_cast<size_t>(index)].entry);
      // The clamp keeps the cursor within the entry.
      shown_pos = std::min<int64_t>(matches[static_cast<size_t>(index)].pos, static_cast<int64_t>(shown.size()));
    } else {
      // With no match the line shows empty.
      shown.clear();
      shown_pos = 0;
    }
  };
  const auto search = [&] {
    matches = getHistoryByPattern(entries, pattern);
    // Entries come oldest first, so the search starts at the newest match; Ctrl+R moves to older
    // ones and Ctrl+S to newer ones.
    index = size() - 1;
    show();
  };
  while (true) {
    auto key = term_->ReadKey();
    if (!key) return Step{shown, shown_pos, Key::Char(kEscape), key.error()};
    if (key->is_action) return Step{shown, shown_pos, *key, Error()};
    const char32_t c = key->ch;
    if (c == kCtrl('R')) {
      if (index > 0 && index < size()) {
        --index;
        show();
      } else {
        doBeep();
      }
    } else if (c == kCtrl('S')) {
      if (index >= 0 && index < size() - 1) {
        ++index;
        show();
      } else {
        doBeep();
      }
    } else if (c == kCtrl('H') || c == 127) {
      if (pattern.empty()) {
        doBeep();
      } else {
        // Backspace drops the last glyph, which may span several code points, and searches again
        // from the start.
        pattern.resize(pattern.size() - getSuffixGlyphs(pattern, 1).size());
        search();
      }
    } else if (c == kCtrl('G')) {
      return Step{line, pos, Key::Char(kEscape), Error()};
    } else if (c < 32) {
      return Step{shown, shown_pos, *key, Error()};
    } else {
      pattern.push_back(c);
      search();
    }
    if (auto st = refresh(SearchPrompt(pattern), shown, shown_pos); !st) {
      return Step{shown, shown_pos, Key::Char(kEscape), st.error()};
    }
  }
}

}  // namespace kestrom::quillet
