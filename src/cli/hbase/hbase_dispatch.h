// The HBase command registry and the running of one HBase command line.
//
// The registry maps each command word, and the alias "desc", to the
// factory of its command type; it is built on first use (before any
// command runs) and read-only afterwards, so any thread may read it.
// Routing and dispatch run on the command flow.
#ifndef KESTROM_CLI_HBASE_HBASE_DISPATCH_H_
#define KESTROM_CLI_HBASE_HBASE_DISPATCH_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "cli/hbase/hbase_commands.h"

namespace kestrom::cli {

// The first word of the trimmed text (up to a blank, tab, line feed or
// carriage return) and the rest from that byte on, not trimmed.
std::pair<std::string_view, std::string_view> splitFirstWord(std::string_view text);

// Word (lower case) -> factory: the nineteen commands and their aliases.
const std::map<std::string, HBaseCommandFactory, std::less<>>& hbaseCommandRegistry();

// True for the words refused under safe mode and internal mode.
bool isHBaseDestructive(std::string_view word);

// The refusal of a destructive command: "Operation [%s] is forbidden in
// the INTERNAL USE VERSION" in internal mode, else "Operation [%s] is
// forbidden by --safe-mode", with the word in upper case.
Error forbiddenHBaseKeyword(std::string_view word, bool internal_mode);

// The command for the first word of `line` (matched without regard to
// case), bound to `shell`; null when the word names no HBase command.
std::unique_ptr<HBaseCommand> routeHBase(HBaseShell& shell, std::string_view line);

// What dispatch reads of the shell's modes.
struct HBaseGate {
  bool safe_mode = false;
  bool internal_mode = false;
};

// Parses the rest of `line` into `command`, refuses a destructive command
// under either mode (nothing sent), then calls `started` (the moment the
// command begins, for the elapsed time of its summary) and Execute under
// `ctx`.
[[nodiscard]] Status dispatchHBase(const Context& ctx, std::string_view line, HBaseCommand& command,
                                   HBaseGate gate, const std::function<void()>& started);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_HBASE_HBASE_DISPATCH_H_
