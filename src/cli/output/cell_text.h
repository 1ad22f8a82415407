// Cell text: how a cell is shown in the text formats and prepared for the
// JSON formats.
//
// "Local" below is the zone named by the TZ environment variable (the
// system's /etc/localtime when TZ is unset, UTC when TZ is empty or names
// no zone), resolved once (base/zone_lookup.h: a change of TZ while the
// program runs needs ReloadLocalTimeZone). Pure functions otherwise; safe
// to call from several threads.
#ifndef KESTROM_CLI_CELL_TEXT_H_
#define KESTROM_CLI_CELL_TEXT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "cli/output/cell_rules.h"
#include "cli/output/query_result.h"

namespace kestrom::cli {

// The text of a cell in the text formats and in quiet output.
//   NULL: `null_text` when not empty; else "\N" on EngineMySQL, "" elsewhere.
//   integers: decimal; floats: plain decimal with the fewest digits that
//   read back (32-bit floats by 32-bit rules), "NaN", "+Inf", "-Inf";
//   times: local time "2006-01-02 15:04:05.999999999 -0700 MST" (EngineTable
//   shifts the instant 8 hours back first, saturating at the int64 range;
//   years are four digits with leading zeros, "-" before a negative year,
//   all digits past 9999; the offset drops its seconds; an empty zone
//   abbreviation is replaced by the numeric offset); byte strings: the
//   byte-string rule; booleans "true"/"false"; texts unchanged; others
//   their text.
std::string interfaceToString(const Cell& cell, std::string_view column_type, bool bytes_as_text,
                              const CellRules& rules, std::string_view null_text);

// interfaceToString's text of a time, appended to `out`.
void appendTimeText(std::string& out, const Time& time, const CellRules& rules);

// A time-series time by precision: "h", "m", "s", "ms", "u", "ns" give the
// millisecond count scaled (truncated), "rfc3339" the local RFC 3339 text at
// millisecond resolution, anything else the milliseconds. An int64 cell
// counts as milliseconds since the epoch; a Time gives its nanoseconds since
// the epoch divided by 1e6, truncated toward zero (clamped to the int64
// range). "u" and "ns" print the exact product (no wraparound). Any other
// kind of cell gets interfaceToString(cell, "", false, CellRules{}, "").
std::string interfaceToTime(const Cell& cell, std::string_view precision);

// The byte-string rule: the bytes as text under text_bytes_unless_binary when the column
// type names neither BINARY nor BLOB, or when `bytes_as_text`; else "0x"
// and lower-case hex.
std::string bytesToText(const Bytes& bytes, std::string_view column_type, bool bytes_as_text, const CellRules& rules);

// A byte string becomes a text by the byte-string rule; every other cell is
// returned unchanged.
Cell coerceForJSON(const Cell& cell, std::string_view column_type, bool bytes_as_text, const CellRules& rules);

// A new list of rows with every cell through coerceForJSON.
std::vector<Row> coerceRowsForJSON(const QueryResult& result, bool bytes_as_text, const CellRules& rules);

// Writes a cell (after coerceForJSON) as one JSON value: NULL as null,
// integers in decimal, floats in the ECMAScript form, booleans, texts as
// strings, times as RFC 3339 strings in their own zone with up to nine
// fraction digits. Returns false, writing nothing, for NaN, an infinity or a
// time whose year lies outside 0 to 9999 or whose zone is 24 hours or more
// away from UTC. A byte string that skipped coerceForJSON is written as a
// string of its raw bytes (invalid UTF-8 becoming U+FFFD); OtherValue as a
// string of its text.
bool writeCellJSON(JsonWriter& w, const Cell& cell);

// The JSON text of a time without the quotes: RFC 3339 in the zone the time
// carries ("Z" for a zero offset, else a sign and hh:mm, seconds of the
// offset dropped), up to nine fraction digits with trailing zeros dropped.
// nullopt when the year lies outside 0 to 9999 or the zone's hours are 24
// or more.
std::optional<std::string> timeToJSONText(const Time& time);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_CELL_TEXT_H_
