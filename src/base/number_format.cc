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

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace kestrom {
namespace {

// value = (neg ? -1 : 1) * 0.DIGITS * 10^point, with digits the shortest
// round-trip digits ("0" for zero, then point is 1).
struct Decimal {
  bool neg = false;
  std::string digits;
  int point = 0;
};

template <typename T>
Decimal ShortestDecimal(T v) {
  char buf[64];  // "-d.<up to 16 digits>e-324" fits easily
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  Decimal d;
  if (!text.empty() && text.front() == '-') {
    d.neg = true;
    text.remove_prefix(1);
  }
  const size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  int exp10 = 0;
  std::string_view exp_text = text.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  d.point = exp10 + 1;
  return d;
}

// Go's %f layout of the shortest digits (fmtF with prec = digits after the point).
std::string LayOutPlain(const Decimal& d) {
  std::string out;
  const int nd = static_cast<int>(d.digits.size());
  out.reserve(static_cast<size_t>(std::abs(d.point)) + static_cast<size_t>(nd) + 3);
  if (d.neg) out.push_back('-');
  if (d.point > 0) {
    for (int i = 0; i < d.point; ++i) out.push_back(i < nd ? d.digits[static_cast<size_t>(i)] : '0');
  } else {
    out.push_back('0');
  }
  if (nd > d.point) {
    out.push_back('.');
    for (int i = d.point; i < nd; ++i) out.push_back(i < 0 ? '0' : d.digits[static_cast<size_t>(i)]);
  }
  return out;
}

// Go's %e layout of the shortest digits, with the exponent written without
// leading zeros as encoding/json leaves it ("1e+21", "1.5e-7").
std::string LayOutExponent(const Decimal& d) {
  std::string out;
  if (d.neg) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  const int exp10 = d.digits == "0" ? 0 : d.point - 1;
  out.push_back('e');
  out.push_back(exp10 < 0 ? '-' : '+');
  out += std::to_string(std::abs(exp10));
  return out;
}

template <typename T>
bool NonFinite(T v, std::string* out) {
  if (std::isnan(v)) {
    *out = "NaN";
    return true;
  }
  if (std::isinf(v)) {
    *out = v < 0 ? "-Inf" : "+Inf";
    return true;
  }
  return false;
}

template <typename T>
std::string Plain(T v) {
  std::string special;
  if (NonFinite(v, &special)) return special;
  return LayOutPlain(ShortestDecimal(v));
}

// The thresholds compare in T, as Go does for bits == 32 (float32(abs) < 1e-6).
template <typename T>
std::string Json(T v) {
  std::string special;
  if (NonFinite(v, &special)) return special;  // not valid JSON; callers must not pass these
  const T abs = std::fabs(v);
  const bool exponent = abs != 0 && (abs < static_cast<T>(1e-6) || abs >= static_cast<T>(1e21));
  const Decimal d = ShortestDecimal(v);
  return exponent ? LayOutExponent(d) : LayOutPlain(d);
}

}  // namespace

std::string FormatFloatPlain(double v) { return Plain(v); }
std::string FormatFloatPlain(float v) { return Plain(v); }
std::string FormatFloatJSON(double v) { return Json(v); }
std::string FormatFloatJSON(float v) { return Json(v); }

}  // namespace kestrom
