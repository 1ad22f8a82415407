// Byte strings of no known character set as text that reads back exactly.
//
// Valid UTF-8 stays as it is; every byte that is not part of valid UTF-8
// becomes "\xHH" (a backslash, "x" and two upper-case hexadecimal digits,
// as the HBase shell writes bytes), and a backslash that would otherwise
// read as such an escape (one followed by "x" and two hexadecimal digits)
// becomes "\x5C". Reading the text back: "\xHH" (either case) is the byte
// HH, everything else stands for itself. So the text is always valid
// UTF-8 (a JSON string carries it unchanged) and plain texts, backslashes
// included, come out as they went in.
//
// Which bytes are "not part of valid UTF-8" is decided as the JSON writer
// decides it (base/utf8_decode.h). Pure functions; any thread.
#ifndef KESTROM_BASE_BYTE_TEXT_H_
#define KESTROM_BASE_BYTE_TEXT_H_

#include <string>
#include <string_view>

namespace kestrom {

// True when BytesAsText would change `bytes`.
bool NeedsByteEscapes(std::string_view bytes);

// The text form of `bytes`.
std::string BytesAsText(std::string_view bytes);

// The bytes a text form stands for (the inverse of BytesAsText).
std::string BytesFromText(std::string_view text);

}  // namespace kestrom

#endif  // KESTROM_BASE_BYTE_TEXT_H_
