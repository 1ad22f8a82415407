// Glyph and column counting for the line editor.
//
// The editor keeps text as code points (std::u32string). A glyph is one
// counted character together with the zero-width characters that directly
// follow it. Zero-width are the code points from 127 on of the Unicode
// general categories Mn, Me, Cc and Cf; a code point below 127 always
// counts as a glyph of its own.
//
// Cells: a character's width on the screen as the editor draws it. Text is
// drawn with its control characters made visible (see AppendVisible), so a
// C0 control or DEL takes 2 cells ("^A", "^?"), a C1 control 1 (drawn as
// U+FFFD); every other character takes its display width (base/
// display_width.h): wide characters 2, combining marks and format
// characters 0.
//
// Pure functions, safe from any thread.
#ifndef KESTROM_QUILLET_WIDTH_H_
#define KESTROM_QUILLET_WIDTH_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrom::quillet {

// UTF-8 to code points (each invalid byte U+FFFD, as base's DecodeRunes)
// and back.
std::u32string ToRunes(std::string_view utf8);
std::string ToUtf8(std::u32string_view runes);

bool IsZeroWidth(char32_t c);
// Unicode general category C (Cc, Cf, Cs, Co, Cn).
bool IsCategoryC(char32_t c);
// Cells of one character as drawn.
int64_t CellWidth(char32_t c);

// Cells that `s` takes on one row.
int64_t countGlyphs(std::u32string_view s);
// The column (counted across rows: row = column / columns) reached when `s`
// is laid out from column `start`, a wide character that would straddle a
// row end moving whole to the next row. `columns` must be above 0.
int64_t countMultiLineGlyphs(std::u32string_view s, int64_t columns, int64_t start);
// The front of `s` holding `n` glyphs (all of `s` when it has fewer), with
// the zero-width characters right after them.
std::u32string_view getPrefixGlyphs(std::u32string_view s, int64_t n);
// The back of `s` holding `n` glyphs (all of `s` when it has fewer).
std::u32string_view getSuffixGlyphs(std::u32string_view s, int64_t n);

// The number of leading characters of `s` that lie wholly within its first
// `cells` cells, the zero-width characters right after them included.
size_t CharsWithinCells(std::u32string_view s, int64_t cells);
// The number of leading characters of `s` to drop so that at least `cells`
// cells are gone (a wide character cut in two goes whole), the zero-width
// characters right after them included; `*dropped` gets the cells dropped.
size_t CharsToSkipCells(std::u32string_view s, int64_t cells, int64_t* dropped);

// Appends `s` as UTF-8 with control characters made visible: C0 controls
// and DEL in caret form ("^A", "^?"), C1 controls as U+FFFD. Nothing
// written this way can drive the terminal.
void AppendVisible(std::string& out, std::u32string_view s);
std::string VisibleText(std::string_view utf8);

// `text` with every character of category C replaced so that none is left:
// controls in their visible form, other category-C characters as U+FFFD.
std::string ReplaceCategoryC(std::string_view utf8);

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_WIDTH_H_
