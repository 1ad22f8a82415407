#include "base/display_width.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "base/byte_scan.h"
#include "base/utf8_decode.h"

namespace kestrom {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The widths of the ASCII characters, looked up once: most cell text is
// ASCII, and a table read is far cheaper than a decode and a library call.
const std::array<uint8_t, 128>& AsciiWidths() {
  static const std::array<uint8_t, 128> widths = [] {
    std::array<uint8_t, 128> w{};
    for (char32_t c = 0; c < 128; ++c) w[c] = static_cast<uint8_t>(RuneDisplayWidth(c));
    return w;
  }();
  return widths;
}

// True when each of the eight bytes of `x` is printable ASCII (0x20 to
// 0x7E); the word-wide tests of "some byte below n" and "some byte above n".
bool AllPrintableAscii(uint64_t x) {
  const uint64_t below = (x - kEachByte * 0x20) & ~x & kHighBits;
  const uint64_t above = ((x + kEachByte * (127 - 0x7E)) | x) & kHighBits;
  return (below | above) == 0;
}

// Whether every printable ASCII character is one column wide, so that runs
// of them are counted eight at a time.
bool PrintableAsciiIsOneWide() {
  static const bool one = [] {
    const std::array<uint8_t, 128>& w = AsciiWidths();
    return std::all_of(w.begin() + 0x20, w.begin() + 0x7F, [](uint8_t v) { return v == 1; });
  }();
  return one;
}

}  // namespace

int RuneDisplayWidth(char32_t rune) {
  const int cw = utf8proc_charwidth(static_cast<utf8proc_int32_t>(rune));
  return cw > 0 ? cw : 0;
}

int RawDisplayWidth(std::string_view s) {
  const std::array<uint8_t, 128>& ascii = AsciiWidths();
  const bool by_words = PrintableAsciiIsOneWide();
  int64_t w = 0;
  for (size_t i = 0; i < s.size();) {
    if (by_words && s.size() - i >= 8) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, sizeof word);
      if (AllPrintableAscii(word)) {
        w += 8;
        i += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      w += ascii[b];
      ++i;
      continue;
    }
    const DecodedRune d = DecodeRuneAt(s, i);
    i += d.width;
    w += RuneDisplayWidth(d.rune);
  }
  return static_cast<int>(std::min<int64_t>(w, std::numeric_limits<int>::max() / 4));
}

// Length of the colour sequence ESC "[" [d{1,3} (";" d{1,3})*] ("m"|"|"|"K")
// at s[pos], or 0 when none starts there.
size_t ColourSequenceAt(std::string_view s, size_t pos) {
  if (s.size() - pos < 3 || s[pos] != '\x1b' || s[pos + 1] != '[') return 0;
  size_t i = pos + 2;
  const auto terminator = [](char c) { return c == 'm' || c == '|' || c == 'K'; };
  if (IsDigit(s[i])) {
    while (true) {
      size_t run = 0;
      while (i < s.size() && IsDigit(s[i])) {
        ++i;
        ++run;
      }
      if (run == 0 || run > 3) return 0;
      if (i + 1 < s.size() && s[i] == ';' && IsDigit(s[i + 1])) {
        ++i;
        continue;
      }
      break;
    }
  }
  if (i < s.size() && terminator(s[i])) return i + 1 - pos;
  return 0;
}

int TextDisplayWidth(std::string_view s) {
  if (s.find('\x1b') == std::string_view::npos) return RawDisplayWidth(s);
  std::string stripped;
  stripped.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t skip = ColourSequenceAt(s, i);
    if (skip > 0) {
      i += skip;
    } else {
      stripped.push_back(s[i]);
      ++i;
    }
  }
  return RawDisplayWidth(stripped);
}

}  // namespace kestrom
