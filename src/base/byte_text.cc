/*
 * Turns arbitrary bytes into valid UTF-8 text and back. NeedsByteEscapes first checks for bytes
 * that are not valid UTF-8, then for any backslash already shaped like "\xHH". BytesAsText returns
 * its input unchanged when neither is found; otherwise it escapes each such byte and backslash.
 * BytesFromText turns every "\xHH" back into its byte.
 */
#include "base/byte_text.h"

#include "base/utf8_decode.h"

namespace kestrom {
namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// True when s[i..] is "\xHH".
bool IsHexEscapeAt(std::string_view s, size_t i) {
  // Subtracting first keeps the length test from overflowing; callers pass an i no greater than
  // s.size().
  return s.size() - i >= 4 && s[i] == '\\' && s[i + 1] == 'x' && IsHexDigit(s[i + 2]) && IsHexDigit(s[i + 3]);
}

void AppendHexByte(std::string& out, unsigned char b) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

}  // namespace

bool NeedsByteEscapes(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    i += AsciiRunAt(bytes, i);
    if (i >= bytes.size()) break;
    // Within the ASCII run only a backslash can matter; it is looked at
    // here once the run stops at it or at a non-ASCII byte.
    const DecodedRune r = DecodeRuneAt(bytes, i);
    if (!r.valid) return true;
    i += r.width;
  }
  for (size_t at = bytes.find('\\'); at != std::string_view::npos; at = bytes.find('\\', at + 1)) {
    if (IsHexEscapeAt(bytes, at)) return true;
  }
  return false;
}

std::string BytesAsText(std::string_view bytes) {
  if (!NeedsByteEscapes(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (size_t i = 0; i < bytes.size();) {
    if (IsHexEscapeAt(bytes, i)) {
      // Escaping just the backslash of "\x41" gives "\x5Cx41", which BytesFromText reads back as a
      // backslash followed by "x41".
      AppendHexByte(out, '\\');
      ++i;
      continue;
    }
    const DecodedRune r = DecodeRuneAt(bytes, i);
    if (!r.valid) {
      AppendHexByte(out, static_cast<unsigned char>(bytes[i]));
    } else {
      out.append(bytes.substr(i, r.width));
    }
    i += r.width;
  }
  return out;
}

std::string BytesFromText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (IsHexEscapeAt(text, i)) {
      // For example, "\x5c" gives 5*16+12 = 92, a backslash.
      out.push_back(static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3])));
      i += 4;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

}  // namespace kestrom
