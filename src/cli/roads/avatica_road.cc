// The Avatica roads: the main connection goes through the "avatica" driver
// of the SQL layer on the address's scheme and host, with the user,
// password and database (and the address's own query pairs) as connection
// properties.
#include "cli/roads/avatica_road.h"

#include <algorithm>
#include <vector>

#include "base/strings.h"
#include "base/url.h"
#include "cli/cli.h"
#include "cli/roads/avatica_meta.h"
#include "cli/roads/completion_words.h"
#include "sql/db.h"

namespace kestrom::cli {
namespace {

constexpr int64_t kWideTableShiftSeconds = 8 * 3600;

// The query pairs of the address, in order; a piece that does not read as
// a pair is left out, the others still count.
QueryPairs addressPairs(const Url& url) {
  QueryPairs out;
  for (const std::string& piece : Split(url.raw_query, "&")) {
    auto pairs = ParseQuery(piece);
    if (!pairs) continue;
    for (auto& pair : *pairs) out.push_back(std::move(pair));
  }
  return out;
}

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

  // The time-series engine has no upsert.
  ImportVerb importVerb() const override { return tsdb() ? ImportVerb::kInsert : ImportVerb::kUpsert; }

  Status CheckCredentials(const Config& config) const override {
    // The time-series engine connects with or without credentials.
    if (!tsdb() && (config.Username.empty() || config.Password.empty())) {
      return Fail("username and password cannot be null");
    }
    return {};
  }

  Status Open(const Context&, const Config& config, OpenedRoad& out) const override {
    if (!config.AvaticaUrl) return Fail("avatica address is empty");
    const Url& url = *config.AvaticaUrl;
    std::string dsn = fmt::format("{}://{}/api/v2/avatica?batching=true&frameMaxSize=1000", url.scheme, url.host);
    // The time-series engine also takes the credentials as HTTP Basic
    // authentication, as its management endpoints and the by-name opening
    // do.
    if (tsdb() && !config.Username.empty() && !config.Password.empty()) {
      dsn += "&authentication=BASIC&avaticaUser=" + QueryEscape(config.Username) +
             "&avaticaPassword=" + QueryEscape(config.Password);
    }
    if (config.SkipTlsVerify) dsn += "&insecureSkipVerify=true";
    sql::ConnProperties properties;
    properties["user"] = config.Username;
    properties["password"] = config.Password;
    properties["database"] = config.Database;
    // The first value of each name in the address's query replaces what
    // is there.
    std::vector<std::string> seen;
    for (auto& [name, value] : addressPairs(url)) {
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      properties[name] = value;
    }
    auto db = sql::DB::Open("avatica", dsn, properties);
    if (!db) return Fail(db.error());
    // Opening a connection (its two requests) is bounded wherever it
    // happens, also for a statement after the connection step.
    (*db)->SetConnectTimeout(config.ConnectTimeout);
    out.db = std::move(*db);
    return {};
  }

  Status Use(RoadHost& host, const Context& ctx, const std::string&) const override {
    return UseByReconnect(host, ctx);
  }

  // The time-series engine tells its version through its management
  // endpoint; the others answer "select @@version".
  Result<std::string> PingVersion(RoadHost& host, const Context& ctx) const override {
    if (tsdb()) return ManagementVersion(host, ctx);
    return SQLPingVersion(host);
  }

  Status Stats(RoadHost& host, const Context& ctx, const std::string& text) const override {
    if (!tsdb()) return Road::Stats(host, ctx, text);
    return ManagementStats(host, ctx, text);
  }

  Status Columns(RoadHost& host, const Context& ctx, const std::string& database, const std::string& table,
                 const std::string& column) const override {
    return AvaticaColumns(host, ctx, ConnectAddr(host.settings(), false), host.settings().ConnectTimeout, database,
                          table, column);
  }

  // Standard SQL quotes (a doubled quote inside, no backslash escape) and
  // the comments of these engines.
  StatementRules statementRules() const override { return SQLStatementRules(StandardRules(false)); }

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
