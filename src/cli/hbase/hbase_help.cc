/*
 * Serves the HBase help: a built-in table of help entries keyed by command word, lookups that turn
 * an alias into its command and admit only words of the command catalogue, the short section that
 * lists the catalogue, and the parsing of the name typed after "help". hbaseHelpTopic handles one
 * help line: it drops the first word, parses the name with parseHelpArg, and then either hands
 * back to the general help (no name) or writes that command's page through helpCommand. The
 * catalogue decides which commands exist and in what order. kHelp only supplies their text, and
 * CheckHBaseCommandHelp verifies that kHelp covers the catalogue.
 */
#include "cli/hbase/hbase_help.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "base/strings.h"
#include "cli/hbase/hbase_command.h"
#include "cli/hbase/hbase_dispatch.h"

namespace kestrom::cli {
namespace {

// Rows are searched in table order and compared exactly, so if two rows shared a word only the
// first would ever be found.
struct HelpRow {
  std::string_view word;
  hbaseCommandHelp help;
};

// The help texts are shown byte for byte as users know them; the params
// columns are padded per command, not to one common width.
constexpr HelpRow kHelp[] = {
    {"list",
     {"list [PATTERN]", "list tables, optionally filtered by a regex pattern",
      "PATTERN  optional regex applied to table names", "list 't.*'"}},
    {"create",
     {"create 'TABLE' [, {NAME=>'CF'[, ATTR=>VAL]...} | 'CF']...", "create a table with one or more column families",
      "TABLE        table name (quoted)\n"
      "CF / Hash   column family name or {NAME=>...,VERSIONS=>N,...}",
      "create 't1', {NAME=>'cf', VERSIONS=>5}"}},
    {"exists", {"exists 'TABLE'", "report whether a table exists", "TABLE  table name (quoted)", "exists 't1'"}},
    {"describe",
     {"describe 'TABLE'", "print the schema and column-family descriptors of a table", "TABLE  table name (quoted)",
      "describe 't1'"}},
    {"disable",
     {"disable 'TABLE'", "take a table offline (no reads/writes); prerequisite to drop/alter",
      "TABLE  table name (quoted)", "disable 't1'"}},
    {"enable", {"enable 'TABLE'", "bring a disabled table back online", "TABLE  table name (quoted)", "enable 't1'"}},
    {"drop",
     {"drop 'TABLE'", "drop a disabled table (destructive; gated by --safe-mode)",
      "TABLE  table name (quoted); must be disabled first", "disable 't1'\ndrop 't1'"}},
    {"truncate",
     {"truncate 'TABLE'", "disable, drop and recreate a table (destructive; gated by --safe-mode)",
      "TABLE  table name (quoted)", "truncate 't1'"}},
    {"truncate_preserve",
     {"truncate_preserve 'TABLE'", "truncate a table keeping its region splits (destructive; gated by --safe-mode)",
      "TABLE  table name (quoted)", "truncate_preserve 't1'"}},
    {"alter",
     {"alter 'TABLE', {NAME=>'CF'[, ATTR=>VAL]...}", "alter a table or column-family schema (gated by --safe-mode)",
      "TABLE  table name (quoted)\n"
      "Hash   {NAME=>'cf', VERSIONS=>N, ...}",
      "alter 't1', {NAME=>'cf', VERSIONS=>3}"}},
    {"put",
     {"put 'TABLE','ROW','CF:QUALIFIER','VALUE' [, TIMESTAMP]", "write (upsert) a single cell value",
      "TABLE       table name (quoted)\n"
      "ROW         row key (quoted)\n"
      "CF:QUALIFIER column family:qualifier (quoted)\n"
      "VALUE       cell value (quoted)\n"
      "TIMESTAMP   optional bare-integer timestamp",
      "put 't1','r1','cf:a','v1'"}},
    {"delete",
     {"delete 'TABLE','ROW','CF:QUALIFIER' [, TIMESTAMP]",
      "delete a single cell version (destructive; gated by --safe-mode)",
      "TABLE       table name (quoted)\n"
      "ROW         row key (quoted)\n"
      "CF:QUALIFIER column family:qualifier (quoted)\n"
      "TIMESTAMP   optional bare-integer timestamp",
      "delete 't1','r1','cf:a'"}},
    {"deleteall",
     {"deleteall 'TABLE','ROW' [,'CF'|'CF:QUALIFIER'] [, TIMESTAMP]",
      "delete a whole row / family / qualifier across versions (destructive; gated by --safe-mode)",
      "TABLE       table name (quoted)\n"
      "ROW         row key (quoted)\n"
      "CF|CF:QUAL  optional family or family:qualifier\n"
      "TIMESTAMP   optional bare-integer timestamp",
      "deleteall 't1','r1'"}},
    {"get",
     {"get 'TABLE','ROW' [, {ATTR=>VAL}...]", "read a single row, optionally with column / filter attributes",
      "TABLE  table name (quoted)\n"
      "ROW    row key (quoted)\n"
      "Hash   optional {COLUMN=>[...], FILTER=>...}",
      "get 't1','r1'"}},
    {"scan",
     {"scan 'TABLE' [, {ATTR=>VAL}...]", "range-scan rows of a table, optionally with FILTER / LIMIT / COLUMNS",
      "TABLE  table name (quoted)\n"
      "Hash   optional {FILTER=>..., LIMIT=>N, COLUMNS=>[...]}",
      "scan 't1', {LIMIT=>10}"}},
    {"count",
     {"count 'TABLE' [, {INTERVAL=>N}]", "count the rows of a table",
      "TABLE  table name (quoted)\n"
      "Hash   optional {INTERVAL=>N} for progress reporting",
      "count 't1'"}},
    {"create_namespace",
     {"create_namespace 'NS'", "create a namespace", "NS  namespace name (quoted)", "create_namespace 'ns1'"}},
    {"list_namespace", {"list_namespace", "list all namespaces", "(none)", "list_namespace"}},
    {"drop_namespace",
     {"drop_namespace 'NS'", "drop a namespace and every table under it (destructive; gated by --safe-mode)",
      "NS  namespace name (quoted)", "drop_namespace 'ns1'"}},
};

// A linear, exact search of kHelp with no alias resolution and no catalogue check; null when no
// row matches.
const hbaseCommandHelp* findCanonicalHelp(std::string_view word) {
  for (const HelpRow& row : kHelp) {
    if (row.word == word) return &row.help;
  }
  return nullptr;
}

}  // namespace

// An alias is first replaced by its canonical word (the first matching alias wins). The word must
// then also appear in the catalogue, so a kHelp row for a word outside the catalogue is never
// returned.
const hbaseCommandHelp* findHBaseCommandHelp(std::string_view word) {
  for (const HBaseAlias& a : hbaseAliases()) {
    if (a.alias == word) {
      word = a.canonical;
      break;
    }
  }
  for (const HBaseCommandInfo& c : hbaseCommandConstructors()) {
    if (c.word == word) return findCanonicalHelp(word);
  }
  return nullptr;
}

// Stops at the first catalogue word without a row and names only that one; a kHelp row that
// matches no catalogue word is not reported.
Status CheckHBaseCommandHelp() {
  for (const HBaseCommandInfo& c : hbaseCommandConstructors()) {
    if (findCanonicalHelp(c.word) == nullptr) {
      return Fail("hbaseCommandHelp missing entry for command: " + std::string(c.word));
    }
  }
  return {};
}

void printHBaseHelpSection(Writer& out) {
  // The whole section is built first and written in one call; a failed write is ignored.
  std::string text = "\n        HBase commands:\n";
  for (const HBaseCommandInfo& c : hbaseCommandConstructors()) {
    if (const hbaseCommandHelp* h = findCanonicalHelp(c.word)) {
      // {:<20} pads but never cuts: "truncate_preserve" (17 bytes) gets three blanks, and a word
      // of 20 bytes or more is followed only by the single separating blank.
      text += fmt::format("        {:<20} {}\n", c.word, h->summary);
    } else {
      // A command without an entry still gets a line: its padded word with trailing blanks and no
      // summary.
      text += fmt::format("        {:<20}\n", c.word);
    }
  }
  (void)out.Write(text);
}

Result<std::string> parseHelpArg(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (t.empty()) return std::string();
  if (t.front() == '"') {
    // The name returned is the raw bytes between the quotes with backslashes kept, so a quoted
    // pu\"t gives pu\"t. A backslash as the last byte steps past the end, and the quote then
    // counts as unclosed.
    for (size_t i = 1; i < t.size(); ++i) {
      if (t[i] == '\\') {
        ++i;  // the escaped byte is taken along unexamined
      } else if (t[i] == '"') {
        return std::string(t.substr(1, i - 1));
      }
    }
    return Fail("unterminated double-quoted command name; use `help \"put\"`");
  }
  if (t.front() == '\'') {
    // Single quotes take no escapes; the first quote after the opening one closes the name. Two
    // quotes with nothing between them give the empty name, which hbaseHelpTopic treats as no name
    // at all.
    size_t close = t.find('\'', 1);
    if (close == std::string_view::npos) return Fail("unterminated single-quoted command name; use `help 'put'`");
    return std::string(t.substr(1, close - 1));
  }
  // An unquoted name ends at the first blank, tab, line feed or carriage return; the rest of the
  // line is dropped.
  return std::string(splitFirstWord(t).first);
}

void helpCommand(Writer& out, std::string_view name) {
  // The lookup uses the lower-cased name, while the unknown-name message quotes the name as typed,
  // case kept.
  const hbaseCommandHelp* h = findHBaseCommandHelp(ToLower(name));
  if (h == nullptr) {
    (void)out.Write(fmt::format(
        "Unknown HBase command: {}\nType 'help' (without arguments) to list all available HBase commands.\n",
        Quote(name)));
    return;
  }
  (void)out.Write(fmt::format("Usage: {}\n\nSummary: {}\n\nParameters:\n{}\n\nExample:\n  {}\n", h->signature,
                              h->summary, h->params, h->example));
}

std::optional<Status> hbaseHelpTopic(Writer& out, Writer& err, std::string_view text) {
  // The help word itself is split off, and only the rest of the line is parsed.
  Result<std::string> name = parseHelpArg(splitFirstWord(text).second);
  if (!name) {
    (void)err.Write(name.error().Text() + "\n");
    // A parse error is only written to err, never returned. Returning a status rather than none
    // keeps the shell from printing its general help after the message.
    return Status();
  }
  // An empty name, whether from no argument or from empty quotes, hands back to the shell's
  // general help.
  if (name->empty()) return std::nullopt;
  helpCommand(out, *name);
  return Status();
}

}  // namespace kestrom::cli
