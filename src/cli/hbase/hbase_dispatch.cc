#include "cli/hbase/hbase_dispatch.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "base/strings.h"
#include "cli/hbase/hbase_command.h"
#include "hbase/errors.h"

namespace kestrom::cli {
namespace {

// The factories in the catalogue's order (hbase_command.cc).
constexpr HBaseCommandFactory kFactories[] = {
    NewHBaseListCommand,          NewHBaseCreateCommand,          NewHBaseExistsCommand,
    NewHBaseDescribeCommand,      NewHBaseDisableCommand,         NewHBaseEnableCommand,
    NewHBaseDropCommand,          NewHBaseTruncateCommand,        NewHBaseTruncatePreserveCommand,
    NewHBaseAlterCommand,         NewHBasePutCommand,             NewHBaseDeleteCommand,
    NewHBaseDeleteAllCommand,     NewHBaseGetCommand,             NewHBaseScanCommand,
    NewHBaseCountCommand,         NewHBaseCreateNamespaceCommand, NewHBaseListNamespaceCommand,
    NewHBaseDropNamespaceCommand,
};

// A shell the throw-away instances are bound to while the registry is
// built; they are never parsed or run.
class NoShell final : public HBaseShell {
 public:
  const Config& settings() const override { return config_; }
  hbase::Client* dataClient() override { return nullptr; }
  hbase::AdminClient* adminClient() override { return nullptr; }
  Status FormatQueryResult(QueryResult&) override { return {}; }
  Writer& infoWriter() override { return sink_; }
  Writer& errorWriter() override { return sink_; }
  void emitHBaseRowsSummary(int64_t) override {}
  void emitHBaseAffectedSummary() override {}

 private:
  Config config_;
  StringWriter sink_;
};

// Files each factory under its instance's Name, then each alias under its
// command's factory. A built-in table out of step stops the program.
std::map<std::string, HBaseCommandFactory, std::less<>> buildRegistry() {
  std::map<std::string, HBaseCommandFactory, std::less<>> registry;
  NoShell shell;
  for (HBaseCommandFactory factory : kFactories) registry.emplace(std::string(factory(shell)->Name()), factory);
  for (const HBaseAlias& alias : hbaseAliases()) {
    auto canonical = registry.find(alias.canonical);
    if (canonical == registry.end()) {
      std::fprintf(stderr, "hbaseAliases references unknown canonical command: %.*s\n",
                   static_cast<int>(alias.canonical.size()), alias.canonical.data());
      std::abort();
    }
    registry.emplace(std::string(alias.alias), canonical->second);
  }
  return registry;
}

}  // namespace

std::pair<std::string_view, std::string_view> splitFirstWord(std::string_view text) {
  // Not \v nor \f: the HBase command word ends at the four bytes alone.
  return SplitFirstWord(text, " \t\n\r");
}

const std::map<std::string, HBaseCommandFactory, std::less<>>& hbaseCommandRegistry() {
  static const auto registry = buildRegistry();
  return registry;
}

bool isHBaseDestructive(std::string_view word) {
  for (const HBaseCommandInfo& c : hbaseCommandConstructors()) {
    if (c.word == word) return c.destructive;
  }
  return false;
}

Error forbiddenHBaseKeyword(std::string_view word, bool internal_mode) {
  const std::string upper = ToUpper(word);
  if (internal_mode) return Errorf("Operation [{}] is forbidden in the INTERNAL USE VERSION", upper);
  return Errorf("Operation [{}] is forbidden by --safe-mode", upper);
}

std::unique_ptr<HBaseCommand> routeHBase(HBaseShell& shell, std::string_view line) {
  const std::string_view word = splitFirstWord(line).first;
  if (word.empty()) return nullptr;
  const auto& registry = hbaseCommandRegistry();
  auto found = registry.find(ToLower(word));
  if (found == registry.end()) return nullptr;
  return found->second(shell);
}

Status dispatchHBase(const Context& ctx, std::string_view line, HBaseCommand& command, HBaseGate gate,
                     const std::function<void()>& started) {
  if (auto st = command.Parse(splitFirstWord(line).second); !st) return st;
  if ((gate.safe_mode || gate.internal_mode) && isHBaseDestructive(command.Name())) {
    return Fail(forbiddenHBaseKeyword(command.Name(), gate.internal_mode));
  }
  if (started) started();
  Status st = command.Execute(ctx);
  // A procedure left running on the master: say which command it was.
  if (!st && st.error().Find<hbase::ProcedurePendingError>() != nullptr) {
    return Fail(Error::Wrap(st.error(), std::string(command.Name())));
  }
  return st;
}

}  // namespace kestrom::cli
