// Durations, read and written exactly like Go's time.ParseDuration and
// time.Duration.String().
#include "base/duration.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrom {
namespace {

constexpr uint64_t kNanosecond = 1;
constexpr uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr uint64_t kSecond = 1000 * kMillisecond;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;
constexpr uint64_t kTwo63 = uint64_t{1} << 63;

// The time package's own quoting (not strconv.Quote): every byte that is
// not ASCII or is a control character below ' ' becomes \xHH; '"' and '\'
// get a backslash. (Go walks runes, but every byte of a non-ASCII rune,
// valid or not, is written as \xHH, so a byte walk gives the same text.)
std::string TimeQuote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

std::unexpected<Error> Invalid(std::string_view orig) {
  return Fail("time: invalid duration " + TimeQuote(orig));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes the leading [0-9]*; false on overflow past 1<<63.
bool LeadingInt(std::string_view& s, uint64_t& x) {
  x = 0;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (!IsDigit(c)) break;
    if (x > kTwo63 / 10) return false;
    x = x * 10 + static_cast<uint64_t>(c - '0');
    if (x > kTwo63) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes the leading [0-9]* of a fraction; past the precision it can
// hold it stops accumulating, without error.
void LeadingFraction(std::string_view& s, uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (!IsDigit(c)) break;
    if (overflow) continue;
    if (x > (kTwo63 - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(c - '0');
    if (y > kTwo63) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

bool LookupUnit(std::string_view u, uint64_t& unit) {
  if (u == "ns") unit = kNanosecond;
  else if (u == "us" || u == "\u00b5s" || u == "\u03bcs") unit = kMicrosecond;
  else if (u == "ms") unit = kMillisecond;
  else if (u == "s") unit = kSecond;
  else if (u == "m") unit = kMinute;
  else if (u == "h") unit = kHour;
  else return false;
  return true;
}

// Writes the fraction of v/10^prec (".12345") before `w`, without trailing
// zeros and without the point when the fraction is 0; returns v/10^prec.
uint64_t FmtFrac(char* buf, int& w, uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return v;
}

void FmtInt(char* buf, int& w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  std::string_view s = text;
  uint64_t d = 0;
  bool neg = false;

  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return Invalid(orig);

  while (!s.empty()) {
    uint64_t v = 0, f = 0;
    double scale = 1;

    if (!(s[0] == '.' || IsDigit(s[0]))) return Invalid(orig);
    size_t pl = s.size();
    if (!LeadingInt(s, v)) return Invalid(orig);
    bool pre = pl != s.size();

    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t fl = s.size();
      LeadingFraction(s, f, scale);
      post = fl != s.size();
    }
    if (!pre && !post) return Invalid(orig);

    size_t i = 0;
    for (; i < s.size(); ++i) {
      if (s[i] == '.' || IsDigit(s[i])) break;
    }
    if (i == 0) return Fail("time: missing unit in duration " + TimeQuote(orig));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = 0;
    if (!LookupUnit(u, unit)) {
      return Fail("time: unknown unit " + TimeQuote(u) + " in duration " + TimeQuote(orig));
    }
    if (v > kTwo63 / unit) return Invalid(orig);
    v *= unit;
    if (f > 0) {
      // Double precision is enough for nanosecond accuracy of fractions of
      // hours; the same expression as Go's so results match bit for bit.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kTwo63) return Invalid(orig);
    }
    d += v;
    if (d > kTwo63) return Invalid(orig);
  }
  if (neg) return Duration(static_cast<int64_t>(0 - d));  // d <= 2^63: wraps to the minimum
  if (d > kTwo63 - 1) return Invalid(orig);
  return Duration(static_cast<int64_t>(d));
}

std::string FormatDuration(Duration dur) {
  // Largest text: "-2562047h47m16.854775808s".
  char buf[32];
  int w = sizeof buf;
  const int64_t d = dur.count();
  uint64_t u = static_cast<uint64_t>(d);
  const bool neg = d < 0;
  if (neg) u = 0 - u;

  if (u < kSecond) {
    int prec = 0;
    buf[--w] = 's';
    --w;
    if (u == 0) {
      buf[w] = '0';
      return std::string(buf + w, sizeof buf - w);
    } else if (u < kMicrosecond) {
      prec = 0;
      buf[w] = 'n';
    } else if (u < kMillisecond) {
      prec = 3;
      --w;  // U+00B5 MICRO SIGN is two bytes
      buf[w] = '\xc2';
      buf[w + 1] = '\xb5';
    } else {
      prec = 6;
      buf[w] = 'm';
    }
    u = FmtFrac(buf, w, u, prec);
    FmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    u = FmtFrac(buf, w, u, 9);
    FmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      FmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        FmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace kestrom
