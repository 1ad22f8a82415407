/*
 * Turns the cells of a query result into text for the text formats, and into JSON strings or
 * values for the JSON formats. Each entry point dispatches on the cell's variant kind. Times are
 * first normalized so their nanoseconds lie within one second. For text they are then shifted by
 * the CellRules offset and shown in the local zone; for JSON they are rendered as RFC 3339 in
 * their own zone. Byte strings go through one byte-string rule, whether shown as text or coerced
 * before JSON writing. The helpers saturate or widen to 128 bits, so no instant or millisecond
 * count overflows.
 */
#include "cli/output/cell_text.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "base/civil_time.h"
#include "base/number_format.h"
#include "base/strings.h"
#include "base/zone_lookup.h"

namespace kestrom::cli {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kNanosPerMilli = 1'000'000;

// A false that depends on T, so the static_assert in the visitors fires only when an unhandled
// alternative is instantiated, not on every compile.
template <class>
inline constexpr bool kAlwaysFalse = false;

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  // On overflow both operands share b's sign, so the sign of b picks the bound: INT64_MAX + 1
  // gives INT64_MAX, and INT64_MIN + -1 gives INT64_MIN.
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}

// A Time whose nanoseconds lie in [0, 1e9). Drivers keep that invariant;
// a value outside it is carried into the seconds (saturating) rather than
// trusted.
Time Normalized(const Time& t) {
  if (t.nanos >= 0 && t.nanos < kNanosPerSecond) return t;
  Time n = t;
  // Whole seconds are carried out of nanos and the remainder kept, so nanos -1 becomes one second
  // back with 999999999 nanos; the carry saturates for seconds already at the range end.
  n.unix_seconds = SaturatingAdd(t.unix_seconds, FloorDiv(t.nanos, kNanosPerSecond));
  n.nanos = static_cast<int32_t>(FloorMod(t.nanos, kNanosPerSecond));
  return n;
}

// Appends "2006-01-02 15:04:05.999999999 -0700 MST" in the local zone.
void AppendLocalTimeText(std::string& out, const Time& t) {
  // The zone is looked up at the instant itself, so the offset and abbreviation are the ones the
  // local zone gives for that instant.
  const ZoneLookup::At at = LocalZoneLookup().Lookup(t.unix_seconds);
  AppendCivilTime(out, at.civil, ' ', t.nanos);
  out.push_back(' ');
  AppendUtcOffset(out, at.offset_seconds, false);
  out.push_back(' ');
  if (!at.abbr.empty()) {
    out += at.abbr;
  } else {
    AppendUtcOffset(out, at.offset_seconds, false);
  }
}

// RFC 3339 with up to nine fraction digits: "Z" for a zero offset.
std::string RFC3339Text(const CivilTime& civil, int32_t nanos, int32_t offset_seconds) {
  std::string out;
  // Enough for a four-digit year, nine fraction digits and a signed hh:mm offset.
  out.reserve(36);
  AppendCivilTime(out, civil, 'T', nanos);
  if (offset_seconds == 0) {
    out.push_back('Z');
  } else {
    AppendUtcOffset(out, offset_seconds, true);
  }
  return out;
}

// Milliseconds since the epoch, truncated toward zero, clamped to int64.
int64_t MillisOf(const Time& t) {
  // 128 bits hold seconds times 1e9 for any int64 second count; for example -1 ns totals -1 and
  // divides to 0 ms, not -1.
  const __int128 total_ns = static_cast<__int128>(t.unix_seconds) * kNanosPerSecond + t.nanos;
  const __int128 ms = total_ns / kNanosPerMilli;  // truncates toward zero
  if (ms > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (ms < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ms);
}

std::string Int128Text(__int128 v) {
  if (v == 0) return "0";
  const bool neg = v < 0;
  // Negating in unsigned arithmetic keeps the most negative value exact, where negating the signed
  // value would overflow.
  unsigned __int128 mag = neg ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                              : static_cast<unsigned __int128>(v);
  // 48 bytes fit the 39 digits of the largest magnitude plus a sign; digits are written from the
  // end backward.
  char buf[48];
  int pos = sizeof buf;
  while (mag != 0) {
    buf[--pos] = static_cast<char>('0' + static_cast<int>(mag % 10));
    mag /= 10;
  }
  if (neg) buf[--pos] = '-';
  return std::string(buf + pos, sizeof buf - pos);
}

std::string MillisRFC3339Local(int64_t ms) {
  // Floor division keeps the fraction non-negative: -1 ms gives second -1 and 999000000 nanos, one
  // millisecond before the epoch.
  const int64_t secs = FloorDiv(ms, 1000);
  const auto nanos = static_cast<int32_t>(FloorMod(ms, 1000) * kNanosPerMilli);
  const ZoneLookup::At at = LocalZoneLookup().Lookup(secs);
  return RFC3339Text(at.civil, nanos, at.offset_seconds);
}

}  // namespace

std::string bytesToText(const Bytes& bytes, std::string_view column_type, bool bytes_as_text, const CellRules& rules) {
  // The road rule comes first and wins over bytes_as_text; a column type containing BINARY or BLOB
  // falls through to the switch.
  if (rules.text_bytes_unless_binary && !Contains(column_type, "BINARY") &&
      !Contains(column_type, "BLOB")) {
    return bytes.data;
  }
  if (bytes_as_text) return bytes.data;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 + 2 * bytes.data.size());
  out += "0x";
  // Each byte becomes two digits, high nibble first: bytes 0xAB 0x01 give "0xab01", and an empty
  // string gives just "0x".
  for (unsigned char c : bytes.data) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0f]);
  }
  return out;
}

void appendTimeText(std::string& out, const Time& time, const CellRules& rules) {
  // Normalizing before the shift carries an out-of-range nanos count into the seconds that the
  // shift then moves.
  Time t = Normalized(time);
  t.unix_seconds = SaturatingAdd(t.unix_seconds, rules.time_shift_seconds);
  AppendLocalTimeText(out, t);
}

std::string interfaceToString(const Cell& cell, std::string_view column_type, bool bytes_as_text,
                              const CellRules& rules, std::string_view null_text) {
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          // The caller's null_text takes precedence over the road's default.
          if (!null_text.empty()) return std::string(null_text);
          return std::string(rules.null_text);
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          return FormatFloatPlain(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return bytesToText(v, column_type, bytes_as_text, rules);
        } else if constexpr (std::is_same_v<T, Time>) {
          std::string out;
          appendTimeText(out, v, rules);
          return out;
        } else if constexpr (std::is_same_v<T, OtherValue>) {
          return v.text;
        } else {
          static_assert(kAlwaysFalse<T>, "unhandled cell kind");
        }
      },
      cell);
}

std::string interfaceToTime(const Cell& cell, std::string_view precision) {
  int64_t ms;
  // Only Time and int64 cells have a millisecond count; an int64 is taken as milliseconds as it
  // stands.
  if (const auto* t = std::get_if<Time>(&cell)) {
    ms = MillisOf(Normalized(*t));
  } else if (const auto* i = std::get_if<int64_t>(&cell)) {
    ms = *i;
  } else {
    // Other kinds get the plain reading: default rules, no column type, no byte switch and no NULL
    // text.
    return interfaceToString(cell, "", false, CellRules{}, "");
  }
  // Integer division truncates toward zero, so -1 ms reads as 0 hours and 5,400,000 ms as 1 hour.
  if (precision == "h") return std::to_string(ms / 3'600'000);
  if (precision == "m") return std::to_string(ms / 60'000);
  if (precision == "s") return std::to_string(ms / 1000);
  // Scaling is done in 128 bits because ms * 1e6 reaches about 9.2e24 at the int64 edge, beyond
  // int64 but within __int128.
  if (precision == "u") return Int128Text(static_cast<__int128>(ms) * 1000);
  if (precision == "ns") return Int128Text(static_cast<__int128>(ms) * kNanosPerMilli);
  if (precision == "rfc3339") return MillisRFC3339Local(ms);
  return std::to_string(ms);  // "ms" and any other text
}

Cell coerceForJSON(const Cell& cell, std::string_view column_type, bool bytes_as_text, const CellRules& rules) {
  // Bytes become a text cell, so later JSON writing sees a string rather than the raw bytes.
  if (const auto* b = std::get_if<Bytes>(&cell)) return Cell(bytesToText(*b, column_type, bytes_as_text, rules));
  return cell;
}

std::vector<Row> coerceRowsForJSON(const QueryResult& result, bool bytes_as_text, const CellRules& rules) {
  std::vector<Row> rows;
  rows.reserve(result.Rows.size());
  for (const Row& row : result.Rows) {
    Row out;
    out.reserve(row.size());
    for (size_t i = 0; i < row.size(); ++i) {
      out.push_back(coerceForJSON(row[i], result.ColumnType(i), bytes_as_text, rules));
    }
    rows.push_back(std::move(out));
  }
  return rows;
}

std::optional<std::string> timeToJSONText(const Time& time) {
  const Time t = Normalized(time);
  // Zone hours of 24 or more have no RFC 3339 form.
  if (t.utc_offset_seconds / 3600 >= 24 || t.utc_offset_seconds / 3600 <= -24) return std::nullopt;
  // About 19,000 years from 1970 either way: far outside the years 0 to
  // 9999, and kept away from the civil arithmetic's limits.
  constexpr int64_t kNear = int64_t{600'000'000'000};
  // This check comes before adding the offset below, so that sum cannot overflow.
  if (t.unix_seconds <= -kNear || t.unix_seconds >= kNear) return std::nullopt;
  const CivilTime civil = CivilFromUnix(t.unix_seconds + t.utc_offset_seconds);
  // The year is the wall-clock year in the time's own zone, so 9999-12-31T23:00-02:00 passes
  // although its UTC year is 10000.
  if (civil.year < 0 || civil.year > 9999) return std::nullopt;
  return RFC3339Text(civil, t.nanos, t.utc_offset_seconds);
}

bool writeCellJSON(JsonWriter& w, const Cell& cell) {
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          w.Null();
        } else if constexpr (std::is_same_v<T, int64_t>) {
          w.Int(v);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          w.Uint(v);
        } else if constexpr (std::is_same_v<T, float>) {
          // Float and Double report their own failure for values with no JSON form; every other
          // branch reaches the true below.
          return w.Float(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return w.Double(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          w.Bool(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          w.String(v);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          w.String(v.data);
        } else if constexpr (std::is_same_v<T, Time>) {
          const std::optional<std::string> text = timeToJSONText(v);
          // A time outside the RFC 3339 range returns false before anything is written.
          if (!text) return false;
          w.String(*text);
        } else if constexpr (std::is_same_v<T, OtherValue>) {
          w.String(v.text);
        } else {
          static_assert(kAlwaysFalse<T>, "unhandled cell kind");
        }
        return true;
      },
      cell);
}

}  // namespace kestrom::cli
