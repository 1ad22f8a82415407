/*
 * Pools driver connections and builds the database layer's handles on top of them. DB::Acquire
 * hands out a PooledConn, taking an idle connection or a new one. DB::Release takes it back and
 * either pools or closes it, depending on whether a bad-connection error was noted on it. The
 * one-shot DB operations run through WithRetry, which tries again on bad-connection errors, and
 * release the connection themselves. Rows, Stmt, Tx and Conn keep a shared PooledConn. Those that
 * own it release it when they close; those that borrow it sit in the owner's DependentSet, so the
 * owner closes them before it lets go of the connection.
 */
#include "sql/db.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <utility>
#include <variant>

#include "base/quote.h"

namespace kestrom::sql {
namespace {

// Tries on an idle or a new connection before the last try, which always
// takes a new connection.
constexpr int kMaxBadConnRetries = 2;

// The layer's own errors, made once and never destroyed.
const Error& ErrDBClosed() {
  static const Error* err = new Error(Error::New("sql: database is closed"));
  return *err;
}
const Error& ErrTxDone() {
  static const Error* err = new Error(Error::New("sql: transaction has already been committed or rolled back"));
  return *err;
}
const Error& ErrStmtClosed() {
  static const Error* err = new Error(Error::New("sql: statement is closed"));
  return *err;
}
const Error& ErrRowsClosed() {
  static const Error* err = new Error(Error::New("sql: Rows are closed"));
  return *err;
}

// An empty Error is no failure, so success never counts as a bad connection.
bool IsBadConn(const Error& err) { return err && err.Is(ErrBadConn()); }

Status CheckNumInput(const DriverStmt& stmt, size_t given) {
  // A negative NumInput means the driver does not know the count, so no check is made; with 2
  // expected and 3 given the call fails with "sql: expected 2 arguments, got 3".
  const int want = stmt.NumInput();
  if (want >= 0 && static_cast<size_t>(want) != given) {
    return Fail(Errorf("sql: expected {} arguments, got {}", want, given));
  }
  return {};
}

// What a driver call that makes an object (a statement, rows, a
// transaction) gave back: a driver that hands back nothing fails with
// "sql: driver returned no <what>".
template <typename T>
Result<std::unique_ptr<T>> Made(Result<std::unique_ptr<T>> made, std::string_view what) {
  // Only a success holding nullptr is turned into a failure; driver failures pass through
  // unchanged.
  if (made && *made == nullptr) return Fail(Errorf("sql: driver returned no {}", what));
  return made;
}

}  // namespace

// One task's hold on one driver connection. Made by DB::Acquire; the
// holder (a DB operation, or the Rows, Stmt or Tx that owns it) calls
// Release when done, and the destructor releases what is still held.
// Borrowers (the Rows and Stmts of a Tx or Stmt) share the pointer but
// never release. Used by one task at a time, like the connection.
class PooledConn {
 public:
  PooledConn(std::shared_ptr<DB> db, std::unique_ptr<DriverConn> conn) : db_(std::move(db)), conn_(std::move(conn)) {}
  // Destruction releases the connection, so a PooledConn dropped on any path gives it back to the
  // pool.
  ~PooledConn() { Release(); }
  PooledConn(const PooledConn&) = delete;
  PooledConn& operator=(const PooledConn&) = delete;

  // The connection; nullptr once released.
  DriverConn* get() const { return conn_.get(); }

  // Remembers a bad-connection failure: the connection is then discarded
  // when released.
  void Note(const Error& err) {
    // Only bad-connection errors mark the connection; after any other error it can still go back
    // to the idle pool.
    if (IsBadConn(err)) bad_ = true;
  }
  template <typename T>
  void Note(const std::expected<T, Error>& result) {
    if (!result) Note(result.error());
  }

  void Release() {
    // A second call finds conn_ empty and does nothing; bad_ tells the DB to close the connection
    // rather than pool it.
    if (conn_ != nullptr) db_->Release(std::move(conn_), bad_);
    conn_.reset();
  }

 private:
  // Connections handed out keep the DB alive, so Release never reaches a destroyed pool.
  std::shared_ptr<DB> db_;  // keeps the pool alive while a connection is out
  std::unique_ptr<DriverConn> conn_;
  bool bad_ = false;
};

// The Rows and Stmts that an owner closes before it lets go of its
// connection. Each member registers a closer and removes it when it closes
// by itself; CloseAll runs the closers left, in the order they came, with
// no lock held (a closer removes itself, so the lock must be free).
class DependentSet {
 public:
  using Closer = std::function<void(const Error& reason)>;

  uint64_t Add(Closer closer) {
    MutexLock lock(mu_);
    // Ids rise from 1 and the map is ordered by id, so CloseAll runs the closers in the order they
    // were added.
    const uint64_t id = next_id_++;
    closers_.emplace(id, std::move(closer));
    return id;
  }
  void Remove(uint64_t id) {
    MutexLock lock(mu_);
    closers_.erase(id);
  }
  void CloseAll(const Error& reason) {
    std::map<uint64_t, Closer> closers;
    {
      MutexLock lock(mu_);
      // After the swap the set is empty, so a closer's own Remove finds nothing and cannot
      // deadlock; anything added while CloseAll runs lands in the new map and is not closed by
      // this call.
      closers.swap(closers_);
    }
    for (auto& [id, closer] : closers) closer(reason);
  }

 private:
  Mutex mu_;
  uint64_t next_id_ GUARDED_BY(mu_) = 1;
  std::map<uint64_t, Closer> closers_ GUARDED_BY(mu_);
};

namespace {

// What a query gives back: the driver rows, and the statement prepared for
// them when the driver declined the direct query.
struct DriverQuery {
  std::unique_ptr<DriverRows> rows;
  std::unique_ptr<DriverStmt> stmt;
};

// Prepares `query` on a held connection.
Result<std::unique_ptr<DriverStmt>> PrepareOn(PooledConn& conn, const Context& ctx, const std::string& query) {
  Result<std::unique_ptr<DriverStmt>> prepared = conn.get()->Prepare(ctx, query);
  // The driver's error is noted before Made, so a driver that returns no statement is not taken
  // for a bad connection.
  conn.Note(prepared);
  return Made(std::move(prepared), "statement");
}

// Begins a transaction on a held connection.
Result<std::unique_ptr<DriverTx>> BeginOn(PooledConn& conn, const Context& ctx, const TxOptions& options) {
  Result<std::unique_ptr<DriverTx>> tx = conn.get()->Begin(ctx, options);
  conn.Note(tx);
  return Made(std::move(tx), "transaction");
}

// Runs `query` on a held connection: directly, or prepared when the driver
// answers ErrSkip; the prepared statement is closed before returning, and
// its close failure is returned when the execution succeeded.
Result<ExecResult> ExecOn(PooledConn& conn, const Context& ctx, const std::string& query,
                          const std::vector<Value>& args) {
  Result<ExecResult> direct = conn.get()->Exec(ctx, query, args);
  // Every answer other than ErrSkip, success included, is final; only ErrSkip falls back to a
  // prepared statement.
  if (direct || !direct.error().Is(ErrSkip())) {
    conn.Note(direct);
    return direct;
  }
  Result<std::unique_ptr<DriverStmt>> prepared = PrepareOn(conn, ctx, query);
  if (!prepared) return Fail(prepared.error());
  DriverStmt& stmt = **prepared;
  // The argument-count check sits inside the lambda, so a mismatch still reaches the statement's
  // Close below.
  Result<ExecResult> result = [&]() -> Result<ExecResult> {
    if (Status s = CheckNumInput(stmt, args.size()); !s) return Fail(s.error());
    return stmt.Exec(ctx, args);
  }();
  conn.Note(result);
  Status closed = stmt.Close();
  conn.Note(closed);
  // An execution failure outranks a close failure; a close failure is returned only when the
  // execution succeeded.
  if (result && !closed) return Fail(closed.error());
  return result;
}

// Runs `query` for rows on a held connection: directly, or prepared when
// the driver answers ErrSkip (the statement then goes with the rows).
Result<DriverQuery> QueryOn(PooledConn& conn, const Context& ctx, const std::string& query,
                            const std::vector<Value>& args) {
  Result<std::unique_ptr<DriverRows>> direct = conn.get()->Query(ctx, query, args);
  if (direct) {
    // A direct success carries no statement, so the Rows will have nothing to close but the driver
    // rows.
    Result<std::unique_ptr<DriverRows>> rows = Made(std::move(direct), "rows");
    if (!rows) return Fail(rows.error());
    return DriverQuery{std::move(*rows), nullptr};
  }
  if (!direct.error().Is(ErrSkip())) {
    conn.Note(direct);
    return Fail(direct.error());
  }
  Result<std::unique_ptr<DriverStmt>> prepared = PrepareOn(conn, ctx, query);
  if (!prepared) return Fail(prepared.error());
  std::unique_ptr<DriverStmt> stmt = std::move(*prepared);
  Result<std::unique_ptr<DriverRows>> rows = [&]() -> Result<std::unique_ptr<DriverRows>> {
    if (Status s = CheckNumInput(*stmt, args.size()); !s) return Fail(s.error());
    return Made(stmt->Query(ctx, args), "rows");
  }();
  // On failure the prepared statement is closed here; on success it goes with the rows, and
  // Rows::CloseWith closes it.
  if (!rows) {
    conn.Note(rows);
    conn.Note(stmt->Close());
    return Fail(rows.error());
  }
  return DriverQuery{std::move(*rows), std::move(stmt)};
}

// An execution on a connection held by a transaction or a pinned Conn.
Result<ExecResult> ExecHeld(PooledConn& conn, const Context& ctx, const std::string& query,
                            const std::vector<Value>& args) {
  // An expired context fails before any argument is converted or the driver is called.
  if (Error done = ctx.Err()) return Fail(done);
  Result<std::vector<Value>> converted = ConvertArgs(args);
  if (!converted) return Fail(converted.error());
  return ExecOn(conn, ctx, query, *converted);
}

// True when ConvertArgs would change some argument.
bool NeedsConversion(const std::vector<Value>& args) {
  for (const Value& v : args) {
    // These are the only types that ConvertArgs replaces; every other value is copied unchanged.
    if (std::holds_alternative<uint64_t>(v) || std::holds_alternative<float>(v) ||
        std::holds_alternative<OtherValue>(v)) {
      return true;
    }
  }
  return false;
}

// The arguments as a driver takes them: `args` itself when none needs
// converting (a statement executed once per row copies nothing), else
// ConvertArgs' result, kept in `storage`.
Result<const std::vector<Value>*> DriverArgs(const std::vector<Value>& args, std::vector<Value>& storage) {
  // The returned pointer may point at `args` or at `storage`, so both must outlive its use.
  if (!NeedsConversion(args)) return &args;
  Result<std::vector<Value>> converted = ConvertArgs(args);
  if (!converted) return Fail(converted.error());
  storage = std::move(*converted);
  return &storage;
}

}  // namespace

Result<std::vector<Value>> ConvertArgs(const std::vector<Value>& args) {
  std::vector<Value> out;
  out.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    const Value& v = args[i];
    if (const uint64_t* u = std::get_if<uint64_t>(&v)) {
      // Values from 2^63 on do not fit in int64_t; for the third argument the message reads "sql:
      // converting argument $3 type".
      if (*u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Fail(Wrapf(Error::New("uint64 values with high bit set are not supported"),
                          "sql: converting argument ${} type", i + 1));
      }
      out.emplace_back(std::in_place_type<int64_t>, static_cast<int64_t>(*u));
    } else if (const float* f = std::get_if<float>(&v)) {
      // A float is widened to double, and an OtherValue goes to the driver as its text.
      out.emplace_back(std::in_place_type<double>, static_cast<double>(*f));
    } else if (const OtherValue* other = std::get_if<OtherValue>(&v)) {
      out.emplace_back(std::in_place_type<std::string>, other->text);
    } else {
      out.push_back(v);
    }
  }
  return out;
}

// ---- Rows ----

Rows::Rows(std::shared_ptr<PooledConn> conn, bool owns_conn, Context ctx, std::unique_ptr<DriverRows> rows,
           std::unique_ptr<DriverStmt> stmt)
    : conn_(std::move(conn)), owns_conn_(owns_conn), ctx_(std::move(ctx)), rows_(std::move(rows)),
      stmt_(std::move(stmt)) {
  // Column names are read once, so Columns() keeps working after the rows are closed.
  columns_ = rows_->Columns();
}

Rows::~Rows() { (void)CloseWith(Error()); }

void Rows::AttachTo(std::shared_ptr<DependentSet> owner) {
  owner_ = std::move(owner);
  // The closer captures this; CloseWith removes it from the owner, and the destructor calls
  // CloseWith, so the owner never calls a destroyed Rows.
  owner_id_ = owner_->Add([this](const Error& reason) { (void)CloseWith(reason); });
}

const std::vector<std::string>& Rows::Columns() const { return columns_; }

Result<std::vector<ColumnType>> Rows::ColumnTypes() const {
  if (closed_) return Fail(ErrRowsClosed());
  Result<std::vector<std::string>> names = rows_->ColumnTypeNames();
  if (!names) return Fail(names.error());
  // One entry per column, as the columns are what callers index by.
  std::vector<ColumnType> types(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    types[i].name = columns_[i];
    // When the driver gives fewer type names than there are columns, the rest keep an empty
    // database_type_name; extra names are ignored.
    if (i < names->size()) types[i].database_type_name = (*names)[i];
  }
  return types;
}

bool Rows::Next() {
  if (closed_) return false;
  // A cancelled or expired context ends the iteration: the context error becomes the result of
  // Err, and the rows are closed.
  if (Error done = ctx_.Err()) {
    err_ = done;
    row_.clear();
    (void)CloseWith(Error());
    return false;
  }
  // The row buffer is reused from call to call and is only resized when the column count differs.
  if (row_.size() != columns_.size()) row_.assign(columns_.size(), Value{});
  Status s = rows_->Next(row_);
  if (s) return true;
  row_.clear();
  if (s.error().Is(ErrEndOfRows())) {
    Status closed = CloseWith(Error());
    // Reaching the end is not an error, but a failed close becomes the error unless one is already
    // set.
    if (!closed && !err_) err_ = closed.error();
    return false;
  }
  err_ = s.error();
  // Any other driver failure is noted, so on a bad connection the owned connection is discarded
  // when it is released.
  conn_->Note(err_);
  (void)CloseWith(Error());
  return false;
}

Status Rows::Close() { return CloseWith(Error()); }

Status Rows::CloseWith(Error reason) {
  if (closed_) {
    // Closing again returns the first close's error.
    if (close_err_) return Fail(close_err_);
    return {};
  }
  closed_ = true;
  // Close passes an empty reason, so only an owner's CloseAll records why the rows ended, and only
  // when no earlier error exists.
  if (reason && !err_) err_ = std::move(reason);
  if (owner_ != nullptr) {
    // When called from the owner's CloseAll this finds nothing, as the set was already swapped
    // out.
    owner_->Remove(owner_id_);
    owner_.reset();
  }
  Status result = rows_->Close();
  conn_->Note(result);
  if (stmt_ != nullptr) {
    Status closed = stmt_->Close();
    conn_->Note(closed);
    // The rows' own close error outranks the statement's.
    if (result && !closed) result = closed;
  }
  // The driver objects go before the connection does: they may refer to it.
  rows_.reset();
  stmt_.reset();
  // Borrowed connections are only dropped; the owner releases them.
  if (owns_conn_) conn_->Release();
  conn_.reset();
  if (!result) close_err_ = result.error();
  return result;
}

// ---- Stmt ----

Stmt::Stmt(std::shared_ptr<PooledConn> conn, std::unique_ptr<DriverStmt> stmt, bool owns_conn)
    : conn_(std::move(conn)), stmt_(std::move(stmt)), owns_conn_(owns_conn),
      rows_(std::make_shared<DependentSet>()) {}

Stmt::~Stmt() { (void)CloseWith(Error()); }

void Stmt::AttachTo(std::shared_ptr<DependentSet> owner) {
  owner_ = std::move(owner);
  owner_id_ = owner_->Add([this](const Error& reason) { (void)CloseWith(reason); });
}

Result<ExecResult> Stmt::Exec(const Context& ctx, const std::vector<Value>& args) {
  if (closed_) return Fail(ErrStmtClosed());
  if (Error done = ctx.Err()) return Fail(done);
  std::vector<Value> storage;
  // Exec skips the copy when no argument needs converting, which helps a statement run once per
  // row.
  Result<const std::vector<Value>*> converted = DriverArgs(args, storage);
  if (!converted) return Fail(converted.error());
  if (Status s = CheckNumInput(*stmt_, (*converted)->size()); !s) return Fail(s.error());
  Result<ExecResult> result = stmt_->Exec(ctx, **converted);
  conn_->Note(result);
  return result;
}

Result<std::unique_ptr<Rows>> Stmt::Query(const Context& ctx, const std::vector<Value>& args) {
  if (closed_) return Fail(ErrStmtClosed());
  if (Error done = ctx.Err()) return Fail(done);
  Result<std::vector<Value>> converted = ConvertArgs(args);
  if (!converted) return Fail(converted.error());
  if (Status s = CheckNumInput(*stmt_, converted->size()); !s) return Fail(s.error());
  Result<std::unique_ptr<DriverRows>> driver_rows = Made(stmt_->Query(ctx, *converted), "rows");
  conn_->Note(driver_rows);
  if (!driver_rows) return Fail(driver_rows.error());
  // The rows borrow the statement's connection and join its set, so closing the statement closes
  // them.
  std::unique_ptr<Rows> rows(new Rows(conn_, false, ctx, std::move(*driver_rows), nullptr));
  rows->AttachTo(rows_);
  return rows;
}

Status Stmt::Close() { return CloseWith(Error()); }

Status Stmt::CloseWith(const Error& reason) {
  // Unlike Rows, a repeated close returns success and not the first error.
  if (closed_) return {};
  closed_ = true;
  if (owner_ != nullptr) {
    owner_->Remove(owner_id_);
    owner_.reset();
  }
  // Rows closed by their statement get the owner's reason, or ErrStmtClosed when the statement
  // closes by itself.
  rows_->CloseAll(reason ? reason : ErrStmtClosed());
  Status result = stmt_->Close();
  conn_->Note(result);
  stmt_.reset();
  if (owns_conn_) conn_->Release();
  conn_.reset();
  return result;
}

// ---- Tx ----

Tx::Tx(std::shared_ptr<PooledConn> conn, std::unique_ptr<DriverTx> tx, Context ctx)
    : conn_(std::move(conn)), tx_(std::move(tx)), ctx_(std::move(ctx)), deps_(std::make_shared<DependentSet>()) {}

Tx::~Tx() {
  // A transaction that was neither committed nor rolled back is rolled back on destruction.
  if (!done_) (void)Finish(false);
}

Status Tx::CheckActive() {
  if (done_) return Fail(ErrTxDone());
  // The transaction's own context is checked, not the call's; once it has expired, the transaction
  // is rolled back before the error is returned.
  if (Error done = ctx_.Err()) {
    (void)Finish(false);
    return Fail(done);
  }
  return {};
}

Result<ExecResult> Tx::Exec(const Context& ctx, const std::string& query, const std::vector<Value>& args) {
  if (Status s = CheckActive(); !s) return Fail(s.error());
  return ExecHeld(*conn_, ctx, query, args);
}

Result<std::unique_ptr<Rows>> Tx::Query(const Context& ctx, const std::string& query,
                                        const std::vector<Value>& args) {
  if (Status s = CheckActive(); !s) return Fail(s.error());
  return Rows::QueryHeld(conn_, ctx, query, args, deps_);
}

Result<std::unique_ptr<Stmt>> Tx::Prepare(const Context& ctx, const std::string& query) {
  if (Status s = CheckActive(); !s) return Fail(s.error());
  return Stmt::PrepareHeld(conn_, ctx, query, deps_);
}

Result<std::unique_ptr<Stmt>> Stmt::PrepareHeld(const std::shared_ptr<PooledConn>& conn, const Context& ctx,
                                                const std::string& query,
                                                const std::shared_ptr<DependentSet>& owner) {
  if (Error done = ctx.Err()) return Fail(done);
  Result<std::unique_ptr<DriverStmt>> prepared = PrepareOn(*conn, ctx, query);
  if (!prepared) return Fail(prepared.error());
  std::unique_ptr<Stmt> stmt(new Stmt(conn, std::move(*prepared), false));
  stmt->AttachTo(owner);
  return stmt;
}

Status Tx::Commit() {
  if (done_) return Fail(ErrTxDone());
  // An expired context turns a commit into a rollback, and the context error is returned instead
  // of the rollback's result.
  if (Error done = ctx_.Err()) {
    (void)Finish(false);
    return Fail(done);
  }
  return Finish(true);
}

Status Tx::Rollback() {
  if (done_) return Fail(ErrTxDone());
  return Finish(false);
}

Status Tx::Finish(bool commit) {
  // done_ is set first, so later calls, and any that run while the dependents close, get
  // ErrTxDone.
  done_ = true;
  // Statements and rows are closed first, so that what they still send
  // (a batch on close, say) belongs to the transaction.
  deps_->CloseAll(ErrTxDone());
  Status result = commit ? tx_->Commit() : tx_->Rollback();
  conn_->Note(result);
  tx_.reset();
  // The transaction always owns its connection, so it is released whether commit or rollback
  // succeeded.
  conn_->Release();
  conn_.reset();
  return result;
}

Result<std::unique_ptr<Rows>> Rows::QueryHeld(const std::shared_ptr<PooledConn>& conn, const Context& ctx,
                                              const std::string& query, const std::vector<Value>& args,
                                              const std::shared_ptr<DependentSet>& owner) {
  if (Error done = ctx.Err()) return Fail(done);
  Result<std::vector<Value>> converted = ConvertArgs(args);
  if (!converted) return Fail(converted.error());
  Result<DriverQuery> q = QueryOn(*conn, ctx, query, *converted);
  if (!q) return Fail(q.error());
  // The rows borrow the held connection; closing the owner's set closes them before the connection
  // goes.
  std::unique_ptr<Rows> rows(new Rows(conn, false, ctx, std::move(q->rows), std::move(q->stmt)));
  rows->AttachTo(owner);
  return rows;
}

// ---- Conn ----

Conn::Conn(std::shared_ptr<PooledConn> conn) : conn_(std::move(conn)), deps_(std::make_shared<DependentSet>()) {}

Conn::~Conn() { Close(); }

void Conn::Close() {
  // Close is idempotent: after the first call conn_ is empty.
  if (!conn_) return;
  // Statements and rows still open on the pinned connection are closed before it is released.
  deps_->CloseAll(Error::New("sql: connection is already closed"));
  conn_->Release();
  conn_.reset();
}

Result<ExecResult> Conn::Exec(const Context& ctx, const std::string& query, const std::vector<Value>& args) {
  if (!conn_) return Fail("sql: connection is already closed");
  return ExecHeld(*conn_, ctx, query, args);
}

Result<std::unique_ptr<Rows>> Conn::Query(const Context& ctx, const std::string& query,
                                          const std::vector<Value>& args) {
  if (!conn_) return Fail("sql: connection is already closed");
  return Rows::QueryHeld(conn_, ctx, query, args, deps_);
}

Result<std::unique_ptr<Stmt>> Conn::Prepare(const Context& ctx, const std::string& query) {
  if (!conn_) return Fail("sql: connection is already closed");
  return Stmt::PrepareHeld(conn_, ctx, query, deps_);
}

// ---- DB ----

DB::DB(std::unique_ptr<Connector> connector) : connector_(std::move(connector)) {}

DB::~DB() { Close(); }

Result<std::shared_ptr<DB>> DB::Open(const std::string& driver_name, const std::string& dsn) {
  return Open(driver_name, dsn, ConnProperties{});
}

Result<std::shared_ptr<DB>> DB::Open(const std::string& driver_name, const std::string& dsn,
                                     const ConnProperties& properties) {
  std::shared_ptr<Driver> driver = LookupDriver(driver_name);
  if (driver == nullptr) return Fail(Errorf("sql: unknown driver {} (forgotten import?)", Quote(driver_name)));
  Result<std::unique_ptr<Connector>> connector = Made(
      properties.empty() ? driver->OpenConnector(dsn) : driver->OpenConnectorWithProperties(dsn, properties),
      "connector");
  if (!connector) return Fail(connector.error());
  return OpenDB(std::move(*connector));
}

std::shared_ptr<DB> DB::OpenDB(std::unique_ptr<Connector> connector) {
  return std::shared_ptr<DB>(new DB(std::move(connector)));
}

Result<std::shared_ptr<PooledConn>> DB::Acquire(const Context& ctx, bool always_new) {
  if (Error done = ctx.Err()) return Fail(done);
  {
    MutexLock lock(mu_);
    if (closed_) return Fail(ErrDBClosed());
    // The last idle connection is the most recently returned one; the lock is dropped before the
    // PooledConn is made.
    if (!always_new && !idle_.empty()) {
      std::unique_ptr<DriverConn> conn = std::move(idle_.back());
      idle_.pop_back();
      lock.Unlock();
      return std::make_shared<PooledConn>(shared_from_this(), std::move(conn));
    }
  }
  if (connector_ == nullptr) return Fail("sql: no connector");
  Clock::duration timeout;
  {
    MutexLock lock(mu_);
    // The timeout is read under the lock, but the connect runs without it, so other callers are
    // not held up.
    timeout = connect_timeout_;
  }
  Result<std::unique_ptr<DriverConn>> made = [&] {
    // A zero or negative timeout leaves the connect bounded only by the caller's context.
    if (timeout <= Clock::duration::zero()) return connector_->Connect(ctx);
    auto [bounded, cancel] = Context::WithTimeout(ctx, timeout);
    Result<std::unique_ptr<DriverConn>> conn = connector_->Connect(bounded);
    // The bounded context is cancelled once Connect returns, success or not.
    cancel();
    return conn;
  }();
  if (!made) return Fail(made.error());
  if (*made == nullptr) return Fail("sql: connector returned no connection");
  std::unique_ptr<DriverConn> conn = std::move(*made);
  bool closed = false;
  {
    MutexLock lock(mu_);
    if (closed_) {
      closed = true;
    } else {
      // open_ counts connections out and idle; taking an idle connection does not change it.
      ++open_;
    }
  }
  // The lock was dropped during Connect, so Close may have run meanwhile; the new connection is
  // then closed and never counted.
  if (closed) {  // closed while connecting: the new connection is not kept
    (void)conn->Close();
    return Fail(ErrDBClosed());
  }
  return std::make_shared<PooledConn>(shared_from_this(), std::move(conn));
}

void DB::Release(std::unique_ptr<DriverConn> conn, bool discard) {
  if (conn == nullptr) return;
  // A connection the driver reports invalid is closed rather than pooled.
  if (!discard && !conn->IsValid()) discard = true;
  {
    MutexLock lock(mu_);
    // A closed DB or a full idle pool also ends the connection; only then does open_ go down.
    if (!discard && !closed_ && idle_.size() < static_cast<size_t>(max_idle_)) {
      idle_.push_back(std::move(conn));
      return;
    }
    --open_;
  }
  (void)conn->Close();
}

template <typename T, typename F>
Result<T> DB::WithRetry(const Context& ctx, F attempt) {
  // Tries 0 and 1 may reuse idle connections; try 2 always connects anew, so there are at most
  // three tries.
  for (int i = 0;; ++i) {
    const bool last = i == kMaxBadConnRetries;
    Result<T> result = [&]() -> Result<T> {
      Result<std::shared_ptr<PooledConn>> conn = Acquire(ctx, last);
      if (!conn) return Fail(conn.error());
      return attempt(*conn);
    }();
    // A close that failed after the work was done must not do it again.
    if (result || last || !IsBadConn(result.error()) || IsCloseAfterWork(result.error())) return result;
  }
}

Status DB::Ping(const Context& ctx) {
  return WithRetry<void>(ctx, [&](const std::shared_ptr<PooledConn>& conn) -> Status {
    Status s = conn->get()->Ping(ctx);
    conn->Note(s);
    // Each attempt returns its connection itself, so a retry starts from a free pool slot.
    conn->Release();
    return s;
  });
}

Result<ExecResult> DB::Exec(const Context& ctx, const std::string& query, const std::vector<Value>& args) {
  // Arguments are converted once, outside the retry loop.
  Result<std::vector<Value>> converted = ConvertArgs(args);
  if (!converted) return Fail(converted.error());
  return WithRetry<ExecResult>(ctx, [&](const std::shared_ptr<PooledConn>& conn) {
    Result<ExecResult> result = ExecOn(*conn, ctx, query, *converted);
    conn->Release();
    return result;
  });
}

Result<std::unique_ptr<Rows>> DB::Query(const Context& ctx, const std::string& query,
                                        const std::vector<Value>& args) {
  Result<std::vector<Value>> converted = ConvertArgs(args);
  if (!converted) return Fail(converted.error());
  return WithRetry<std::unique_ptr<Rows>>(
      ctx, [&](const std::shared_ptr<PooledConn>& conn) -> Result<std::unique_ptr<Rows>> {
        Result<DriverQuery> q = QueryOn(*conn, ctx, query, *converted);
        if (!q) {
          // On failure the connection goes back now; on success the Rows owns it (owns_conn true)
          // and releases it when it closes.
          conn->Release();
          return Fail(q.error());
        }
        return std::unique_ptr<Rows>(new Rows(conn, true, ctx, std::move(q->rows), std::move(q->stmt)));
      });
}

template <typename T, typename OpenFn, typename WrapFn>
Result<std::unique_ptr<T>> DB::Hold(const Context& ctx, OpenFn open, WrapFn wrap) {
  return WithRetry<std::unique_ptr<T>>(
      ctx, [&](const std::shared_ptr<PooledConn>& conn) -> Result<std::unique_ptr<T>> {
        auto made = open(*conn);
        if (!made) {
          // When open fails the connection is released here; otherwise the wrapped object owns it
          // from then on.
          conn->Release();
          return Fail(made.error());
        }
        return std::unique_ptr<T>(wrap(conn, std::move(*made)));
      });
}

Result<std::unique_ptr<Stmt>> DB::Prepare(const Context& ctx, const std::string& query) {
  return Hold<Stmt>(
      ctx, [&](PooledConn& conn) { return PrepareOn(conn, ctx, query); },
      [](const std::shared_ptr<PooledConn>& conn, std::unique_ptr<DriverStmt> stmt) {
        return new Stmt(conn, std::move(stmt), true);
      });
}

Result<std::unique_ptr<Tx>> DB::Begin(const Context& ctx, const TxOptions& options) {
  return Hold<Tx>(
      ctx, [&](PooledConn& conn) { return BeginOn(conn, ctx, options); },
      [&](const std::shared_ptr<PooledConn>& conn, std::unique_ptr<DriverTx> tx) {
        // The Tx keeps the call's context, and its later calls and Commit check it.
        return new Tx(conn, std::move(tx), ctx);
      });
}

Result<std::unique_ptr<Conn>> DB::Pin(const Context& ctx) {
  return WithRetry<std::unique_ptr<Conn>>(
      ctx, [&](const std::shared_ptr<PooledConn>& conn) -> Result<std::unique_ptr<Conn>> {
        // The attempt cannot fail, so retries only follow bad-connection failures from Acquire;
        // the Conn releases the connection on Close.
        return std::unique_ptr<Conn>(new Conn(conn));
      });
}

void DB::SetMaxIdleConns(int n) {
  std::vector<std::unique_ptr<DriverConn>> excess;
  {
    MutexLock lock(mu_);
    // A negative limit counts as 0, which closes every idle connection.
    max_idle_ = std::max(n, 0);
    const size_t keep = static_cast<size_t>(max_idle_);
    if (idle_.size() > keep) {
      // The oldest go; the most recently used stay.
      const auto cut = idle_.begin() + static_cast<std::ptrdiff_t>(idle_.size() - keep);
      std::move(idle_.begin(), cut, std::back_inserter(excess));
      idle_.erase(idle_.begin(), cut);
      open_ -= static_cast<int>(excess.size());
    }
  }
  // The excess is closed after the lock is dropped, so driver closes never run under mu_.
  for (auto& conn : excess) (void)conn->Close();
}

void DB::SetConnectTimeout(Clock::duration timeout) {
  MutexLock lock(mu_);
  connect_timeout_ = timeout;
}

void DB::Close() {
  std::vector<std::unique_ptr<DriverConn>> idle;
  {
    MutexLock lock(mu_);
    if (closed_) return;
    closed_ = true;
    idle.swap(idle_);
    // Only idle connections are closed here; connections still out stay counted until Release,
    // where closed_ makes it close them.
    open_ -= static_cast<int>(idle.size());
  }
  for (auto& conn : idle) (void)conn->Close();
}

int DB::OpenConnectionsForTest() const {
  MutexLock lock(mu_);
  return open_;
}

}  // namespace kestrom::sql
