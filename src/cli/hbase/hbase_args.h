// The argument language of the HBase commands: comma-separated arguments,
// each a single-quoted string, a double-quoted string with backslash
// escapes, a bare word or integer, or a hash literal {KEY => VALUE, ...}.
//
// Every function here is pure: no state, no I/O, safe on any thread.
// Arguments are byte strings; no character set is assumed. Errors are
// plain error values with the texts given below ("%q" is base/quote.h).
//
// A bare integer evaluates to valueInt; its `bytes` hold its decimal text
// as hbaseValueString renders it (+007 gives "7"), so a command that reads
// the byte string of a name or value position (table, row key, column,
// value, namespace, pattern) sees the number as typed, never empty bytes.
#ifndef KESTROM_CLI_HBASE_HBASE_ARGS_H_
#define KESTROM_CLI_HBASE_HBASE_ARGS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kestrom::cli {

enum class hbaseArgKind { argBare = 0, argSingleQuoted = 1, argDoubleQuoted = 2, argHash = 3 };

// One classified argument: for the quoted kinds and the hash the text
// between the outer delimiters, for a bare word the whole trimmed piece.
struct hbaseArg {
  hbaseArgKind kind = hbaseArgKind::argBare;
  std::string text;
  bool operator==(const hbaseArg&) const = default;
};

enum class hbaseValueKind { valueBytes = 0, valueInt = 1, valueWord = 2 };

struct hbaseValue {
  hbaseValueKind kind = hbaseValueKind::valueBytes;
  std::string bytes;  // for valueInt: its decimal text
  int64_t i = 0;      // set only for valueInt
  bool operator==(const hbaseValue&) const = default;
};

// Raw key (trimmed, quotes and case as typed) -> value.
using hbaseHash = std::map<std::string, hbaseValue>;

// One table attribute of alter.
struct hbaseKV {
  std::string key;
  hbaseValue value;
};

// One column family as create and alter take it; `attrs` is absent
// when the family was given by its name alone.
struct hbaseCFSpec {
  std::string name;
  std::optional<hbaseHash> attrs;
};

// Splits at commas outside quoted runs and hash literals. Pieces come back
// raw, white space included; there is always one piece more than there
// were separating commas. Errors: "unterminated double-quoted string",
// "unterminated single-quoted string", "unterminated string in hash",
// "unterminated hash literal".
Result<std::vector<std::string>> splitTopLevelCommas(std::string_view text);

// The index of the quote that closes the quoted run opening at text[i] (a
// single or a double quote), by the rules of splitTopLevelCommas: a
// double-quoted run takes the byte after each backslash along, a
// single-quoted run knows no escapes. npos when the text ends first.
size_t hbaseQuotedRunEnd(std::string_view text, size_t i);

// Splits, trims each piece, drops empty pieces and classifies the rest.
Result<std::vector<hbaseArg>> parseHBaseArgs(std::string_view text);

// Classifies one trimmed, non-empty piece. A piece that opens with a quote
// or a brace ends at the delimiter that closes it: any other text after it
// fails with "unexpected text after the closing quote at position %d of
// %q" (or "closing brace"), the position 1-based within the piece.
Result<hbaseArg> classifyArg(std::string_view piece);

// Evaluates the escapes of a double-quoted text (\" \\ \n \r \t \xHH and
// one to three octal digits).
Result<std::string> evalRubyDoubleQuoted(std::string_view text);

Result<hbaseValue> evalHBaseArg(hbaseArgKind kind, std::string_view text);

// Parses the text between the braces of a hash literal.
Result<hbaseHash> parseHBaseHash(std::string_view text);

// A non-negative integer timestamp; `word` names the command in the errors
// "%s: timestamp must be non-negative" and "%s: timestamp must be an integer".
Result<int64_t> evalHBaseTimestamp(hbaseArgKind kind, std::string_view text, std::string_view word);

// An integer's decimal text; the bytes of any other value.
std::string hbaseValueString(const hbaseValue& value);

// One KEY => VALUE text; the key is evaluated (so 'VERSIONS' and VERSIONS
// give the same key).
Result<std::pair<std::string, hbaseValue>> parseHBasePair(std::string_view text);

// The value of one hexadecimal digit, or -1.
int hexVal(char c);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_HBASE_HBASE_ARGS_H_
