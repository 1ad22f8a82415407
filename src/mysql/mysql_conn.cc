#include "mysql/mysql_conn.h"

#include <errmsg.h>
#include <fcntl.h>
#include <mysql.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "base/quote.h"
#include "mysql/type_names.h"

namespace kestrom::mysql {

std::string MySQLError::Text() const {
  if (sql_state_.empty()) return fmt::format("Error {}: {}", number_, message_);
  return fmt::format("Error {} ({}): {}", number_, sql_state_, message_);
}

namespace {

// Rows left unread at Close that are read and dropped to keep the
// connection; when more are left the connection is given up instead.
constexpr int kMaxDrainRows = 1000;

std::once_flag g_library_once;

// Interrupts the blocked library calls of one connection from the thread
// that cancels its Context. It owns a duplicate of the connection's socket,
// so a shutdown never reaches a descriptor number that the library closed
// and the system handed to someone else, and, while connecting, an eventfd
// that wakes the connect loop. Thread-safe.
class Interrupter {
 public:
  ~Interrupter() {
    CloseSocket();
    if (wake_ >= 0) ::close(wake_);
  }
  // From Context callbacks: marks the connection interrupted and makes any
  // blocked call return.
  void Fire() {
    std::lock_guard<std::mutex> lock(mu_);
    fired_ = true;
    if (sock_ >= 0) ::shutdown(sock_, SHUT_RDWR);
    Wake();
  }
  // Gives the connection up without marking it interrupted.
  void ShutdownSocket() {
    std::lock_guard<std::mutex> lock(mu_);
    if (sock_ >= 0) ::shutdown(sock_, SHUT_RDWR);
  }
  bool fired() const {
    std::lock_guard<std::mutex> lock(mu_);
    return fired_;
  }
  int socket() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sock_;
  }
  void SetSocket(int fd) {  // takes ownership
    std::lock_guard<std::mutex> lock(mu_);
    sock_ = fd;
  }
  void CloseSocket() {
    std::lock_guard<std::mutex> lock(mu_);
    if (sock_ >= 0) ::close(sock_);
    sock_ = -1;
  }
  // The eventfd of the connect loop, made on first use; -1 on failure.
  int WakeFd() {
    std::lock_guard<std::mutex> lock(mu_);
    if (wake_ < 0) wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fired_) Wake();
    return wake_;
  }

 private:
  void Wake() {
    uint64_t one = 1;
    if (wake_ >= 0 && ::write(wake_, &one, sizeof one) < 0) {
      // The counter is already non-zero: the loop wakes anyway.
    }
  }
  mutable std::mutex mu_;
  int sock_ = -1;
  int wake_ = -1;
  bool fired_ = false;
};

// Watches a Context for the time of one operation (or of open rows).
// Stop() returns only when the callback is not running and never will.
class Watch {
 public:
  Watch() = default;
  Watch(const std::shared_ptr<Interrupter>& intr, const Context& ctx) : cb_(ctx.OnDone([intr] { intr->Fire(); })) {}
  void Stop() { cb_.Reset(); }

 private:
  Context::Callback cb_;
};

// The state of one connection, shared by the connection and the statements
// and rows made from it, so that the MYSQL handle outlives all of them.
struct Session {
  MYSQL* m = nullptr;
  std::shared_ptr<Interrupter> intr = std::make_shared<Interrupter>();
  bool check_liveness = true;
  bool broken = false;
  int open_rows = 0;                 // rows being streamed (text or prepared)
  MYSQL_RES* open_result = nullptr;  // the text-protocol result being streamed

  ~Session() { Close(); }
  void Close() {
    if (m == nullptr) return;
    if (open_result != nullptr) {
      // Freeing an unread result reads it to its end: end it at once.
      intr->ShutdownSocket();
      mysql_free_result(open_result);
      open_result = nullptr;
    }
    mysql_close(m);
    m = nullptr;
    intr->CloseSocket();
  }
  bool Usable() const { return m != nullptr && !broken && !intr->fired(); }
  // After a watched call that succeeded: when the watch fired at its very
  // end the call keeps its result, but the socket is shut down.
  void NoteInterrupt() {
    if (intr->fired()) broken = true;
  }
};

enum class Retry { kSafe, kUnsafe };

bool IsLostConnection(unsigned code) {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED ||
         code == CR_ERR_NET_READ || code == CR_ERR_NET_WRITE;
}

// The error of a failed library call: the context's error when the watch
// fired (the failure then comes from the shut-down socket), else the
// library's error; a lost connection breaks the session.
Error OpError(Session& s, const Context& ctx, unsigned code, const char* state, const char* message, Retry retry) {
  if (s.intr->fired()) {
    s.broken = true;
    if (Error e = ctx.Err()) return e;
  }
  std::string msg = message != nullptr ? message : "";
  if (IsLostConnection(code)) {
    s.broken = true;
    Error e = Error::New("driver: bad connection: " + msg);
    return retry == Retry::kSafe ? sql::BadConnError(e) : e;
  }
  if (code == 0) return Error::New(msg.empty() ? "mysql: unknown error" : msg);
  if ((code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || code >= CER_MIN_ERROR) return Error::New(msg);
  return Error(std::make_shared<MySQLError>(code, state != nullptr ? state : "", msg));
}

Error ConnError(Session& s, const Context& ctx, Retry retry) {
  return OpError(s, ctx, mysql_errno(s.m), mysql_sqlstate(s.m), mysql_error(s.m), retry);
}

Error StmtError(Session& s, MYSQL_STMT* st, const Context& ctx, Retry retry) {
  return OpError(s, ctx, mysql_stmt_errno(st), mysql_stmt_sqlstate(st), mysql_stmt_error(st), retry);
}

// The liveness check of an idle connection: it has nothing to read, so
// data or a hang-up means that the server closed it (or sent an error
// before closing). Marks the session broken when it fails.
bool IdleSocketAlive(Session& s) {
  if (!s.check_liveness || s.open_rows > 0) return true;
  pollfd p{s.intr->socket(), POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) == 0) return true;
  s.broken = true;
  return false;
}

// Whether an operation may start. When the context is already done nothing
// is sent and the connection stays usable; when the connection is broken
// (or fails the liveness check) nothing is sent and the pool may retry the
// operation elsewhere.
Status BeginOp(Session& s, const Context& ctx) {
  if (Error e = ctx.Err()) return Fail(e);
  if (!s.Usable() || !IdleSocketAlive(s)) return Fail(sql::ErrBadConn());
  if (s.open_rows > 0) return Fail("mysql: the connection is busy with open rows");
  return {};
}

std::vector<ColumnKind> KindsOf(MYSQL_FIELD* fields, unsigned n, std::vector<std::string>& names) {
  std::vector<ColumnKind> kinds(n);
  names.resize(n);
  for (unsigned i = 0; i < n; ++i) {
    names[i].assign(fields[i].name, fields[i].name_length);
    kinds[i] = ColumnKind{static_cast<int>(fields[i].type), fields[i].flags, fields[i].charsetnr, fields[i].decimals};
  }
  return kinds;
}

std::vector<std::string> TypeNamesOf(const std::vector<ColumnKind>& kinds) {
  std::vector<std::string> out;
  for (const ColumnKind& k : kinds) out.push_back(DatabaseTypeName(k));
  return out;
}

// Reads and drops the further results of a statement (a procedure call
// ends with one). The caller watches the context.
Status DiscardMoreResults(Session& s, const Context& ctx) {
  while (mysql_more_results(s.m)) {
    int r = mysql_next_result(s.m);
    if (r < 0) break;
    MYSQL_RES* res = r == 0 ? mysql_use_result(s.m) : nullptr;
    if (res != nullptr) {
      while (mysql_fetch_row(res) != nullptr) {
      }
    }
    Error err = mysql_errno(s.m) != 0 ? ConnError(s, ctx, Retry::kUnsafe) : Error();
    if (res != nullptr) mysql_free_result(res);
    if (err) return Fail(err);
  }
  return {};
}

// Runs a statement without arguments and reads away any rows it returns.
Result<sql::ExecResult> RunExec(Session& s, const Context& ctx, std::string_view query, Retry retry) {
  if (auto ok = BeginOp(s, ctx); !ok) return Fail(ok.error());
  Watch watch(s.intr, ctx);
  sql::ExecResult result;
  Error err;
  if (mysql_real_query(s.m, query.data(), query.size()) != 0) {
    err = ConnError(s, ctx, retry);
  } else if (MYSQL_RES* res = mysql_use_result(s.m); res != nullptr) {
    while (mysql_fetch_row(res) != nullptr) {
    }
    if (mysql_errno(s.m) != 0) err = ConnError(s, ctx, Retry::kUnsafe);
    mysql_free_result(res);
  } else if (mysql_field_count(s.m) != 0) {
    err = ConnError(s, ctx, Retry::kUnsafe);
  } else {
    result.rows_affected = static_cast<int64_t>(mysql_affected_rows(s.m));
    result.last_insert_id = static_cast<int64_t>(mysql_insert_id(s.m));
    result.has_last_insert_id = true;
  }
  if (!err) {
    if (auto more = DiscardMoreResults(s, ctx); !more) err = more.error();
  }
  watch.Stop();
  if (err) return Fail(err);
  s.NoteInterrupt();
  return result;
}

// ----------------------------------------------------------------------
// Rows of a plain query (text protocol, streamed).

class TextRows final : public sql::DriverRows {
 public:
  TextRows(std::shared_ptr<Session> s, MYSQL_RES* res, Watch watch, Context ctx)
      : s_(std::move(s)), res_(res), watch_(std::move(watch)), ctx_(std::move(ctx)) {
    kinds_ = KindsOf(mysql_fetch_fields(res_), mysql_num_fields(res_), columns_);
    s_->open_rows++;
    s_->open_result = res_;
  }
  ~TextRows() override { (void)Close(); }

  const std::vector<std::string>& Columns() const override { return columns_; }
  Result<std::vector<std::string>> ColumnTypeNames() const override { return TypeNamesOf(kinds_); }

  Status Next(std::vector<sql::Value>& dest) override {
    if (res_ == nullptr) return Fail(err_ ? err_ : sql::ErrEndOfRows());
    if (s_->open_result != res_) return Fail(Finish(Error::New("mysql: the connection was closed")));
    MYSQL_ROW row = mysql_fetch_row(res_);
    if (row == nullptr) {
      Error err = mysql_errno(s_->m) != 0 ? ConnError(*s_, ctx_, Retry::kUnsafe) : Error();
      FreeResult();
      if (!err) {
        Status more = DiscardMoreResults(*s_, ctx_);
        if (!more) err = more.error();
      }
      Finish(err);
      return Fail(err ? err : sql::ErrEndOfRows());
    }
    unsigned long* lengths = mysql_fetch_lengths(res_);
    dest.resize(kinds_.size());
    for (size_t i = 0; i < kinds_.size(); ++i) {
      if (row[i] == nullptr) {
        dest[i] = sql::Null{};
      } else {
        AssignTextCell(dest[i], kinds_[i], std::string_view(row[i], lengths[i]));
      }
    }
    return {};
  }

  Status Close() override {
    if (res_ == nullptr) return {};
    if (s_->open_result == res_) {
      int left = kMaxDrainRows;
      while (left-- > 0 && mysql_fetch_row(res_) != nullptr) {
      }
      if (left < 0) {
        // Too much is left: give the connection up rather than read on.
        s_->intr->ShutdownSocket();
        s_->broken = true;
      }
      if (IsLostConnection(mysql_errno(s_->m))) s_->broken = true;
      FreeResult();
      if (!s_->broken) (void)DiscardMoreResults(*s_, ctx_);
    }
    Finish(Error());
    return {};
  }

 private:
  void FreeResult() {
    if (s_->open_result != res_) return;
    mysql_free_result(res_);
    s_->open_result = nullptr;
  }
  // Ends the rows; `err` is what later calls of Next report.
  Error Finish(Error err) {
    FreeResult();
    watch_.Stop();
    if (s_->intr->fired()) s_->broken = true;
    if (res_ != nullptr) s_->open_rows--;
    res_ = nullptr;
    err_ = err;
    return err;
  }

  std::shared_ptr<Session> s_;
  MYSQL_RES* res_;
  Watch watch_;
  Context ctx_;
  std::vector<std::string> columns_;
  std::vector<ColumnKind> kinds_;
  Error err_;
};

// Rows of a statement that returned no result set.
class EmptyRows final : public sql::DriverRows {
 public:
  const std::vector<std::string>& Columns() const override { return columns_; }
  Result<std::vector<std::string>> ColumnTypeNames() const override { return std::vector<std::string>{}; }
  Status Next(std::vector<sql::Value>&) override { return Fail(sql::ErrEndOfRows()); }
  Status Close() override { return {}; }

 private:
  std::vector<std::string> columns_;
};

// ----------------------------------------------------------------------
// Prepared statements (binary protocol).

// Owns the MYSQL_STMT; shared by the statement and its open rows, so the
// statement closes with the last of them.
struct StmtHandle {
  std::shared_ptr<Session> s;
  MYSQL_STMT* st = nullptr;
  bool rows_open = false;
  ~StmtHandle() {
    if (st != nullptr) mysql_stmt_close(st);
  }
};

// Argument buffers for one execution. Texts are not copied: the binds point
// into the caller's values, which outlive the execution.
struct ParamBinding {
  std::vector<MYSQL_BIND> binds;
  std::vector<int64_t> ints;
  std::vector<double> doubles;
  std::vector<float> floats;
  std::vector<signed char> tinies;
  std::vector<MYSQL_TIME> times;
};

Status BindParams(const std::vector<sql::Value>& args, ParamBinding& pb) {
  size_t n = args.size();
  pb.binds.assign(n, MYSQL_BIND{});
  pb.ints.assign(n, 0);
  pb.doubles.assign(n, 0);
  pb.floats.assign(n, 0);
  pb.tinies.assign(n, 0);
  pb.times.assign(n, MYSQL_TIME{});
  for (size_t i = 0; i < n; ++i) {
    MYSQL_BIND& b = pb.binds[i];
    const sql::Value& v = args[i];
    auto text = [&b](const std::string& s, enum_field_types type) {
      b.buffer_type = type;
      b.buffer = const_cast<char*>(s.data());  // only read by the library
      b.buffer_length = s.size();
    };
    auto number = [&b](enum_field_types type, void* buffer) {
      b.buffer_type = type;
      b.buffer = buffer;
    };
    if (std::holds_alternative<sql::Null>(v)) {
      b.buffer_type = MYSQL_TYPE_NULL;
    } else if (auto* i64 = std::get_if<int64_t>(&v)) {
      pb.ints[i] = *i64;
      number(MYSQL_TYPE_LONGLONG, &pb.ints[i]);
    } else if (auto* u64 = std::get_if<uint64_t>(&v)) {
      std::memcpy(&pb.ints[i], u64, sizeof *u64);
      number(MYSQL_TYPE_LONGLONG, &pb.ints[i]);
      b.is_unsigned = 1;
    } else if (auto* f = std::get_if<float>(&v)) {
      pb.floats[i] = *f;
      number(MYSQL_TYPE_FLOAT, &pb.floats[i]);
    } else if (auto* d = std::get_if<double>(&v)) {
      pb.doubles[i] = *d;
      number(MYSQL_TYPE_DOUBLE, &pb.doubles[i]);
    } else if (auto* flag = std::get_if<bool>(&v)) {
      pb.tinies[i] = *flag ? 1 : 0;
      number(MYSQL_TYPE_TINY, &pb.tinies[i]);
    } else if (auto* s = std::get_if<std::string>(&v)) {
      text(*s, MYSQL_TYPE_STRING);
    } else if (auto* bytes = std::get_if<sql::Bytes>(&v)) {
      text(bytes->data, MYSQL_TYPE_BLOB);
    } else if (auto* t = std::get_if<sql::Time>(&v)) {
      // The years 0 to 9999, which a DATETIME holds.
      if (t->unix_seconds < -62167219200LL || t->unix_seconds > 253402300799LL) {
        return Fail(fmt::format("mysql: argument {} is a time outside the years 0 to 9999", i + 1));
      }
      TemporalParts p = UtcParts(t->unix_seconds, t->nanos);
      MYSQL_TIME& mt = pb.times[i];
      mt.year = p.year, mt.month = p.month, mt.day = p.day;
      mt.hour = p.hour, mt.minute = p.minute, mt.second = p.second, mt.second_part = p.micros;
      mt.time_type = MYSQL_TIMESTAMP_DATETIME;
      number(MYSQL_TYPE_DATETIME, &mt);
    } else if (auto* other = std::get_if<sql::OtherValue>(&v)) {
      text(other->text, MYSQL_TYPE_STRING);
    }
  }
  return {};
}

bool IsTemporal(int type) {
  return type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_NEWDATE || type == MYSQL_TYPE_TIME ||
         type == MYSQL_TYPE_DATETIME || type == MYSQL_TYPE_TIMESTAMP;
}

class StmtRows final : public sql::DriverRows {
 public:
  // Takes the columns of the executed statement of `h`.
  StmtRows(std::shared_ptr<StmtHandle> h, MYSQL_FIELD* fields, unsigned n, Watch watch, Context ctx)
      : h_(std::move(h)), watch_(std::move(watch)), ctx_(std::move(ctx)), cols_(n), binds_(n, MYSQL_BIND{}) {
    kinds_ = KindsOf(fields, n, columns_);
    for (unsigned i = 0; i < n; ++i) {
      Column& c = cols_[i];
      MYSQL_BIND& b = binds_[i];
      const ColumnKind& k = kinds_[i];
      if (IsIntegerKind(k)) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;  // the library widens smaller integers
        b.buffer = &c.num.i;
        b.is_unsigned = (k.flags & UNSIGNED_FLAG) != 0;
      } else if (k.type == MYSQL_TYPE_FLOAT) {
        b.buffer_type = MYSQL_TYPE_FLOAT;
        b.buffer = &c.num.f;
      } else if (k.type == MYSQL_TYPE_DOUBLE) {
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &c.num.d;
      } else if (IsTemporal(k.type)) {
        b.buffer_type = static_cast<enum_field_types>(k.type);
        b.buffer = &c.num.t;
      } else {
        c.data.resize(256);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.data.data();
        b.buffer_length = c.data.size();
      }
      b.length = &c.length;
      b.is_null = &c.is_null;
      b.error = &c.error;
    }
    h_->rows_open = true;
    h_->s->open_rows++;
    if (mysql_stmt_bind_result(h_->st, binds_.data()) != 0) bind_err_ = StmtError(*h_->s, h_->st, ctx_, Retry::kUnsafe);
  }
  ~StmtRows() override { (void)Close(); }

  const std::vector<std::string>& Columns() const override { return columns_; }
  Result<std::vector<std::string>> ColumnTypeNames() const override { return TypeNamesOf(kinds_); }

  Status Next(std::vector<sql::Value>& dest) override {
    if (!active_) return Fail(err_ ? err_ : sql::ErrEndOfRows());
    if (bind_err_) return Fail(Finish(bind_err_));
    if (h_->s->m == nullptr) return Fail(Finish(Error::New("mysql: the connection was closed")));
    int r = mysql_stmt_fetch(h_->st);
    if (r == MYSQL_NO_DATA) {
      Finish(Error());
      return Fail(sql::ErrEndOfRows());
    }
    if (r == 1) return Fail(Finish(FetchError()));
    dest.resize(cols_.size());
    bool rebind = false;
    for (size_t i = 0; i < cols_.size(); ++i) {
      Column& c = cols_[i];
      const ColumnKind& k = kinds_[i];
      MYSQL_BIND& b = binds_[i];
      if (c.is_null) {
        dest[i] = sql::Null{};
      } else if (IsIntegerKind(k)) {
        uint64_t u;
        std::memcpy(&u, &c.num.i, sizeof u);
        dest[i] = b.is_unsigned ? sql::Value(u) : sql::Value(c.num.i);
      } else if (k.type == MYSQL_TYPE_FLOAT) {
        dest[i] = c.num.f;
      } else if (k.type == MYSQL_TYPE_DOUBLE) {
        dest[i] = c.num.d;
      } else if (IsTemporal(k.type)) {
        const MYSQL_TIME& t = c.num.t;
        TemporalParts p{t.neg != 0, t.year, t.month, t.day, t.hour, t.minute, t.second, t.second_part};
        dest[i] = sql::Bytes{FormatTemporal(k, p)};
      } else {
        if (c.length > c.data.size()) {
          // Longer than the buffer: fetch this column again into a bigger
          // one, which later rows then use.
          c.data.resize(c.length);
          b.buffer = c.data.data();
          b.buffer_length = c.data.size();
          rebind = true;
          if (mysql_stmt_fetch_column(h_->st, &b, static_cast<unsigned>(i), 0) != 0) {
            return Fail(Finish(FetchError()));
          }
        }
        dest[i] = sql::Bytes{std::string(c.data.data(), c.length)};
      }
    }
    if (rebind && mysql_stmt_bind_result(h_->st, binds_.data()) != 0) {
      bind_err_ = StmtError(*h_->s, h_->st, ctx_, Retry::kUnsafe);
    }
    return {};
  }

  Status Close() override {
    if (!active_) return {};
    if (h_->s->m != nullptr && !bind_err_) {
      int left = kMaxDrainRows;
      int r = 0;
      while (left-- > 0 && (r = mysql_stmt_fetch(h_->st)) != MYSQL_NO_DATA && r != 1) {
      }
      if (left < 0) {
        h_->s->intr->ShutdownSocket();
        h_->s->broken = true;
      }
    }
    Finish(Error());
    return {};
  }

 private:
  struct Column {
    union {
      int64_t i;
      float f;
      double d;
      MYSQL_TIME t;
    } num{};
    std::vector<char> data;
    unsigned long length = 0;
    my_bool is_null = 0;
    my_bool error = 0;
  };

  Error FetchError() {
    watch_.Stop();
    return StmtError(*h_->s, h_->st, ctx_, Retry::kUnsafe);
  }

  // Ends the rows: the rest of the result is dropped (at once when the
  // connection is broken); `err` is what later calls of Next report.
  Error Finish(Error err) {
    Session& s = *h_->s;
    if (s.m != nullptr) {
      if (IsLostConnection(mysql_stmt_errno(h_->st))) s.broken = true;
      if (s.broken) s.intr->ShutdownSocket();
      mysql_stmt_free_result(h_->st);
      while (!s.broken && mysql_stmt_more_results(h_->st) && mysql_stmt_next_result(h_->st) == 0) {
        mysql_stmt_free_result(h_->st);
      }
    }
    watch_.Stop();
    if (s.intr->fired()) s.broken = true;
    if (active_) {
      h_->rows_open = false;
      s.open_rows--;
      active_ = false;
    }
    err_ = err;
    return err;
  }

  std::shared_ptr<StmtHandle> h_;
  Watch watch_;
  Context ctx_;
  std::vector<std::string> columns_;
  std::vector<ColumnKind> kinds_;
  std::vector<Column> cols_;  // never resized: the binds point into it
  std::vector<MYSQL_BIND> binds_;
  bool active_ = true;
  Error bind_err_;
  Error err_;
};

class MySQLStmt final : public sql::DriverStmt {
 public:
  explicit MySQLStmt(std::shared_ptr<StmtHandle> h) : h_(std::move(h)) {}
  ~MySQLStmt() override { (void)Close(); }

  int NumInput() const override { return h_ ? static_cast<int>(mysql_stmt_param_count(h_->st)) : -1; }

  Result<sql::ExecResult> Exec(const Context& ctx, const std::vector<sql::Value>& args) override {
    ParamBinding pb;
    if (auto ok = Execute(ctx, args, pb); !ok) return Fail(ok.error());
    Session& s = *h_->s;
    sql::ExecResult result;
    if (mysql_stmt_field_count(h_->st) == 0) {
      result.rows_affected = static_cast<int64_t>(mysql_stmt_affected_rows(h_->st));
      result.last_insert_id = static_cast<int64_t>(mysql_stmt_insert_id(h_->st));
      result.has_last_insert_id = true;
    }
    // Reads away any rows, then the further results of a procedure call.
    Watch watch(s.intr, ctx);
    bool failed = mysql_stmt_free_result(h_->st) != 0;
    while (!failed && mysql_stmt_more_results(h_->st)) {
      int r = mysql_stmt_next_result(h_->st);
      if (r != 0) {
        failed = r > 0;
        break;
      }
      failed = mysql_stmt_free_result(h_->st) != 0;
    }
    watch.Stop();
    if (failed) return Fail(StmtError(s, h_->st, ctx, Retry::kUnsafe));
    s.NoteInterrupt();
    return result;
  }

  Result<std::unique_ptr<sql::DriverRows>> Query(const Context& ctx, const std::vector<sql::Value>& args) override {
    ParamBinding pb;
    if (auto ok = Execute(ctx, args, pb); !ok) return Fail(ok.error());
    Session& s = *h_->s;
    Watch watch(s.intr, ctx);
    MYSQL_RES* meta = mysql_stmt_result_metadata(h_->st);
    if (meta == nullptr) {
      watch.Stop();
      if (mysql_stmt_errno(h_->st) != 0) return Fail(StmtError(s, h_->st, ctx, Retry::kUnsafe));
      while (mysql_stmt_more_results(h_->st) && mysql_stmt_next_result(h_->st) == 0) {
      }
      return std::unique_ptr<sql::DriverRows>(std::make_unique<EmptyRows>());
    }
    auto rows = std::make_unique<StmtRows>(h_, mysql_fetch_fields(meta), mysql_num_fields(meta), std::move(watch), ctx);
    mysql_free_result(meta);
    return std::unique_ptr<sql::DriverRows>(std::move(rows));
  }

  Status Close() override {
    h_.reset();
    return {};
  }

 private:
  // Binds the arguments and executes, watching the context meanwhile.
  Status Execute(const Context& ctx, const std::vector<sql::Value>& args, ParamBinding& pb) {
    if (!h_) return Fail("sql: statement is closed");
    if (h_->rows_open) return Fail("mysql: the statement has open rows");
    if (auto ok = BeginOp(*h_->s, ctx); !ok) return ok;
    unsigned long want = mysql_stmt_param_count(h_->st);
    if (args.size() != want) return Fail(fmt::format("sql: expected {} arguments, got {}", want, args.size()));
    if (auto ok = BindParams(args, pb); !ok) return ok;
    Session& s = *h_->s;
    if (want > 0 && mysql_stmt_bind_param(h_->st, pb.binds.data()) != 0) {
      return Fail(StmtError(s, h_->st, ctx, Retry::kUnsafe));
    }
    Watch watch(s.intr, ctx);
    int r = mysql_stmt_execute(h_->st);
    watch.Stop();
    if (r != 0) return Fail(StmtError(s, h_->st, ctx, Retry::kUnsafe));
    s.NoteInterrupt();
    return {};
  }

  std::shared_ptr<StmtHandle> h_;
};

// ----------------------------------------------------------------------
// Transactions and the connection.

class MySQLTx final : public sql::DriverTx {
 public:
  explicit MySQLTx(std::shared_ptr<Session> s) : s_(std::move(s)) {}
  Status Commit() override { return End("COMMIT", Retry::kUnsafe); }
  Status Rollback() override { return End("ROLLBACK", Retry::kSafe); }

 private:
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
  return Fail("mysql: unsupported isolation level");
}

class MySQLConn final : public sql::DriverConn {
 public:
  explicit MySQLConn(std::shared_ptr<Session> s) : s_(std::move(s)) {}
  ~MySQLConn() override { (void)Close(); }

  Result<std::unique_ptr<sql::DriverStmt>> Prepare(const Context& ctx, const std::string& query) override {
    if (auto ok = BeginOp(*s_, ctx); !ok) return Fail(ok.error());
    auto h = std::make_shared<StmtHandle>();
    h->s = s_;
    h->st = mysql_stmt_init(s_->m);
    if (h->st == nullptr) return Fail(ConnError(*s_, ctx, Retry::kSafe));
    Watch watch(s_->intr, ctx);
    int r = mysql_stmt_prepare(h->st, query.data(), query.size());
    watch.Stop();
    if (r != 0) return Fail(StmtError(*s_, h->st, ctx, Retry::kSafe));
    s_->NoteInterrupt();
    return std::unique_ptr<sql::DriverStmt>(std::make_unique<MySQLStmt>(std::move(h)));
  }

  Result<sql::ExecResult> Exec(const Context& ctx, const std::string& query,
                               const std::vector<sql::Value>& args) override {
    if (!args.empty()) return Fail(sql::ErrSkip());
    return RunExec(*s_, ctx, query, Retry::kUnsafe);
  }

  Result<std::unique_ptr<sql::DriverRows>> Query(const Context& ctx, const std::string& query,
                                                 const std::vector<sql::Value>& args) override {
    if (!args.empty()) return Fail(sql::ErrSkip());
    Session& s = *s_;
    if (auto ok = BeginOp(s, ctx); !ok) return Fail(ok.error());
    Watch watch(s.intr, ctx);
    bool failed = mysql_real_query(s.m, query.data(), query.size()) != 0;
    MYSQL_RES* res = failed ? nullptr : mysql_use_result(s.m);
    if (res != nullptr) {
      return std::unique_ptr<sql::DriverRows>(std::make_unique<TextRows>(s_, res, std::move(watch), ctx));
    }
    failed = failed || mysql_field_count(s.m) != 0;
    Status more = failed ? Status() : DiscardMoreResults(s, ctx);
    watch.Stop();
    if (failed) return Fail(ConnError(s, ctx, Retry::kUnsafe));
    if (!more) return Fail(more.error());
    s.NoteInterrupt();
    return std::unique_ptr<sql::DriverRows>(std::make_unique<EmptyRows>());
  }

  Status Ping(const Context& ctx) override {
    if (auto ok = BeginOp(*s_, ctx); !ok) return ok;
    Watch watch(s_->intr, ctx);
    int r = mysql_ping(s_->m);
    watch.Stop();
    if (r != 0) return Fail(ConnError(*s_, ctx, Retry::kSafe));
    s_->NoteInterrupt();
    return {};
  }

  Result<std::unique_ptr<sql::DriverTx>> Begin(const Context& ctx, const sql::TxOptions& options) override {
    auto level = IsolationText(options.isolation);
    if (!level) return Fail(level.error());
    if (!level->empty()) {
      auto r = RunExec(*s_, ctx, "SET TRANSACTION ISOLATION LEVEL " + *level, Retry::kSafe);
      if (!r) return Fail(r.error());
    }
    auto r = RunExec(*s_, ctx, options.read_only ? "START TRANSACTION READ ONLY" : "START TRANSACTION", Retry::kSafe);
    if (!r) return Fail(r.error());
    return std::unique_ptr<sql::DriverTx>(std::make_unique<MySQLTx>(s_));
  }

  bool IsValid() const override { return s_->Usable() && IdleSocketAlive(*s_); }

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

Error ConnectFailure(Session& s, const Context& ctx, const Config& cfg) {
  unsigned code = mysql_errno(s.m);
  const char* msg = mysql_error(s.m);
  if (code == CR_CONN_HOST_ERROR || code == CR_CONNECTION_ERROR || code == CR_IPSOCK_ERROR) {
    int err = TrailingErrno(msg);
    if (err == ETIMEDOUT) return DialError(cfg, Error::New("i/o timeout"), true);
    return DialError(cfg, err > 0 ? SyscallErr("connect", err) : Error::New(msg), false);
  }
  if (code == CR_UNKNOWN_HOST) {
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
  const char* db = cfg.db.empty() ? nullptr : cfg.db.c_str();
  int status = mysql_real_connect_start(&ret, s.m, cfg.host.c_str(), cfg.user.c_str(), cfg.password.c_str(), db,
                                        cfg.port, nullptr, 0);
  bool aborted = false;
  while (status != 0) {
    int fd = mysql_get_socket(s.m);
    if (aborted) {
      // Every further step (the library may try another address) is
      // answered as timed out, which makes it fail at once.
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
      status = mysql_real_connect_cont(&ret, s.m, MYSQL_WAIT_TIMEOUT);
      continue;
    }
    short events = 0;
    if (status & MYSQL_WAIT_READ) events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE) events |= POLLOUT;
    if (status & MYSQL_WAIT_EXCEPT) events |= POLLPRI;
    int64_t timeout_ms = (status & MYSQL_WAIT_TIMEOUT) ? mysql_get_timeout_value_ms(s.m) : -1;
    if (deadline) {
      int64_t left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      left = std::clamp<int64_t>(left, 0, 1 << 30);
      if (timeout_ms < 0 || left < timeout_ms) timeout_ms = left;
    }
    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    int r = ::poll(fds, 2, static_cast<int>(timeout_ms));
    if (r < 0 && errno == EINTR) continue;
    bool deadline_passed = deadline && Clock::now() >= *deadline;
    if (fds[1].revents != 0 || deadline_passed) {
      aborted = true;
      timed_out = fds[1].revents == 0;
      continue;
    }
    int wait = 0;
    if (r == 0) {
      wait = MYSQL_WAIT_TIMEOUT;
    } else {
      short got = fds[0].revents;
      if (got & POLLIN) wait |= MYSQL_WAIT_READ;
      if (got & POLLOUT) wait |= MYSQL_WAIT_WRITE;
      if (got & POLLPRI) wait |= MYSQL_WAIT_EXCEPT;
      if (got & (POLLERR | POLLHUP | POLLNVAL)) wait |= status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
      if (wait == 0) continue;
    }
    status = mysql_real_connect_cont(&ret, s.m, wait);
  }
  return ret != nullptr && !aborted;
}

}  // namespace

Result<std::unique_ptr<sql::DriverConn>> OpenConn(const Context& ctx, const Config& cfg) {
  std::call_once(g_library_once, [] { mysql_library_init(0, nullptr, nullptr); });
  if (Error e = ctx.Err()) return Fail(e);
  auto s = std::make_shared<Session>();
  s->check_liveness = cfg.check_conn_liveness;
  s->m = mysql_init(nullptr);
  if (s->m == nullptr) return Fail("mysql: out of memory");

  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  unsigned int local_infile = 0;
  my_bool reconnect = 0;
  mysql_options(s->m, MYSQL_OPT_NONBLOCK, nullptr);
  mysql_options(s->m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(s->m, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  mysql_options(s->m, MYSQL_OPT_RECONNECT, &reconnect);
  mysql_options(s->m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  std::optional<Clock::time_point> deadline;
  if (cfg.timeout.count() > 0) {
    int64_t secs = std::chrono::ceil<std::chrono::seconds>(cfg.timeout).count();
    unsigned int timeout = static_cast<unsigned int>(std::min<int64_t>(secs, 1 << 30));
    mysql_options(s->m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    deadline = Clock::now() + cfg.timeout;
  }
  for (const auto& [name, value] : cfg.connection_attributes) {
    if (mysql_optionsv(s->m, MYSQL_OPT_CONNECT_ATTR_ADD, name.c_str(), value.c_str()) != 0) {
      return Fail(Errorf("mysql: connection attribute {}: {}", Quote(name), mysql_error(s->m)));
    }
  }

  int wake = s->intr->WakeFd();
  if (wake < 0) return Fail(SyscallErr("eventfd", errno));
  Watch watch(s->intr, ctx);
  bool timed_out = false;
  bool ok = ConnectLoop(*s, cfg, wake, deadline, timed_out);
  watch.Stop();
  if (s->intr->fired() && ctx.Err()) return Fail(ctx.Err());
  if (timed_out) return Fail(DialError(cfg, Error::New("i/o timeout"), true));
  if (!ok) return Fail(ConnectFailure(*s, ctx, cfg));
  int dup = ::fcntl(mysql_get_socket(s->m), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return Fail(SyscallErr("fcntl", errno));
  s->intr->SetSocket(dup);
  return std::unique_ptr<sql::DriverConn>(std::make_unique<MySQLConn>(std::move(s)));
}

}  // namespace kestrom::mysql
