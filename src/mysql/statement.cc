/*
 * Implements prepared statements. PrepareStmt makes a StmtHandle, which owns the MYSQL_STMT and
 * keeps the Session alive. The handle is shared by MySQLStmt and by any StmtRows its Query
 * returns. Each execution goes through Execute, which checks the state, binds the arguments with
 * BindParams and runs the statement under a Watch. StmtRows binds one fixed buffer per result
 * column and grows text buffers when a value is longer. Open rows set rows_open and raise the
 * session's open_rows, which block other executions and operations until Finish lowers them again.
 */
#include "mysql/statement.h"

#include <cstring>
#include <vector>

#include "mysql/text_rows.h"
#include "mysql/type_names.h"

namespace kestrom::mysql {

namespace {

// Owns the MYSQL_STMT; shared by the statement and its open rows, so the
// statement closes with the last of them.
struct StmtHandle {
  std::shared_ptr<Session> s;
  const MariaDbApi* api = nullptr;  // the session's
  MYSQL_STMT* st = nullptr;
  // Set while rows are streamed from this statement; Execute refuses to run it again until they
  // end.
  bool rows_open = false;
  // The statement is closed in the destructor body, before the member s is destroyed, so the MYSQL
  // handle is still open at that point.
  ~StmtHandle() {
    if (st != nullptr) api->mysql_stmt_close(st);
  }
};

// Argument buffers for one execution. Texts are not copied: the binds point
// into the caller's values, which outlive the execution.
struct ParamBinding {
  // Each vector holds one slot per argument and is sized once per execution, so the pointers the
  // binds keep into them stay valid.
  std::vector<MYSQL_BIND> binds;
  std::vector<int64_t> ints;
  std::vector<double> doubles;
  std::vector<float> floats;
  std::vector<signed char> tinies;
  std::vector<MYSQL_TIME> times;
};

// Argument i uses slot i of the vector matching its type. The binds are assigned fresh, so fields
// a case does not set stay zero.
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
      // The unsigned value is copied bit for bit and flagged unsigned, so values above the int64
      // range survive: 2^64-1 travels as the bits of -1.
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
      // A bool goes as a one-byte integer, 1 or 0.
      number(MYSQL_TYPE_TINY, &pb.tinies[i]);
    } else if (auto* s = std::get_if<std::string>(&v)) {
      text(*s, MYSQL_TYPE_STRING);
    } else if (auto* bytes = std::get_if<sql::Bytes>(&v)) {
      text(bytes->data, MYSQL_TYPE_BLOB);
    } else if (auto* t = std::get_if<sql::Time>(&v)) {
      // The years 0 to 9999, which a DATETIME holds.
      if (t->unix_seconds < -62167219200LL || t->unix_seconds > 253402300799LL) {
        // Arguments are numbered from 1 in the message.
        return Fail(fmt::format("mysql: argument {} is a time outside the years 0 to 9999", i + 1));
      }
      // The time is split into its UTC calendar fields; nanoseconds become the microseconds a
      // DATETIME can hold.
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

// Rows of an executed prepared statement, fetched one at a time into buffers bound once per
// column.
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
        // Every integer column shares one 64-bit buffer; is_unsigned tells Next how to read its
        // bits.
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
        // Text and any other column start with a 256-byte buffer, which Next enlarges for longer
        // values.
        c.data.resize(256);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.data.data();
        b.buffer_length = c.data.size();
      }
      // Length, null flag and truncation flag land in the Column, next to its buffer.
      b.length = &c.length;
      b.is_null = &c.is_null;
      b.error = &c.error;
    }
    // These counters make BeginOp and Execute refuse other work until Finish lowers them.
    h_->rows_open = true;
    h_->s->open_rows++;
    if (h_->api->mysql_stmt_bind_result(h_->st, binds_.data()) != 0) {
      // A bind failure is kept and reported by the first Next, which then ends the rows.
      bind_err_ = StmtError(*h_->s, h_->st, ctx_, Retry::kUnsafe);
    }
  }
  ~StmtRows() override { (void)Close(); }

  const std::vector<std::string>& Columns() const override { return columns_; }
  Result<std::vector<std::string>> ColumnTypeNames() const override { return TypeNamesOf(kinds_); }

  Status Next(std::vector<sql::Value>& dest) override {
    // After the rows end, every call repeats the stored error, or end-of-rows when there was none.
    if (!active_) return Fail(err_ ? err_ : sql::ErrEndOfRows());
    if (bind_err_) return Fail(Finish(bind_err_));
    // The connection was closed under these rows, so nothing may be fetched.
    if (h_->s->m == nullptr) return Fail(Finish(Error::New("mysql: the connection was closed")));
    int r = h_->api->mysql_stmt_fetch(h_->st);
    if (r == MYSQL_NO_DATA) {
      Finish(Error());
      return Fail(sql::ErrEndOfRows());
    }
    // 1 is a failure; any other code, including truncation, reaches the column loop, where a long
    // text is detected by its length.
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
        // The bits are copied unchanged, so an unsigned column gives values above the int64 range:
        // all ones read as 2^64-1.
        std::memcpy(&u, &c.num.i, sizeof u);
        dest[i] = b.is_unsigned ? sql::Value(u) : sql::Value(c.num.i);
      } else if (k.type == MYSQL_TYPE_FLOAT) {
        dest[i] = c.num.f;
      } else if (k.type == MYSQL_TYPE_DOUBLE) {
        dest[i] = c.num.d;
      } else if (IsTemporal(k.type)) {
        const MYSQL_TIME& t = c.num.t;
        TemporalParts p{t.neg != 0, t.year, t.month, t.day, t.hour, t.minute, t.second, t.second_part};
        // Temporal values are returned as formatted text in bytes, shaped by the column's kind.
        dest[i] = sql::Bytes{FormatTemporal(k, p)};
      } else {
        // A 300-byte value against the 256-byte buffer: the buffer grows to 300 and the column is
        // fetched again from offset 0.
        if (c.length > c.data.size()) {
          // Longer than the buffer: fetch this column again into a bigger
          // one, which later rows then use.
          c.data.resize(c.length);
          b.buffer = c.data.data();
          b.buffer_length = c.data.size();
          rebind = true;
          if (h_->api->mysql_stmt_fetch_column(h_->st, &b, static_cast<unsigned>(i), 0) != 0) {
            return Fail(Finish(FetchError()));
          }
        }
        dest[i] = sql::Bytes{std::string(c.data.data(), c.length)};
      }
    }
    // The enlarged buffers have new addresses, so the binds are registered again, once, before the
    // next fetch.
    if (rebind && h_->api->mysql_stmt_bind_result(h_->st, binds_.data()) != 0) {
      bind_err_ = StmtError(*h_->s, h_->st, ctx_, Retry::kUnsafe);
    }
    return {};
  }

  // Up to the limit, remaining rows are read and dropped so the connection stays usable. The loop
  // stops early at the end or at a failure. left goes below zero only when the limit ran out
  // first. With 999 rows left, the 1000th fetch sees the end; with 1000 left the loop stops before
  // that fetch. Shutting the socket then ends the result at once, and the broken session makes the
  // pool replace the connection. After a bind failure nothing is fetched.
  Status Close() override {
    if (!active_) return {};
    if (h_->s->m != nullptr && !bind_err_) {
      int left = kMaxDrainRows;
      int r = 0;
      while (left-- > 0 && (r = h_->api->mysql_stmt_fetch(h_->st)) != MYSQL_NO_DATA && r != 1) {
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
    // Fixed-size values go into the union; text values go into data.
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

  // The watch is stopped first, so the fired state OpError reads can no longer change.
  Error FetchError() {
    watch_.Stop();
    return StmtError(*h_->s, h_->st, ctx_, Retry::kUnsafe);
  }

  // Ends the rows: the rest of the result is dropped (at once when the
  // connection is broken); `err` is what later calls of Next report.
  Error Finish(Error err) {
    Session& s = *h_->s;
    if (s.m != nullptr) {
      if (IsLostConnection(h_->api->mysql_stmt_errno(h_->st))) s.broken = true;
      if (s.broken) s.intr->ShutdownSocket();
      h_->api->mysql_stmt_free_result(h_->st);
      while (!s.broken && h_->api->mysql_stmt_more_results(h_->st) && h_->api->mysql_stmt_next_result(h_->st) == 0) {
        h_->api->mysql_stmt_free_result(h_->st);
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

  // Returns -1 once the statement is closed.
  int NumInput() const override { return h_ ? static_cast<int>(h_->api->mysql_stmt_param_count(h_->st)) : -1; }

  Result<sql::ExecResult> Exec(const Context& ctx, const std::vector<sql::Value>& args) override {
    ParamBinding pb;
    if (auto ok = Execute(ctx, args, pb); !ok) return Fail(ok.error());
    Session& s = *h_->s;
    sql::ExecResult result;
    // Affected rows and the insert id are read only for a statement without result columns.
    if (h_->api->mysql_stmt_field_count(h_->st) == 0) {
      result.rows_affected = static_cast<int64_t>(h_->api->mysql_stmt_affected_rows(h_->st));
      result.last_insert_id = static_cast<int64_t>(h_->api->mysql_stmt_insert_id(h_->st));
      result.has_last_insert_id = true;
    }
    // Reads away any rows, then the further results of a procedure call.
    Watch watch(s.intr, ctx);
    bool failed = h_->api->mysql_stmt_free_result(h_->st) != 0;
    while (!failed && h_->api->mysql_stmt_more_results(h_->st)) {
      int r = h_->api->mysql_stmt_next_result(h_->st);
      if (r != 0) {
        // A negative result means there are no more results; only a positive one is a failure.
        failed = r > 0;
        break;
      }
      failed = h_->api->mysql_stmt_free_result(h_->st) != 0;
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
    // Null metadata with errno 0 means a statement without result columns, whose further results
    // are read away before returning empty rows.
    MYSQL_RES* meta = h_->api->mysql_stmt_result_metadata(h_->st);
    if (meta == nullptr) {
      watch.Stop();
      if (h_->api->mysql_stmt_errno(h_->st) != 0) return Fail(StmtError(s, h_->st, ctx, Retry::kUnsafe));
      while (h_->api->mysql_stmt_more_results(h_->st) && h_->api->mysql_stmt_next_result(h_->st) == 0) {
      }
      return NewEmptyRows();
    }
    // The watch moves into the rows, which keep watching the context until they end.
    auto rows = std::make_unique<StmtRows>(h_, h_->api->mysql_fetch_fields(meta), h_->api->mysql_num_fields(meta),
                                           std::move(watch), ctx);
    // StmtRows has already copied the names and kinds, so the metadata can be freed here.
    h_->api->mysql_free_result(meta);
    return std::unique_ptr<sql::DriverRows>(std::move(rows));
  }

  Status Close() override {
    // Open rows keep their own share of the handle, so the MYSQL_STMT is closed with the last of
    // them.
    h_.reset();
    return {};
  }

 private:
  // Binds the arguments and executes, watching the context meanwhile.
  Status Execute(const Context& ctx, const std::vector<sql::Value>& args, ParamBinding& pb) {
    // The checks come before BeginOp, so a closed or busy statement reports that instead of the
    // connection's state.
    if (!h_) return Fail("sql: statement is closed");
    if (h_->rows_open) return Fail("mysql: the statement has open rows");
    if (auto ok = BeginOp(*h_->s, ctx); !ok) return ok;
    unsigned long want = h_->api->mysql_stmt_param_count(h_->st);
    // The count is checked before binding, so BindParams always fills exactly the placeholders the
    // server expects.
    if (args.size() != want) return Fail(fmt::format("sql: expected {} arguments, got {}", want, args.size()));
    if (auto ok = BindParams(args, pb); !ok) return ok;
    Session& s = *h_->s;
    // With no placeholders there is nothing to bind.
    if (want > 0 && h_->api->mysql_stmt_bind_param(h_->st, pb.binds.data()) != 0) {
      return Fail(StmtError(s, h_->st, ctx, Retry::kUnsafe));
    }
    Watch watch(s.intr, ctx);
    int r = h_->api->mysql_stmt_execute(h_->st);
    watch.Stop();
    if (r != 0) return Fail(StmtError(s, h_->st, ctx, Retry::kUnsafe));
    s.NoteInterrupt();
    return {};
  }

  std::shared_ptr<StmtHandle> h_;
};

}  // namespace

Result<std::unique_ptr<sql::DriverStmt>> PrepareStmt(const std::shared_ptr<Session>& s, const Context& ctx,
                                                     const std::string& query) {
  // Preparing runs no statement, so its failures, including a lost connection, are marked
  // retryable.
  if (auto ok = BeginOp(*s, ctx); !ok) return Fail(ok.error());
  auto h = std::make_shared<StmtHandle>();
  h->s = s;
  h->api = s->api;
  // The statement handle is made first, so a failed prepare can still report its error through it;
  // the StmtHandle destructor closes it.
  h->st = s->api->mysql_stmt_init(s->m);
  if (h->st == nullptr) return Fail(ConnError(*s, ctx, Retry::kSafe));
  Watch watch(s->intr, ctx);
  int r = s->api->mysql_stmt_prepare(h->st, query.data(), query.size());
  watch.Stop();
  if (r != 0) return Fail(StmtError(*s, h->st, ctx, Retry::kSafe));
  s->NoteInterrupt();
  return std::unique_ptr<sql::DriverStmt>(std::make_unique<MySQLStmt>(std::move(h)));
}

}  // namespace kestrom::mysql
