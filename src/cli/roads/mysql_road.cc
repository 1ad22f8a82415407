#include "cli/roads/mysql_road.h"

#include <vector>

#include "base/duration.h"
#include "base/url.h"
#include "cli/roads/completion_words.h"
#include "sql/db.h"

namespace kestrom::cli {
namespace {

// The database name inside the data-source text: "%", "/" and "?" are
// percent-escaped so that no name can end the name early or add a
// parameter; the driver decodes it.
std::string escapeDatabaseName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '%' || c == '/' || c == '?') {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

// A back-quoted identifier: every back quote inside doubled, so that no
// name can end the identifier early.
std::string quoteIdentifier(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    out += c;
    if (c == '`') out += '`';
  }
  return out + "`";
}

Result<std::shared_ptr<sql::DB>> openHandle(const Config& config) {
  if (!config.MySQLUrl) return Fail("mysql address is empty");
  auto opened = sql::DB::Open("mysql", MySQLDataSource(config));
  if (!opened) return Fail(opened.error());
  return std::move(*opened);
}

class MySQL final : public Road {
 public:
  EngineType engine() const override { return EngineType::EngineMySQL; }

  bool MissingAddress(const Config& config) const override { return !config.MySQLUrl.has_value(); }

  std::string ConnectAddr(const Config& config, bool redact) const override {
    return redact ? RedactDataSource(config.RawAddress) : config.RawAddress;
  }

  Status CheckCredentials(const Config& config) const override {
    if (config.Username.empty() || config.Password.empty()) return Fail("username and password cannot be null");
    return {};
  }

  Status Open(const Context&, const Config& config, OpenedRoad& out) const override {
    auto db = openHandle(config);
    if (!db) return Fail(db.error());
    out.db = std::move(*db);
    return {};
  }

  Status Use(RoadHost& host, const Context& ctx, const std::string& name) const override {
    if (auto st = host.ExecuteQuiet(ctx, "use " + quoteIdentifier(name)); !st) {
      return Fail(fmt::format("Failed to use database {}\n{}", name, st.error().Text()));
    }
    // The statement switched one session of the pool; the handle is opened
    // anew on the database so that every later session starts in it.
    auto reopened = openHandle(host.settings());
    if (!reopened) return Fail(fmt::format("Failed to use database {}\n{}", name, reopened.error().Text()));
    host.replaceSQLHandle(std::move(*reopened));
    return {};
  }

  Result<std::string> PingVersion(RoadHost& host, const Context&) const override { return SQLPingVersion(host); }

  const CellRules& cellRules() const override {
    static const CellRules kRules{"\\N", true, 0, false};
    return kRules;
  }

  std::span<const std::string_view> CompletionWords() const override {
    static const std::vector<std::string_view> kWords = JoinWords(baseKeyWords(), wideTableKeyWords());
    return kWords;
  }
};

}  // namespace

const Road& MySQLRoad() {
  static const MySQL kRoad;
  return kRoad;
}

std::string MySQLDataSource(const Config& config) {
  const MySQLConnectionURL& url = *config.MySQLUrl;
  std::string dsn = fmt::format("{}:{}@tcp({}:{})/{}?checkConnLiveness=true&timeout={}", config.Username,
                                config.Password, url.Host, url.Port, escapeDatabaseName(config.Database),
                                FormatDuration(config.ConnectTimeout));
  if (!url.ConnAttr.empty()) dsn += "&connectionAttributes=" + QueryEscape(url.ConnAttr);
  return dsn;
}

}  // namespace kestrom::cli
