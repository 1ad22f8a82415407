// The database and table names offered for completion.
#include "cli/completion_names.h"

#include "cli/cli.h"
#include "cli/output/cell_text.h"
#include "sql/db.h"
#include "sql/reconnect.h"

namespace kestrom::cli {
namespace {

// Runs the query on the shell's own query path with batch size 0, so the callback gets every row
// in a single call at the end. It keeps the first cell of each non-empty row as cell text, and a
// failed outcome returns its error instead of the names. Example: rows ("a") and ("b") give
// {"a","b"}.
Result<std::vector<std::string>> firstColumn(CommandLine& c, const Context& ctx, const std::string& query) {
  std::vector<std::string> names;
  QueryOutcome outcome = c.ExecuteQueryResultCallback(ctx, query, 0, [&](QueryResult& result) {
    for (const Row& row : result.Rows) {
      if (!row.empty()) names.push_back(c.interfaceToString(row[0], result.ColumnType(0)));
    }
    return true;
  });
  if (outcome.err) return Fail(outcome.err);
  return names;
}

}  // namespace

Result<std::vector<std::string>> CommandLine::getDatabases(const Context& ctx) {
  return firstColumn(*this, ctx, "show databases");
}

Result<std::vector<std::string>> CommandLine::getTables(const Context& ctx) {
  return firstColumn(*this, ctx, "show tables");
}

// Copies the handle and the cell-text settings now, on the command flow, so the background task
// never reads Config afterwards. The debug writer goes along only under -debug.
void CommandLine::startNameFetch(bool databases) {
  FetchInputs inputs{currentDB(), Config.BytesOutputAsString, road().cellRules(), Config.NullString,
                     Config.Debug ? streams_.err : nullptr};
  names_.Refresh(tasks_, std::move(inputs), databases);
}

Result<std::vector<std::string>> FetchFirstColumn(const Context& ctx, const FetchInputs& inputs,
                                                  const std::string& query) {
  // With no handle the fetch fails at once, and Refresh then stores nothing, so the lists stay as
  // they were.
  if (!inputs.db) return Fail(errNotConnected());
  Writer* debug = inputs.debug;
  // The hook makes any attempt by the driver to dial a new connection fail with the new-connection
  // error, so a fetch fails rather than reconnecting. Under -debug it logs the query first.
  Context hooked = sql::WithOnConnected(ctx, [debug, query]() {
    if (debug != nullptr) (void)debug->Write("[debug]create new http connection " + query + "\n");
    return sql::ErrNewConnection();
  });
  auto rows = inputs.db->Query(hooked, query);
  if (!rows) return Fail(Error::Wrap(rows.error(), "query"));
  std::unique_ptr<sql::Rows> cursor = std::move(*rows);
  // Closes the cursor on every return below, the early ones included.
  struct Closer {
    sql::Rows* r;
    ~Closer() { (void)r->Close(); }
  } closer{cursor.get()};
  std::vector<std::string> names;
  // A result without columns gives an empty list, not an error.
  if (cursor->Columns().empty()) return names;
  auto types = cursor->ColumnTypes();
  if (!types) return Fail(Error::Wrap(types.error(), "columnTypes"));
  // Only the first column's database type is needed to render the names.
  const std::string type = types->empty() ? std::string() : (*types)[0].database_type_name;
  while (cursor->Next()) {
    const std::vector<sql::Value>& row = cursor->Row();
    if (!row.empty()) {
      names.push_back(interfaceToString(row[0], type, inputs.bytes_as_text, inputs.rules, inputs.null_text));
    }
  }
  // An error found after the loop drops the names already read.
  if (Error err = cursor->Err()) return Fail(err);
  return names;
}

CompletionNames::Snapshot CompletionNames::snapshot() const {
  MutexLock lock(mu_);
  return Snapshot{databases_, tables_};
}

// Drops the names when a later Refresh has raised generation_ since this fetch started.
void CompletionNames::store(uint64_t generation, std::vector<std::string> names, bool databases) {
  MutexLock lock(mu_);
  if (generation != generation_) return;
  (databases ? databases_ : tables_) = std::move(names);
}

// Cancelling the previous task, taking a new generation and starting the task all happen under
// mu_, so two Refresh calls cannot interleave those steps.
void CompletionNames::Refresh(TaskGroup& tasks, FetchInputs inputs, bool databases) {
  MutexLock lock(mu_);
  if (cancel_previous_) cancel_previous_();
  // Example: the first Refresh gets generation 1 and the next gets 2. Anything task 1 stores after
  // that is dropped by store.
  const uint64_t generation = ++generation_;
  cancel_previous_ = tasks.Start([this, generation, inputs = std::move(inputs), databases](const Context& ctx) {
    if (databases) {
      auto names = FetchFirstColumn(ctx, inputs, "show databases");
      // A failed database query ends the task before "show tables" runs.
      if (!names) return Status(Fail(names.error()));
      // An empty database list keeps the previous one. The table list below is stored even when
      // empty.
      if (!names->empty()) store(generation, std::move(*names), true);
    }
    auto tables = FetchFirstColumn(ctx, inputs, "show tables");
    if (!tables) return Status(Fail(tables.error()));
    store(generation, std::move(*tables), false);
    return Status();
  });
}

}  // namespace kestrom::cli
