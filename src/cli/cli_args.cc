/*
 * Splits shell command text into identifiers. parseNextIdentifier skips blanks, reads one quoted
 * or unquoted identifier and returns it with the unread rest. The list readers feed each rest back
 * in until no identifier starts there, then keep any leftover text as a final argument. splitCmd
 * also drops one dot before each identifier and cuts every identifier and the leftover at dots,
 * while splitCmdWithDot keeps them whole.
 */
#include "cli/cli_args.h"

#include "base/strings.h"

namespace kestrom::cli {
namespace {

bool isArgSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::string_view skipArgSpace(std::string_view text) {
  while (!text.empty() && isArgSpace(text.front())) text.remove_prefix(1);
  return text;
}

bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

void appendPieces(std::vector<std::string>& out, std::string_view text) {
  for (std::string& piece : Split(text, ".")) out.push_back(std::move(piece));
}

}  // namespace

// Letters, digits and underscore are identifier characters; anything else, including any non-ASCII
// byte, ends an unquoted identifier.
bool isNotIdentChar(char c) { return !(isIdentStart(c) || (c >= '0' && c <= '9')); }

Identifier parseUnquotedIdentifier(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && !isNotIdentChar(text[n])) ++n;
  return {std::string(text.substr(0, n)), text.substr(n)};
}

Identifier parseQuotedIdentifier(std::string_view text, char quote) {
  // The first character is taken to be the opening quote and is skipped unchecked; an unclosed
  // quote yields the whole body and an empty rest.
  std::string_view body = text.substr(1);
  size_t close = body.find(quote);
  if (close == std::string_view::npos) return {std::string(body), std::string_view()};
  return {std::string(body.substr(0, close)), body.substr(close + 1)};
}

Identifier parseDoubleQuotedIdentifier(std::string_view text) {
  std::string_view body = text.substr(1);
  for (size_t i = 0; i < body.size(); ++i) {
    // The i == 0 test lets an empty pair close at once; otherwise a backslash before the quote
    // keeps that quote in the identifier, backslash included.
    if (body[i] == '"' && (i == 0 || body[i - 1] != '\\')) {
      return {std::string(body.substr(0, i)), body.substr(i + 1)};
    }
  }
  return {std::string(body), std::string_view()};
}

namespace {

// A quoted identifier at the start of `text`, or none when it starts with
// no quote.
std::optional<Identifier> parseAnyQuoted(std::string_view text) {
  switch (text.front()) {
    case '"':
      return parseDoubleQuotedIdentifier(text);
    case '\'':
    case '`':
      return parseQuotedIdentifier(text, text.front());
    default:
      return std::nullopt;
  }
}

}  // namespace

Identifier parseNextIdentifier(std::string_view text) {
  text = skipArgSpace(text);
  if (text.empty()) return {std::nullopt, text};
  if (auto quoted = parseAnyQuoted(text)) return *quoted;
  if (isIdentStart(text.front())) return parseUnquotedIdentifier(text);
  // A character that can start no identifier, such as a digit or a dot, stops the list readers;
  // the returned rest still holds it, but not the blanks skipped before it.
  return {std::nullopt, text};
}

Identifier unquoteString(std::string_view text) {
  text = skipArgSpace(text);
  if (text.empty()) return {std::string(), text};
  if (auto quoted = parseAnyQuoted(text)) return *quoted;
  return {std::string(text), std::string_view()};
}

std::vector<std::string> splitCmd(std::string_view text) {
  if (!text.empty() && text.front() == '!') text.remove_prefix(1);
  std::vector<std::string> args;
  while (true) {
    // Traced: "stats db.tbl" reads stats, then db with rest ".tbl", loses the dot here, then reads
    // tbl, giving stats, db, tbl.
    if (!text.empty() && text.front() == '.') text.remove_prefix(1);
    Identifier next = parseNextIdentifier(text);
    text = next.rest;
    if (!next.ident) break;
    appendPieces(args, *next.ident);
  }
  if (!text.empty()) appendPieces(args, text);
  return args;
}

std::vector<std::string> splitCmdWithDot(std::string_view text) {
  if (!text.empty() && text.front() == '!') text.remove_prefix(1);
  std::vector<std::string> args;
  while (true) {
    Identifier next = parseNextIdentifier(text);
    text = next.rest;
    if (!next.ident) break;
    args.push_back(std::move(*next.ident));
  }
  // Leftover text that no identifier could start, such as ".b" after reading a, is kept as one
  // argument with its dot.
  if (!text.empty()) args.emplace_back(text);
  return args;
}

}  // namespace kestrom::cli
