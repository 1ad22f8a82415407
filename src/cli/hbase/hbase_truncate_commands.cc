// truncate and truncate_preserve: one truncateTable request to the master,
// without and with the region split points kept, then the wait for the
// master's procedure. The table is neither disabled before nor enabled
// after; whatever the master answers is the outcome.
#include "cli/hbase/hbase_commands.h"
#include "cli/hbase/hbase_master_calls.h"
#include "hbase/admin.h"

namespace kestrom::cli {
namespace {

Status executeTruncateTable(HBaseShell& c, const Context& ctx, std::string_view typed, bool preserve_splits) {
  if (Status st = hbaseRequireAdmin(c); !st) return st;
  auto admin = hbaseSendRPCSender(c);
  if (!admin) return Fail(admin.error());
  auto call = newTruncateTableCall(ctx, hbase::TableName::Parse(typed), preserve_splits);
  return hbaseRunAffecting(c, **admin, *call);
}

class TruncateCommand final : public HBaseCommand {
 public:
  TruncateCommand(HBaseShell& c, std::string_view word, bool preserve_splits)
      : c_(c), word_(word), preserve_splits_(preserve_splits) {}
  std::string_view Name() const override { return word_; }

  // Arguments after the table are ignored.
  Status Parse(std::string_view args) override {
    auto table = hbaseParseTableName(word_, args);
    if (!table) return Fail(table.error());
    table_ = std::move(*table);
    return {};
  }

  Status Execute(const Context& ctx) override { return executeTruncateTable(c_, ctx, table_, preserve_splits_); }

 private:
  HBaseShell& c_;
  std::string_view word_;
  bool preserve_splits_;
  std::string table_;
};

}  // namespace

std::unique_ptr<HBaseCommand> NewHBaseTruncateCommand(HBaseShell& c) {
  return std::make_unique<TruncateCommand>(c, "truncate", false);
}
std::unique_ptr<HBaseCommand> NewHBaseTruncatePreserveCommand(HBaseShell& c) {
  return std::make_unique<TruncateCommand>(c, "truncate_preserve", true);
}

}  // namespace kestrom::cli
