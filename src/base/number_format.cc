// Floating-point text in the forms of Go's strconv.FormatFloat(v, 'f', -1,
// bits) and encoding/json.
//
// std::to_chars gives the shortest round-trip digits, but only its
// scientific form is used here: its fixed form prints the exact binary
// value of large numbers (1e23 as "99999999999999991611392", 1e21f as
// "1000000020040877342720") where Go pads the shortest digits with zeros
// ("100000000000000000000000", "1000000000000000000000"). So the digits and
// the decimal exponent are taken from the scientific form and laid out here.
#include "base/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <type_traits>

namespace kestrom {
namespace {

// value = (neg ? -1 : 1) * 0.DIGITS * 10^point, with digits the shortest
// round-trip digits ("0" for zero, then point is 1). Held in place: the
// formatting of a cell allocates nothing but its output.
struct Decimal {
  bool neg = false;
  char digits[24];  // at most 17 significant digits
  int nd = 0;
  int point = 0;
};

// The shortest digits of a double that is n / 10^k for a small k (the
// common case of money, measurements and counts), without the general
// algorithm: the first k (0 to 6) at which some integer n gives v back by
// n / 10^k. The division is exact in its inputs and correctly rounded, so
// it reads back as the decimal's text does; and while v * 10^k stays below
// 2^50, v's neighbours lie closer together than a quarter of 10^-k, so that
// n is the only decimal of k fraction digits that reads back as v, and
// none with fewer digits does. False when no such k is found.
bool FewDigitsDecimal(double v, Decimal& d) {
  static constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
  const double a = std::fabs(v);
  if (!(a > 0 && a < 1e15)) return false;  // zero (and its sign), NaN, large
  for (int k = 0; k < static_cast<int>(std::size(kPow10)); ++k) {
    const double scaled = a * kPow10[k];
    if (scaled >= 0x1p50) return false;
    const double n = std::nearbyint(scaled);
    if (n / kPow10[k] != a) continue;
    char buf[24];
    int len = 0;
    for (auto m = static_cast<uint64_t>(n); m != 0; m /= 10) buf[len++] = static_cast<char>('0' + m % 10);
    d.neg = std::signbit(v);
    d.point = len - k;
    int first = 0;
    while (first < len - 1 && buf[first] == '0') ++first;  // trailing zeros of n
    d.nd = 0;
    for (int i = len - 1; i >= first; --i) d.digits[d.nd++] = buf[i];
    return true;
  }
  return false;
}

template <typename T>
Decimal ShortestDecimal(T v) {
  if constexpr (std::is_same_v<T, double>) {
    Decimal fast;
    if (FewDigitsDecimal(v, fast)) return fast;
  }
  char buf[64];  // "-d.<up to 16 digits>e-324" fits easily
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  Decimal d;
  if (p < end && *p == '-') {
    d.neg = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.nd++] = *p;
  }
  int exp10 = 0;
  if (p < end) ++p;  // the 'e'
  const bool neg_exp = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  std::from_chars(p, end, exp10);
  d.point = (neg_exp ? -exp10 : exp10) + 1;
  return d;
}

// Go's %f layout of the shortest digits (fmtF with prec = digits after the point).
void LayOutPlain(std::string& out, const Decimal& d) {
  const int nd = d.nd;
  if (d.neg) out.push_back('-');
  if (d.point > 0) {
    out.append(d.digits, static_cast<size_t>(std::min(d.point, nd)));
    if (d.point > nd) out.append(static_cast<size_t>(d.point - nd), '0');
  } else {
    out.push_back('0');
  }
  if (nd > d.point) {
    out.push_back('.');
    if (d.point < 0) out.append(static_cast<size_t>(-d.point), '0');
    const int from = std::max(d.point, 0);
    out.append(d.digits + from, static_cast<size_t>(nd - from));
  }
}

// Go's %e layout of the shortest digits, with the exponent written without
// leading zeros as encoding/json leaves it ("1e+21", "1.5e-7").
void LayOutExponent(std::string& out, const Decimal& d) {
  if (d.neg) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.nd > 1) {
    out.push_back('.');
    out.append(d.digits + 1, static_cast<size_t>(d.nd - 1));
  }
  const bool zero = d.nd == 1 && d.digits[0] == '0';
  const int exp10 = zero ? 0 : d.point - 1;
  out.push_back('e');
  out.push_back(exp10 < 0 ? '-' : '+');
  char buf[8];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::abs(exp10));
  out.append(buf, res.ptr);
}

// Appends "NaN", "+Inf" or "-Inf" and returns true when `v` is not finite.
template <typename T>
bool NonFinite(std::string& out, T v) {
  if (std::isnan(v)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-Inf" : "+Inf";
    return true;
  }
  return false;
}

template <typename T>
void Plain(std::string& out, T v) {
  if (NonFinite(out, v)) return;
  LayOutPlain(out, ShortestDecimal(v));
}

// The thresholds compare in T, as Go does for bits == 32 (float32(abs) < 1e-6).
template <typename T>
void Json(std::string& out, T v) {
  if (NonFinite(out, v)) return;  // not valid JSON; callers must not pass these
  const T abs = std::fabs(v);
  const bool exponent = abs != 0 && (abs < static_cast<T>(1e-6) || abs >= static_cast<T>(1e21));
  const Decimal d = ShortestDecimal(v);
  if (exponent) {
    LayOutExponent(out, d);
  } else {
    LayOutPlain(out, d);
  }
}

template <typename T>
std::string Returned(void (*f)(std::string&, T), T v) {
  std::string out;
  f(out, v);
  return out;
}

}  // namespace

std::string FormatFloatPlain(double v) { return Returned<double>(Plain, v); }
std::string FormatFloatPlain(float v) { return Returned<float>(Plain, v); }
std::string FormatFloatJSON(double v) { return Returned<double>(Json, v); }
std::string FormatFloatJSON(float v) { return Returned<float>(Json, v); }
void AppendFloatPlain(std::string& out, double v) { Plain(out, v); }
void AppendFloatPlain(std::string& out, float v) { Plain(out, v); }
void AppendFloatJSON(std::string& out, double v) { Json(out, v); }
void AppendFloatJSON(std::string& out, float v) { Json(out, v); }

}  // namespace kestrom
