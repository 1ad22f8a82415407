// Connections of the MySQL driver over the MariaDB client library.
//
// A connection speaks TCP only, with utf8mb4, without multi-statements and
// without LOAD DATA LOCAL (the client refuses to send files), and never
// reconnects on its own. Statements without arguments run as plain queries
// whose rows are streamed one at a time; statements with arguments are
// declined (ErrSkip) so that the access layer prepares them.
//
// Cancellation: every operation watches its Context. When the context is
// done, the connection's socket is shut down so that the blocked call
// returns at once; the operation then fails with the context's error
// ("context canceled", "context deadline exceeded") and the connection
// reports IsValid() false from then on. The server would go on with the
// statement until it ends (it reads the shut socket only between
// statements), so when such a connection is closed (the pool closes it
// when it is returned), "KILL QUERY" with its thread id is sent first on a
// connection of its own, with the same address and login, bounded by a few
// seconds; its failure is dropped and changes no error.
//
// Rows closed before their end: up to 1000 remaining rows are read and
// dropped so that the connection stays usable; when more remain, the socket
// is shut down instead (cheaper than reading a large result to its end) and
// the connection is reported invalid, so the pool replaces it.
//
// Liveness (checkConnLiveness): before each operation and in IsValid, an
// idle connection's socket is polled without waiting; anything to read or a
// hang-up means the server closed it.
//
// Errors: server errors are MySQLError nodes; a refused or timed-out connect
// is a NetError ("dial tcp 127.0.0.1:1: connect: connection refused",
// "dial tcp 10.0.0.1:3306: i/o timeout"). An operation on a connection
// that is broken or fails the liveness check sends nothing and fails with
// ErrBadConn() itself, so the pool may run it on another connection. A
// connection lost during an operation reads "driver: bad connection:
// <library text>"; it carries the ErrBadConn marker only where running the
// operation again cannot repeat a statement (connect, ping, prepare, begin,
// rollback), never after a query, an execution or a commit was sent. No
// error ever holds the password.
//
// Threading: a connection and everything made from it are used by one task
// at a time; only the cancellation runs on other threads.
#ifndef KESTROM_MYSQL_MYSQL_CONN_H_
#define KESTROM_MYSQL_MYSQL_CONN_H_

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "mysql/dsn.h"
#include "sql/driver.h"

namespace kestrom::mysql {

// An error the server reported: "Error 1064 (42000): You have an error ...".
class MySQLError final : public ServerReplyError {
 public:
  MySQLError(unsigned number, std::string sql_state, std::string message)
      : number_(number), sql_state_(std::move(sql_state)), message_(std::move(message)) {}
  std::string Text() const override;
  unsigned number() const { return number_; }
  const std::string& sql_state() const { return sql_state_; }
  const std::string& message() const { return message_; }
  int64_t ServerCode() const override { return number_; }
  std::string ServerSQLState() const override { return sql_state_; }
  std::string ServerMessage() const override { return message_; }

 private:
  unsigned number_;
  std::string sql_state_;
  std::string message_;
};

// Opens one connection for `cfg`. The connect (the TCP connect, the
// handshake and the login; not the name lookup) stops when `ctx` is done
// (its error is returned) or after cfg.timeout ("dial tcp <addr>: i/o
// timeout").
Result<std::unique_ptr<sql::DriverConn>> OpenConn(const Context& ctx, const Config& cfg);

}  // namespace kestrom::mysql

#endif  // KESTROM_MYSQL_MYSQL_CONN_H_
