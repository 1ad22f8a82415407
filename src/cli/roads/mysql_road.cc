#include "cli/roads/mysql_road.h"

#include <vector>

#include "base/address_secrets.h"
#include "base/duration.h"
#include "base/quote.h"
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

// A string literal: quotes doubled and backslashes escaped, so that no
// name can end the literal early whether or not the server reads
// backslash escapes.
std::string quoteLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    if (c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// A name that no quoting can carry (the server ends identifiers and
// literals at a NUL byte) is refused before anything is sent.
Status checkQuotable(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) {
    return Fail(MakeUsageError(Errorf("name {} holds a NUL byte and cannot be quoted", Quote(name))));
  }
  return {};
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
    return redact ? HideAddressSecrets(config.RawAddress) : config.RawAddress;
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
    if (auto st = host.ExecuteQuiet(ctx, "use " + BackQuote(name)); !st) {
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

  // The names go into the statement quoted: the table of "describe" as an
  // identifier, the names of INFORMATION_SCHEMA as literals compared with
  // "=", so "_" and "%" are plain characters.
  Status Columns(RoadHost& host, const Context&, const std::string& database, const std::string& table,
                 const std::string& column) const override {
    if (table.empty()) return Fail("table name cannot be emtpy");
    for (const std::string* name : {&database, &table, &column}) {
      if (auto st = checkQuotable(*name); !st) return st;
    }
    const std::string where = "SELECT COLUMN_NAME,DATA_TYPE from INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = " +
                              quoteLiteral(database) + " and TABLE_NAME = " + quoteLiteral(table);
    if (!column.empty()) return host.QueryToStdout(where + " and COLUMN_NAME = " + quoteLiteral(column));
    if (database == host.settings().Database) return host.QueryToStdout("describe " + BackQuote(table));
    // The blank at the end is the statement's as it has always been sent.
    return host.QueryToStdout(where + " ");
  }

  const CellRules& cellRules() const override {
    static const CellRules kRules{"\\N", true, 0, false};
    return kRules;
  }

  // As the MySQL and MariaDB servers read a statement by default, and as
  // their own client splits one: backslash escapes inside both quotes,
  // "#", "-- " and "/* */" comments, executable comments as code.
  StatementRules statementRules() const override { return SQLStatementRules(MySQLRules(true, true)); }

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
