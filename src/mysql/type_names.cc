/*
 * Maps MySQL column metadata (type code, flags, character set) to the type names reported to
 * callers. It also converts text-protocol cells into typed values and writes dates and times in
 * the server's text form. DatabaseTypeName and TextCell both dispatch on the type code, and the
 * unsigned flag and the binary character set pick between variants. TemporalParts carries date
 * fields from UtcParts, which fills them from a Unix instant, to FormatTemporal, which prints
 * them.
 */
#include "mysql/type_names.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>
#include <mysql.h>

namespace kestrom::mysql {
namespace {

constexpr unsigned kBinaryCharset = 63;

bool IsUnsigned(const ColumnKind& k) { return (k.flags & UNSIGNED_FLAG) != 0; }
bool IsBinary(const ColumnKind& k) { return k.charset == kBinaryCharset; }

std::string Signed(const ColumnKind& k, const char* name) {
  return IsUnsigned(k) ? std::string("UNSIGNED ") + name : std::string(name);
}

std::string BlobOrText(const ColumnKind& k, const char* blob, const char* text) {
  return IsBinary(k) ? blob : text;
}

// Succeeds only if the whole text parses. For example, "12abc", "" and out-of-range values all
// fail, and the caller then falls back to bytes.
template <typename T>
bool ReadNumber(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

}  // namespace

std::string DatabaseTypeName(const ColumnKind& k) {
  switch (k.type) {
    case MYSQL_TYPE_BIT: return "BIT";
    case MYSQL_TYPE_BLOB: return BlobOrText(k, "BLOB", "TEXT");
    case MYSQL_TYPE_DATE: return "DATE";
    case MYSQL_TYPE_DATETIME: return "DATETIME";
    case MYSQL_TYPE_DECIMAL: return "DECIMAL";
    case MYSQL_TYPE_DOUBLE: return "DOUBLE";
    case MYSQL_TYPE_ENUM: return "ENUM";
    case MYSQL_TYPE_FLOAT: return "FLOAT";
    case MYSQL_TYPE_GEOMETRY: return "GEOMETRY";
    case MYSQL_TYPE_INT24: return Signed(k, "MEDIUMINT");
    case MYSQL_TYPE_JSON: return "JSON";
    case MYSQL_TYPE_LONG: return Signed(k, "INT");
    case MYSQL_TYPE_LONG_BLOB: return BlobOrText(k, "LONGBLOB", "LONGTEXT");
    case MYSQL_TYPE_LONGLONG: return Signed(k, "BIGINT");
    case MYSQL_TYPE_MEDIUM_BLOB: return BlobOrText(k, "MEDIUMBLOB", "MEDIUMTEXT");
    case MYSQL_TYPE_NEWDATE: return "DATE";
    case MYSQL_TYPE_NEWDECIMAL: return "DECIMAL";
    case MYSQL_TYPE_NULL: return "NULL";
    case MYSQL_TYPE_SET: return "SET";
    case MYSQL_TYPE_SHORT: return Signed(k, "SMALLINT");
    case MYSQL_TYPE_STRING:
      // Enum and set columns can arrive as the plain string type with a flag marking them, so the
      // flags are checked before the charset.
      if (k.flags & ENUM_FLAG) return "ENUM";
      if (k.flags & SET_FLAG) return "SET";
      return IsBinary(k) ? "BINARY" : "CHAR";
    case MYSQL_TYPE_TIME: return "TIME";
    case MYSQL_TYPE_TIMESTAMP: return "TIMESTAMP";
    case MYSQL_TYPE_TINY: return Signed(k, "TINYINT");
    case MYSQL_TYPE_TINY_BLOB: return BlobOrText(k, "TINYBLOB", "TINYTEXT");
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING: return IsBinary(k) ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_YEAR: return "YEAR";
    // An unknown type code gives an empty name, not an error.
    default: return "";
  }
}

bool IsIntegerKind(const ColumnKind& k) {
  switch (k.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    // YEAR is read as an integer too, e.g. "2024" becomes int64_t 2024.
    case MYSQL_TYPE_YEAR:
      return true;
    default:
      return false;
  }
}

sql::Value TextCell(const ColumnKind& k, std::string_view text) {
  if (IsIntegerKind(k)) {
    if (IsUnsigned(k)) {
      uint64_t u = 0;
      // The unsigned path lets values above the int64_t range, such as "18446744073709551615",
      // still read as numbers.
      if (ReadNumber(text, u)) return u;
    } else {
      int64_t i = 0;
      if (ReadNumber(text, i)) return i;
    }
  } else if (k.type == MYSQL_TYPE_FLOAT) {
    float f = 0;
    if (ReadNumber(text, f)) return f;
  } else if (k.type == MYSQL_TYPE_DOUBLE) {
    double d = 0;
    if (ReadNumber(text, d)) return d;
  }
  // Decimals, dates, strings and numbers that fail to parse all keep the server's text unchanged.
  return sql::Bytes{std::string(text)};
}

void AssignTextCell(sql::Value& dest, const ColumnKind& k, std::string_view text) {
  const bool numeric = IsIntegerKind(k) || k.type == MYSQL_TYPE_FLOAT || k.type == MYSQL_TYPE_DOUBLE;
  if (!numeric) {
    // Only non-numeric kinds reuse storage: a numeric cell may become a number, so it always goes
    // through TextCell.
    if (auto* bytes = std::get_if<sql::Bytes>(&dest)) {
      bytes->data.assign(text);
      return;
    }
  }
  dest = TextCell(k, text);
}

TemporalParts UtcParts(int64_t unix_seconds, int32_t nanos) {
  // Days since the epoch to a civil date (H. Hinnant's algorithm).
  int64_t days = unix_seconds / 86400;
  int64_t secs = unix_seconds % 86400;
  // Division truncates toward zero, so negative instants are moved into the previous day. For
  // example, -1 gives days 0 and secs -1, which becomes days -1 and secs 86399, i.e. 23:59:59.
  if (secs < 0) secs += 86400, --days;
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  TemporalParts p;
  p.year = static_cast<unsigned>(year);
  p.month = static_cast<unsigned>(month);
  p.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  p.hour = static_cast<unsigned>(secs / 3600);
  p.minute = static_cast<unsigned>(secs / 60 % 60);
  p.second = static_cast<unsigned>(secs % 60);
  // Truncates: 1999 nanoseconds give 1 microsecond.
  p.micros = static_cast<unsigned long>(nanos / 1000);
  return p;
}

std::string FormatTemporal(const ColumnKind& k, const TemporalParts& p) {
  std::string out;
  if (k.type == MYSQL_TYPE_DATE || k.type == MYSQL_TYPE_NEWDATE) {
    return fmt::format("{:04}-{:02}-{:02}", p.year, p.month, p.day);
  }
  if (k.type == MYSQL_TYPE_TIME) {
    // The binary protocol may carry whole days apart from the hours.
    unsigned long hours = static_cast<unsigned long>(p.day) * 24 + p.hour;
    out = fmt::format("{}{:02}:{:02}:{:02}", p.negative ? "-" : "", hours, p.minute, p.second);
  } else {
    out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", p.year, p.month, p.day, p.hour, p.minute, p.second);
  }
  unsigned digits = k.decimals;
  // A declared count above six makes this six when there is a fraction and zero otherwise. A
  // declared count of 3 with micros 120000 formats "120000" and keeps ".120".
  if (digits > 6) digits = p.micros != 0 ? 6 : 0;
  if (digits > 0) {
    std::string frac = fmt::format("{:06}", p.micros % 1000000);
    out += "." + frac.substr(0, digits);
  }
  return out;
}

}  // namespace kestrom::mysql
