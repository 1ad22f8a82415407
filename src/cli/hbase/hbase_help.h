// The interactive help of the HBase command family: the one-line-per-command
// section printed after the general help, and the detailed page of one
// command.
//
// The help entries are built into the program and read-only; any thread may
// read them. The writers are the caller's; nothing here keeps state.
#ifndef KESTROM_CLI_HBASE_HELP_H_
#define KESTROM_CLI_HBASE_HELP_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/writer.h"

namespace kestrom::cli {

// One help entry. `params` and `example` may hold line feeds; neither ends
// with one.
struct hbaseCommandHelp {
  std::string_view signature;
  std::string_view summary;
  std::string_view params;
  std::string_view example;
};

// The entry of a command word or of an alias ("desc" has the entry of
// "describe"), matched exactly: callers lower-case the word first. Null for
// any other word.
const hbaseCommandHelp* findHBaseCommandHelp(std::string_view word);

// Checks that every command of the catalogue has a help entry. The failure
// text is "hbaseCommandHelp missing entry for command: " and the word.
Status CheckHBaseCommandHelp();

// Writes an empty line, the heading "        HBase commands:" and one line
// per command in catalogue order: eight blanks, the word padded to 20
// columns, a blank and the summary.
void printHBaseHelpSection(Writer& out);

// Reads the command name after the word "help": a double-quoted name (a
// backslash keeps the byte after it; nothing is decoded), a single-quoted
// name, or the text up to the first blank, tab, line feed or carriage
// return. Whatever follows the name is ignored. The empty text gives the
// empty name. An unclosed quote is an error.
Result<std::string> parseHelpArg(std::string_view text);

// Writes the page of one command (the name is lower-cased for the lookup),
// or, for a name that is no command, the two lines that say so.
void helpCommand(Writer& out, std::string_view name);

// The help command on the HBase road. `text` is the whole help line as
// typed. Without a name: none, and the shell prints its general help with
// the HBase section after it. With one: that command's page on `out`. A
// malformed name is reported as its text and a line feed on `err`. Never
// fails.
std::optional<Status> hbaseHelpTopic(Writer& out, Writer& err, std::string_view text);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_HBASE_HELP_H_
