// Display width of text on a terminal or in a text grid.
//
// East Asian wide and fullwidth characters count 2 columns, combining marks
// and control characters 0, every other character 1. An invalid UTF-8 byte
// counts as U+FFFD (1 column). ANSI colour sequences (ESC "[" digits and
// semicolons, then "m", "|" or "K") count 0 where a function says so.
//
// Pure functions, safe from any thread, defined for any bytes.
#ifndef KESTROM_BASE_DISPLAY_WIDTH_H_
#define KESTROM_BASE_DISPLAY_WIDTH_H_

#include <cstddef>
#include <string_view>

namespace kestrom {

// Columns of one character: 0, 1 or 2.
int RuneDisplayWidth(char32_t rune);

// Columns of `s`, colour sequences measured as ordinary characters.
int RawDisplayWidth(std::string_view s);

// Length of the colour sequence at s[pos], or 0 when none starts there.
size_t ColourSequenceAt(std::string_view s, size_t pos);

// Columns of `s` with colour sequences skipped.
int TextDisplayWidth(std::string_view s);

}  // namespace kestrom

#endif  // KESTROM_BASE_DISPLAY_WIDTH_H_
