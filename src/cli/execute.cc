// Statement execution: statements without rows, streamed queries, and the
// reconnect when a driver had to open a new connection (sql/reconnect.h).
#include <chrono>

#include "base/strings.h"
#include "cli/guard/autolimit.h"
#include "cli/cli.h"
#include "cli/output/formats.h"
#include "cli/output/result_printer.h"
#include "cli/output/terminal_text.h"
#include "cli/guard/safemode.h"
#include "sql/db.h"
#include "sql/reconnect.h"

namespace kestrom::cli {
namespace {

using SteadyClock = std::chrono::steady_clock;

int64_t millisSince(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

bool isReconnectFailure(const Error& err) { return sql::IsNewConnection(err); }

// The failure of a result whose connection went away while its rows were
// read.
Error errConnectionLost() { return Error::New("connection lost while reading the rows"); }

}  // namespace

Context CommandLine::withReconnectHook(const Context& ctx, const std::string& statement) {
  sql::OnConnectedHook hook = [this, statement]() {
    if (Config.Debug) (void)streams_.err->Write("[debug]create new http connection " + statement + "\n");
    return sql::ErrNewConnection();
  };
  return sql::WithOnConnected(ctx, std::move(hook));
}

void CommandLine::reconnectAfter(const Context& ctx) {
  if (reconnecting_) return;
  reconnecting_ = true;
  (void)Connect(ctx, "");
  reconnecting_ = false;
}

void CommandLine::HandleError(const Error& err) {
  if (!Config.Debug) return;
  if (auto* reply = dynamic_cast<const ServerReplyError*>(err.node())) {
    for (const std::string& e : reply->ServerDetails()) (void)streams_.err->Write(e + "\n");
  }
}

void CommandLine::writeSummary(const std::string& head, const std::vector<std::string>& warnings, Writer* to) {
  std::string text = head;
  if (warnings.empty()) {
    text += "\n";
  } else {
    text += fmt::format(", {} warnings\n", warnings.size());
    text += "WARNINGS: " + warnings.front() + "\n";
    for (size_t i = 1; i < warnings.size(); ++i) text += "          " + warnings[i] + "\n";
  }
  // Under -quiet standard output holds the values alone. The warnings are
  // the server's texts: at a terminal their control characters show.
  Writer& out = to != nullptr ? *to : Config.Quiet ? stderrWriter() : infoWriter();
  (void)writeForPeople(out, text);
}

Status CommandLine::Execute(const Context& ctx, const std::string& statement, bool quiet) {
  if (Config.Debug) (void)streams_.err->Write("[debug]execute " + statement + "\n");
  if (!currentDB()) return Fail(errNotConnected());
  Context hooked = withReconnectHook(ctx, statement);
  if (Config.SafeMode || InternalMode) {
    if (auto st = CheckForbiddenSQL(statement, InternalMode, road().SQLReadings()); !st) return st;
  }
  const auto start = SteadyClock::now();
  std::unique_ptr<sql::Conn> session;
  auto run = [&]() -> Result<sql::ExecResult> {
    if (!quiet) session = pinSession(hooked);
    if (session) return session->Exec(hooked, statement);
    std::shared_ptr<sql::DB> handle = currentDB();
    if (!handle) return Fail(errNotConnected());
    return handle->Exec(hooked, statement);
  };
  auto result = run();
  if (!result && isReconnectFailure(result.error()) && !reconnecting_) {
    session.reset();
    reconnectAfter(ctx);
    result = run();
  }
  if (!result) {
    HandleError(result.error());
    return Fail(Wrapf(result.error(), "execute: [{}] failed", statement));
  }
  if (quiet) return {};
  const int64_t elapsed = millisSince(start);
  std::vector<std::string> warnings = fetchSqlWarnings(hooked, session.get());
  writeSummary(fmt::format("{} row affected ({} ms)", result->rows_affected, elapsed), warnings);
  return {};
}

QueryOutcome CommandLine::ExecuteQueryResultCallback(const Context& ctx, const std::string& query, size_t batch,
                                                     const std::function<bool(QueryResult&)>& callback,
                                                     bool may_reconnect, std::unique_ptr<sql::Conn> session) {
  if (!currentDB()) return {0, errNotConnected(), nullptr};
  Context hooked = withReconnectHook(ctx, query);
  auto run = [&]() -> Result<std::unique_ptr<sql::Rows>> {
    if (session != nullptr) return session->Query(hooked, query);
    std::shared_ptr<sql::DB> handle = currentDB();
    if (!handle) return Fail(errNotConnected());
    return handle->Query(hooked, query);
  };
  auto rows = run();
  if (!rows && may_reconnect && isReconnectFailure(rows.error()) && !reconnecting_) {
    // The kept connection belongs to the handle being replaced; the query
    // keeps one of the new handle instead.
    const bool pinned = session != nullptr;
    session.reset();
    reconnectAfter(ctx);
    if (pinned) session = pinSession(ctx);
    rows = run();
  }
  if (!rows) {
    HandleError(rows.error());
    return {0, Error::Wrap(rows.error(), "query"), nullptr};
  }
  std::unique_ptr<sql::Rows> cursor = std::move(*rows);
  struct Closer {
    sql::Rows* r;
    ~Closer() { (void)r->Close(); }
  } closer{cursor.get()};

  QueryResult result;
  result.Columns = cursor->Columns();
  if (result.Columns.empty()) return {0, Error(), std::move(session)};
  auto types = cursor->ColumnTypes();
  if (!types) return {0, Error::Wrap(types.error(), "columnTypes"), nullptr};
  if (types->size() != result.Columns.size()) return {0, Error::New("columnTypes length not match"), nullptr};
  for (const sql::ColumnType& t : *types) result.ColumnTypes.push_back(t.database_type_name);

  // Rows handed over are recycled: their storage is read into again.
  std::vector<Row> spare;
  auto recycle = [&] {
    for (Row& row : result.Rows) spare.push_back(std::move(row));
    result.Rows.clear();
  };
  int64_t count = 0;
  while (cursor->Next()) {
    Row row;
    if (!spare.empty()) {
      row = std::move(spare.back());
      spare.pop_back();
    }
    cursor->SwapRow(row);
    result.Rows.push_back(std::move(row));
    ++count;
    if (batch > 0 && result.Rows.size() >= batch) {
      // A callback that can take no more (its output failed) ends the
      // reading; the cursor is closed on the way out.
      if (!callback(result)) return {count, Error(), std::move(session)};
      recycle();
    }
  }
  // The rows read before a failure are handed over as well.
  if (!result.Rows.empty()) (void)callback(result);
  Error err = cursor->Err();
  if (err && isReconnectFailure(err)) {
    // The driver found the connection that carried the rows gone and would
    // have had to dial anew: the rows are lost with it. That is what the
    // failure says, not the reconnect signal it came as.
    // The kept connection went with it.
    if (may_reconnect && !reconnecting_) reconnectAfter(ctx);
    return {count, errConnectionLost(), nullptr};
  }
  return {count, err, std::move(session)};
}

QueryOutcome CommandLine::ExecuteQueryResultCallback(const Context& ctx, const std::string& query, size_t batch,
                                                     const std::function<bool(QueryResult&)>& callback,
                                                     bool may_reconnect) {
  return ExecuteQueryResultCallback(ctx, query, batch, callback, may_reconnect, nullptr);
}

Status CommandLine::ExecuteQuery(const Context& ctx, const std::string& statement) {
  if (Config.SafeMode || InternalMode) {
    if (auto st = CheckForbiddenSQL(statement, InternalMode, road().SQLReadings()); !st) return st;
  }
  std::string query = statement;
  AutoLimitResult limited = MaybeAutoLimit(statement, Config.AutoLimit, road().SQLReadings());
  if (limited.Added) {
    (void)stderrWriter().Write(AutoLimitNotice(Config.AutoLimit));
    query = limited.Text;
  }
  if (Config.Debug) (void)streams_.err->Write("[debug]execute query " + query + "\n");

  const OutputFormat* format = FindOutputFormat(Config.Format);
  // A name that no format has still streams (each batch says so).
  const size_t batch_size = format != nullptr ? format->batch_rows : 1000;
  const bool summary = format == nullptr || format->summary;

  ResultPrinter printer(Config, *streams_.out, stderrWriter(), rowBudget());
  if (auto st = printer.Open(); !st) return st;
  int64_t elapsed = 0;
  auto mark = SteadyClock::now();
  auto onBatch = [&](QueryResult& batch) {
    elapsed += millisSince(mark);
    Status printed = printer.Print(batch);
    mark = SteadyClock::now();
    return printed.has_value();  // a failed output reads no further
  };

  QueryOutcome outcome =
      ExecuteQueryResultCallback(ctx, query, batch_size, onBatch, true, summary ? pinSession(ctx) : nullptr);
  // The output's failure goes first: the rows may have stopped for it.
  if (Error failed = printer.failure()) {
    printer.Abandon();
    return Fail(failed);
  }
  if (outcome.err) {
    printer.Abandon();
    return Fail(outcome.err);
  }
  if (Status closed = printer.Close(); !closed) return closed;
  printer.WriteTruncationNotice();
  if (summary) {
    std::vector<std::string> warnings = fetchSqlWarnings(withReconnectHook(ctx, query), outcome.session.get());
    writeSummary(fmt::format("{} rows in set ({} ms)", outcome.rows, elapsed), warnings);
  }
  return {};
}

}  // namespace kestrom::cli
