/*
 * Finds terminal control characters in text meant for people and shows them as \xHH escapes. They
 * are the C0 bytes other than tab and newline, DEL, and the two-byte UTF-8 form of the C1 range.
 * writeForPeople escapes only when the writer is a terminal; any other writer gets the text
 * unchanged.
 */
#include "cli/output/terminal_text.h"

namespace kestrom::cli {
namespace {

// The length of the control character at text[i], or 0.
size_t controlAt(std::string_view text, size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  // Tab and newline are kept because they carry the layout.
  if (b < 0x20) return b == '\t' || b == '\n' ? 0 : 1;
  if (b == 0x7F) return 1;
  // U+0080 to U+009F are encoded as 0xC2 then 0x80 to 0x9F; both bytes are escaped, so C2 9B
  // becomes \xC2\x9B.
  if (b == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

// The first control character at or after `from`, or npos.
size_t findControl(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Printable ASCII and most bytes of multi-byte characters pass at once.
    if ((b >= 0x20 && b < 0x7F) || (b > 0xC2)) continue;
    if (controlAt(text, i) != 0) return i;
  }
  return std::string_view::npos;
}

void appendEscaped(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  // High nibble first: 0x1B gives "1" then "B".
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

}  // namespace

bool hasTerminalControls(std::string_view text) { return findControl(text, 0) != std::string_view::npos; }

std::string_view visibleControls(std::string_view text, std::string& scratch) {
  size_t at = findControl(text, 0);
  // Text with no control is returned as it is, without a copy; otherwise the view points into
  // scratch and lives only as long as scratch is unchanged.
  if (at == std::string_view::npos) return text;
  scratch.clear();
  size_t from = 0;
  while (at != std::string_view::npos) {
    scratch.append(text, from, at - from);
    const size_t n = controlAt(text, at);
    for (size_t k = 0; k < n; ++k) appendEscaped(scratch, static_cast<unsigned char>(text[at + k]));
    from = at + n;
    at = findControl(text, from);
  }
  scratch.append(text, from);
  return scratch;
}

std::string visibleControls(std::string_view text) {
  std::string scratch;
  return std::string(visibleControls(text, scratch));
}

Status writeForPeople(Writer& out, std::string_view text) {
  if (!out.terminal()) return out.Write(text);
  std::string scratch;
  return out.Write(visibleControls(text, scratch));
}

}  // namespace kestrom::cli
