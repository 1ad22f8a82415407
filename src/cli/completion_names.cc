// The database and table names offered for completion.
#include "cli/cli.h"

namespace kestrom::cli {
namespace {

Result<std::vector<std::string>> firstColumn(CommandLine& c, const Context& ctx, const std::string& query,
                                             bool may_reconnect) {
  std::vector<std::string> names;
  QueryOutcome outcome = c.ExecuteQueryResultCallback(
      ctx, query, 0,
      [&](QueryResult& result) {
        for (const Row& row : result.Rows) {
          if (!row.empty()) names.push_back(c.interfaceToString(row[0], result.ColumnType(0)));
        }
      },
      may_reconnect);
  if (outcome.err) return Fail(outcome.err);
  return names;
}

}  // namespace

Result<std::vector<std::string>> CommandLine::getDatabases(const Context& ctx) {
  return firstColumn(*this, ctx, "show databases", true);
}

Result<std::vector<std::string>> CommandLine::getTables(const Context& ctx) {
  return firstColumn(*this, ctx, "show tables", true);
}

void CommandLine::startNameFetch(bool databases) {
  Context ctx = fetchCtx_;
  fetchTasks_.emplace_back([this, ctx, databases] {
    if (databases) {
      auto names = firstColumn(*this, ctx, "show databases", false);
      if (!names) return;
      if (!names->empty()) {
        std::lock_guard lock(keyWordsMu);
        databaseKeyWords = std::move(*names);
      }
    }
    auto tables = firstColumn(*this, ctx, "show tables", false);
    if (!tables) return;
    std::lock_guard lock(keyWordsMu);
    tablesKeyWords = std::move(*tables);
  });
}

}  // namespace kestrom::cli
