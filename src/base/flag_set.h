// The command-line option parser.
//
// Options are defined in a table (String, Int64, DurationFlag, Bool) with a
// target, a default and a usage text. Parse() reads the arguments:
//   - an option is written with one or two leading dashes (-url, --url);
//   - a text, number or duration option takes its value after "=" or as the
//     next argument; a switch is turned on by its name alone or set with
//     "=" and a boolean text (1 t T TRUE true True / 0 f F FALSE false False);
//   - whole numbers are 64-bit signed, decimal or in base 16, 8 or 2 after
//     "0x", "0o" or "0b" (either case), a leading 0 meaning base 8; no "_"
//     separators;
//   - parsing stops at the first argument that is not an option, at a lone
//     "-" (which stays a leftover) or after "--" (which is consumed).
// Targets are written as values are parsed; a failed Parse leaves earlier
// targets written. As in Go, the option whose value was bad has its target
// overwritten too: 0, false or a zero duration, or for a number out of range
// the int64 bound on its side.
//
// Not thread-safe. The FlagSet does not own the targets; they must outlive it.
#ifndef KESTROM_BASE_FLAG_SET_H_
#define KESTROM_BASE_FLAG_SET_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace kestrom {

enum class FlagKind { kString, kInt64, kDuration, kBool };

struct FlagInfo {
  std::string name;
  FlagKind kind;
  std::string usage;
  std::string default_text;  // the default written as text
};

// The outcome of a failed Parse.
struct FlagParseFailure {
  bool help = false;     // -h or -help was given: print usage, exit 0
  std::string message;   // otherwise the parser's line, e.g. "flag needs an argument: -url"
};

// The reasons a value reader gives.
inline constexpr std::string_view kFlagParseError = "parse error";
inline constexpr std::string_view kFlagRangeError = "value out of range";

// Reads a whole number with the rules above. The error text is
// kFlagParseError or kFlagRangeError.
Result<int64_t> ParseFlagInt(std::string_view text);
// Reads a boolean text. The error text is kFlagParseError.
Result<bool> ParseFlagBool(std::string_view text);

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Defining an option writes its default to the target at once. A name
  // that is empty, begins with "-", contains "=" or is already defined is
  // a programming error: the process prints it and aborts (Go panics).
  void String(std::string name, std::string* target, std::string def, std::string usage);
  void Int64(std::string name, int64_t* target, int64_t def, std::string usage);
  void DurationFlag(std::string name, Duration* target, Duration def, std::string usage);
  void Bool(std::string name, bool* target, bool def, std::string usage);

  // Parses `args` (without the program name). Each definition's target is
  // first set to its default, and Args() and Given() are cleared. Prints
  // nothing: on failure the caller prints the message (or the usage, for
  // help) itself. After a failure Args() holds the arguments not consumed
  // yet, as in Go.
  //
  // Failure messages (Go's flag package, byte for byte; %q is Quote()):
  //   flag provided but not defined: -NAME
  //   flag needs an argument: -NAME
  //   invalid value %q for flag -NAME: parse error | value out of range
  //   invalid boolean value %q for -NAME: parse error
  //   bad flag syntax: ARG        (ARG is "---x", "-=x", "--=x", ...)
  // -h, -help, --h, --help (with or without "=value") when not defined give
  // FlagParseFailure{help = true}. A bad duration is "parse error". When an
  // option is given twice the last value wins.
  std::expected<void, FlagParseFailure> Parse(const std::vector<std::string>& args);

  // The arguments left after parsing stopped.
  const std::vector<std::string>& Args() const { return leftover_; }
  // True when the option stood on the command line.
  bool IsSet(std::string_view name) const { return given_.contains(std::string(name)); }
  const std::set<std::string>& Given() const { return given_; }

  // Every defined option, sorted by name (byte order).
  std::vector<FlagInfo> All() const;

 private:
  struct Def {
    FlagInfo info;
    std::function<Status(std::string_view)> set;
    std::function<void()> reset;
  };
  void Add(Def def);

  std::map<std::string, Def, std::less<>> defs_;
  std::vector<std::string> leftover_;
  std::set<std::string> given_;
};

}  // namespace kestrom

#endif  // KESTROM_BASE_FLAG_SET_H_
