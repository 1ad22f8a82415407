#include "base/civil_time.h"

namespace kestrom {

namespace {

// Writes into a buffer of the caller's and returns the end of what it wrote.
char* PutTwo(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// Four-digit year with leading zeros; negative years get a "-" before the
// (padded) magnitude, years past 9999 keep all their digits (at most 20).
char* PutYear(char* p, int64_t year) {
  uint64_t mag = static_cast<uint64_t>(year);
  if (year < 0) {
    *p++ = '-';
    mag = 0 - mag;
  }
  char digits[20];
  int at = sizeof digits;
  do {
    digits[--at] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  for (int n = static_cast<int>(sizeof digits) - at; n < 4; ++n) *p++ = '0';
  for (; at < static_cast<int>(sizeof digits); ++at) *p++ = digits[at];
  return p;
}

// ".d..." with up to nine digits and trailing zeros dropped; nothing when
// the fraction is zero.
char* PutFraction(char* p, int32_t nanos) {
  if (nanos <= 0) return p;
  char digits[9];
  int32_t v = nanos;
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  int len = 9;
  while (len > 0 && digits[len - 1] == '0') --len;
  *p++ = '.';
  for (int i = 0; i < len; ++i) *p++ = digits[i];
  return p;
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
  char buf[64];  // a year of up to 21 characters, 15 more, a fraction of 10
  char* p = PutYear(buf, civil.year);
  *p++ = '-';
  p = PutTwo(p, civil.month);
  *p++ = '-';
  p = PutTwo(p, civil.day);
  *p++ = sep;
  p = PutTwo(p, civil.hour);
  *p++ = ':';
  p = PutTwo(p, civil.minute);
  *p++ = ':';
  p = PutTwo(p, civil.second);
  p = PutFraction(p, nanos);
  out.append(buf, static_cast<size_t>(p - buf));
}

void AppendUtcOffset(std::string& out, int32_t offset_seconds, bool colon) {
  char buf[8];
  char* p = buf;
  int32_t minutes = offset_seconds / 60;
  if (minutes < 0) {
    *p++ = '-';
    minutes = -minutes;
  } else {
    *p++ = '+';
  }
  p = PutTwo(p, minutes / 60);
  if (colon) *p++ = ':';
  p = PutTwo(p, minutes % 60);
  out.append(buf, static_cast<size_t>(p - buf));
}

}  // namespace kestrom
