// Tab completion: cycling through the completions, or filling in their
// common prefix and listing them.
#include <fmt/format.h>

#include "base/utf8_decode.h"
#include "quillet/line_internal.h"
#include "quillet/width.h"

namespace kestrom::quillet {
namespace {

// More completions than this ask before being listed.
constexpr size_t kAskAbove = 100;

// A picker gives the completion to show for a direction (0 forward, 1
// backward), or a failure.
using Picker = std::function<Result<std::string>(int direction)>;

// The index lives in a shared_ptr so it survives copies of the picker; it starts at -1, so the
// first pick is entry 0 in either direction. With 3 entries, Tab gives 0, 1, 2, 0 and Shift+Tab
// from 0 gives 2. The list must not be empty.
Picker circularTabs(const std::vector<std::string>& completions) {
  auto index = std::make_shared<int64_t>(-1);
  const int64_t n = static_cast<int64_t>(completions.size());
  return [completions, index, n](int direction) -> Result<std::string> {
    if (direction == 0 || *index < 0) *index = (*index + 1) % n;
    else *index = (*index - 1 + n) % n;
    return completions[static_cast<size_t>(*index)];
  };
}

// The completion as listed: visible, padded and cut to `width` cells.
std::string ListEntry(const std::string& completion, int64_t width) {
  const std::u32string runes = ToRunes(completion);
  std::string out;
  // A width of 0 comes from calculateColumns when every entry fits on one row: entries then follow
  // each other with one space.
  if (width <= 0) {
    AppendVisible(out, runes);
    out.push_back(' ');
    return out;
  }
  const size_t take = CharsWithinCells(runes, width);
  const std::u32string_view shown = std::u32string_view(runes).substr(0, take);
  AppendVisible(out, shown);
  out.append(static_cast<size_t>(std::max<int64_t>(width - countGlyphs(shown), 0)), ' ');
  return out;
}

}  // namespace

std::string longestCommonPrefix(const std::vector<std::string>& completions) {
  if (completions.empty()) return "";
  std::string p = completions.front();
  // Compared byte by byte: "foo" and "fob" give "fo".
  for (size_t i = 1; i < completions.size(); ++i) {
    const std::string& c = completions[i];
    size_t n = 0;
    while (n < p.size() && n < c.size() && p[n] == c[n]) ++n;
    p.resize(n);
  }
  // Drop a trailing character that the cut left incomplete, and any
  // trailing invalid or replacement character.
  while (!p.empty()) {
    size_t last = 0;
    DecodedRune r{};
    // Decodes from the start to find where the last character begins; a cut through a multi-byte
    // character leaves an invalid one there, which is removed until a valid last character
    // remains.
    for (size_t i = 0; i < p.size();) {
      r = DecodeRuneAt(p, i);
      last = i;
      i += r.width;
    }
    if (r.valid && r.rune != 0xFFFD) break;
    p.resize(last);
  }
  return p;
}

ColumnLayout calculateColumns(int64_t width, const std::vector<std::string>& completions) {
  const int64_t count = static_cast<int64_t>(completions.size());
  // w becomes the widest entry plus one blank cell; an entry as wide as the screen forces one
  // column of width - 1 cells. Width 80 with a longest entry of 9 gives w = 10, 8 columns, and 20
  // entries take 3 rows.
  int64_t w = 0;
  for (const std::string& c : completions) {
    const int64_t n = countGlyphs(ToRunes(c));
    if (n >= width) return ColumnLayout{std::max<int64_t>(width - 1, 0), 1, count};
    if (n >= w) w = n + 1;
  }
  if (w <= 0) w = 1;
  const int64_t columns = std::max<int64_t>(width / w, 1);
  const int64_t rows = (count + columns - 1) / columns;
  // A single row needs no padding.
  if (columns >= count) w = 0;
  return ColumnLayout{w, columns, rows};
}

Status State::listCompletions(std::u32string_view prompt, std::u32string_view line, int64_t pos,
                              const std::vector<std::string>& completions) {
  // Below the display first, so the listing never overwrites the line.
  if (multi_line_) resetMultiLine(prompt, line, pos, 0);
  if (completions.size() > kAskAbove) {
    write(fmt::format("\r\nDisplay all {} possibilities? (y or n) ", completions.size()));
    // Any key other than those answers is read past, so the question stays until one comes.
    while (true) {
      auto key = term_->ReadKey();
      if (!key) return Fail(key.error());
      if (key->IsChar('y') || key->IsChar('Y')) break;
      // Ctrl+C, Esc, q and Ctrl+D answer "n" too, so the question never
      // holds the prompt.
      if (key->IsChar('n') || key->IsChar('N') || key->IsChar(kCtrl('C')) || key->IsChar(kEscape) ||
          key->IsChar('q') || key->IsChar(kCtrl('D'))) {
        write("\r\n");
        return {};
      }
    }
  }
  write("\r\n");
  const ColumnLayout layout = calculateColumns(columns(), completions);
  for (int64_t row = 0; row < layout.rows; ++row) {
    std::string text;
    // Column-major: row r lists entries r, r + rows, r + 2 * rows, and so on.
    for (int64_t i = row; i < static_cast<int64_t>(completions.size()); i += layout.rows) {
      text += ListEntry(completions[static_cast<size_t>(i)], layout.width);
    }
    text += "\r\n";
    write(text);
  }
  return {};
}

State::Step State::tabComplete(std::u32string_view prompt, const std::u32string& line, int64_t pos) {
  // The line as it was, with Escape as the ending key; given back when nothing is completed or
  // Escape cancels.
  const Step unchanged{line, pos, Key::Char(kEscape), Error()};
  if (!completer_) return unchanged;
  // The completer gets the line as UTF-8 and the cursor in code points; each resulting line is
  // head, then a completion, then tail.
  Completions offered = completer_(ToUtf8(line), pos);
  if (offered.completions.empty()) return unchanged;
  std::u32string head = ToRunes(offered.head);
  std::u32string tail = ToRunes(offered.tail);
  const auto with = [&](const std::string& text, std::u32string* out) {
    const std::u32string t = ToRunes(text);
    *out = head + t + tail;
    // The cursor goes right after the completion, counted in code points.
    return static_cast<int64_t>(head.size() + t.size());
  };

  std::u32string shown;
  // A lone completion is applied at once, with no key read.
  if (offered.completions.size() == 1) {
    const int64_t at = with(offered.completions.front(), &shown);
    if (auto st = refresh(prompt, shown, at); !st) return Step{shown, at, Key::Char(kEscape), st.error()};
    return Step{shown, at, Key::Char(kEscape), Error()};
  }

  Picker pick;
  if (tab_style_ == TabStyle::kTabList) {
    std::string prefix = longestCommonPrefix(offered.completions);
    // The prefix fills in only what extends the text before the cursor:
    // candidates that differ in case (or from the typed word) leave the
    // word as typed, never shorter or with other letters.
    const std::u32string filled = head + ToRunes(prefix);
    const std::u32string_view typed = std::u32string_view(line).substr(0, static_cast<size_t>(pos));
    if (!std::u32string_view(filled).starts_with(typed)) {
      // head and tail are captured by reference below, so the picker sees these values.
      head = typed;
      tail = line.substr(static_cast<size_t>(pos));
      prefix.clear();
    }
    // The first pick only fills in the prefix; every later Tab lists all completions again and
    // keeps the prefix.
    auto tabs = std::make_shared<int>(1);
    pick = [this, prompt, prefix, tabs, &offered, &head, &tail](int) -> Result<std::string> {
      if (*tabs < 2) {
        ++*tabs;
        return prefix;
      }
      const std::u32string p = ToRunes(prefix);
      const std::u32string current = head + p + tail;
      if (auto st = listCompletions(prompt, current, static_cast<int64_t>(head.size() + p.size()), offered.completions);
          !st) {
        return Fail(st.error());
      }
      return prefix;
    };
  } else {
    pick = circularTabs(offered.completions);
  }

  int direction = 0;
  while (true) {
    auto text = pick(direction);
    // A failure leaves the line as it was before Tab.
    if (!text) return Step{line, pos, Key::Char(kEscape), text.error()};
    const int64_t at = with(*text, &shown);
    if (auto st = refresh(prompt, shown, at); !st) return Step{line, pos, Key::Char(kEscape), st.error()};
    auto key = term_->ReadKey();
    if (!key) return Step{line, pos, Key::Char(kEscape), key.error()};
    // Tab and Shift+Tab step through the picker; Escape redraws and restores the original line;
    // any other key keeps the shown completion and goes back to the prompt as the next key.
    if (key->IsChar('\t')) {
      direction = 0;
    } else if (key->Is(Action::kShiftTab)) {
      direction = 1;
    } else if (key->IsChar(kEscape)) {
      if (auto st = refresh(prompt, line, pos); !st) return Step{line, pos, Key::Char(kEscape), st.error()};
      return unchanged;
    } else {
      return Step{shown, at, *key, Error()};
    }
  }
}

}  // namespace kestrom::quillet
