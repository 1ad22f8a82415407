/*
 * Converts between UTF-8 and code points, and measures text in glyphs and screen cells for the
 * line editor. CellWidth is the single width rule: the counting helpers (countGlyphs,
 * countMultiLineGlyphs, CharsWithinCells, CharsToSkipCells) all sum it, so their numbers match
 * what AppendVisible draws. Glyph boundaries come from IsZeroWidth instead, so getPrefixGlyphs and
 * getSuffixGlyphs count characters rather than cells. Each cut keeps zero-width followers with the
 * character before them.
 */
#include "quillet/width.h"

#include <utf8proc.h>

#include "base/display_width.h"
#include "base/utf8_decode.h"

namespace kestrom::quillet {
namespace {

bool IsC0OrDel(char32_t c) { return c < 0x20 || c == 0x7F; }
bool IsC1(char32_t c) { return c >= 0x80 && c <= 0x9F; }

// Falls back to the three UTF-8 bytes of U+FFFD when utf8proc encodes nothing.
void AppendUtf8(std::string& out, char32_t c) {
  utf8proc_uint8_t buf[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  if (n <= 0) {
    out.append("\xEF\xBF\xBD");
    return;
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

}  // namespace

std::u32string ToRunes(std::string_view utf8) { return DecodeRunes(utf8); }

std::string ToUtf8(std::u32string_view runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t c : runes) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else AppendUtf8(out, (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? 0xFFFD : c);
  }
  return out;
}

bool IsZeroWidth(char32_t c) {
  // Below 127 nothing is zero-width, so ASCII controls such as tab stay glyphs of their own.
  if (c < 127) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
      return true;
    default:
      return false;
  }
}

bool IsCategoryC(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
      return true;
    default:
      return false;
  }
}

int64_t CellWidth(char32_t c) {
  // C0 and DEL must be tested before the `c < 127` case, or they would get 1 cell instead of the 2
  // their caret form takes.
  if (IsC0OrDel(c)) return 2;
  if (c < 127 || IsC1(c)) return 1;
  return RuneDisplayWidth(c);
}

int64_t countGlyphs(std::u32string_view s) {
  int64_t n = 0;
  for (char32_t c : s) n += CellWidth(c);
  return n;
}

int64_t countMultiLineGlyphs(std::u32string_view s, int64_t columns, int64_t start) {
  int64_t n = start;
  for (char32_t c : s) {
    const int64_t w = CellWidth(c);
    n += w;
    // A wide character never straddles a row end; a caret pair may.
    if (w == 2 && !IsC0OrDel(c) && n % columns == 1) ++n;
  }
  return n;
}

std::u32string_view getPrefixGlyphs(std::u32string_view s, int64_t n) {
  size_t i = 0;
  for (int64_t count = 0; i < s.size() && count < n; ++i) {
    if (!IsZeroWidth(s[i])) ++count;
  }
  while (i < s.size() && IsZeroWidth(s[i])) ++i;
  return s.substr(0, i);
}

std::u32string_view getSuffixGlyphs(std::u32string_view s, int64_t n) {
  size_t i = s.size();
  for (int64_t count = 0; i > 0 && count < n;) {
    --i;
    if (!IsZeroWidth(s[i])) ++count;
  }
  return s.substr(i);
}

size_t CharsWithinCells(std::u32string_view s, int64_t cells) {
  size_t i = 0;
  int64_t used = 0;
  while (i < s.size()) {
    const int64_t w = CellWidth(s[i]);
    // A character that does not fit is left out whole; for "a中b" and 2 cells only "a" fits, giving
    // 1.
    if (used + w > cells) break;
    used += w;
    ++i;
  }
  while (i < s.size() && IsZeroWidth(s[i])) ++i;
  return i;
}

size_t CharsToSkipCells(std::u32string_view s, int64_t cells, int64_t* dropped) {
  size_t i = 0;
  int64_t gone = 0;
  while (i < s.size() && gone < cells) gone += CellWidth(s[i++]);
  while (i < s.size() && IsZeroWidth(s[i])) ++i;
  if (dropped != nullptr) *dropped = gone;
  return i;
}

void AppendVisible(std::string& out, std::u32string_view s) {
  for (char32_t c : s) {
    if (IsC0OrDel(c)) {
      out.push_back('^');
      // XOR with 0x40 gives the caret letter: 0x01 becomes 'A', 0x7F becomes '?'.
      out.push_back(static_cast<char>(c ^ 0x40));
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (IsC1(c)) {
      out.append("\xEF\xBF\xBD");
    } else {
      AppendUtf8(out, (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF ? 0xFFFD : c);
    }
  }
}

std::string VisibleText(std::string_view utf8) {
  std::string out;
  AppendVisible(out, ToRunes(utf8));
  return out;
}

std::string ReplaceCategoryC(std::string_view utf8) {
  std::u32string runes = ToRunes(utf8);
  std::string out;
  for (char32_t c : runes) {
    if (IsC0OrDel(c)) {
      out.push_back('^');
      out.push_back(static_cast<char>(c ^ 0x40));
    } else if (c >= 0x80 && IsCategoryC(c)) {
      out.append("\xEF\xBF\xBD");
    } else {
      std::u32string_view one(&c, 1);
      out.append(ToUtf8(one));
    }
  }
  return out;
}

}  // namespace kestrom::quillet
