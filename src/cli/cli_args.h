// Readers of shell-command arguments: identifiers, quoted names and the
// argument lists of `source`, `stats`, `exists` and `columns`.
//
// Identifier characters are the ASCII letters, digits and "_"; an unquoted
// identifier starts with a letter or "_". Quotes are the double quote, the
// single quote and the back quote; inside double quotes a double quote right
// after a backslash belongs to the identifier (the backslash stays), the
// other quotes know no escape. Arguments are separated by blanks, tabs and
// line feeds.
//
// An opening quote without its closing partner takes the rest of the text
// as the identifier. Every reader consumes what it reads, so the list
// readers always end.
#ifndef KESTROM_CLI_CLI_ARGS_H_
#define KESTROM_CLI_CLI_ARGS_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrom::cli {

// An identifier, or none, and the rest of the text.
struct Identifier {
  std::optional<std::string> ident;
  std::string_view rest;
};

bool isNotIdentChar(char c);
Identifier parseNextIdentifier(std::string_view text);
Identifier parseUnquotedIdentifier(std::string_view text);
Identifier parseDoubleQuotedIdentifier(std::string_view text);
Identifier parseQuotedIdentifier(std::string_view text, char quote);
// A quoted name loses its quotes; any other text is the identifier whole.
Identifier unquoteString(std::string_view text);

// The arguments, dotted names cut at ".".
std::vector<std::string> splitCmd(std::string_view text);
// The arguments, identifiers kept whole.
std::vector<std::string> splitCmdWithDot(std::string_view text);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_CLI_ARGS_H_
