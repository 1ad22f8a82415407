/*
 * Turns CSV field text into typed values chosen by the column's type name, and builds the import,
 * describe and use statements from quoted names. Integers and doubles first have their whole text
 * checked against a strict decimal shape, and only then go to std::from_chars; its errors become
 * the "invalid syntax" or "value out of range" messages. IsTiny decides whether a double that is
 * out of range is too large or too small. Every name is checked for NUL bytes and valid UTF-8
 * before BackQuote.
 */
#include "cli/load/convert_value.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/utf8_decode.h"

namespace kestrom::cli {
namespace {

Error SyntaxError(std::string_view text) { return Errorf("parsing {}: invalid syntax", Quote(text)); }
Error RangeError(std::string_view text) { return Errorf("parsing {}: value out of range", Quote(text)); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An optional sign and one or more decimal digits.
bool IsDecimalInteger(std::string_view s) {
  // A sign alone, such as "+" or "-", leaves nothing and fails.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

Result<int64_t> ParseInt64(std::string_view text) {
  if (!IsDecimalInteger(text)) return Fail(SyntaxError(text));
  std::string_view s = text;
  // s is not empty here, because IsDecimalInteger passed. A leading '-' stays, since from_chars
  // reads it: "9223372036854775808" is out of range, while "-9223372036854775808" fits.
  if (s[0] == '+') s.remove_prefix(1);  // from_chars takes no plus sign
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) return Fail(RangeError(text));
  if (ec != std::errc() || end != s.data() + s.size()) return Fail(SyntaxError(text));
  return v;
}

// [sign] digits [. [digits]] | [sign] . digits, then [e|E [sign] digits].
bool IsDecimalFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // digits counts the integer and fraction digits together, so "5." and ".5" pass and "." alone
  // fails.
  size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp_digits;
    // An exponent mark needs digits, so "1e" and "1e+" fail and "1e+5" passes.
    if (exp_digits == 0) return false;
  }
  // Any trailing character fails, such as "1.5x". Texts like "inf" and "nan" have no digits and
  // fail earlier.
  return i == s.size();
}

// For a well-formed unsigned decimal number: true when its magnitude is
// below 1, judged by the position of its first significant digit.
bool IsTiny(std::string_view s) {
  const size_t e = s.find_first_of("eE");
  const std::string_view mantissa = s.substr(0, e);
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view x = s.substr(e + 1);
    const bool negative = !x.empty() && x[0] == '-';
    if (!x.empty() && (x[0] == '+' || x[0] == '-')) x.remove_prefix(1);
    for (char c : x) {
      // The exponent is capped at 2^40, so a long run of exponent digits cannot overflow int64_t.
      exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t{1} << 40);
    }
    if (negative) exponent = -exponent;
  }
  // The power of ten of the first significant digit, plus one.
  int64_t position = 0;
  bool seen_point = false, significant = false;
  for (char c : mantissa) {
    if (c == '.') {
      seen_point = true;
    } else if (c != '0' || significant) {
      significant = true;
      if (!seen_point) ++position;
      else break;
    } else if (seen_point) {
      --position;  // a leading zero after the point
    }
  }
  // A result of zero or less means the value is below 1. For "0.00123e-400", position is -2 and
  // the sum is -402, so it is tiny. For "123e400", position is 3 and the sum is 403, so it is not.
  return position + exponent <= 0;
}

Result<double> ParseDouble(std::string_view text) {
  if (!IsDecimalFloat(text)) return Fail(SyntaxError(text));
  std::string_view s = text;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  double v = 0;
  // from_chars sees only the unsigned part, and the sign is put back at the end.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large is an error; too small rounds to zero.
    if (!IsTiny(s)) return Fail(RangeError(text));
    // An underflow such as "1e-400" becomes 0, or -0.0 when written with a minus sign.
    v = 0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return Fail(SyntaxError(text));
  }
  if (std::isinf(v)) return Fail(RangeError(text));
  return negative ? -v : v;
}

Result<bool> ParseBool(std::string_view text) {
  // Matching is exact and case-sensitive, so "tRuE" is a syntax error.
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") return true;
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") return false;
  return Fail(SyntaxError(text));
}

}  // namespace

Result<sql::Value> convertValue(std::string_view type_name, std::string_view text) {
  // This check comes before the type check, so "null" is NULL even for a text column. "NULL" is
  // not.
  if (text == "null") return sql::Value(sql::Null{});
  if (type_name == "BIGINT") {
    if (text.empty()) return sql::Value(sql::Null{});
    auto v = ParseInt64(text);
    if (!v) return Fail(v.error());
    return sql::Value(*v);
  }
  if (type_name == "DOUBLE") {
    if (text.empty()) return sql::Value(sql::Null{});
    auto v = ParseDouble(text);
    if (!v) return Fail(v.error());
    return sql::Value(*v);
  }
  if (type_name == "BOOLEAN") {
    if (text.empty()) return sql::Value(sql::Null{});
    auto v = ParseBool(text);
    if (!v) return Fail(v.error());
    return sql::Value(*v);
  }
  if (type_name == "DATE" || type_name == "TIME" || type_name == "TIMESTAMP") {
    // An integer beyond int64_t fails ParseInt64 and falls through to stay text. "+5" becomes 5.
    if (IsDecimalInteger(text)) {
      if (auto v = ParseInt64(text)) return sql::Value(*v);
    }
    return sql::Value(std::string(text));
  }
  return sql::Value(std::string(text));
}

Result<std::string> QuoteIdentifier(std::string_view name, std::string_view what) {
  // The NUL test runs at each rune start before decoding; i then moves forward by the decoded
  // width.
  for (size_t i = 0; i < name.size();) {
    if (name[i] == '\0') {
      return Fail(MakeUsageError(Errorf("{} {} cannot be quoted: it holds a NUL byte", what, Quote(name))));
    }
    const DecodedRune r = DecodeRuneAt(name, i);
    if (!r.valid) {
      return Fail(MakeUsageError(Errorf("{} {} cannot be quoted: it is not valid UTF-8", what, Quote(name))));
    }
    i += r.width;
  }
  return BackQuote(name);
}

Result<std::string> BuildImportStatement(ImportVerb verb, std::string_view table,
                                         const std::vector<std::string>& columns) {
  // The first name that cannot be quoted ends the build, and no partial text is returned. Columns
  // {"a","b"} with kUpsert give "upsert into `t`(`a`,`b`) values(?,?)".
  auto quoted_table = QuoteIdentifier(table, "table name");
  if (!quoted_table) return Fail(quoted_table.error());
  std::string text = verb == ImportVerb::kInsert ? "insert into " : "upsert into ";
  text += *quoted_table;
  text.push_back('(');
  for (size_t i = 0; i < columns.size(); ++i) {
    auto quoted = QuoteIdentifier(columns[i], "column name");
    if (!quoted) return Fail(quoted.error());
    if (i > 0) text.push_back(',');
    text += *quoted;
  }
  text += ") values(";
  // There is one placeholder per column, matching the count of names above.
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) text.push_back(',');
    text.push_back('?');
  }
  text.push_back(')');
  return text;
}

Result<std::string> DescribeTableStatement(std::string_view table) {
  auto quoted = QuoteIdentifier(table, "table name");
  if (!quoted) return Fail(quoted.error());
  return "describe table " + *quoted;
}

Result<std::string> UseStatement(std::string_view database) {
  auto quoted = QuoteIdentifier(database, "database name");
  if (!quoted) return Fail(quoted.error());
  return "use " + *quoted;
}

}  // namespace kestrom::cli
