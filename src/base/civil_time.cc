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
