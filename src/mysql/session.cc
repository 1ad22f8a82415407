/*
 * Holds the session machinery shared by connections, statements and rows. Closing a session may
 * first kill an interrupted statement, and library error codes are turned into context errors,
 * bad-connection errors or MySQLError. BeginOp and IdleSocketAlive decide whether an operation may
 * start. RunExec and DiscardMoreResults read results away, so the session is left ready for the
 * next statement.
 */
#include "mysql/session.h"

#include <errmsg.h>

#include "mysql/mysql_conn.h"
#include "port/socket.h"

namespace kestrom::mysql {

// Closing is idempotent: a second call finds m null and returns.
void Session::Close() {
  if (m == nullptr) return;
  // The kill runs before the handle closes, and only for an interrupted session with an origin and
  // a known server thread id.
  if (intr->fired() && origin && thread_id != 0) KillStatement(*origin, thread_id);
  if (open_result != nullptr) {
    // Freeing an unread result reads it to its end: end it at once.
    intr->ShutdownSocket();
    api->mysql_free_result(open_result);
    open_result = nullptr;
  }
  // The library handle is closed before the interrupter's duplicate socket.
  api->mysql_close(m);
  m = nullptr;
  intr->CloseSocket();
}

bool IsLostConnection(unsigned code) {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED ||
         code == CR_ERR_NET_READ || code == CR_ERR_NET_WRITE;
}

// The cases are checked in order. The first takes a fired watch with a done context and returns
// the context's error. Next, a lost connection becomes "driver: bad connection", with the
// ErrBadConn marker only for kSafe. Code 0 falls back to the message, or to "mysql: unknown error"
// when that is empty. Client-side codes give a plain error, and anything else is a server error
// with its SQL state. A fired watch without a context error still breaks the session and falls
// through to the library's error.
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
  return OpError(s, ctx, s.api->mysql_errno(s.m), s.api->mysql_sqlstate(s.m), s.api->mysql_error(s.m), retry);
}

Error StmtError(Session& s, MYSQL_STMT* st, const Context& ctx, Retry retry) {
  const MariaDbApi& api = *s.api;
  return OpError(s, ctx, api.mysql_stmt_errno(st), api.mysql_stmt_sqlstate(st), api.mysql_stmt_error(st), retry);
}

bool IdleSocketAlive(Session& s) {
  // With rows open the socket legitimately carries result data, so polling it would be
  // meaningless.
  if (!s.check_liveness || s.open_rows > 0) return true;
  if (port::SocketQuiet(s.intr->socket())) return true;
  s.broken = true;
  return false;
}

Status BeginOp(Session& s, const Context& ctx) {
  // The context is checked first, so a done context leaves a usable connection untouched.
  if (Error e = ctx.Err()) return Fail(e);
  if (!s.Usable() || !IdleSocketAlive(s)) return Fail(sql::ErrBadConn());
  // Open rows own the socket's stream, so no other statement may start until they are closed.
  if (s.open_rows > 0) return Fail("mysql: the connection is busy with open rows");
  return {};
}

// Names are copied out of the field array, so they stay valid after the library frees its
// metadata.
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

Status DiscardMoreResults(Session& s, const Context& ctx) {
  while (s.api->mysql_more_results(s.m)) {
    int r = s.api->mysql_next_result(s.m);
    // A negative result means there are no further results.
    if (r < 0) break;
    MYSQL_RES* res = r == 0 ? s.api->mysql_use_result(s.m) : nullptr;
    if (res != nullptr) {
      // Rows of a further result are read and dropped.
      while (s.api->mysql_fetch_row(res) != nullptr) {
      }
    }
    // The error is read before freeing the result, since freeing could overwrite the handle's
    // error state.
    Error err = s.api->mysql_errno(s.m) != 0 ? ConnError(s, ctx, Retry::kUnsafe) : Error();
    if (res != nullptr) s.api->mysql_free_result(res);
    if (err) return Fail(err);
  }
  return {};
}

// For an exec, any result set is read and dropped. Affected rows and the insert id are filled in
// only for a statement that returned no result set.
Result<sql::ExecResult> RunExec(Session& s, const Context& ctx, std::string_view query, Retry retry) {
  if (auto ok = BeginOp(s, ctx); !ok) return Fail(ok.error());
  Watch watch(s.intr, ctx);
  sql::ExecResult result;
  Error err;
  if (s.api->mysql_real_query(s.m, query.data(), query.size()) != 0) {
    err = ConnError(s, ctx, retry);
  } else if (MYSQL_RES* res = s.api->mysql_use_result(s.m); res != nullptr) {
    while (s.api->mysql_fetch_row(res) != nullptr) {
    }
    // After the fetch loop a nonzero errno separates a read failure from the normal end of rows.
    if (s.api->mysql_errno(s.m) != 0) err = ConnError(s, ctx, Retry::kUnsafe);
    s.api->mysql_free_result(res);
  } else if (s.api->mysql_field_count(s.m) != 0) {
    err = ConnError(s, ctx, Retry::kUnsafe);
  } else {
    result.rows_affected = static_cast<int64_t>(s.api->mysql_affected_rows(s.m));
    result.last_insert_id = static_cast<int64_t>(s.api->mysql_insert_id(s.m));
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

}  // namespace kestrom::mysql
