// The Avatica roads until the Avatica driver is wired in: the address,
// credential, cell and completion rules are final; opening answers that
// the road is not available in this build yet.
#include "cli/roads/avatica_road.h"

#include <vector>

#include "base/url.h"
#include "cli/cli.h"
#include "cli/roads/completion_words.h"

namespace kestrom::cli {
namespace {

constexpr int64_t kWideTableShiftSeconds = 8 * 3600;

class Avatica final : public Road {
 public:
  explicit Avatica(EngineType engine) : engine_(engine) {}

  EngineType engine() const override { return engine_; }

  bool MissingAddress(const Config& config) const override { return !config.AvaticaUrl.has_value(); }

  std::string ConnectAddr(const Config& config, bool redact) const override {
    if (!config.AvaticaUrl) return "";
    const Url& url = *config.AvaticaUrl;
    const bool creds = !config.Username.empty() && !config.Password.empty();
    const std::string user = QueryEscape(config.Username);
    const std::string pass = redact ? std::string() : QueryEscape(config.Password);
    std::string dsn;
    if (tsdb()) {
      dsn = fmt::format("{}://{}/api/v2/avatica?batching=true&frameMaxSize=1000", url.scheme, url.host);
      if (creds) {
        dsn += "&authentication=BASIC&avaticaUser=" + user + "&avaticaPassword=" + pass + "&username=" + user +
               "&password=" + pass;
      }
    } else {
      dsn = fmt::format("{}://{}?batching=true&frameMaxSize=1000", url.scheme, url.host);
      if (creds) dsn += "&username=" + user + "&password=" + pass;
    }
    if (config.SkipTlsVerify) dsn += "&insecureSkipVerify=true";
    return dsn;
  }

  Status CheckCredentials(const Config& config) const override {
    // The time-series engine connects with or without credentials.
    if (!tsdb() && (config.Username.empty() || config.Password.empty())) {
      return Fail("username and password cannot be null");
    }
    return {};
  }

  Status Open(const Context&, const Config&, OpenedRoad&) const override {
    return Fail("the Avatica road is not available in this build yet");
  }

  Status Use(RoadHost& host, const Context& ctx, const std::string&) const override {
    return UseByReconnect(host, ctx);
  }

  Result<std::string> PingVersion(RoadHost& host, const Context&) const override {
    if (tsdb()) return Fail("the ping command of the time-series engine is not available in this build yet");
    return SQLPingVersion(host);
  }

  Status Stats(RoadHost& host, const Context& ctx, const std::string& text) const override {
    if (!tsdb()) return Road::Stats(host, ctx, text);
    if (!host.sqlHandle()) return Fail(errNotConnected());
    return Fail("the stats command is not available in this build yet");
  }

  const CellRules& cellRules() const override {
    static const CellRules kTSDB{"", false, 0, true};
    static const CellRules kTable{"", false, -kWideTableShiftSeconds, false};
    static const CellRules kPlain{"", false, 0, false};
    if (tsdb()) return kTSDB;
    return engine_ == EngineType::EngineTable ? kTable : kPlain;
  }

  std::span<const std::string_view> CompletionWords() const override {
    static const std::vector<std::string_view> kTSDBWords = JoinWords(baseKeyWords(), tsdbKeyWords());
    static const std::vector<std::string_view> kOtherWords = JoinWords(baseKeyWords(), wideTableKeyWords());
    return tsdb() ? kTSDBWords : kOtherWords;
  }

 private:
  bool tsdb() const { return engine_ == EngineType::EngineTSDB; }
  EngineType engine_;
};

}  // namespace

const Road& AvaticaRoad(EngineType engine) {
  static const Avatica kTSDB(EngineType::EngineTSDB);
  static const Avatica kTable(EngineType::EngineTable);
  static const Avatica kPlain(EngineType::EngineAvatica);
  if (engine == EngineType::EngineTSDB) return kTSDB;
  return engine == EngineType::EngineTable ? kTable : kPlain;
}

}  // namespace kestrom::cli
