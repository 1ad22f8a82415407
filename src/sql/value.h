// Values that cross the SQL access layer: statement arguments and the cells
// of result rows.
//
// A Value is NULL, a signed or unsigned 64-bit integer, a 32- or 64-bit
// float, a boolean, a text, a byte string, a point in time, or another
// value already turned into its default text form.
#ifndef KESTROM_SQL_VALUE_H_
#define KESTROM_SQL_VALUE_H_

#include <cstdint>
#include <string>
#include <variant>

namespace kestrom::sql {

// NULL: an absent value.
using Null = std::monostate;

// A byte string: not necessarily valid UTF-8.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

// An instant with the zone it was read in: seconds and nanoseconds since
// the Unix epoch, and the zone's offset from UTC at that instant.
struct Time {
  int64_t unix_seconds = 0;
  int32_t nanos = 0;  // 0 to 999,999,999
  int32_t utc_offset_seconds = 0;
  bool operator==(const Time&) const = default;
};

// A value of a kind the shell does not know, as its default text.
struct OtherValue {
  std::string text;
  bool operator==(const OtherValue&) const = default;
};

using Value = std::variant<Null, int64_t, uint64_t, float, double, bool, std::string, Bytes, Time, OtherValue>;

}  // namespace kestrom::sql

#endif  // KESTROM_SQL_VALUE_H_
