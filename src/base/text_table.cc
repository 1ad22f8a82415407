/*
 * Builds a bordered grid from header, footer and body texts, measuring each text (and wrapping it,
 * with auto-wrap) when it is added, so that widths_ per column and row_heights_ per row index only
 * grow. Body cells live in one buffer, text_, as Spans grouped into Rows. RenderTo and Render
 * print the top line, heading, body rows line by line, bottom line and footer, padding every cell
 * line to its column's width.
 */
#include "base/text_table.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/display_width.h"
#include "base/utf8_decode.h"

namespace kestrom {
namespace {

// Encodes one code point as UTF-8 by its range; U+00E9, below 0x800, becomes the two bytes 0xC3
// 0xA9.
void AppendRune(std::string* out, char32_t r) {
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// Trims white-space runes (Unicode White_Space) at both ends.
std::string_view TrimUnicodeSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const DecodedRune d = DecodeRuneAt(s, begin);
    if (!d.valid || !IsSpaceRune(d.rune)) break;
    begin += d.width;
  }
  // An invalid byte counts as text at both ends, so it is never trimmed; end is moved past each
  // kept rune, so for "  a b  " begin is 2 and end is 5, giving "a b".
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    const DecodedRune d = DecodeRuneAt(s, i);
    i += d.width;
    if (!d.valid || !IsSpaceRune(d.rune)) end = i;
  }
  return s.substr(begin, end - begin);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Go's regexp ^-?(?:\d{1,3}(?:,\d{3})*|\d+)(?:\.\d+)?$ .
bool LooksLikeNumber(std::string_view s) {
  // Traced: "-1,234.5" drops the sign, reads "1", takes ",234" as one group, then needs digits
  // after the '.'; "1234,567" fails for more than three digits before the first comma, and "1."
  // fails for an empty fraction.
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  size_t i = 0;
  while (i < s.size() && IsDigit(s[i])) ++i;
  if (i == 0) return false;
  if (i < s.size() && s[i] == ',') {
    if (i > 3) return false;
    while (i < s.size() && s[i] == ',') {
      if (s.size() - i < 4 || !IsDigit(s[i + 1]) || !IsDigit(s[i + 2]) || !IsDigit(s[i + 3])) {
        return false;
      }
      i += 4;
    }
  }
  if (i == s.size()) return true;
  if (s[i] != '.') return false;
  ++i;
  const size_t frac = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i > frac && i == s.size();
}

std::string UpperCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const DecodedRune d = DecodeRuneAt(s, i);
    i += d.width;
    AppendRune(&out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(d.rune))));
  }
  return out;
}

bool IsNumOrSpace(char32_t r) { return (r >= '0' && r <= '9') || r == ' '; }

// The auto-format of header and footer texts.
std::string FormatTitle(std::string_view name) {
  // Works on decoded runes so that the neighbours of a '.' are whole runes: "user_id" becomes
  // "USER ID", "v0.5" keeps its point ("V0.5") because both neighbours are digits, and "a.b"
  // becomes "A B".
  std::u32string rs = DecodeRunes(name);
  for (size_t i = 0; i < rs.size(); ++i) {
    if (rs[i] == '_') {
      rs[i] = ' ';
    } else if (rs[i] == '.') {
      // A point inside a number ("0.5") stays.
      if ((i != 0 && !IsNumOrSpace(rs[i - 1])) || (i + 1 != rs.size() && !IsNumOrSpace(rs[i + 1]))) {
        rs[i] = ' ';
      }
    }
  }
  std::string joined;
  for (char32_t r : rs) AppendRune(&joined, r);
  std::string_view trimmed = TrimUnicodeSpace(joined);
  // A name of only blanks or underscores trims to nothing but still prints as one blank, so "_"
  // gives " " while "" stays empty.
  if (trimmed.empty() && !name.empty()) trimmed = " ";
  return UpperCase(trimmed);
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  if (n <= 0) return out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

// Appends `s` (of display width `sw`) padded with blanks to `width` columns.
void AppendPadded(std::string* out, TextTable::Align a, std::string_view s, int sw, int width) {
  const int gap = width - sw;
  if (gap <= 0) {
    out->append(s);
    return;
  }
  // Default alignment is decided per printed line: a line that looks like a number after trimming
  // goes right, any other goes left.
  if (a == TextTable::Align::kDefault) {
    a = LooksLikeNumber(TrimUnicodeSpace(s)) ? TextTable::Align::kRight : TextTable::Align::kLeft;
  }
  switch (a) {
    case TextTable::Align::kRight:
      out->append(static_cast<size_t>(gap), ' ');
      out->append(s);
      break;
    case TextTable::Align::kLeft:
      out->append(s);
      out->append(static_cast<size_t>(gap), ' ');
      break;
    // Centring puts the odd blank on the right: a gap of 5 gives 2 blanks before and 3 after.
    default:  // centred
      out->append(static_cast<size_t>(gap / 2), ' ');
      out->append(s);
      out->append(static_cast<size_t>(gap - gap / 2), ' ');
      break;
  }
}

// Header and footer padding: left and right as asked, centred otherwise.
void AppendPaddedFor(std::string* out, TextTable::Align a, std::string_view s, int width) {
  if (a != TextTable::Align::kLeft && a != TextTable::Align::kRight) a = TextTable::Align::kCenter;
  AppendPadded(out, a, s, TextDisplayWidth(s), width);
}

std::vector<std::string> SplitLines(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Minimum-raggedness line breaking: the sum over all lines but the last of
// the squared gap to `lim` is minimised; a line longer than `lim` (only
// when a word is) costs `pen` more. Words are measured as written.
std::vector<std::vector<std::string>> WrapWords(const std::vector<std::string>& words, int64_t lim,
                                                int64_t pen) {
  // Dynamic programming from the last word back: cost[k] is the least cost of setting words k
  // onward, and nbrk[k] is where the line starting at word k ends. With lim 5 and three words of
  // width 2, words 1 and 2 fit in 5, so cost[1] is 0; for word 0 the break before word 2 gives a
  // full line costing 0, so the lines are {w0, w1} and {w2}.
  const size_t n = words.size();
  std::vector<int64_t> prefix(n + 1, 0);
  for (size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + RawDisplayWidth(words[i]);
  // Width of words[i..j] joined by one blank.
  const auto length = [&](size_t i, size_t j) {
    return prefix[j + 1] - prefix[i] + static_cast<int64_t>(j - i);
  };
  // kUnset marks no layout found yet. Costs are capped at kHuge, so a word whose every choice
  // costs kUnset or more keeps nbrk 0 and gets a line of its own below.
  constexpr int64_t kUnset = std::numeric_limits<int32_t>::max();
  constexpr int64_t kHuge = std::numeric_limits<int64_t>::max() / 4;
  const auto square = [&](int64_t d) {
    if (d > 1'000'000'000 || d < -1'000'000'000) return kHuge;
    return d * d;
  };
  std::vector<size_t> nbrk(n, 0);
  std::vector<int64_t> cost(n, kUnset);
  for (size_t k = n; k-- > 0;) {
    if (length(k, n - 1) <= lim) {
      cost[k] = 0;
      nbrk[k] = n;
      continue;
    }
    for (size_t j = k + 1; j < n; ++j) {
      const int64_t len = length(k, j - 1);
      int64_t c = std::min(kHuge, square(lim - len) + cost[j]);
      if (len > lim) c = std::min(kHuge, c + pen);
      if (c < cost[k]) {
        cost[k] = c;
        nbrk[k] = j;
      }
      // Longer over-long lines only cost more.
      if (len > lim && square(len - lim) + pen >= cost[k]) break;
    }
  }
  std::vector<std::vector<std::string>> lines;
  for (size_t i = 0; i < n;) {
    const size_t end = nbrk[i] > i ? nbrk[i] : i + 1;
    lines.emplace_back(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(end));
    i = end;
  }
  return lines;
}

// Wraps a paragraph at blanks to `lim` columns (at least the widest word).
std::vector<std::string> WrapString(std::string_view s, int lim) {
  // Newlines become blanks and the text is split at every single blank, so two blanks in a row
  // give an empty word of width 0 that still takes a joining blank.
  std::string flat(s);
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  const std::vector<std::string> words = SplitLines(flat, ' ');
  int64_t limit = lim;
  // Raising the limit to the widest word lets every word fit on a line by itself; the penalty of
  // 100000 weighs any longer line.
  for (const std::string& w : words) limit = std::max<int64_t>(limit, TextDisplayWidth(w));
  std::vector<std::string> out;
  for (const auto& line : WrapWords(words, limit, 100000)) {
    std::string joined;
    for (size_t i = 0; i < line.size(); ++i) {
      if (i > 0) joined.push_back(' ');
      joined.append(line[i]);
    }
    out.push_back(std::move(joined));
  }
  return out;
}

}  // namespace

void TextTable::SetColumnAlignment(const std::vector<Align>& aligns) {
  column_align_.insert(column_align_.end(), aligns.begin(), aligns.end());
}

void TextTable::GrowWidth(size_t column, int width) {
  if (widths_.size() <= column) widths_.resize(column + 1, 0);
  widths_[column] = std::max(widths_[column], width);
}

void TextTable::GrowRowHeight(size_t row, int height) {
  if (row_heights_.size() <= row) row_heights_.resize(row + 1, 0);
  row_heights_[row] = std::max(row_heights_[row], height);
}

int TextTable::Width(size_t column) const { return column < widths_.size() ? widths_[column] : 0; }

// Splits at '\n' and finds the widest line. With auto-wrap the target is the smaller of that and
// max_width_, so narrow text wraps at its own width; new_max then records any wider wrapped line,
// such as a word longer than the target, so the column grows to fit it.
TextTable::Cell TextTable::Measure(std::string_view text, size_t column, int* height) {
  Cell raw = SplitLines(text, '\n');
  int max_width = 0;
  for (const std::string& line : raw) max_width = std::max(max_width, TextDisplayWidth(line));
  if (auto_wrap_) {
    max_width = std::min(max_width, max_width_);
    int new_max = max_width;
    if (reflow_) {
      std::string joined;
      for (size_t i = 0; i < raw.size(); ++i) {
        if (i > 0) joined.push_back(' ');
        joined.append(raw[i]);
      }
      raw = Cell{std::move(joined)};
    }
    Cell wrapped;
    for (size_t i = 0; i < raw.size(); ++i) {
      Cell lines = WrapString(raw[i], max_width);
      for (const std::string& line : lines) new_max = std::max(new_max, TextDisplayWidth(line));
      // Without reflow each source line is wrapped alone and a " " line goes between them: "a\nb"
      // becomes {"a", " ", "b"}, three lines high.
      if (i > 0) wrapped.emplace_back(" ");
      for (std::string& line : lines) wrapped.push_back(std::move(line));
    }
    raw = std::move(wrapped);
    max_width = new_max;
  }
  GrowWidth(column, max_width);
  *height = static_cast<int>(std::min<size_t>(raw.size(), std::numeric_limits<int>::max()));
  return raw;
}

// header_height_ only grows, so replacing a two-line header with a one-line one still prints two
// header lines.
void TextTable::SetHeader(const std::vector<std::string>& header) {
  header_.clear();
  for (size_t i = 0; i < header.size(); ++i) {
    int h = 0;
    header_.push_back(Measure(header[i], i, &h));
    header_height_ = std::max(header_height_, h);
  }
}

void TextTable::SetFooter(const std::vector<std::string>& footer) {
  for (size_t i = 0; i < footer.size(); ++i) {
    int h = 0;
    footer_.push_back(Measure(footer[i], i, &h));
    footer_height_ = std::max(footer_height_, h);
  }
}

void TextTable::AppendCell(std::string_view text, size_t column, size_t row_index) {
  Span span;
  span.begin = text_.size();
  size_t lines = 1;
  if (!auto_wrap_) {
    // The text as given: lines at '\n', each measured once.
    text_.append(text);
    int widest = 0;
    for (size_t start = 0;;) {
      const size_t at = text.find('\n', start);
      const std::string_view line = text.substr(start, at == std::string_view::npos ? text.size() - start : at - start);
      const int w = TextDisplayWidth(line);
      widest = std::max(widest, w);
      if (at == std::string_view::npos) break;
      ++lines;
      start = at + 1;
    }
    GrowWidth(column, widest);
    span.width = widest;
  } else {
    int h = 0;
    const Cell wrapped = Measure(text, column, &h);
    lines = wrapped.size();
    for (size_t i = 0; i < wrapped.size(); ++i) {
      if (i > 0) text_.push_back('\n');
      text_.append(wrapped[i]);
      span.width = std::max(span.width, TextDisplayWidth(wrapped[i]));
    }
  }
  span.size = text_.size() - span.begin;
  span.lines = static_cast<int>(std::min<size_t>(lines, std::numeric_limits<int>::max()));
  GrowRowHeight(row_index, span.lines);
  cells_.push_back(span);
}

void TextTable::Append(const std::vector<std::string>& row) {
  const size_t index = rows_.size();
  const size_t first = cells_.size();
  for (size_t i = 0; i < row.size(); ++i) AppendCell(row[i], i, index);
  rows_.push_back(Row{first, cells_.size() - first});
}

void TextTable::Append(std::span<const std::string_view> row) {
  const size_t index = rows_.size();
  const size_t first = cells_.size();
  for (size_t i = 0; i < row.size(); ++i) AppendCell(row[i], i, index);
  rows_.push_back(Row{first, cells_.size() - first});
}

// The crossing drawn left of column i+1 (i == -1: the left end).
const std::string& TextTable::Center(long i) const {
  // Without a left border the left end is drawn with the row separator, so a line starts "-"
  // rather than "+"; the right end likewise follows the right border.
  if (i == -1 && !border_.left) return row_;
  if (i == static_cast<long>(widths_.size()) - 1 && !border_.right) return row_;
  return center_;
}

// Each column takes width + 2 row separators, one for each blank that pads a cell: width 3 gives
// "+-----+".
void TextTable::PrintLine(std::string* out) const {
  out->append(Center(-1));
  for (size_t i = 0; i < widths_.size(); ++i) {
    out->append(row_);
    out->append(Repeat(row_, widths_[i]));
    out->append(row_);
    out->append(Center(static_cast<long>(i)));
  }
  out->push_back('\n');
}

void TextTable::PrintHeading(std::string* out) const {
  if (header_.empty()) return;
  const long end = static_cast<long>(widths_.size()) - 1;
  for (int x = 0; x < header_height_; ++x) {
    out->append(border_.left ? column_ : " ");
    for (long y = 0; y <= end; ++y) {
      const size_t col = static_cast<size_t>(y);
      std::string h;
      if (col < header_.size() && static_cast<size_t>(x) < header_[col].size()) h = header_[col][x];
      if (auto_format_) h = FormatTitle(h);
      out->push_back(' ');
      AppendPaddedFor(out, header_align_, h, widths_[col]);
      out->push_back(' ');
      out->append(y == end && !border_.left ? std::string(" ") : column_);
    }
    out->push_back('\n');
  }
  if (header_line_) PrintLine(out);
}

void TextTable::PrintRow(std::string* out, const Row& row, size_t row_index) {
  const int height = row_index < row_heights_.size() ? row_heights_[row_index] : 0;
  const size_t total = row.count;
  // For example, two per-column alignments and a three-cell row replace all three with align_,
  // which then holds for every later row.
  if (column_align_.size() < total) column_align_.assign(total, align_);
  // Where the next line of each multi-line cell starts, within the cell.
  next_line_.assign(total, 0);
  // height may exceed this row's own cells when an earlier row at the same index was taller; the
  // extra lines are blank. Only the row's own cells print, so a row with fewer cells than columns
  // gives a shorter line.
  for (int x = 0; x < height; ++x) {
    for (size_t y = 0; y < total; ++y) {
      out->append(!border_.left && y == 0 ? std::string_view(" ") : std::string_view(column_));
      out->push_back(' ');
      const Span& c = cells_[row.first + y];
      const std::string_view text(text_.data() + c.begin, c.size);
      // Lines past the cell's own are empty: blanks to the column's width.
      std::string_view line;
      int line_width = 0;
      // A one-line cell prints its stored text and width on the first line only; a multi-line cell
      // is cut at '\n' from next_line_ and each line is measured again.
      if (c.lines == 1) {
        if (x == 0) {
          line = text;
          line_width = c.width;
        }
      } else if (x < c.lines) {
        const size_t start = next_line_[y];
        const size_t at = text.find('\n', start);
        const size_t end = at == std::string_view::npos ? text.size() : at;
        line = text.substr(start, end - start);
        line_width = TextDisplayWidth(line);
        next_line_[y] = end + 1;
      }
      AppendPadded(out, column_align_[y], line, line_width, Width(y));
      out->push_back(' ');
    }
    out->append(border_.left ? column_ : " ");
    out->push_back('\n');
  }
  if (row_line_) PrintLine(out);
}

// Without a bottom border a line is drawn above the footer here. The footer's left end follows the
// bottom-border setting and the last column's right end the top-border setting.
void TextTable::PrintFooter(std::string* out) const {
  if (footer_.empty()) return;
  if (!border_.bottom) PrintLine(out);
  const long end = static_cast<long>(widths_.size()) - 1;
  const auto first_line_size = [&](long i) -> size_t {
    if (i < 0 || static_cast<size_t>(i) >= footer_.size() || footer_[i].empty()) return 0;
    return footer_[i][0].size();
  };
  // Once a column's first footer line is empty, its right separator is a blank on that footer line
  // and on every later one.
  std::vector<bool> erase_pad(widths_.size(), false);
  for (int x = 0; x < footer_height_; ++x) {
    out->append(border_.bottom ? column_ : " ");
    for (long y = 0; y <= end; ++y) {
      const size_t col = static_cast<size_t>(y);
      std::string f;
      if (col < footer_.size() && static_cast<size_t>(x) < footer_[col].size()) f = footer_[col][x];
      if (auto_format_) f = FormatTitle(f);
      std::string pad = y == end && !border_.top ? std::string(" ") : column_;
      if (erase_pad[col] || (x == 0 && f.empty())) {
        pad = " ";
        erase_pad[col] = true;
      }
      out->push_back(' ');
      AppendPaddedFor(out, footer_align_, f, widths_[col]);
      out->push_back(' ');
      out->append(pad);
    }
    out->push_back('\n');
  }

  // Closing line: has_printed turns on at the first column whose first footer line has text and
  // stays on; from there, or everywhere with a left border, columns are drawn as a rule. Before
  // it, empty columns are blanks, so with no left or right border and footer {"", "x"} the rule
  // begins at the crossing before "x".
  bool has_printed = false;
  for (long i = 0; i <= end; ++i) {
    const int v = widths_[static_cast<size_t>(i)];
    std::string pad = row_;
    std::string center = center_;
    const size_t length = first_line_size(i);
    if (length > 0) has_printed = true;
    if (length == 0 && !border_.right) center = " ";
    if (i == 0) {
      if (length > 0 && !border_.left) center = row_;
      out->append(center);
    }
    if (length == 0) pad = " ";
    if (has_printed || border_.left) {
      pad = row_;
      center = center_;
    }
    if (center != " " && i == end && !border_.right) center = row_;
    if (center == " " && i < end && first_line_size(i + 1) != 0) center = border_.left ? center_ : row_;
    out->append(pad);
    out->append(Repeat(pad, v));
    out->append(pad);
    out->append(center);
  }
  out->push_back('\n');
}

// Bottom line only without row lines, because each row then ends with a line of its own.
void TextTable::RenderTo(std::string* out) {
  if (border_.top) PrintLine(out);
  PrintHeading(out);
  for (size_t i = 0; i < rows_.size(); ++i) PrintRow(out, rows_[i], i);
  if (!row_line_ && border_.bottom) PrintLine(out);
  PrintFooter(out);
}

Status TextTable::Render(Writer& out) {
  // The grid leaves in pieces: a long one is never held whole a second time.
  constexpr size_t kPiece = 64 * 1024;
  render_.clear();
  if (border_.top) PrintLine(&render_);
  PrintHeading(&render_);
  for (size_t i = 0; i < rows_.size(); ++i) {
    PrintRow(&render_, rows_[i], i);
    // The size is checked after whole rows, so a piece can exceed 64 KiB by up to one row; a
    // failed Write returns at once and nothing more is rendered.
    if (render_.size() >= kPiece) {
      if (Status st = out.Write(render_); !st) return st;
      render_.clear();
    }
  }
  if (!row_line_ && border_.bottom) PrintLine(&render_);
  PrintFooter(&render_);
  // The rest, including the bottom line and footer, goes out in one last Write, made even when
  // render_ is empty.
  return out.Write(render_);
}

}  // namespace kestrom
