/*
 * Turns the text after an HBase command word into arguments and values. splitTopLevelCommas cuts
 * the text at commas outside quoted runs and hash literals, stepping over those with
 * hbaseQuotedRunEnd and SkipHash. parseHBaseArgs trims the pieces, and classifyArg tags each one
 * by its first byte. evalHBaseArg then makes one tagged argument a value: bare integers go through
 * ParseDecimal, double-quoted text through evalRubyDoubleQuoted. parseHBaseHash and parseHBasePair
 * reuse the splitter and, through SingleValue, the same argument rules for each value.
 */
#include "cli/hbase/hbase_args.h"

#include <limits>

#include "base/quote.h"
#include "base/strings.h"

namespace kestrom::cli {
namespace {

constexpr std::string_view kUntermDouble = "unterminated double-quoted string";
constexpr std::string_view kUntermSingle = "unterminated single-quoted string";
constexpr std::string_view kUntermHashString = "unterminated string in hash";
constexpr std::string_view kUntermHash = "unterminated hash literal";

// The index of the "}" that closes the hash opening at text[i], quoted
// runs inside it skipped; npos with `unterminated` naming the failure
// when the text ends first.
size_t SkipHash(std::string_view text, size_t i, std::string_view* unterminated) {
  // Starts at one for the brace at text[i]. Each nested { adds one and each } takes one away, so
  // in {a => {b => 1}} only the last } brings it to zero.
  int depth = 1;
  for (++i; i < text.size(); ++i) {
    const char h = text[i];
    if (h == '"' || h == '\'') {
      // A brace inside quotes does not count, because the whole quoted run is skipped. In {'}'}
      // the run ends at index 3 and the hash closes at index 4.
      i = hbaseQuotedRunEnd(text, i);
      if (i == std::string_view::npos) {
        *unterminated = kUntermHashString;
        return i;
      }
    } else if (h == '{') {
      ++depth;
    } else if (h == '}' && --depth == 0) {
      return i;
    }
  }
  *unterminated = kUntermHash;
  return std::string_view::npos;
}

// A quoted argument or hash ends at its closing delimiter: nothing but the
// end of the piece may follow (the piece is trimmed, so its blanks are
// gone). The position is 1-based, of the first byte after the delimiter
// that is not a blank.
Status CheckNothingAfter(std::string_view piece, size_t close, std::string_view delimiter) {
  const std::string_view after = piece.substr(close + 1);
  const std::string_view text = TrimSpace(after);
  if (text.empty()) return {};
  // The trimmed rest is a view into `after`, so the pointer difference counts the skipped blanks.
  // For 'a'  x the quote closes at 2 and at = 3 + 2 = 5, reported as position 6.
  const size_t at = close + 1 + static_cast<size_t>(text.data() - after.data());
  return Fail(
      fmt::format("unexpected text after the closing {} at position {} of {}", delimiter, at + 1, Quote(piece)));
}

// A bare decimal integer in the signed 64-bit range: optional sign, then
// one or more digits.
std::optional<int64_t> ParseDecimal(std::string_view text) {
  size_t start = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    start = 1;
  }
  if (start >= text.size()) return std::nullopt;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  // Accumulate as a negative number so that the minimum fits.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (size_t i = start; i < text.size(); ++i) {
    int digit = text[i] - '0';
    // Checks before each step that value * 10 - digit stays at or above the minimum. Division of
    // the negative numerator truncates toward zero, so the test is exact and never forms the
    // overflowing product.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The magnitude 9223372036854775808 reaches the minimum but has no positive counterpart. It is
    // refused without a minus sign and kept with one.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// `text` as exactly one argument, evaluated; `what` names the position in
// the error ("hash value", "pair key", "pair value").
Result<hbaseValue> SingleValue(std::string_view text, std::string_view what) {
  // The text may be quoted, bare or an integer. Empty text yields no arguments and fails the
  // count, and a hash literal passes the count but fails in evalHBaseArg.
  auto args = parseHBaseArgs(text);
  if (!args) return Fail(args.error());
  if (args->size() != 1) return Fail(fmt::format("{} must be a single argument: {}", what, Quote(text)));
  return evalHBaseArg((*args)[0].kind, (*args)[0].text);
}

}  // namespace

size_t hbaseQuotedRunEnd(std::string_view text, size_t open) {
  const char quote = text[open];
  // In a double-quoted run a backslash takes the next byte along. In "a\"b" the escaped quote at 3
  // is skipped and the run closes at 5; a single-quoted run ends at the next single quote.
  for (size_t j = open + 1; j < text.size(); ++j) {
    if (quote == '"' && text[j] == '\\') {
      if (j + 1 >= text.size()) return std::string_view::npos;
      ++j;
      continue;
    }
    if (text[j] == quote) return j;
  }
  return std::string_view::npos;
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::vector<std::string>> splitTopLevelCommas(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      size_t end = hbaseQuotedRunEnd(text, i);
      if (end == std::string_view::npos) return Fail(std::string(c == '"' ? kUntermDouble : kUntermSingle));
      i = end + 1;
    } else if (c == '{') {
      std::string_view unterminated;
      size_t end = SkipHash(text, i, &unterminated);
      if (end == std::string_view::npos) return Fail(std::string(unterminated));
      i = end + 1;
    } else if (c == ',') {
      // A comma ends the current piece even when that piece is empty, so a,,b gives a, an empty
      // piece and b.
      pieces.emplace_back(text.substr(start, i - start));
      start = ++i;
    } else {
      ++i;
    }
  }
  // The tail after the last comma is always added. Empty text therefore gives one empty piece, and
  // a trailing comma gives a trailing empty one.
  pieces.emplace_back(text.substr(start));
  return pieces;
}

Result<std::vector<hbaseArg>> parseHBaseArgs(std::string_view text) {
  auto pieces = splitTopLevelCommas(text);
  if (!pieces) return Fail(pieces.error());
  std::vector<hbaseArg> args;
  for (const std::string& piece : *pieces) {
    std::string_view trimmed = TrimSpace(piece);
    // Blank pieces are dropped here, so a,,b and a, ,b, both yield two arguments, and empty text
    // yields none.
    if (trimmed.empty()) continue;
    auto arg = classifyArg(trimmed);
    if (!arg) return Fail(arg.error());
    args.push_back(std::move(*arg));
  }
  return args;
}

Result<hbaseArg> classifyArg(std::string_view piece) {
  if (piece.empty()) return hbaseArg{hbaseArgKind::argBare, ""};
  const char first = piece.front();
  if (first == '"' || first == '\'') {
    const size_t close = hbaseQuotedRunEnd(piece, 0);
    if (close == std::string_view::npos) return Fail(std::string(first == '"' ? kUntermDouble : kUntermSingle));
    if (Status st = CheckNothingAfter(piece, close, "quote"); !st) return Fail(st.error());
    return hbaseArg{first == '"' ? hbaseArgKind::argDoubleQuoted : hbaseArgKind::argSingleQuoted,
                    std::string(piece.substr(1, close - 1))};
  }
  if (first == '{') {
    std::string_view unterminated;
    const size_t close = SkipHash(piece, 0, &unterminated);
    if (close == std::string_view::npos) return Fail(std::string(kUntermHash));
    if (Status st = CheckNothingAfter(piece, close, "brace"); !st) return Fail(st.error());
    return hbaseArg{hbaseArgKind::argHash, std::string(piece.substr(1, close - 1))};
  }
  // Anything else is one bare word kept whole, including a piece with quotes inside such as a'b'.
  return hbaseArg{hbaseArgKind::argBare, std::string(piece)};
}

Result<std::string> evalRubyDoubleQuoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= text.size()) return Fail("trailing backslash in double-quoted string");
    const char e = text[++i];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'x': {
        // Counts the bytes after the x. Exactly two are read and any further digits stay literal,
        // so \x414 gives A then 4.
        if (text.size() - i - 1 < 2) {
          return Fail("invalid \\x escape: expected two hex digits");
        }
        int hi = hexVal(text[i + 1]);
        int lo = hexVal(text[i + 2]);
        if (hi < 0 || lo < 0) return Fail("invalid \\x escape: non-hex digit");
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        break;
      }
      default: {
        if (!IsOctal(e)) return Fail(fmt::format("invalid escape sequence \\{}", e));
        unsigned value = 0;
        size_t n = 0;
        // Reads the octal digits starting at e itself, at most three, and stops at a non-octal
        // byte. So \101 gives 65 and \08 gives byte 0 then 8.
        while (n < 3 && i < text.size() && IsOctal(text[i])) {
          value = value * 8 + static_cast<unsigned>(text[i] - '0');
          ++i;
          ++n;
        }
        --i;  // the loop's ++i moves past the last digit
        // Three digits can reach 511, and the value wraps to one byte, so \777 gives 255.
        out.push_back(static_cast<char>(value % 256));
        break;
      }
    }
  }
  return out;
}

Result<hbaseValue> evalHBaseArg(hbaseArgKind kind, std::string_view text) {
  switch (kind) {
    case hbaseArgKind::argBare: {
      // Only a bare word that is wholly a decimal integer becomes valueInt. Its bytes get the
      // canonical text, so +007 gives 7 and -0 gives 0.
      if (auto n = ParseDecimal(text)) {
        hbaseValue v{hbaseValueKind::valueInt, "", *n};
        v.bytes = hbaseValueString(v);
        return v;
      }
      return hbaseValue{hbaseValueKind::valueWord, std::string(text), 0};
    }
    case hbaseArgKind::argSingleQuoted:
      // Single-quoted text takes no escapes, so a backslash in it stays a backslash.
      return hbaseValue{hbaseValueKind::valueBytes, std::string(text), 0};
    case hbaseArgKind::argDoubleQuoted: {
      auto bytes = evalRubyDoubleQuoted(text);
      if (!bytes) return Fail(bytes.error());
      return hbaseValue{hbaseValueKind::valueBytes, std::move(*bytes), 0};
    }
    case hbaseArgKind::argHash:
      break;
  }
  return Fail("hash literal is not a scalar value");
}

Result<hbaseHash> parseHBaseHash(std::string_view text) {
  auto entries = splitTopLevelCommas(text);
  if (!entries) return Fail(entries.error());
  hbaseHash hash;
  for (const std::string& raw : *entries) {
    std::string_view entry = TrimSpace(raw);
    if (entry.empty()) continue;
    // Splits at the first => of the entry. The key is trimmed but not evaluated, so 'VERSIONS' and
    // VERSIONS are different keys here.
    size_t arrow = entry.find("=>");
    if (arrow == std::string_view::npos) return Fail("invalid hash entry: missing => in " + Quote(entry));
    std::string_view key = TrimSpace(entry.substr(0, arrow));
    if (key.empty()) return Fail("invalid hash entry: empty key in " + Quote(entry));
    auto value = SingleValue(TrimSpace(entry.substr(arrow + 2)), "hash value");
    if (!value) return Fail(value.error());
    // A repeated key overwrites the earlier value. The map orders keys by bytes, not as typed.
    hash[std::string(key)] = std::move(*value);
  }
  return hash;
}

Result<int64_t> evalHBaseTimestamp(hbaseArgKind kind, std::string_view text, std::string_view word) {
  auto value = evalHBaseArg(kind, text);
  if (!value) return Fail(value.error());
  // Only a bare integer passes. A quoted '5' evaluates to bytes and is refused as not an integer.
  if (value->kind != hbaseValueKind::valueInt) return Fail(fmt::format("{}: timestamp must be an integer", word));
  if (value->i < 0) return Fail(fmt::format("{}: timestamp must be non-negative", word));
  return value->i;
}

std::string hbaseValueString(const hbaseValue& value) {
  if (value.kind == hbaseValueKind::valueInt) return std::to_string(value.i);
  return value.bytes;
}

Result<std::pair<std::string, hbaseValue>> parseHBasePair(std::string_view text) {
  // Nothing is split at commas first, so a value with a top-level comma reaches SingleValue as two
  // arguments and fails.
  size_t arrow = text.find("=>");
  if (arrow == std::string_view::npos) return Fail("invalid pair: missing => in " + Quote(text));
  std::string_view key_text = TrimSpace(text.substr(0, arrow));
  if (key_text.empty()) return Fail("invalid pair: empty key in " + Quote(text));
  auto key = SingleValue(key_text, "pair key");
  if (!key) return Fail(key.error());
  auto value = SingleValue(TrimSpace(text.substr(arrow + 2)), "pair value");
  if (!value) return Fail(value.error());
  return std::pair{hbaseValueString(*key), std::move(*value)};
}

}  // namespace kestrom::cli
