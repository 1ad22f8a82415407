// The HBase road until the HBase clients are wired in: the address,
// credential, cell and completion rules are final; opening answers that
// the road is not available in this build yet.
#include "cli/roads/hbase_road.h"

#include "cli/hbase/hbase_help.h"
#include "cli/hbase/hbase_words.h"
#include "cli/roads/completion_words.h"

namespace kestrom::cli {
namespace {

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

  Status Open(const Context&, const Config& config, OpenedRoad& out) const override {
    out.sql_steps = false;
    if (!config.HBaseAddr) return Fail("hbase address is empty");
    return Fail("the HBase road is not available in this build yet");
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

  const CellRules& cellRules() const override {
    static const CellRules kRules{"", false, 0, false};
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
