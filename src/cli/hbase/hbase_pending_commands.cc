// The commands that are catalogued but not built yet: they parse nothing
// and answer that they are not available in this build.
#include <fmt/format.h>

#include "cli/hbase/hbase_commands.h"

namespace kestrom::cli {
namespace {

// Serves each command whose factory below passes its word; Parse accepts any arguments, so the
// refusal comes only at Execute, e.g. "put: not available in this build yet".
class Pending final : public HBaseCommand {
 public:
  // word_ is a view: the factories pass string literals, whose storage outlives the command, so
  // the view stays valid.
  explicit Pending(std::string_view word) : word_(word) {}
  Status Execute(const Context&) override {
    return Fail(fmt::format("{}: not available in this build yet", word_));
  }
  std::string_view Name() const override { return word_; }
  // Any argument text, even empty or malformed, parses without error.
  Status Parse(std::string_view) override { return {}; }

 private:
  std::string_view word_;
};

}  // namespace

// Each factory ignores the shell and returns a Pending carrying its command word, which is also
// what Name reports.
std::unique_ptr<HBaseCommand> NewHBaseDescribeCommand(HBaseShell&) { return std::make_unique<Pending>("describe"); }
std::unique_ptr<HBaseCommand> NewHBaseTruncateCommand(HBaseShell&) { return std::make_unique<Pending>("truncate"); }
std::unique_ptr<HBaseCommand> NewHBaseTruncatePreserveCommand(HBaseShell&) {
  return std::make_unique<Pending>("truncate_preserve");
}
std::unique_ptr<HBaseCommand> NewHBaseAlterCommand(HBaseShell&) { return std::make_unique<Pending>("alter"); }
std::unique_ptr<HBaseCommand> NewHBasePutCommand(HBaseShell&) { return std::make_unique<Pending>("put"); }
std::unique_ptr<HBaseCommand> NewHBaseDeleteCommand(HBaseShell&) { return std::make_unique<Pending>("delete"); }
std::unique_ptr<HBaseCommand> NewHBaseDeleteAllCommand(HBaseShell&) { return std::make_unique<Pending>("deleteall"); }
std::unique_ptr<HBaseCommand> NewHBaseCreateNamespaceCommand(HBaseShell&) {
  return std::make_unique<Pending>("create_namespace");
}
std::unique_ptr<HBaseCommand> NewHBaseListNamespaceCommand(HBaseShell&) {
  return std::make_unique<Pending>("list_namespace");
}
std::unique_ptr<HBaseCommand> NewHBaseDropNamespaceCommand(HBaseShell&) {
  return std::make_unique<Pending>("drop_namespace");
}

}  // namespace kestrom::cli
