// The command-line option parser: Go's flag package in ContinueOnError mode.
#include "base/flag_set.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/quote.h"

namespace kestrom {
namespace {

// Each error's text is exactly kFlagParseError or kFlagRangeError, so the Int64 setter can tell a
// range failure from a syntax failure by comparing Text().
std::unexpected<Error> ParseErr() { return Fail(std::string(kFlagParseError)); }
std::unexpected<Error> RangeErr() { return Fail(std::string(kFlagRangeError)); }

// Setting bit 0x20 turns ASCII upper-case letters into lower case and leaves lower-case letters
// and digits as they are: 'X' (0x58) becomes 'x' (0x78).
char Lower(char c) { return static_cast<char>(static_cast<unsigned char>(c) | ('x' - 'X')); }

// strconv.ParseUint(s, 0, 64) without "_" separators. An overflow is
// reported as soon as it happens, before later bad bytes are seen (as Go).
Result<uint64_t> ParseUnsigned(std::string_view s) {
  // An empty text is a syntax error. The sign has already been stripped by ParseFlagInt, so a lone
  // "-" also ends here.
  if (s.empty()) return ParseErr();
  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix counts only when at least one digit follows it. "0x" alone falls through to base 8
    // with "x" left over, and 'x' then fails the digit check as a parse error.
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // A lone "0" leaves an empty string and yields 0; "017" is read in base 8 as 15.
      base = 8;
      s.remove_prefix(1);
    }
  }
  const uint64_t max_val = ~uint64_t{0};
  // Any n at or above cutoff would overflow when multiplied by base. For base 10 the cutoff is
  // 1844674407370955162.
  const uint64_t cutoff = max_val / base + 1;
  uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a') + 10;
    } else {
      return ParseErr();
    }
    if (d >= base) return ParseErr();
    if (n >= cutoff) return RangeErr();
    n *= base;
    uint64_t n1 = n + d;
    // Adding the digit can wrap around past 2^64-1, and a smaller sum shows that it did.
    if (n1 < n) return RangeErr();
    n = n1;
  }
  return n;
}

// Used only for bad definitions, which are programming errors, so the process prints the reason
// and stops instead of returning a failure.
[[noreturn]] void DefinitionBug(const std::string& what) {
  std::fprintf(stderr, "kestrom: FlagSet: %s\n", what.c_str());
  std::abort();
}

}  // namespace

// At most one sign is stripped, so "+-5" leaves "-5", whose '-' fails the digit check as a parse
// error.
Result<int64_t> ParseFlagInt(std::string_view text) {
  if (text.empty()) return ParseErr();
  bool neg = false;
  std::string_view s = text;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  auto un = ParseUnsigned(s);
  if (!un) return std::unexpected(un.error());
  // A positive value can reach at most 2^63-1, while a negative one can reach 2^63, so
  // "-9223372036854775808" is accepted.
  const uint64_t cutoff = uint64_t{1} << 63;
  if (!neg && *un >= cutoff) return RangeErr();
  if (neg && *un > cutoff) return RangeErr();
  // Negating in unsigned arithmetic and then converting gives two's-complement negation; for 2^63
  // the result is the int64 minimum.
  return neg ? static_cast<int64_t>(0 - *un) : static_cast<int64_t>(*un);
}

// Only these twelve exact spellings are accepted; "yes", "TrUe" and "" are parse errors.
Result<bool> ParseFlagBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") {
    return false;
  }
  return ParseErr();
}

// The checks run before anything is stored. reset() then writes the default into the target right
// away, so a target holds its default even when Parse is never called.
void FlagSet::Add(Def def) {
  const std::string& name = def.info.name;
  if (name.empty()) DefinitionBug("empty option name");
  if (name[0] == '-') DefinitionBug(fmt::format("option {} begins with -", Quote(name)));
  if (name.find('=') != std::string::npos) DefinitionBug(fmt::format("option {} contains =", Quote(name)));
  if (defs_.contains(name)) DefinitionBug(fmt::format("option redefined: {}", name));
  def.reset();
  std::string key = name;
  defs_.emplace(std::move(key), std::move(def));
}

void FlagSet::String(std::string name, std::string* target, std::string def, std::string usage) {
  // The default is copied first because the original is moved into the reset lambda.
  std::string def_text = def;
  Add(Def{FlagInfo{std::move(name), FlagKind::kString, std::move(usage), std::move(def_text)},
          [target](std::string_view v) -> Status {
            *target = std::string(v);
            return {};
          },
          [target, def = std::move(def)] { *target = def; }});
}

void FlagSet::Int64(std::string name, int64_t* target, int64_t def, std::string usage) {
  Add(Def{FlagInfo{std::move(name), FlagKind::kInt64, std::move(usage), std::to_string(def)},
          [target](std::string_view v) -> Status {
            auto r = ParseFlagInt(v);
            if (!r) {
              // As Go's int64Value.Set: the target gets what ParseInt gave
              // back, 0 for a syntax error, the clamped bound for a range one.
              const bool range = r.error().Text() == kFlagRangeError;
              *target = !range ? 0
                        : (!v.empty() && v[0] == '-') ? std::numeric_limits<int64_t>::min()
                                                      : std::numeric_limits<int64_t>::max();
              return std::unexpected(r.error());
            }
            *target = *r;
            return {};
          },
          [target, def] { *target = def; }});
}

void FlagSet::DurationFlag(std::string name, Duration* target, Duration def, std::string usage) {
  Add(Def{FlagInfo{std::move(name), FlagKind::kDuration, std::move(usage), FormatDuration(def)},
          [target](std::string_view v) -> Status {
            auto r = ParseDuration(v);
            if (!r) {
              *target = Duration(0);  // as Go's durationValue.Set
              return ParseErr();      // Go's flag package hides the time package's text
            }
            *target = *r;
            return {};
          },
          [target, def] { *target = def; }});
}

void FlagSet::Bool(std::string name, bool* target, bool def, std::string usage) {
  Add(Def{FlagInfo{std::move(name), FlagKind::kBool, std::move(usage), def ? "true" : "false"},
          [target](std::string_view v) -> Status {
            auto r = ParseFlagBool(v);
            if (!r) {
              *target = false;  // as Go's boolValue.Set
              return std::unexpected(r.error());
            }
            *target = *r;
            return {};
          },
          [target, def] { *target = def; }});
}

// All targets return to their defaults first, so values from an earlier Parse call do not carry
// over.
std::expected<void, FlagParseFailure> FlagSet::Parse(const std::vector<std::string>& args) {
  for (auto& [name, def] : defs_) def.reset();
  given_.clear();
  leftover_.clear();

  size_t i = 0;
  // The lambda captures i by reference. A syntax error leaves the offending argument among the
  // leftovers, while later failures leave only what follows the option and any value it consumed.
  auto fail = [&](std::string message) -> std::unexpected<FlagParseFailure> {
    leftover_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return std::unexpected(FlagParseFailure{false, std::move(message)});
  };

  while (i < args.size()) {
    const std::string& s = args[i];
    // This stops at an empty argument, at a lone "-" and at any argument that does not start with
    // a dash.
    if (s.size() < 2 || s[0] != '-') break;
    size_t num_minuses = 1;
    if (s[1] == '-') {
      num_minuses = 2;
      if (s.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(s).substr(num_minuses);
    // "---x" gives the name "-x" and "-=x" gives the name "=x"; both are bad syntax.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(fmt::format("bad flag syntax: {}", s));
    }
    ++i;  // it is an option

    bool has_value = false;
    std::string_view value;
    // The text is split at the first '=', so "-url=a=b" sets url to "a=b".
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      has_value = true;
      name = name.substr(0, eq);
    }

    auto it = defs_.find(name);
    if (it == defs_.end()) {
      // help is answered only when no option has that name. The message is left empty because the
      // caller prints the usage instead.
      if (name == "help" || name == "h") {
        leftover_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        return std::unexpected(FlagParseFailure{true, ""});
      }
      return fail(fmt::format("flag provided but not defined: -{}", name));
    }
    Def& def = it->second;

    if (def.info.kind == FlagKind::kBool) {
      // A switch takes no separate argument.
      if (has_value) {
        if (auto st = def.set(value); !st) {
          return fail(fmt::format("invalid boolean value {} for -{}: {}", Quote(value), name, st.error().Text()));
        }
      } else {
        (void)def.set("true");
      }
    } else {
      // The value may be the next argument, whatever it looks like.
      if (!has_value && i < args.size()) {
        // The next argument is taken even when it starts with a dash, so "-url -x" sets url to
        // "-x".
        has_value = true;
        value = args[i];
        ++i;
      }
      if (!has_value) return fail(fmt::format("flag needs an argument: -{}", name));
      if (auto st = def.set(value); !st) {
        return fail(fmt::format("invalid value {} for flag -{}: {}", Quote(value), name, st.error().Text()));
      }
    }
    // Only options that were set successfully are recorded, and a repeated name is recorded once.
    given_.insert(std::string(name));
  }
  leftover_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return {};
}

std::vector<FlagInfo> FlagSet::All() const {
  std::vector<FlagInfo> out;
  out.reserve(defs_.size());
  for (const auto& [name, def] : defs_) out.push_back(def.info);  // std::map keeps byte order
  return out;
}

}  // namespace kestrom
