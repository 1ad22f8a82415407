#include "quillet/history_redact.h"

#include "base/address_secrets.h"
#include "base/strings.h"
#include "base/utf8_decode.h"
#include "cli/guard/sql_secrets.h"

namespace kestrom::quillet {
namespace {

// The width of the separator that starts at s[i], 0 when none does. Bytes
// that are not valid UTF-8 are no separators.
size_t SeparatorWidth(std::string_view s, size_t i) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  if (b <= 0x20 || b == 0x7F) return 1;
  if (b < 0x80) return 0;
  const DecodedRune r = DecodeRuneAt(s, i);
  if (!r.valid) return 0;
  switch (r.rune) {
    case 0x0085: case 0x00A0: case 0x1680: case 0x180E: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return r.width;
    default:
      return (r.rune >= 0x2000 && r.rune <= 0x200B) ? r.width : 0;
  }
}

size_t SkipSeparators(std::string_view s, size_t i, size_t end) {
  while (i < end) {
    const size_t w = SeparatorWidth(s, i);
    if (w == 0) break;
    i += w;
  }
  return i < end ? i : end;
}

size_t WordEnd(std::string_view s, size_t i, size_t end) {
  while (i < end && SeparatorWidth(s, i) == 0) ++i;
  return i;
}

bool IsConnectWord(std::string_view word) { return ToLower(word) == "connect"; }

// The connect rule: the first connect part and all after it become the
// command word, the address without its passwords and the user name.
std::string RedactConnect(std::string_view text) {
  for (size_t part = 0;;) {
    size_t part_end = text.find(';', part);
    if (part_end == std::string_view::npos) part_end = text.size();
    const size_t command = SkipSeparators(text, part, part_end);
    size_t word = command;
    while (word < part_end) {  // "!" marks, with or without blanks between
      if (text[word] == '!') {
        ++word;
      } else if (const size_t w = SeparatorWidth(text, word); w != 0) {
        word += w;
      } else {
        break;
      }
    }
    const size_t word_end = WordEnd(text, word, part_end);
    if (word < word_end && IsConnectWord(text.substr(word, word_end - word))) {
      std::string out(text.substr(0, part));
      out.append(text.substr(command, word_end - command));
      // The address and the user name, taken across ";" to the text's end.
      size_t pos = word_end;
      for (int arg = 0; arg < 2; ++arg) {
        pos = SkipSeparators(text, pos, text.size());
        if (pos == text.size()) break;
        const size_t end = WordEnd(text, pos, text.size());
        const std::string_view w = text.substr(pos, end - pos);
        out.push_back(' ');
        out.append(arg == 0 ? HideAddressSecrets(w) : std::string(w));
        pos = end;
      }
      return out;
    }
    if (part_end == text.size()) return std::string(text);
    part = part_end + 1;
  }
}

}  // namespace

std::string RedactHistoryEntry(std::string_view text) { return RedactConnect(cli::HideSQLSecrets(text)); }

std::string RedactHistoryEntry(std::string_view line, std::string_view gathered) {
  // What a password clause needs stands close before the line; reading only
  // the end of a long statement keeps a paste of many lines from being read
  // again at every line.
  constexpr size_t kContext = 1024;
  if (gathered.size() > kContext) gathered.remove_prefix(gathered.size() - kContext);
  if (gathered.empty()) return RedactHistoryEntry(line);
  std::string joined(gathered);
  joined.append(line);
  return RedactConnect(cli::HideSQLSecrets(joined, gathered.size()));
}

}  // namespace kestrom::quillet
