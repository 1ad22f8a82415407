// The "%q" quoter: a text in double quotes, with a backslash before each
// double quote and backslash, and escapes for everything that does not
// print (\a \b \f \n \r \t \v, \xHH for bytes that are not valid UTF-8,
// \uHHHH and \UHHHHHHHH for code points that do not print). Printable
// characters, non-ASCII ones included, stay as they are.
#ifndef KESTROM_BASE_QUOTE_H_
#define KESTROM_BASE_QUOTE_H_

#include <string>
#include <string_view>

namespace kestrom {

std::string Quote(std::string_view text);

// A back-quoted SQL identifier: every back quote inside doubled, so that no
// name can end the identifier early. The bytes are taken as they are.
std::string BackQuote(std::string_view name);

// True for a code point that prints: letters, marks, numbers, punctuation,
// symbols and the ASCII blank.
bool IsPrintRune(char32_t r);

}  // namespace kestrom

#endif  // KESTROM_BASE_QUOTE_H_
