// The HBase road: no SQL handle; a RoadLink holding the data and admin
// clients of one connection, and the HBase command family offered every
// line before the shell's own commands.
#include "cli/roads/hbase_road.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "cli/hbase/hbase_connection.h"
#include "cli/hbase/hbase_dispatch.h"
#include "cli/hbase/hbase_help.h"
#include "cli/hbase/hbase_views.h"
#include "cli/hbase/hbase_words.h"
#include "cli/output/result_printer.h"
#include "cli/roads/completion_words.h"
#include "hbase/zk.h"

namespace kestrom::cli {
namespace {

// The two clients of one connection; closed when the shell drops the link
// (the next Connect, or the exit).
class HBaseLink final : public RoadLink {
 public:
  HBaseLink(const std::string& quorum, const std::vector<hbase::Option>& options) : clients(quorum, options) {}
  HBaseClients clients;
};

// What one HBase command line sees of the shell: the host's settings and
// printers, the link's clients (none when not connected) and the moment
// the command began.
class LineShell final : public HBaseShell {
 public:
  LineShell(RoadHost& host, HBaseLink* link) : host_(host), link_(link) {}

  void Started() { start_ = std::chrono::steady_clock::now(); }

  const Config& settings() const override { return host_.settings(); }
  hbase::Client* dataClient() override { return link_ ? link_->clients.data() : nullptr; }
  hbase::AdminClient* adminClient() override { return link_ ? link_->clients.admin() : nullptr; }

  Status FormatQueryResult(QueryResult& result) override {
    return host_.printResult(result, [this](const QueryResult& printed) {
      emitHBaseRowsSummary(hbaseDistinctRowCount(printed));
    });
  }
  std::unique_ptr<ResultPrinter> heldPrinter() override { return host_.heldPrinter(); }
  // Under -quiet standard output holds the values alone: the summaries and
  // the exists line go to standard error, as on the other roads.
  Writer& infoWriter() override { return settings().Quiet ? host_.errorStream() : host_.infoStream(); }
  Writer& errorWriter() override { return host_.errorStream(); }
  void emitHBaseRowsSummary(int64_t n) override {
    (void)infoWriter().Write(hbaseRowsSummaryLine(n, hbaseElapsedSuffix(start_)));
  }
  void emitHBaseAffectedSummary() override {
    (void)infoWriter().Write(hbaseAffectedSummaryLine(hbaseElapsedSuffix(start_)));
  }

 private:
  RoadHost& host_;
  HBaseLink* link_;
  std::optional<std::chrono::steady_clock::time_point> start_;
};

class HBase final : public Road {
 public:
  EngineType engine() const override { return EngineType::EngineHBase; }

  bool MissingAddress(const Config& config) const override { return !config.HBaseAddr.has_value(); }

  std::string ConnectAddr(const Config&, bool) const override { return ""; }

  Status CheckCredentials(const Config& config) const override {
    // No password is used on this road.
    if (config.Username.empty()) return Fail("username cannot be null for hbase connection");
    return {};
  }

  Status Open(const Context& ctx, const Config& config, OpenedRoad& out) const override {
    out.sql_steps = false;
    // The ZooKeeper library's own log lines would break the json and
    // jsonl contracts: it stays silent for the rest of the process.
    hbase::SilenceZooKeeperLogging();
    if (!config.HBaseAddr) return Fail("hbase address is empty");
    const std::string quorum = fmt::format("{}:{}", config.HBaseAddr->Host, config.HBaseAddr->Port);
    auto link = std::make_unique<HBaseLink>(quorum, buildHBaseOptions(config));
    hbase::AdminClient& admin = *link->clients.admin();
    // A failed check keeps the clients: a later command may still reach
    // the cluster.
    out.link = std::move(link);
    return connectHBase(ctx, config, admin);
  }

  std::optional<Status> RunOwnCommand(RoadHost& host, RoadLink* link, const Context& ctx,
                                      const std::string& text) const override {
    LineShell shell(host, dynamic_cast<HBaseLink*>(link));
    std::unique_ptr<HBaseCommand> command = routeHBase(shell, text);
    if (!command) return std::nullopt;
    const HBaseGate gate{host.settings().SafeMode, host.internalMode()};
    return dispatchHBase(ctx, text, *command, gate, [&shell] { shell.Started(); });
  }

  Status Use(RoadHost& host, const Context& ctx, const std::string&) const override {
    return UseByReconnect(host, ctx);
  }

  // No SQL handle on this road: "not connected".
  Result<std::string> PingVersion(RoadHost& host, const Context&) const override { return SQLPingVersion(host); }

  std::optional<Status> HelpTopic(RoadHost& host, const std::string& text) const override {
    return hbaseHelpTopic(host.outputStream(), host.errorStream(), text);
  }

  void WriteHelpSection(Writer& out) const override { printHBaseHelpSection(out); }

  // The quotes of the argument language; every line is a command of its
  // own, so a word that names no command is refused at once.
  StatementRules statementRules() const override { return HBaseStatementRules(); }
  bool HasStatements() const override { return false; }

  // Cells are the stored bytes, of no known character set.
  const CellRules& cellRules() const override {
    static const CellRules kRules{"", false, 0, false, true};
    return kRules;
  }

  // The shell's words, then the HBase command words and aliases.
  std::span<const std::string_view> CompletionWords() const override {
    static const std::vector<std::string> kWords = hbaseRoadKeyWords();
    static const std::vector<std::string_view> kViews(kWords.begin(), kWords.end());
    return kViews;
  }

  bool CompletesFamilyAttributes() const override { return true; }
};

}  // namespace

const Road& HBaseRoad() {
  static const HBase kRoad;
  return kRoad;
}

}  // namespace kestrom::cli
