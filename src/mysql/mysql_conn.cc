/*
 * Implements the driver connection over a shared Session. It covers plain queries without
 * arguments, execution, ping and transactions, plus the connect itself and the side connection
 * that kills an interrupted statement. The connect runs the client library in its non-blocking
 * form inside ConnectLoop, which waits on the socket, on the interrupter's wake descriptor and on
 * the deadline together. OpenSession prepares the handle, runs that loop and maps its outcome to
 * an error. OpenConn then records the Config as the session's origin, which Session::Close later
 * needs for KillStatement. Every other operation starts with BeginOp and runs its library calls
 * inside a Watch.
 */
#include "mysql/mysql_conn.h"

#include <errmsg.h>
#include <mysql.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "base/quote.h"
#include "mysql/session.h"
#include "mysql/statement.h"
#include "mysql/text_rows.h"
#include "port/socket.h"
#include "port/unique_fd.h"

namespace kestrom::mysql {

// The SQL state part is left out when it is empty, so number 1064 with no state reads "Error 1064:
// <message>".
std::string MySQLError::Text() const {
  if (sql_state_.empty()) return fmt::format("Error {}: {}", number_, message_);
  return fmt::format("Error {} ({}): {}", number_, sql_state_, message_);
}

namespace {

// ----------------------------------------------------------------------
// Transactions and the connection.

class MySQLTx final : public sql::DriverTx {
 public:
  explicit MySQLTx(std::shared_ptr<Session> s) : s_(std::move(s)) {}
  // A commit may already have taken effect when the connection drops, so its failure must not
  // invite a retry; a rollback can be repeated harmlessly.
  Status Commit() override { return End("COMMIT", Retry::kUnsafe); }
  Status Rollback() override { return End("ROLLBACK", Retry::kSafe); }

 private:
  // done_ is set before the statement runs, so after a failed commit a second call gets the
  // "already" error and sends nothing. It runs under the background context, so a caller's
  // cancellation cannot cut it off.
  Status End(std::string_view statement, Retry retry) {
    if (done_) return Fail("sql: transaction has already been committed or rolled back");
    done_ = true;
    auto r = RunExec(*s_, Context::Background(), statement, retry);
    if (!r) return Fail(r.error());
    return {};
  }
  std::shared_ptr<Session> s_;
  bool done_ = false;
};

// An empty text for kDefault makes Begin skip SET TRANSACTION. The unsupported levels fail here,
// before anything is sent.
Result<std::string> IsolationText(sql::IsolationLevel level) {
  using L = sql::IsolationLevel;
  switch (level) {
    case L::kDefault: return std::string();
    case L::kReadUncommitted: return std::string("READ UNCOMMITTED");
    case L::kReadCommitted: return std::string("READ COMMITTED");
    case L::kRepeatableRead: return std::string("REPEATABLE READ");
    case L::kSerializable: return std::string("SERIALIZABLE");
    case L::kWriteCommitted: return Fail("mysql: unsupported isolation level: Write Committed");
    case L::kSnapshot: return Fail("mysql: unsupported isolation level: Snapshot");
    case L::kLinearizable: return Fail("mysql: unsupported isolation level: Linearizable");
  }
  // Reached only for a value outside the listed enumerators.
  return Fail("mysql: unsupported isolation level");
}

class MySQLConn final : public sql::DriverConn {
 public:
  explicit MySQLConn(std::shared_ptr<Session> s) : s_(std::move(s)) {}
  // Closing the shared session makes every statement and row still holding it see a null handle.
  ~MySQLConn() override { (void)Close(); }

  Result<std::unique_ptr<sql::DriverStmt>> Prepare(const Context& ctx, const std::string& query) override {
    return PrepareStmt(s_, ctx, query);
  }

  Result<sql::ExecResult> Exec(const Context& ctx, const std::string& query,
                               const std::vector<sql::Value>& args) override {
    // Declining with ErrSkip makes the access layer prepare the statement and run it through
    // MySQLStmt instead.
    if (!args.empty()) return Fail(sql::ErrSkip());
    return RunExec(*s_, ctx, query, Retry::kUnsafe);
  }

  Result<std::unique_ptr<sql::DriverRows>> Query(const Context& ctx, const std::string& query,
                                                 const std::vector<sql::Value>& args) override {
    if (!args.empty()) return Fail(sql::ErrSkip());
    Session& s = *s_;
    if (auto ok = BeginOp(s, ctx); !ok) return Fail(ok.error());
    Watch watch(s.intr, ctx);
    bool failed = s.api->mysql_real_query(s.m, query.data(), query.size()) != 0;
    // mysql_use_result streams rows from the socket. A null result means either a statement
    // without a result set or a failure, which mysql_field_count separates below.
    MYSQL_RES* res = failed ? nullptr : s.api->mysql_use_result(s.m);
    if (res != nullptr) {
      // The watch moves into the rows, so cancellation stays watched while the rows are streamed.
      return NewTextRows(s_, res, std::move(watch), ctx);
    }
    // Columns announced but no result obtained means reading the result failed.
    failed = failed || s.api->mysql_field_count(s.m) != 0;
    // Further results are read only when the first one succeeded. The first failure is reported
    // ahead of any failure among them.
    Status more = failed ? Status() : DiscardMoreResults(s, ctx);
    watch.Stop();
    if (failed) return Fail(ConnError(s, ctx, Retry::kUnsafe));
    if (!more) return Fail(more.error());
    // A watch that fired at the very end leaves the result intact but marks the session broken.
    s.NoteInterrupt();
    return NewEmptyRows();
  }

  Status Ping(const Context& ctx) override {
    if (auto ok = BeginOp(*s_, ctx); !ok) return ok;
    Watch watch(s_->intr, ctx);
    int r = s_->api->mysql_ping(s_->m);
    watch.Stop();
    // A ping repeats nothing, so a lost connection here is marked retryable.
    if (r != 0) return Fail(ConnError(*s_, ctx, Retry::kSafe));
    s_->NoteInterrupt();
    return {};
  }

  Result<std::unique_ptr<sql::DriverTx>> Begin(const Context& ctx, const sql::TxOptions& options) override {
    auto level = IsolationText(options.isolation);
    if (!level) return Fail(level.error());
    if (!level->empty()) {
      // SET TRANSACTION without GLOBAL or SESSION applies only to the next transaction, which the
      // START TRANSACTION below opens.
      auto r = RunExec(*s_, ctx, "SET TRANSACTION ISOLATION LEVEL " + *level, Retry::kSafe);
      if (!r) return Fail(r.error());
    }
    auto r = RunExec(*s_, ctx, options.read_only ? "START TRANSACTION READ ONLY" : "START TRANSACTION", Retry::kSafe);
    if (!r) return Fail(r.error());
    return std::unique_ptr<sql::DriverTx>(std::make_unique<MySQLTx>(s_));
  }

  // Checks the session's own state first; the socket is polled only when that passes.
  bool IsValid() const override { return s_->Usable() && IdleSocketAlive(*s_); }

  // Always reports success; Session::Close does nothing on a session already closed.
  Status Close() override {
    s_->Close();
    return {};
  }

 private:
  std::shared_ptr<Session> s_;
};

// ----------------------------------------------------------------------
// Connecting.

// The error number in the "(111)" that ends a connect failure text.
int TrailingErrno(std::string_view text) {
  // Accepts only a text ending in "(digits)". For "... (42)" the span from '(' to the end is 4
  // characters, the digits give 42. Any non-digit, an empty "()" or a span over 8 characters (more
  // than 6 digits) yields 0. The digit limit also keeps the value within int.
  size_t open = text.rfind('(');
  if (text.empty() || text.back() != ')' || open == std::string_view::npos || text.size() - open > 8) return 0;
  int value = 0;
  for (size_t i = open + 1; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

Error DialError(const Config& cfg, Error cause, bool timeout) {
  return Error(std::make_shared<NetError>("dial", "tcp", cfg.addr, std::move(cause), timeout));
}

// Maps the library's connect codes to network errors. The errno found at the end of the text
// selects the error: ETIMEDOUT becomes an i/o timeout, any other positive value a "connect"
// syscall error, and 0 keeps the library text. Any other code goes through ConnError as retryable,
// since a failed connect has sent no statement.
Error ConnectFailure(Session& s, const Context& ctx, const Config& cfg) {
  unsigned code = s.api->mysql_errno(s.m);
  const char* msg = s.api->mysql_error(s.m);
  if (code == CR_CONN_HOST_ERROR || code == CR_CONNECTION_ERROR || code == CR_IPSOCK_ERROR) {
    int err = TrailingErrno(msg);
    if (err == ETIMEDOUT) return DialError(cfg, Error::New("i/o timeout"), true);
    return DialError(cfg, err > 0 ? SyscallErr("connect", err) : Error::New(msg), false);
  }
  if (code == CR_UNKNOWN_HOST) {
    // The lookup error carries an empty address, so the NetError names no host:port.
    return Error(std::make_shared<NetError>("dial", "tcp", "", Errorf("lookup {}: no such host", cfg.host), false));
  }
  return ConnError(s, ctx, Retry::kSafe);
}

// Runs the library's connect in its non-blocking form, so that the wait
// ends when the eventfd is signalled (the context is done) or the time
// limit passes. The name lookup inside the library still blocks.
bool ConnectLoop(Session& s, const Config& cfg, int wake_fd, std::optional<Clock::time_point> deadline,
                 bool& timed_out) {
  MYSQL* ret = nullptr;
  // An empty database name is passed as null, so the login selects no default database.
  const char* db = cfg.db.empty() ? nullptr : cfg.db.c_str();
  // The start call and each continue call return a mask of what the library waits for; 0 means the
  // connect has ended, with ret set on success.
  int status = s.api->mysql_real_connect_start(&ret, s.m, cfg.host.c_str(), cfg.user.c_str(), cfg.password.c_str(),
                                               db, cfg.port, nullptr, 0);
  bool aborted = false;
  while (status != 0) {
    int fd = s.api->mysql_get_socket(s.m);
    if (aborted) {
      // Every further step (the library may try another address) is
      // answered as timed out, which makes it fail at once.
      if (fd >= 0) port::ShutdownSocket(fd);
      status = s.api->mysql_real_connect_cont(&ret, s.m, MYSQL_WAIT_TIMEOUT);
      continue;
    }
    unsigned want = 0;
    if (status & MYSQL_WAIT_READ) want |= port::kSocketReadable;
    if (status & MYSQL_WAIT_WRITE) want |= port::kSocketWritable;
    if (status & MYSQL_WAIT_EXCEPT) want |= port::kSocketUrgent;
    // -1 makes WaitSocket wait without limit, used when the library asks for no timeout.
    int64_t timeout_ms = (status & MYSQL_WAIT_TIMEOUT) ? s.api->mysql_get_timeout_value_ms(s.m) : -1;
    if (deadline) {
      // Rounding up keeps a fraction of a millisecond from becoming a zero-length wait: 0.4 ms
      // left gives 1. The clamp to 0..2^30 keeps the value within int for the cast below.
      int64_t left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      left = std::clamp<int64_t>(left, 0, 1 << 30);
      // The shorter of the library's timeout and the overall deadline decides the wait.
      if (timeout_ms < 0 || left < timeout_ms) timeout_ms = left;
    }
    const port::SocketWait w = port::WaitSocket(fd, want, wake_fd, static_cast<int>(timeout_ms));
    // A signal interrupted the wait, so the same wait is repeated with a freshly computed limit.
    if (w.rc < 0 && w.error == EINTR) continue;
    bool deadline_passed = deadline && Clock::now() >= *deadline;
    if (w.woken || deadline_passed) {
      aborted = true;
      // A wake-up, meaning the context is done, takes precedence: timed_out is set only when the
      // deadline alone ended the wait.
      timed_out = !w.woken;
      continue;
    }
    int wait = 0;
    if (w.rc == 0) {
      // The wait ran out, which the library must be told as a timeout so it can act on its own
      // limit.
      wait = MYSQL_WAIT_TIMEOUT;
    } else {
      if (w.found & port::kSocketReadable) wait |= MYSQL_WAIT_READ;
      if (w.found & port::kSocketWritable) wait |= MYSQL_WAIT_WRITE;
      if (w.found & port::kSocketUrgent) wait |= MYSQL_WAIT_EXCEPT;
      // An error or hang-up on the socket is reported as the readiness the library asked for, so
      // its next read or write meets the failure.
      if (w.found & port::kSocketTrouble) wait |= status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
      // Nothing the library asked for happened, so the loop waits again.
      if (wait == 0) continue;
    }
    status = s.api->mysql_real_connect_cont(&ret, s.m, wait);
  }
  // An aborted connect counts as failed even when the library finished it successfully.
  return ret != nullptr && !aborted;
}

// Opens one connection's session (see OpenConn).
Result<std::shared_ptr<Session>> OpenSession(const Context& ctx, const Config& cfg) {
  Result<const MariaDbApi*> api = MariaDbApi::Get();
  if (!api) return Fail(api.error());
  // A context that is already done stops the connect before any handle is made.
  if (Error e = ctx.Err()) return Fail(e);
  auto s = std::make_shared<Session>();
  s->api = *api;
  s->check_liveness = cfg.check_conn_liveness;
  s->m = s->api->mysql_init(nullptr);
  // mysql_init with a null argument allocates the handle, so a null result means the allocation
  // failed.
  if (s->m == nullptr) return Fail("mysql: out of memory");

  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  unsigned int local_infile = 0;
  my_bool reconnect = 0;
  // Non-blocking mode is what the _start and _cont calls of ConnectLoop need.
  s->api->mysql_options(s->m, MYSQL_OPT_NONBLOCK, nullptr);
  s->api->mysql_options(s->m, MYSQL_OPT_PROTOCOL, &protocol);
  s->api->mysql_options(s->m, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  s->api->mysql_options(s->m, MYSQL_OPT_RECONNECT, &reconnect);
  s->api->mysql_options(s->m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  std::optional<Clock::time_point> deadline;
  if (cfg.timeout.count() > 0) {
    // The library's own limit is in whole seconds, rounded up (1.5 s gives 2) and capped at 2^30.
    // The deadline keeps the exact timeout.
    int64_t secs = std::chrono::ceil<std::chrono::seconds>(cfg.timeout).count();
    unsigned int timeout = static_cast<unsigned int>(std::min<int64_t>(secs, 1 << 30));
    s->api->mysql_options(s->m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    deadline = Clock::now() + cfg.timeout;
  }
  for (const auto& [name, value] : cfg.connection_attributes) {
    if (s->api->mysql_optionsv(s->m, MYSQL_OPT_CONNECT_ATTR_ADD, name.c_str(), value.c_str()) != 0) {
      return Fail(Errorf("mysql: connection attribute {}: {}", Quote(name), s->api->mysql_error(s->m)));
    }
  }

  // Watch wakes ConnectLoop through this descriptor when the context is done.
  int wake = s->intr->WakeFd();
  if (wake < 0) return Fail(SyscallErr("eventfd", errno));
  Watch watch(s->intr, ctx);
  bool timed_out = false;
  bool ok = ConnectLoop(*s, cfg, wake, deadline, timed_out);
  watch.Stop();
  // When the interrupter fired and the context is done, the context's error replaces whatever the
  // connect reported.
  if (s->intr->fired() && ctx.Err()) return Fail(ctx.Err());
  if (timed_out) return Fail(DialError(cfg, Error::New("i/o timeout"), true));
  if (!ok) return Fail(ConnectFailure(*s, ctx, cfg));
  // The interrupter keeps a duplicate of the connected socket. That is the descriptor it shuts
  // down and that the liveness check polls.
  port::UniqueFd dup(port::DuplicateFd(s->api->mysql_get_socket(s->m)));
  if (!dup) return Fail(SyscallErr("fcntl", errno));
  s->intr->SetSocket(std::move(dup));
  // The server's id of this connection, which KILL QUERY needs to name it.
  s->thread_id = s->api->mysql_thread_id(s->m);
  return s;
}

}  // namespace

// Only here is origin set. Sessions opened by KillStatement have none, so closing them never kills
// in turn.
Result<std::unique_ptr<sql::DriverConn>> OpenConn(const Context& ctx, const Config& cfg) {
  auto s = OpenSession(ctx, cfg);
  if (!s) return Fail(s.error());
  (*s)->origin = std::make_shared<const Config>(cfg);
  return std::unique_ptr<sql::DriverConn>(std::make_unique<MySQLConn>(std::move(*s)));
}

void KillStatement(const Config& origin, unsigned long thread_id) {
  Config cfg = origin;
  cfg.db.clear();  // the kill needs none, and one dropped meanwhile would refuse the login
  // Example: an origin timeout of 1 s keeps 1 s; 10 s or no timeout (0) gives kKillTimeout.
  cfg.timeout = origin.timeout.count() > 0 ? std::min<Duration>(origin.timeout, kKillTimeout) : kKillTimeout;
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), cfg.timeout);
  // The session is destroyed at the end of this statement, and its Close then closes the side
  // connection. A failed connect or KILL is dropped.
  if (auto s = OpenSession(ctx, cfg)) {
    (void)RunExec(**s, ctx, fmt::format("KILL QUERY {}", thread_id), Retry::kUnsafe);
  }
  // Releases the timeout context's resources once the kill has been tried.
  cancel();
}

}  // namespace kestrom::mysql
