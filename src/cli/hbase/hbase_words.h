// The completion words of the HBase road: the shell's own words, the HBase
// command words and aliases, and the column-family attribute names offered
// inside an unclosed brace.
//
// Pure functions over built-in tables; any thread may call them.
#ifndef KESTROM_CLI_HBASE_WORDS_H_
#define KESTROM_CLI_HBASE_WORDS_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/roads/completion_words.h"

namespace kestrom::cli {

// Every command word of the catalogue and every alias, each once, sorted by
// byte order.
std::vector<std::string> hbaseCompletionKeywords();

// hbaseShellKeyWords(), the shell's own words on this road, comes from
// cli/roads/completion_words.h.

// The fixed words of the HBase road in completion order: the shell's words,
// then the command words; a word that comes again is left out.
std::vector<std::string> hbaseRoadKeyWords();

// The column-family attribute names: NAME, VERSIONS, ... in their fixed
// order.
std::span<const std::string_view> hbaseCFAttributeNames();

// Whether the cursor stands inside an unclosed brace: over the line before
// the cursor, "{" opens and "}" closes while one is open. `cursor` counts
// characters (UTF-8 code points), as the line editor passes it; a cursor
// past the end counts the whole line.
bool atCFSpecPosition(std::string_view line, size_t cursor);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_HBASE_WORDS_H_
