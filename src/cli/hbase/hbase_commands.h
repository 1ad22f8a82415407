// The HBase commands: one type per command word, made fresh for every line
// by the registry (hbase_command.h), parsed once and executed at most once.
//
// A command holds a non-owning reference to the HBaseShell it runs for and
// its parsed arguments; nothing survives the line. Parse sends nothing.
// Execute runs on the command flow with the command's cancellable context.
#ifndef KESTROM_CLI_HBASE_HBASE_COMMANDS_H_
#define KESTROM_CLI_HBASE_HBASE_COMMANDS_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/hbase/hbase_args.h"
#include "cli/hbase/hbase_shell.h"

namespace kestrom::cli {

class HBaseCommand {
 public:
  virtual ~HBaseCommand() = default;
  // Runs the parsed command against the clients and prints its result or
  // summary.
  [[nodiscard]] virtual Status Execute(const Context& ctx) = 0;
  // The fixed command word of the type.
  virtual std::string_view Name() const = 0;
  // Fills the arguments from the text after the command word.
  [[nodiscard]] virtual Status Parse(std::string_view args) = 0;
};

using HBaseCommandFactory = std::unique_ptr<HBaseCommand> (*)(HBaseShell& c);

// One factory per command, in the catalogue's order.
std::unique_ptr<HBaseCommand> NewHBaseListCommand(HBaseShell& c);
std::unique_ptr<HBaseCommand> NewHBaseCreateCommand(HBaseShell& c);
std::unique_ptr<HBaseCommand> NewHBaseExistsCommand(HBaseShell& c);
std::unique_ptr<HBaseCommand> NewHBaseDescribeCommand(HBaseShell& c);
std::unique_ptr<HBaseCommand> NewHBaseDisableCommand(HBaseShell& c);
std::unique_ptr<HBaseCommand> NewHBaseEnableCommand(HBaseShell& c);
std::unique_ptr<HBaseCommand> NewHBaseDropCommand(HBaseShell& c);
std::unique_ptr<HBaseCommand> NewHBaseTruncateCommand(HBaseShell& c);
std::unique_ptr<HBaseCommand> NewHBaseTruncatePreserveCommand(HBaseShell& c);
std::unique_ptr<HBaseCommand> NewHBaseAlterCommand(HBaseShell& c);
std::unique_ptr<HBaseCommand> NewHBasePutCommand(HBaseShell& c);
std::unique_ptr<HBaseCommand> NewHBaseDeleteCommand(HBaseShell& c);
std::unique_ptr<HBaseCommand> NewHBaseDeleteAllCommand(HBaseShell& c);
std::unique_ptr<HBaseCommand> NewHBaseGetCommand(HBaseShell& c);
std::unique_ptr<HBaseCommand> NewHBaseScanCommand(HBaseShell& c);
std::unique_ptr<HBaseCommand> NewHBaseCountCommand(HBaseShell& c);
std::unique_ptr<HBaseCommand> NewHBaseCreateNamespaceCommand(HBaseShell& c);
std::unique_ptr<HBaseCommand> NewHBaseListNamespaceCommand(HBaseShell& c);
std::unique_ptr<HBaseCommand> NewHBaseDropNamespaceCommand(HBaseShell& c);

// ---- shared by the commands ----

// "hbase is not connected" unless the shell holds a data client.
[[nodiscard]] Status hbaseRequireClient(HBaseShell& c);
// "hbase is not connected" unless the shell holds an admin client.
[[nodiscard]] Status hbaseRequireAdmin(HBaseShell& c);
// The positional arguments a command opens with, and the ones after them.
struct hbaseLeadingArgs {
  std::vector<std::string> leading;  // evaluated to their bytes
  std::vector<hbaseArg> rest;        // as parsed, in order
};
// Parses `args` and evaluates its first `names.size()` arguments; with
// fewer it fails with "%s: missing arguments, expected 'a','b'" (the names
// quoted and joined by commas). Every command's arity check.
[[nodiscard]] Result<hbaseLeadingArgs> hbaseParseLeading(std::string_view word, std::string_view args,
                                                         std::span<const std::string_view> names);
// The single table argument of exists, describe, disable, enable, drop,
// truncate and truncate_preserve: "%s: missing arguments, expected
// 'table'" without one; arguments after the first are ignored.
[[nodiscard]] Result<std::string> hbaseParseTableName(std::string_view word, std::string_view args);
// Refuses a hash option that the command `word` does not know (keys are
// compared as typed, case and quotes included): "%s: unknown option %q;
// known options: A, B", or "%s: unknown option %q; %s takes no options"
// when `known` is empty.
[[nodiscard]] Status hbaseCheckOptions(std::string_view word, const hbaseHash& options,
                                       std::span<const std::string_view> known);
// Table names read as hbase::TableName::Parse reads them in every
// command: "ns:t" is table t of namespace ns, a name without a colon is in
// the default namespace.

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_HBASE_HBASE_COMMANDS_H_
