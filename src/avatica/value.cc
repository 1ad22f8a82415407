#include "avatica/value.h"

#include "base/civil_time.h"
#include "base/utf8_decode.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <cctz/civil_time.h>
#include <fmt/format.h>

namespace kestrom::avatica {
namespace {

using wire::Rep;

// 0000-01-01T00:00:00Z in seconds since the epoch.
constexpr int64_t kYearZeroSeconds = -62'167'219'200;

sql::Time FromMillis(int64_t base_seconds, int64_t millis) {
  const int64_t secs = FloorDiv(millis, 1000);
  const int64_t rem = FloorMod(millis, 1000);
  return sql::Time{base_seconds + secs, static_cast<int32_t>(rem * 1'000'000), 0};
}

// A day count as an instant; a count past what int64 seconds hold (some
// 10^14 days) is held at the ends of that range.
sql::Time FromDays(int64_t days) {
  int64_t secs = 0;
  if (__builtin_mul_overflow(days, int64_t{86'400}, &secs)) secs = days < 0 ? INT64_MIN : INT64_MAX;
  return sql::Time{secs, 0, 0};
}

bool IsTimeRep(int rep) {
  return rep == Rep::JAVA_SQL_TIME || rep == Rep::JAVA_SQL_TIMESTAMP || rep == Rep::JAVA_SQL_DATE ||
         rep == Rep::JAVA_UTIL_DATE;
}

// A number read in a column of a time Rep.
sql::Time TimeFromNumber(int rep, int64_t n) {
  switch (rep) {
    case Rep::JAVA_SQL_TIME:
      return FromMillis(kYearZeroSeconds, n);
    case Rep::JAVA_SQL_DATE:
      return FromDays(n);
    default:  // timestamps and java.util.Date: milliseconds since the epoch
      return FromMillis(0, n);
  }
}

// Magnitude of a non-negative big-endian number as decimal text.
std::string DecimalText(std::vector<uint8_t> mag) {
  std::string digits;
  while (!mag.empty()) {
    uint32_t rem = 0;
    std::vector<uint8_t> next;
    for (uint8_t byte : mag) {
      const uint32_t cur = (rem << 8) | byte;
      const uint8_t q = static_cast<uint8_t>(cur / 10);
      rem = cur % 10;
      if (!next.empty() || q != 0) next.push_back(q);
    }
    digits.push_back(static_cast<char>('0' + rem));
    mag.swap(next);
  }
  if (digits.empty()) digits = "0";
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string ElementText(const sql::Value& v);

}  // namespace

sql::Value BigIntegerFromBytes(std::string_view bytes) {
  if (bytes.empty()) return int64_t{0};
  const bool negative = (static_cast<uint8_t>(bytes[0]) & 0x80) != 0;
  // Leading sign bytes carry no value.
  size_t start = 0;
  const uint8_t sign_byte = negative ? 0xff : 0x00;
  while (start + 1 < bytes.size() && static_cast<uint8_t>(bytes[start]) == sign_byte &&
         ((static_cast<uint8_t>(bytes[start + 1]) & 0x80) == (sign_byte & 0x80))) {
    ++start;
  }
  const size_t len = bytes.size() - start;
  if (len <= 8) {
    uint64_t v = negative ? ~uint64_t{0} : 0;
    for (size_t i = start; i < bytes.size(); ++i) v = (v << 8) | static_cast<uint8_t>(bytes[i]);
    return static_cast<int64_t>(v);
  }
  std::vector<uint8_t> mag(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
  if (negative) {
    // Two's complement: invert and add one.
    for (uint8_t& b : mag) b = static_cast<uint8_t>(~b);
    for (size_t i = mag.size(); i-- > 0;) {
      if (++mag[i] != 0) break;
    }
  }
  size_t first = 0;
  while (first < mag.size() && mag[first] == 0) ++first;
  mag.erase(mag.begin(), mag.begin() + static_cast<std::ptrdiff_t>(first));
  return std::string(negative ? "-" : "") + DecimalText(std::move(mag));
}

sql::Time ForceTimezone(const sql::Time& t, const cctz::time_zone& location) {
  using namespace std::chrono;
  // In UTC (the data source's default) the reading is the instant itself.
  if (location == cctz::utc_time_zone()) return sql::Time{t.unix_seconds, t.nanos, 0};
  const auto tp = time_point<system_clock, seconds>(seconds(t.unix_seconds));
  const cctz::civil_second cs = cctz::convert(tp, cctz::utc_time_zone());
  const cctz::time_zone::civil_lookup lookup = location.lookup(cs);
  const int64_t secs = lookup.pre.time_since_epoch().count();
  // The reading, taken with the offset before any transition it meets, is
  // the instant `secs`; that offset is the one in force there unless the
  // reading fell in a gap, where the instant lies past the transition.
  // (Far from the epoch, where the library saturates, the difference is no
  // offset: the zone is asked.)
  constexpr int64_t kNear = int64_t{10'000'000'000'000};
  if (lookup.kind != cctz::time_zone::civil_lookup::SKIPPED && t.unix_seconds > -kNear && t.unix_seconds < kNear) {
    return sql::Time{secs, t.nanos, static_cast<int32_t>(t.unix_seconds - secs)};
  }
  const cctz::time_zone::absolute_lookup abs = location.lookup(lookup.pre);
  return sql::Time{secs, t.nanos, abs.offset};
}

namespace {

std::string ElementText(const sql::Value& v) {
  struct Visitor {
    std::string operator()(sql::Null) const { return "<nil>"; }
    std::string operator()(int64_t n) const { return std::to_string(n); }
    std::string operator()(uint64_t n) const { return std::to_string(n); }
    std::string operator()(float f) const { return fmt::format("{}", f); }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const sql::Bytes& b) const { return b.data; }
    std::string operator()(const sql::Time& t) const {
      using namespace std::chrono;
      const auto tp = time_point<system_clock, seconds>(seconds(t.unix_seconds + t.utc_offset_seconds));
      return cctz::format("%Y-%m-%d %H:%M:%S", tp, cctz::utc_time_zone());
    }
    std::string operator()(const sql::OtherValue& o) const { return o.text; }
  };
  return std::visit(Visitor{}, v);
}

}  // namespace

namespace {

bool IsNull(const ScalarView& v) { return v.type == Rep::NULL_ || v.null || v.implicitly_null; }

ScalarView ViewOf(const wire::TypedValue& v) {
  ScalarView view;
  view.type = static_cast<int32_t>(v.type());
  view.bool_value = v.bool_value();
  view.null = v.null();
  view.implicitly_null = v.implicitly_null();
  view.number_value = v.number_value();
  view.double_value = v.double_value();
  view.string_value = v.string_value();
  view.bytes_value = v.bytes_value();
  return view;
}

// A text or byte string into `dest`, in the memory of the one it holds.
void AssignText(sql::Value& dest, std::string_view text) {
  if (auto* s = std::get_if<std::string>(&dest)) {
    s->assign(text);
  } else {
    dest.emplace<std::string>(text);
  }
}

void AssignBytes(sql::Value& dest, std::string_view bytes) {
  if (auto* b = std::get_if<sql::Bytes>(&dest)) {
    b->data.assign(bytes);
  } else {
    dest.emplace<sql::Bytes>(sql::Bytes{std::string(bytes)});
  }
}

}  // namespace

void AssignNative(int column_rep, const ScalarView& value, const cctz::time_zone& location, sql::Value& dest) {
  if (IsNull(value)) {
    dest = sql::Null{};
    return;
  }
  switch (value.type) {
    case Rep::PRIMITIVE_BOOLEAN:
    case Rep::BOOLEAN:
      dest = value.bool_value;
      return;
    case Rep::PRIMITIVE_CHAR:
    case Rep::CHARACTER:
    case Rep::STRING:
    case Rep::BIG_DECIMAL:
      // Text that is not UTF-8 is bytes, shown by the byte-string rule.
      if (!IsValidUTF8(value.string_value)) {
        AssignBytes(dest, value.string_value);
      } else {
        AssignText(dest, value.string_value);
      }
      return;
    case Rep::PRIMITIVE_FLOAT:
    case Rep::FLOAT:
      dest = static_cast<float>(value.double_value);
      return;
    case Rep::PRIMITIVE_DOUBLE:
    case Rep::DOUBLE:
      if (column_rep == Rep::FLOAT || column_rep == Rep::PRIMITIVE_FLOAT) {
        dest = static_cast<float>(value.double_value);
      } else {
        dest = value.double_value;
      }
      return;
    case Rep::PRIMITIVE_BYTE:
    case Rep::PRIMITIVE_SHORT:
    case Rep::PRIMITIVE_INT:
    case Rep::PRIMITIVE_LONG:
    case Rep::BYTE:
    case Rep::SHORT:
    case Rep::INTEGER:
    case Rep::LONG:
    case Rep::NUMBER:
      if (IsTimeRep(column_rep)) {
        dest = ForceTimezone(TimeFromNumber(column_rep, value.number_value), location);
      } else {
        dest = value.number_value;
      }
      return;
    case Rep::BIG_INTEGER:
      dest = BigIntegerFromBytes(value.bytes_value);
      return;
    case Rep::BYTE_STRING:
      AssignBytes(dest, value.bytes_value);
      return;
    case Rep::JAVA_SQL_TIME:
    case Rep::JAVA_SQL_TIMESTAMP:
    case Rep::JAVA_SQL_DATE:
    case Rep::JAVA_UTIL_DATE:
      dest = ForceTimezone(TimeFromNumber(value.type, value.number_value), location);
      return;
    case Rep::ARRAY:
      // A view holds no elements.
      dest = sql::OtherValue{"[]"};
      return;
    default:
      dest = sql::Null{};
      return;
  }
}

sql::Value TypedValueToNative(int column_rep, const wire::TypedValue& value, const cctz::time_zone& location) {
  sql::Value out;
  const ScalarView view = ViewOf(value);
  if (view.type == Rep::ARRAY && !IsNull(view)) {
    std::string text = "[";
    const int component = static_cast<int>(value.component_type());
    for (int i = 0; i < value.array_value_size(); ++i) {
      if (i > 0) text += " ";
      text += ElementText(TypedValueToNative(component, value.array_value(i), location));
    }
    return sql::OtherValue{text + "]"};
  }
  AssignNative(column_rep, view, location, out);
  return out;
}

}  // namespace kestrom::avatica
