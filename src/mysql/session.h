// The state of one MySQL connection, shared by the connection and by the
// statements and rows made from it, and the helpers every operation uses:
// the start check, the cancellation watch and the reading of errors. How
// cancellation, liveness and rows closed early behave is described atop
// mysql/mysql_conn.h; this is the machinery behind it.
//
// Internal to the driver: only src/mysql includes it.
//
// Threading: a session is used by one task at a time; only
// port::SocketInterrupter::Fire runs on other threads (from Context callbacks).
#ifndef KESTROM_MYSQL_SESSION_H_
#define KESTROM_MYSQL_SESSION_H_

#include <mysql.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "mysql/dsn.h"
#include "mysql/mariadb_api.h"
#include "mysql/type_names.h"
#include "port/socket_interrupter.h"
#include "sql/driver.h"

namespace kestrom::mysql {

// Rows left unread at Close that are read and dropped to keep the
// connection; when more are left the connection is given up instead.
constexpr int kMaxDrainRows = 1000;

// Watches a Context for the time of one operation (or of open rows).
// Stop() returns only when the callback is not running and never will.
class Watch {
 public:
  Watch() = default;
  Watch(const std::shared_ptr<port::SocketInterrupter>& intr, const Context& ctx) : cb_(ctx.OnDone([intr] { intr->Fire(); })) {}
  void Stop() { cb_.Reset(); }

 private:
  Context::Callback cb_;
};

// The state of one connection, shared by the connection and the statements
// and rows made from it, so that the MYSQL handle outlives all of them.
struct Session {
  const MariaDbApi* api = nullptr;  // set, with m, by the connect
  MYSQL* m = nullptr;
  std::shared_ptr<port::SocketInterrupter> intr = std::make_shared<port::SocketInterrupter>();
  bool check_liveness = true;
  bool broken = false;
  int open_rows = 0;                 // rows being streamed (text or prepared)
  MYSQL_RES* open_result = nullptr;  // the text-protocol result being streamed
  // The server's id of the connection, and where and as whom it was opened:
  // what ending an interrupted statement on the server needs. No origin
  // for the connection that does the ending.
  unsigned long thread_id = 0;
  std::shared_ptr<const Config> origin;

  ~Session() { Close(); }
  // Gives the connection up. When an operation was interrupted (the
  // context was done while it waited on the server), the statement it
  // sent may still run there, since the server reads the shut socket only
  // between statements: it is killed first (KillStatement).
  void Close();
  bool Usable() const { return m != nullptr && !broken && !intr->fired(); }
  // After a watched call that succeeded: when the watch fired at its very
  // end the call keeps its result, but the socket is shut down.
  void NoteInterrupt() {
    if (intr->fired()) broken = true;
  }
};

enum class Retry { kSafe, kUnsafe };

bool IsLostConnection(unsigned code);

// The error of a failed library call: the context's error when the watch
// fired (the failure then comes from the shut-down socket), else the
// library's error; a lost connection breaks the session.
Error OpError(Session& s, const Context& ctx, unsigned code, const char* state, const char* message, Retry retry);
Error ConnError(Session& s, const Context& ctx, Retry retry);
Error StmtError(Session& s, MYSQL_STMT* st, const Context& ctx, Retry retry);

// The liveness check of an idle connection: it has nothing to read, so
// data or a hang-up means that the server closed it (or sent an error
// before closing). Marks the session broken when it fails.
bool IdleSocketAlive(Session& s);

// Whether an operation may start. When the context is already done nothing
// is sent and the connection stays usable; when the connection is broken
// (or fails the liveness check) nothing is sent and the pool may retry the
// operation elsewhere.
Status BeginOp(Session& s, const Context& ctx);

// The names and kinds of `n` result columns; `names` is resized to n.
std::vector<ColumnKind> KindsOf(MYSQL_FIELD* fields, unsigned n, std::vector<std::string>& names);
std::vector<std::string> TypeNamesOf(const std::vector<ColumnKind>& kinds);

// Reads and drops the further results of a statement (a procedure call
// ends with one). The caller watches the context.
Status DiscardMoreResults(Session& s, const Context& ctx);

// Runs a statement without arguments and reads away any rows it returns.
Result<sql::ExecResult> RunExec(Session& s, const Context& ctx, std::string_view query, Retry retry);

// How long ending a statement on the server may take at most: connecting,
// logging in and "KILL QUERY" together (the connect time limit of the
// origin when that is shorter).
inline constexpr Duration kKillTimeout = std::chrono::seconds(3);

// Sends "KILL QUERY <thread_id>" on a connection of its own, opened with
// the address and login of `origin` (without its database), within
// kKillTimeout. Whatever fails is dropped: the caller has already reported
// why the statement ended. Blocks the calling task for that time at most.
void KillStatement(const Config& origin, unsigned long thread_id);

}  // namespace kestrom::mysql

#endif  // KESTROM_MYSQL_SESSION_H_
