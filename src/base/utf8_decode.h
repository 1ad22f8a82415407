// One-rune UTF-8 decoding with Go's rules (unicode/utf8.DecodeRuneInString),
// and the decoding of a whole text into code points on top of it.
//
// Shared by the "%q" quoter, the JSON writer, the text table and the line
// editor so that all agree on which bytes are "not part of valid UTF-8":
// overlong forms, surrogate code points
// (ED A0..BF ..), code points above U+10FFFF, lone continuation bytes and
// truncated sequences are all invalid, and an invalid sequence always
// consumes exactly one byte (so each bad byte is reported on its own).
#ifndef KESTROM_BASE_UTF8_DECODE_H_
#define KESTROM_BASE_UTF8_DECODE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kestrom {

struct DecodedRune {
  char32_t rune;  // the code point; U+FFFD when !valid
  size_t width;   // bytes consumed, >= 1 (1 when !valid)
  bool valid;     // false: s[pos] does not start a valid UTF-8 sequence
};

// The length of the run of ASCII bytes (below 0x80) that starts at s[pos],
// read eight bytes at a time.
inline size_t AsciiRunAt(std::string_view s, size_t pos) {
  size_t i = pos;
  while (s.size() - i >= 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i - pos;
}

// Decodes the rune that starts at s[pos]; pos must be < s.size().
inline DecodedRune DecodeRuneAt(std::string_view s, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  constexpr DecodedRune kBad{0xFFFD, 1, false};
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // accepted range of the second byte
  char32_t r;
  if (b0 < 0xC2) {
    return kBad;  // continuation byte, or C0/C1 (always overlong)
  } else if (b0 < 0xE0) {
    n = 2;
    r = b0 & 0x1F;
  } else if (b0 < 0xF0) {
    n = 3;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;       // overlong
    else if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 < 0xF5) {
    n = 4;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;       // overlong
    else if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return kBad;
  }
  if (s.size() - pos < n) return kBad;
  const unsigned char b1 = byte(pos + 1);
  if (b1 < lo || b1 > hi) return kBad;
  r = (r << 6) | (b1 & 0x3F);
  for (size_t i = 2; i < n; ++i) {
    const unsigned char b = byte(pos + i);
    if (b < 0x80 || b > 0xBF) return kBad;
    r = (r << 6) | (b & 0x3F);
  }
  return {r, n, true};
}

// The code points of `s`; each byte that starts no valid sequence becomes
// U+FFFD on its own.
inline std::u32string DecodeRunes(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const DecodedRune d = DecodeRuneAt(s, i);
    out.push_back(d.rune);
    i += d.width;
  }
  return out;
}

// True when every byte of `s` belongs to a valid UTF-8 sequence.
inline bool IsValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    i += AsciiRunAt(s, i);
    if (i >= s.size()) break;
    const DecodedRune r = DecodeRuneAt(s, i);
    if (!r.valid) return false;
    i += r.width;
  }
  return true;
}

// Unicode white space (Go's unicode.IsSpace): the ASCII white-space
// characters, U+0085, U+00A0 and the Zs separators, U+2028 and U+2029.
// kLastSpaceRune is the greatest of them.
inline constexpr char32_t kLastSpaceRune = 0x3000;
constexpr bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace kestrom

#endif  // KESTROM_BASE_UTF8_DECODE_H_
