// A fake in-memory SQL driver for the tests of the access layer (header
// only: the test binary compiles it with the tests).
//
// Every driver call is logged as "c<conn> <what>" (statements as
// "c<conn> s<stmt> <what>"), and every call marks its connection busy for
// its duration: a second task entering a busy connection is counted in
// `overlaps`. FakeState is shared by all connections of one connector;
// the test sets its fields before the calls it affects.
#ifndef KESTROM_TESTS_SUPPORT_FAKE_SQL_DRIVER_H_
#define KESTROM_TESTS_SUPPORT_FAKE_SQL_DRIVER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/error.h"
#include "sql/driver.h"
#include "sql/value.h"

namespace kestrom::sql::fake {

using Events = std::vector<std::string>;

// The result of one query text.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::string> types;
  std::vector<std::vector<Value>> rows;
};

// Shared through shared_ptr by the connector, connections, statements, transactions and rows. The
// fake reads and writes these fields under mu, through Log, Take, BadConn, Get or a direct lock;
// overlaps is atomic instead.
struct FakeState {
  std::mutex mu;
  Events events;
  // When false, Log drops events, but calls still run and are counted.
  bool log = true;
  // Also numbers connections: the n-th successful Connect gets id n.
  int connects = 0;
  int closes = 0;
  std::map<std::string, Table> tables;  // by query text
  bool skip_with_args = true;           // direct calls with arguments answer ErrSkip
  int bad_conn_budget = 0;              // the next direct calls that answer the bad-connection error
  std::set<int> dead;                   // connections that answer it on every call
  int num_input = -1;
  // Each set error makes its call fail with it; an empty Error lets the call succeed.
  Error connect_error, exec_error, stmt_close_error, rows_close_error, next_error, commit_error;
  // With next_error set and next_error_at 2, Next fills rows 0 and 1. It then fails on every later
  // call, because next_ stays at 2.
  int next_error_at = 0;        // row index at which next_error is returned
  bool invalid = false;         // IsValid answers false
  // Each Busy sleeps this long with the connection marked busy. This widens the window in which a
  // concurrent call on the same connection is counted in overlaps.
  std::chrono::microseconds delay{0};
  std::atomic<int> overlaps{0};

  void Log(std::string event) {
    std::lock_guard<std::mutex> lock(mu);
    if (log) events.push_back(std::move(event));
  }
  // Swaps out the list, so each check sees only the calls made since the previous Take.
  Events Take() {
    std::lock_guard<std::mutex> lock(mu);
    Events out;
    out.swap(events);
    return out;
  }
  // The failure of a direct call on connection `id`, if it must fail.
  Error BadConn(int id) {
    std::lock_guard<std::mutex> lock(mu);
    if (dead.count(id) != 0) return BadConnError(Error::New("connection reset by peer"));
    if (bad_conn_budget > 0) {
      --bad_conn_budget;
      return ErrBadConn();
    }
    return Error();
  }
  template <typename T>
  T Get(const T& field) {
    std::lock_guard<std::mutex> lock(mu);
    return field;
  }
};

// Gives an empty string for no arguments, else, for example, {1, 2.5, "x", Null} becomes "
// [1,2.5d,'x',NULL]", with the leading space for appending after the call name.
inline std::string FormatArgs(const std::vector<Value>& args) {
  if (args.empty()) return "";
  std::string out = " [";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ",";
    const Value& v = args[i];
    if (std::holds_alternative<Null>(v)) out += "NULL";
    else if (auto* n = std::get_if<int64_t>(&v)) out += fmt::format("{}", *n);
    else if (auto* d = std::get_if<double>(&v)) out += fmt::format("{}d", *d);
    else if (auto* s = std::get_if<std::string>(&v)) out += "'" + *s + "'";
    else out += "?";  // the layer must not let other kinds through
  }
  return out + "]";
}

// The part shared by a connection and the statements and rows made on it.
struct ConnCore {
  // Held by shared_ptr in the connection and in everything made on it, so it lives as long as any
  // of them.
  std::shared_ptr<FakeState> state;
  int id = 0;
  std::atomic<bool> busy{false};
  std::string name() const { return fmt::format("c{}", id); }
};

// Marks the connection busy while a driver call runs.
class Busy {
 public:
  // exchange returns the previous value, so a call that enters while another still runs counts one
  // overlap. The delay sleep falls inside the busy window.
  explicit Busy(ConnCore& core) : core_(core) {
    if (core_.busy.exchange(true)) core_.state->overlaps++;
    auto delay = core_.state->Get(core_.state->delay);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  }
  ~Busy() { core_.busy.store(false); }

 private:
  ConnCore& core_;
};

// Serves its own copy of one Table. Next copies row next_ into dest, which must already have one
// slot per column.
class FakeRows final : public DriverRows {
 public:
  FakeRows(std::shared_ptr<ConnCore> core, Table table) : core_(std::move(core)), table_(std::move(table)) {}
  const std::vector<std::string>& Columns() const override { return table_.columns; }
  Result<std::vector<std::string>> ColumnTypeNames() const override { return table_.types; }
  Status Next(std::vector<Value>& dest) override {
    Busy busy(*core_);
    FakeState& st = *core_->state;
    // The injected error is checked before end-of-rows, so a next_error_at equal to the row count
    // fails instead of ending.
    if (Error e = st.Get(st.next_error); e && next_ == static_cast<size_t>(st.Get(st.next_error_at))) return Fail(e);
    if (next_ >= table_.rows.size()) return Fail(ErrEndOfRows());
    // A wrong dest size fails without advancing next_.
    if (dest.size() != table_.columns.size()) return Fail("fake: wrong row size");
    dest = table_.rows[next_++];
    return {};
  }
  Status Close() override {
    Busy busy(*core_);
    core_->state->Log(core_->name() + " rows close");
    if (Error e = core_->state->Get(core_->state->rows_close_error)) return Fail(e);
    return {};
  }

 private:
  std::shared_ptr<ConnCore> core_;
  Table table_;
  size_t next_ = 0;
};

// Matches the exact query text under mu and copies the table, so later edits to tables leave open
// rows unchanged. An unknown text fails with a plain error.
inline Result<std::unique_ptr<DriverRows>> MakeRows(const std::shared_ptr<ConnCore>& core, const std::string& query) {
  FakeState& st = *core->state;
  std::lock_guard<std::mutex> lock(st.mu);
  auto it = st.tables.find(query);
  if (it == st.tables.end()) return Fail("fake: no such table");
  return std::make_unique<FakeRows>(core, it->second);
}

class FakeStmt final : public DriverStmt {
 public:
  FakeStmt(std::shared_ptr<ConnCore> core, int id, std::string query)
      : core_(std::move(core)), name_(fmt::format("{} s{}", core_->name(), id)), query_(std::move(query)) {}
  int NumInput() const override { return core_->state->Get(core_->state->num_input); }
  // Fails only through BadConn; otherwise it reports 2 rows affected, unlike the connection's
  // direct Exec, which reports 1.
  Result<ExecResult> Exec(const Context&, const std::vector<Value>& args) override {
    Busy busy(*core_);
    core_->state->Log(name_ + " exec" + FormatArgs(args));
    if (Error e = core_->state->BadConn(core_->id)) return Fail(e);
    return ExecResult{.rows_affected = 2};
  }
  // Not subject to BadConn or skip_with_args; it only looks up the statement's query text.
  Result<std::unique_ptr<DriverRows>> Query(const Context&, const std::vector<Value>& args) override {
    Busy busy(*core_);
    core_->state->Log(name_ + " query" + FormatArgs(args));
    return MakeRows(core_, query_);
  }
  Status Close() override {
    Busy busy(*core_);
    core_->state->Log(name_ + " close");
    if (Error e = core_->state->Get(core_->state->stmt_close_error)) return Fail(e);
    return {};
  }

 private:
  std::shared_ptr<ConnCore> core_;
  std::string name_, query_;
};

// Neither method consults BadConn; Rollback always succeeds.
class FakeTx final : public DriverTx {
 public:
  explicit FakeTx(std::shared_ptr<ConnCore> core) : core_(std::move(core)) {}
  Status Commit() override {
    Busy busy(*core_);
    core_->state->Log(core_->name() + " commit");
    if (Error e = core_->state->Get(core_->state->commit_error)) return Fail(e);
    return {};
  }
  Status Rollback() override {
    Busy busy(*core_);
    core_->state->Log(core_->name() + " rollback");
    return {};
  }

 private:
  std::shared_ptr<ConnCore> core_;
};

class FakeConn final : public DriverConn {
 public:
  explicit FakeConn(std::shared_ptr<ConnCore> core) : core_(std::move(core)) {}
  // stmts_ grows only after BadConn passes, so statements on a connection are numbered s1, s2 and
  // so on with no gaps.
  Result<std::unique_ptr<DriverStmt>> Prepare(const Context&, const std::string& query) override {
    Busy busy(*core_);
    core_->state->Log(core_->name() + " prepare " + query);
    if (Error e = core_->state->BadConn(core_->id)) return Fail(e);
    return std::make_unique<FakeStmt>(core_, ++stmts_, query);
  }
  // The event is logged first, so failing calls still show. The checks then run in order: bad
  // connection, then ErrSkip for any arguments while skip_with_args holds, then exec_error.
  Result<ExecResult> Exec(const Context&, const std::string& query, const std::vector<Value>& args) override {
    Busy busy(*core_);
    core_->state->Log(core_->name() + " exec " + query + FormatArgs(args));
    if (Error e = core_->state->BadConn(core_->id)) return Fail(e);
    if (!args.empty() && core_->state->Get(core_->state->skip_with_args)) return Fail(ErrSkip());
    if (Error e = core_->state->Get(core_->state->exec_error)) return Fail(e);
    return ExecResult{.rows_affected = 1};
  }
  Result<std::unique_ptr<DriverRows>> Query(const Context&, const std::string& query,
                                            const std::vector<Value>& args) override {
    Busy busy(*core_);
    core_->state->Log(core_->name() + " query " + query + FormatArgs(args));
    if (Error e = core_->state->BadConn(core_->id)) return Fail(e);
    if (!args.empty() && core_->state->Get(core_->state->skip_with_args)) return Fail(ErrSkip());
    return MakeRows(core_, query);
  }
  Status Ping(const Context&) override {
    Busy busy(*core_);
    core_->state->Log(core_->name() + " ping");
    if (Error e = core_->state->BadConn(core_->id)) return Fail(e);
    return {};
  }
  Result<std::unique_ptr<DriverTx>> Begin(const Context&, const TxOptions& options) override {
    Busy busy(*core_);
    core_->state->Log(fmt::format("{} begin isolation={} read_only={}", core_->name(),
                                  static_cast<int>(options.isolation), options.read_only));
    if (Error e = core_->state->BadConn(core_->id)) return Fail(e);
    return std::make_unique<FakeTx>(core_);
  }
  // Takes no Busy and logs nothing.
  bool IsValid() const override { return !core_->state->Get(core_->state->invalid); }
  // Always succeeds. Busy is taken before the lock, so the delay sleep runs outside mu.
  Status Close() override {
    Busy busy(*core_);
    core_->state->Log(core_->name() + " close");
    std::lock_guard<std::mutex> lock(core_->state->mu);
    core_->state->closes++;
    return {};
  }

 private:
  std::shared_ptr<ConnCore> core_;
  int stmts_ = 0;
};

class FakeConnector final : public Connector {
 public:
  explicit FakeConnector(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}
  // connect_error is checked under the lock that assigns the id, so a failed connect uses no id
  // and logs no event.
  Result<std::unique_ptr<DriverConn>> Connect(const Context&) override {
    auto core = std::make_shared<ConnCore>();
    core->state = state_;
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      if (state_->connect_error) return Fail(state_->connect_error);
      core->id = ++state_->connects;
    }
    state_->Log(core->name() + " connect");
    return std::make_unique<FakeConn>(core);
  }

 private:
  std::shared_ptr<FakeState> state_;
};

class FakeDriver final : public Driver {
 public:
  explicit FakeDriver(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}
  // The name "refuse" fails with refusal, which a test may replace. Any other name opens a
  // connector on the shared state.
  Result<std::unique_ptr<Connector>> OpenConnector(const std::string& dsn) override {
    if (dsn == "refuse") return Fail(refusal);
    return std::make_unique<FakeConnector>(state_);
  }
  Error refusal = Error::New("fake: bad data source");

 private:
  std::shared_ptr<FakeState> state_;
};

}  // namespace kestrom::sql::fake

#endif  // KESTROM_TESTS_SUPPORT_FAKE_SQL_DRIVER_H_
