/*
 * Holds the answers a Road gives when an engine's road does not override them, the table from
 * engine to road, and the helpers that SQL roads share for `use` and the server version. RoadFor
 * gives one road per EngineType, and the three Avatica engines share AvaticaRoad, which is passed
 * the engine. SQLPingVersion takes the host's SQL handle, gets the first row of "select @@version"
 * from QueryVersionColumns and joins its columns. UseByReconnect only reconnects with the settings
 * the shell has already changed.
 */
#include "cli/roads/road.h"

#include "cli/cli.h"
#include "cli/roads/avatica_road.h"
#include "cli/roads/hbase_road.h"
#include "cli/roads/mysql_road.h"
#include "sql/db.h"

namespace kestrom::cli {

// The default refuses with this text; only a road that overrides Stats answers the command.
Status Road::Stats(RoadHost&, const Context&, const std::string&) const {
  return Fail("This command is only supported by TSDB Avatica");
}

std::optional<Status> Road::RunOwnCommand(RoadHost&, RoadLink*, const Context&, const std::string&) const {
  return std::nullopt;
}

std::optional<Status> Road::HelpTopic(RoadHost&, const std::string&) const { return std::nullopt; }

void Road::WriteHelpSection(Writer&) const {}

Status Road::Columns(RoadHost&, const Context&, const std::string&, const std::string&, const std::string&) const {
  return Fail(errNotConnected());
}

// Every road that does not override this gets the same full set of readings.
std::span<const SQLLexRules> Road::SQLReadings() const { return AllSQLReadings(); }

const Road& RoadFor(EngineType engine) {
  // One entry per engine; a new road adds its line here.
  switch (engine) {
    case EngineType::EngineMySQL:
      return MySQLRoad();
    case EngineType::EngineTSDB:
    case EngineType::EngineTable:
    case EngineType::EngineAvatica:
      return AvaticaRoad(engine);
    case EngineType::EngineHBase:
      return HBaseRoad();
  }
  // Reached only for a value that the switch does not name; it falls back to the MySQL road, so
  // the result is never left unset.
  return MySQLRoad();
}

Result<std::optional<std::vector<std::string>>> QueryVersionColumns(sql::DB& db, const Context& ctx) {
  auto rows = db.Query(ctx, "select @@version");
  if (!rows) return Fail(rows.error());
  // Closes the rows on every return path below, the failures after Next included; the error from
  // Close is dropped.
  struct Closer {
    sql::Rows* r;
    ~Closer() { (void)r->Close(); }
  } closer{rows->get()};
  // No row and no error is not a failure: the result is an empty optional, which SQLPingVersion
  // turns into the empty text.
  if (!(*rows)->Next()) {
    if (Error err = (*rows)->Err()) return Fail(err);
    return std::optional<std::vector<std::string>>();
  }
  const std::vector<sql::Value>& row = (*rows)->Row();
  // A row of any width other than three fails here, before any column is read.
  if (row.size() != 3) return Fail(Errorf("sql: expected {} destination arguments in Scan, not 3", row.size()));
  std::vector<std::string> columns;
  for (size_t i = 0; i < row.size(); ++i) {
    // Only text and byte columns are accepted; a column of any other kind fails and its index is
    // given.
    if (auto* text = std::get_if<std::string>(&row[i])) {
      columns.push_back(*text);
    } else if (auto* bytes = std::get_if<sql::Bytes>(&row[i])) {
      columns.push_back(bytes->data);
    } else {
      return Fail(Errorf("sql: Scan error on column index {}: unsupported value for a version text", i));
    }
  }
  return std::optional<std::vector<std::string>>(std::move(columns));
}

Status UseByReconnect(RoadHost& host, const Context& ctx) {
  if (auto st = host.Reconnect(ctx); !st) {
    return Fail(fmt::format("Failed to connect to {}\n{}", host.settings().DisplayAddr(), st.error().Text()));
  }
  return {};
}

Result<std::string> SQLPingVersion(RoadHost& host) {
  std::shared_ptr<sql::DB> db = host.sqlHandle();
  if (!db) return Fail(errNotConnected());
  auto columns = QueryVersionColumns(*db);
  if (!columns) {
    (void)host.errorStream().Write(columns.error().Text() + "\n");
    return Fail(columns.error());
  }
  std::string joined;
  if (columns->has_value()) {
    for (size_t i = 0; i < (*columns)->size(); ++i) {
      // For example, the columns "a", "b" and "c" give "a|b|c".
      if (i > 0) joined += "|";
      joined += (**columns)[i];
    }
  }
  return joined;
}

}  // namespace kestrom::cli
