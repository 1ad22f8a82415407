// The HBase command family's catalogue: the fixed order of the command
// words, which of them are destructive, and the aliases.
//
// The table is built into the program and read-only; any thread may read it.
#ifndef KESTROM_CLI_HBASE_COMMAND_H_
#define KESTROM_CLI_HBASE_COMMAND_H_

#include <span>
#include <string_view>

#include "base/error.h"

namespace kestrom::cli {

struct HBaseCommandInfo {
  std::string_view word;  // the command word (Name of the command type)
  bool destructive;       // refused under safe mode and internal mode
};

// The nineteen commands in their fixed order (help section, tool schema).
std::span<const HBaseCommandInfo> hbaseCommandConstructors();

struct HBaseAlias {
  std::string_view alias;
  std::string_view canonical;
};
// The alias words: "desc" for "describe".
std::span<const HBaseAlias> hbaseAliases();

// Checks that every alias names a known command. The failure text is
// "hbaseAliases references unknown canonical command: " and the word.
Status CheckHBaseAliases();

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_HBASE_COMMAND_H_
