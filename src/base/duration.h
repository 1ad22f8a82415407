// Durations: a signed 64-bit count of nanoseconds, with the text forms
// "30s", "1m30s", "1.5h", "250ms".
#ifndef KESTROM_BASE_DURATION_H_
#define KESTROM_BASE_DURATION_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrom {

using Duration = std::chrono::nanoseconds;

// Reads a duration: an optional sign, then one or more decimal numbers,
// each with an optional fraction and one of the units ns, us (or µs, U+00B5,
// or μs, U+03BC), ms, s, m, h. "0" alone is zero. Errors: 'time: invalid
// duration "x"', 'time: missing unit in duration "1"', 'time: unknown unit
// "x" in duration "1x"'; overflow is an invalid duration. This is Go's
// time.ParseDuration, error texts included: their quoting is the time
// package's own, which writes every non-ASCII or control byte as \xHH
// (so "1µ" gives 'time: unknown unit "\xc2\xb5" in duration "1\xc2\xb5"').
// The result may be the minimum int64 count ("-9223372036854775808ns").
Result<Duration> ParseDuration(std::string_view text);

// Writes a duration the way ParseDuration reads it: "0s", "1.5s",
// "1m30s", "1h30m0s", "250ms", "1.5µs", "-2s" (Go's Duration.String(),
// byte for byte; the micro sign is U+00B5).
std::string FormatDuration(Duration d);

}  // namespace kestrom

#endif  // KESTROM_BASE_DURATION_H_
