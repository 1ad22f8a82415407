/*
 * Answers the Avatica roads' requests that bypass the SQL handle: the column catalog through a
 * separate metadata client, and the version and stats of the management endpoints. AvaticaColumns
 * reads the catalog cursor through readExact, which keeps only rows whose name cells equal the
 * requested names, then prints through the host. The management calls build their client from the
 * Avatica address, credentials and TLS setting in the host's settings. Stats also requires an open
 * SQL handle first.
 */
#include "cli/roads/avatica_meta.h"

#include <optional>
#include <vector>

#include "avatica/metadata_client.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cli/cli_args.h"
#include "cli/server/mgmt_client.h"
#include "sql/driver.h"

namespace kestrom::cli {
namespace {

// One exact-name condition on a column of the catalog's answer.
struct NameFilter {
  // The name is held by reference, so the strings it refers to must outlive the filter list;
  // AvaticaColumns passes its own parameters, which live through the call.
  std::string_view column;  // the catalog column holding the name
  const std::string& name;  // empty: no condition
};

// Only string and byte cells yield text; any other kind gives nullopt, which never equals a name,
// so such a row fails every check on that column.
std::optional<std::string> cellText(const sql::Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* b = std::get_if<sql::Bytes>(&v)) return b->data;
  return std::nullopt;
}

// Reads the whole cursor, keeping the rows whose named columns hold the
// names exactly. A condition on a column the answer lacks is dropped.
Result<QueryResult> readExact(sql::DriverRows& rows, const std::vector<NameFilter>& filters) {
  QueryResult result;
  result.Columns = rows.Columns();
  auto types = rows.ColumnTypeNames();
  if (!types) return Fail(types.error());
  result.ColumnTypes = std::move(*types);
  // Each check pairs a column index with the wanted name; column names match case-insensitively,
  // and a column name appearing twice yields two checks.
  std::vector<std::pair<size_t, const std::string*>> checks;
  for (const NameFilter& f : filters) {
    if (f.name.empty()) continue;
    for (size_t i = 0; i < result.Columns.size(); ++i) {
      if (ToLower(result.Columns[i]) == ToLower(f.column)) checks.emplace_back(i, &f.name);
    }
  }
  while (true) {
    Row row(result.Columns.size());
    if (auto st = rows.Next(row); !st) {
      // End of rows is the normal exit; any other error discards the rows read so far.
      if (st.error().Is(sql::ErrEndOfRows())) break;
      return Fail(st.error());
    }
    bool keep = true;
    // A row is kept only if every check passes; for table "a_b", a row whose TABLE_NAME cell is
    // "axb" fails and is dropped.
    for (const auto& [i, name] : checks) keep = keep && i < row.size() && cellText(row[i]) == *name;
    if (keep) result.Rows.push_back(std::move(row));
  }
  return result;
}

Result<std::unique_ptr<MgmtClient>> newManagementClient(const Config& config) {
  // Without an Avatica address no client is built and the caller sees "not connected".
  if (!config.AvaticaUrl) return Fail(errNotConnected());
  return MgmtClient::New(MgmtClientOptions{.scheme = config.AvaticaUrl->scheme,
                                           .host = config.AvaticaUrl->host,
                                           .username = config.Username,
                                           .password = config.Password,
                                           .skip_tls_verify = config.SkipTlsVerify});
}

}  // namespace

Status AvaticaColumns(RoadHost& host, const Context& ctx, const std::string& dsn, Duration open_timeout,
                      const std::string& database, const std::string& table, const std::string& column) {
  auto client = avatica::NewMetaDataClient(ctx, dsn, open_timeout);
  if (!client) return Fail(Error::Wrap(client.error(), "new meta client"));
  // The client closes its connection when it goes, on every way out.
  auto cursor = (*client)->GetColumns(ctx, "", database, table, column);
  if (!cursor) return Fail(Error::Wrap(cursor.error(), "get columns"));
  // The filter is applied while the cursor is still open; the cursor is then closed whether
  // reading succeeded or not, its close error ignored.
  auto result = readExact(**cursor, {{"TABLE_SCHEM", database}, {"TABLE_NAME", table}, {"COLUMN_NAME", column}});
  (void)(*cursor)->Close();
  if (!result) return Fail(Error::Wrap(result.error(), "get columns"));
  // Printing happens before the client closes; the client's close error is ignored and the print
  // status is returned.
  Status printed = host.printResult(*result, nullptr);
  (void)(*client)->Close();
  return printed;
}

Result<std::string> ManagementVersion(RoadHost& host, const Context& ctx) {
  auto client = newManagementClient(host.settings());
  // A failed client build becomes a failed version, so both failures reach the same error-stream
  // write below.
  Result<std::string> version = client ? FetchServerVersion(**client, ctx) : Result<std::string>(Fail(client.error()));
  if (!version) (void)host.errorStream().Write(version.error().Text() + "\n");
  return version;
}

Status ManagementStats(RoadHost& host, const Context& ctx, const std::string& text) {
  if (!host.sqlHandle()) return Fail(errNotConnected());
  const std::vector<std::string> words = splitCmd(text);
  std::optional<std::string> filter;
  // "stats table t" splits into three words and sets filter "t"; any other form leaves the filter
  // empty and keeps every table.
  if (words.size() == 3 && words[1] == "table") filter = words[2];
  auto client = newManagementClient(host.settings());
  if (!client) return Fail(client.error());
  auto answer = FetchStats(**client, ctx);
  if (!answer) return Fail(answer.error());
  // An empty answer ends with success and prints nothing.
  if (answer->empty()) return {};
  auto rows = BuildStatsRows(*answer, host.settings().Database, filter);
  if (!rows) return Fail(rows.error());
  QueryResult result;
  result.Columns = {"table", "valuesWritten"};
  for (StatsRow& r : *rows) result.Rows.push_back(Row{Cell(std::move(r.table)), Cell(r.values_written)});
  return host.printResult(result, nullptr);
}

}  // namespace kestrom::cli
