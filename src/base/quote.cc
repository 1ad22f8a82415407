/*
 * Quotes text the way %q does, decoding it one UTF-8 rune at a time: a double quote or backslash
 * gets a backslash, printable runes are copied as their own bytes, and every other rune becomes a
 * named escape or a hex escape. IsPrintRune decides what prints from the utf8proc category.
 * BackQuote works on bytes, not runes, and only doubles back quotes.
 */
#include "base/quote.h"

#include <utf8proc.h>

#include "base/utf8_decode.h"

namespace kestrom {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends `digits` lower-case hex digits of v.
void AppendHex(std::string& out, char32_t v, int digits) {
  // Takes nibbles from the highest down, so a short value is zero-padded: v = 0xE9 with 4 digits
  // gives "00e9".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

}  // namespace

bool IsPrintRune(char32_t r) {
  if (r == U' ') return true;
  if (r > 0x10FFFF) return false;
  const utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  // L*, M*, N*, P*, S*: the categories between Lu and So in utf8proc's order.
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

// Mirrors Go's strconv.Quote (appendQuotedWith with ASCIIonly = false).
std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    const DecodedRune d = DecodeRuneAt(text, i);
    if (!d.valid) {
      out += "\\x";
      // An invalid byte is escaped alone and decoding starts again at the next byte, so a lone
      // 0xC3 becomes \xc3.
      AppendHex(out, static_cast<unsigned char>(text[i]), 2);
      i += 1;
      continue;
    }
    const char32_t r = d.rune;
    if (r == U'"' || r == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrintRune(r)) {
      out.append(text.substr(i, d.width));
    } else {
      switch (r) {
        case U'\a': out += "\\a"; break;
        case U'\b': out += "\\b"; break;
        case U'\f': out += "\\f"; break;
        case U'\n': out += "\\n"; break;
        case U'\r': out += "\\r"; break;
        case U'\t': out += "\\t"; break;
        case U'\v': out += "\\v"; break;
        default:
          if (r < U' ' || r == 0x7F) {
            out += "\\x";
            AppendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            AppendHex(out, r, 4);
          } else {
            out += "\\U";
            AppendHex(out, r, 8);
          }
      }
    }
    i += d.width;
  }
  out.push_back('"');
  return out;
}

std::string BackQuote(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('`');
  for (char c : name) {
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
  return out;
}

}  // namespace kestrom
