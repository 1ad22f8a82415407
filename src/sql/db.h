// The SQL access layer: a pool of driver connections behind one handle.
//
// DB hands each driver connection to one task at a time, passes every
// operation the caller's Context (cancellation and keyed values), converts
// arguments to the driver's value kinds, prepares a statement when the
// driver declines direct execution (ErrSkip), and discards a connection
// for which the driver reports ErrBadConn (trying the operation again on
// a fresh connection when nothing had been sent).
//
// DB is thread-safe. Rows, Stmt and Tx hold one connection until closed
// and are used by one task at a time; a Tx and the Stmts and Rows made from
// it, and a Stmt and the Rows made from it, form one such unit.
//
// Errors: "sql: database is closed" after DB::Close; "sql: statement is
// closed", "sql: Rows are closed" and "sql: transaction has already been
// committed or rolled back" for use after the end; driver failures come
// back unchanged (no context text is added).
#ifndef KESTROM_SQL_DB_H_
#define KESTROM_SQL_DB_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "sql/driver.h"
#include "sql/value.h"

namespace kestrom::sql {

class DB;
// One task's hold on one driver connection (defined in db.cc).
class PooledConn;
// The Stmts and Rows that must be closed before their owner lets go of
// its connection (defined in db.cc).
class DependentSet;

// Turns caller arguments into the driver's value kinds before a driver
// sees them: NULL, int64_t, bool, std::string, Bytes and Time pass as they
// are; uint64_t becomes int64_t when it fits and fails otherwise ("sql:
// converting argument $N type: uint64 values with high bit set are not
// supported", N counted from 1); float becomes double; OtherValue becomes
// its text. Every argument of DB, Stmt and Tx goes through it.
Result<std::vector<Value>> ConvertArgs(const std::vector<Value>& args);

struct ColumnType {
  std::string name;
  std::string database_type_name;
};

// A cursor over the rows of one query. Holds its connection until Close
// (or the end of the rows, or a failure of Next), then returns it to the
// pool; a connection that reported ErrBadConn is discarded instead. Rows
// made by a Stmt or a Tx borrow that owner's connection, and are closed by
// the owner's Close, Commit or Rollback (Err then tells why).
//
// Next also ends, with the error of the query's Context, once that
// Context is done.
class Rows {
 public:
  ~Rows();
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  const std::vector<std::string>& Columns() const;
  Result<std::vector<ColumnType>> ColumnTypes() const;
  // Advances to the next row; false at the end or on a failure (see Err).
  bool Next();
  // The current row, valid until the next call of Next.
  const std::vector<Value>& Row() const { return row_; }
  // Moves the current row out.
  std::vector<Value> TakeRow() { return std::move(row_); }
  // Exchanges the current row with `other`: the caller gets the row, and
  // the cursor reads the next one into the storage `other` had, which
  // saves allocations when rows are recycled.
  void SwapRow(std::vector<Value>& other) { row_.swap(other); }
  // The failure that ended the iteration; empty at a normal end. A failed
  // close of the driver rows at the end of the rows shows here too.
  Error Err() const { return err_; }
  // Closes the driver rows (and the statement prepared for them) and
  // returns the connection. Idempotent: every call returns the outcome of
  // the one close.
  Status Close();

 private:
  // Runs a query on a connection held by a transaction or a pinned Conn;
  // the rows are closed with `owner`'s other dependents.
  static Result<std::unique_ptr<Rows>> QueryHeld(const std::shared_ptr<PooledConn>& conn, const Context& ctx,
                                                 const std::string& query, const std::vector<Value>& args,
                                                 const std::shared_ptr<DependentSet>& owner);
  friend class DB;
  friend class Stmt;
  friend class Tx;
  friend class Conn;
  // `owns_conn`: the rows release `conn` when closed (else it is borrowed).
  Rows(std::shared_ptr<PooledConn> conn, bool owns_conn, Context ctx, std::unique_ptr<DriverRows> rows,
       std::unique_ptr<DriverStmt> stmt);
  // Registers with the owner that closes these rows before it lets go.
  void AttachTo(std::shared_ptr<DependentSet> owner);
  // Closes once; `reason` (when set) becomes Err() unless one is there.
  Status CloseWith(Error reason);

  std::shared_ptr<PooledConn> conn_;
  bool owns_conn_ = false;
  Context ctx_;
  std::unique_ptr<DriverRows> rows_;
  std::unique_ptr<DriverStmt> stmt_;  // closed with the rows when prepared for them
  std::vector<std::string> columns_;  // copied at the start: valid after Close
  std::vector<Value> row_;
  Error err_;
  Error close_err_;
  bool closed_ = false;
  std::shared_ptr<DependentSet> owner_;
  uint64_t owner_id_ = 0;
};

// A prepared statement on one connection. A Stmt of DB::Prepare keeps the
// connection it was prepared on for its whole life (it is not prepared
// again on other connections), so an ErrBadConn makes it unusable; a Stmt
// of Tx::Prepare borrows the transaction's connection and is closed when
// the transaction ends. Each execution checks the argument count against
// the driver's NumInput ("sql: expected %d arguments, got %d").
class Stmt {
 public:
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Result<ExecResult> Exec(const Context& ctx, const std::vector<Value>& args = {});
  Result<std::unique_ptr<Rows>> Query(const Context& ctx, const std::vector<Value>& args = {});
  // Closes the Rows still open on it, then the statement, and returns the
  // driver's close failure (a batching driver reports the batch's fate
  // here). A second call returns success.
  Status Close();

 private:
  friend class DB;
  friend class Tx;
  friend class Conn;
  Stmt(std::shared_ptr<PooledConn> conn, std::unique_ptr<DriverStmt> stmt, bool owns_conn);
  // Prepares on a held connection; the statement borrows it and is closed
  // with `owner`.
  static Result<std::unique_ptr<Stmt>> PrepareHeld(const std::shared_ptr<PooledConn>& conn, const Context& ctx,
                                                   const std::string& query,
                                                   const std::shared_ptr<DependentSet>& owner);
  void AttachTo(std::shared_ptr<DependentSet> owner);
  Status CloseWith(const Error& reason);

  std::shared_ptr<PooledConn> conn_;
  std::unique_ptr<DriverStmt> stmt_;
  bool owns_conn_;
  bool closed_ = false;
  std::shared_ptr<DependentSet> rows_;  // the Rows made from this statement
  std::shared_ptr<DependentSet> owner_;
  uint64_t owner_id_ = 0;
};

// A transaction on one connection. Commit and Rollback first close the
// Stmts and Rows made from it, then return the connection. Once the
// Context given to Begin is done, the next operation rolls back and fails
// with that Context's error.
class Tx {
 public:
  ~Tx();  // rolls back when neither Commit nor Rollback ran
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  Result<ExecResult> Exec(const Context& ctx, const std::string& query, const std::vector<Value>& args = {});
  Result<std::unique_ptr<Rows>> Query(const Context& ctx, const std::string& query,
                                      const std::vector<Value>& args = {});
  Result<std::unique_ptr<Stmt>> Prepare(const Context& ctx, const std::string& query);
  Status Commit();
  Status Rollback();

 private:
  friend class DB;
  Tx(std::shared_ptr<PooledConn> conn, std::unique_ptr<DriverTx> tx, Context ctx);
  // Fails when done, or (after rolling back) when Begin's Context is done.
  Status CheckActive();
  // Ends the transaction: closes the dependents, commits or rolls back,
  // returns the connection.
  Status Finish(bool commit);

  std::shared_ptr<PooledConn> conn_;
  std::unique_ptr<DriverTx> tx_;
  Context ctx_;
  bool done_ = false;
  std::shared_ptr<DependentSet> deps_;
};

// One connection of the pool, kept by one task until Close (or the
// destructor): the statements run on it share one server session, so a
// statement and the warnings asked right after it see the same session.
// Rows opened on it are closed with it.
class Conn {
 public:
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Result<ExecResult> Exec(const Context& ctx, const std::string& query, const std::vector<Value>& args = {});
  Result<std::unique_ptr<Rows>> Query(const Context& ctx, const std::string& query,
                                      const std::vector<Value>& args = {});
  // A statement on this connection (so on its session: a "use" run before
  // holds for it). It borrows the connection and is closed by Close.
  Result<std::unique_ptr<Stmt>> Prepare(const Context& ctx, const std::string& query);
  // Returns the connection to the pool; later calls fail.
  void Close();

 private:
  friend class DB;
  explicit Conn(std::shared_ptr<PooledConn> conn);

  std::shared_ptr<PooledConn> conn_;
  std::shared_ptr<DependentSet> deps_;
};

class DB : public std::enable_shared_from_this<DB> {
 public:
  // Opens a handle on a registered driver; no connection is made yet.
  // Fails with "sql: unknown driver %q (forgotten import?)" or with the
  // driver's OpenConnector failure, unchanged.
  static Result<std::shared_ptr<DB>> Open(const std::string& driver_name, const std::string& dsn);
  // The same with connection properties (Driver::OpenConnectorWithProperties).
  static Result<std::shared_ptr<DB>> Open(const std::string& driver_name, const std::string& dsn,
                                          const ConnProperties& properties);
  // Opens a handle on a connector of the caller's.
  static std::shared_ptr<DB> OpenDB(std::unique_ptr<Connector> connector);
  ~DB();

  // Ping, Exec, Query, Prepare and Begin fail with the Context's error when
  // it is already done. A failure that carries ErrBadConn discards the
  // connection and is tried again: twice on an idle or a new connection,
  // then once on a new one; never a close that failed after the work was
  // acknowledged (IsCloseAfterWork). Exec and Query fall back to Prepare
  // when the driver answers ErrSkip; Exec then returns the statement's
  // close failure when the execution itself succeeded.
  Status Ping(const Context& ctx);
  Result<ExecResult> Exec(const Context& ctx, const std::string& query, const std::vector<Value>& args = {});
  Result<std::unique_ptr<Rows>> Query(const Context& ctx, const std::string& query,
                                      const std::vector<Value>& args = {});
  Result<std::unique_ptr<Stmt>> Prepare(const Context& ctx, const std::string& query);
  Result<std::unique_ptr<Tx>> Begin(const Context& ctx, const TxOptions& options = {});
  // Takes one connection for the caller alone.
  Result<std::unique_ptr<Conn>> Pin(const Context& ctx);

  // Idle connections kept for reuse (default 2); 0 keeps none.
  void SetMaxIdleConns(int n);
  // Opening a new driver connection is bounded by `timeout` on top of the
  // caller's Context (its deadline error when it passes); zero or less
  // (the default) bounds it by the caller's Context alone.
  void SetConnectTimeout(Clock::duration timeout);
  // Closes the idle connections; connections in use close when returned.
  // Later operations fail with "sql: database is closed". Idempotent.
  void Close();

  // For tests: connections open now (idle and in use).
  int OpenConnectionsForTest() const;

 private:
  friend class PooledConn;
  explicit DB(std::unique_ptr<Connector> connector);
  // A connection for one task: an idle one (unless `always_new`), or a new
  // one made by the connector with `ctx`.
  Result<std::shared_ptr<PooledConn>> Acquire(const Context& ctx, bool always_new);
  // Takes a connection back: kept idle when there is room, closed when
  // `discard`, when it is no longer valid or when the handle is closed.
  void Release(std::unique_ptr<DriverConn> conn, bool discard);
  // Runs `attempt` on acquired connections with the ErrBadConn retries.
  template <typename T, typename F>
  Result<T> WithRetry(const Context& ctx, F attempt);
  // Makes, with the retries, an object that keeps its connection (a Stmt,
  // a Tx): `open` calls the driver on the connection, `wrap` makes the
  // object of what it gave; a failure gives the connection back.
  template <typename T, typename OpenFn, typename WrapFn>
  Result<std::unique_ptr<T>> Hold(const Context& ctx, OpenFn open, WrapFn wrap);

  std::unique_ptr<Connector> connector_;
  mutable Mutex mu_;
  std::vector<std::unique_ptr<DriverConn>> idle_ GUARDED_BY(mu_);
  int open_ GUARDED_BY(mu_) = 0;
  int max_idle_ GUARDED_BY(mu_) = 2;
  Clock::duration connect_timeout_ GUARDED_BY(mu_){0};
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace kestrom::sql

#endif  // KESTROM_SQL_DB_H_
