// Small text helpers.
#ifndef KESTROM_BASE_STRINGS_H_
#define KESTROM_BASE_STRINGS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrom {

// ASCII lower and upper case; other bytes stay.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool Contains(std::string_view haystack, std::string_view needle);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
// ASCII white space: blank, \t, \n, \v, \f, \r.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
// Trims ASCII white space at both ends.
std::string_view TrimSpace(std::string_view s);
// The first word of the trimmed text, up to the first byte that is one of
// `ends`, and the rest of the trimmed text from that byte on (not trimmed
// again). Both are empty for a blank text.
std::pair<std::string_view, std::string_view> SplitFirstWord(std::string_view text,
                                                             std::string_view ends = kAsciiSpace);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace kestrom

#endif  // KESTROM_BASE_STRINGS_H_
