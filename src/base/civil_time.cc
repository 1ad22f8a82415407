#include "base/civil_time.h"

namespace kestrom {

namespace {

// Four-digit year with leading zeros; negative years get a "-" before the
// (padded) magnitude, years past 9999 keep all their digits.
void AppendYear(std::string& out, int64_t year) {
  uint64_t mag = static_cast<uint64_t>(year);
  if (year < 0) {
    out.push_back('-');
    mag = 0 - mag;
  }
  std::string digits = std::to_string(mag);
  if (digits.size() < 4) out.append(4 - digits.size(), '0');
  out += digits;
}

void AppendTwo(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// ".d..." with up to nine digits and trailing zeros dropped; nothing when
// the fraction is zero.
void AppendFraction(std::string& out, int32_t nanos) {
  if (nanos <= 0) return;
  char digits[9];
  int32_t v = nanos;
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  int len = 9;
  while (len > 0 && digits[len - 1] == '0') --len;
  out.push_back('.');
  out.append(digits, len);
}

}  // namespace

CivilTime CivilFromUnix(int64_t seconds) {
  const int64_t days = FloorDiv(seconds, 86400);
  const int64_t of_day = FloorMod(seconds, 86400);
  // Days to year, month and day in eras of 400 years that start on March 1
  // (H. Hinnant, "chrono-Compatible Low-Level Date Algorithms").
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;                                  // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                // [0, 11]
  CivilTime civil;
  civil.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  civil.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  civil.year = yoe + era * 400 + (civil.month <= 2 ? 1 : 0);
  civil.hour = static_cast<int>(of_day / 3600);
  civil.minute = static_cast<int>(of_day / 60 % 60);
  civil.second = static_cast<int>(of_day % 60);
  return civil;
}

void AppendCivilTime(std::string& out, const CivilTime& civil, char sep, int32_t nanos) {
  AppendYear(out, civil.year);
  out.push_back('-');
  AppendTwo(out, civil.month);
  out.push_back('-');
  AppendTwo(out, civil.day);
  out.push_back(sep);
  AppendTwo(out, civil.hour);
  out.push_back(':');
  AppendTwo(out, civil.minute);
  out.push_back(':');
  AppendTwo(out, civil.second);
  AppendFraction(out, nanos);
}

void AppendUtcOffset(std::string& out, int32_t offset_seconds, bool colon) {
  int32_t minutes = offset_seconds / 60;
  if (minutes < 0) {
    out.push_back('-');
    minutes = -minutes;
  } else {
    out.push_back('+');
  }
  AppendTwo(out, minutes / 60);
  if (colon) out.push_back(':');
  AppendTwo(out, minutes % 60);
}

}  // namespace kestrom
