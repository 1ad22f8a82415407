// The fixed word lists that the roads offer for completion.
//
// Read-only tables built into the program; any thread may read them.
#ifndef KESTROM_CLI_ROADS_COMPLETION_WORDS_H_
#define KESTROM_CLI_ROADS_COMPLETION_WORDS_H_

#include <span>
#include <string_view>
#include <vector>

namespace kestrom::cli {

// The words of every SQL road (52, "use" first and 32nd).
std::span<const std::string_view> baseKeyWords();
// The additions of the time-series engine (17, "kill query" twice).
std::span<const std::string_view> tsdbKeyWords();
// The additions of the MySQL, wide-table and plain Avatica engines (12).
std::span<const std::string_view> wideTableKeyWords();
// The shell's own words on the HBase road (14).
std::span<const std::string_view> hbaseShellKeyWords();

// `first` followed by `then`, repetitions kept.
std::vector<std::string_view> JoinWords(std::span<const std::string_view> first,
                                        std::span<const std::string_view> then);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_ROADS_COMPLETION_WORDS_H_
