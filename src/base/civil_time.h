// Text of civil (zone-less) times: "2006-01-02 15:04:05.999999999" and
// zone offsets "-0700" / "-07:00". Pure functions; thread-safe.
#ifndef KESTROM_BASE_CIVIL_TIME_H_
#define KESTROM_BASE_CIVIL_TIME_H_

#include <cstdint>
#include <string>

namespace kestrom {

// Division rounding toward negative infinity, and its non-negative
// remainder (for a positive divisor): a time before 1970 belongs to the
// day, second or millisecond it falls in, not to the one after it.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
// Taken from the remainder itself: FloorDiv(a, b) * b can lie outside
// int64 for the lowest a.
constexpr int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return (r != 0 && (r < 0) != (b < 0)) ? r + b : r;
}

// A date and time of day with no zone. The fields are taken as they are
// (callers pass normalized values, e.g. from a time zone library).
struct CivilTime {
  int64_t year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The civil time (proleptic Gregorian calendar) `seconds` after the epoch
// 1970-01-01 00:00:00; exact for every count whose days fit in int64.
CivilTime CivilFromUnix(int64_t seconds);

// Appends "2006-01-02" + `sep` + "15:04:05" and the fraction: the year has
// four digits with leading zeros, a "-" before a negative year's (padded)
// magnitude, and all its digits past 9999; the fraction is "." and up to
// nine digits with trailing zeros dropped, nothing when `nanos` is zero.
void AppendCivilTime(std::string& out, const CivilTime& civil, char sep, int32_t nanos);

// Appends an offset from UTC as a sign and hours and minutes (seconds
// truncated), with `colon` between hours and minutes. The sign follows the
// minute count, so an offset of less than a minute prints as "+00...".
void AppendUtcOffset(std::string& out, int32_t offset_seconds, bool colon);

}  // namespace kestrom

#endif  // KESTROM_BASE_CIVIL_TIME_H_
