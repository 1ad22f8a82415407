// The driver side of the SQL access layer: what a database driver
// implements, and the signals it gives back to the layer.
//
// A driver connection is used by one task at a time (the pool in db.h
// guarantees it); it need not be thread-safe, except Cancel-style
// interruption that a driver arranges itself through the Context.
#ifndef KESTROM_SQL_DRIVER_H_
#define KESTROM_SQL_DRIVER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "sql/value.h"

namespace kestrom::sql {

// The driver's bad-connection signal: the connection is broken and is
// discarded; an operation that failed with it before anything was sent is
// tried again on another connection. Text: "driver: bad connection".
const Error& ErrBadConn();
// The skip signal: the driver declines a fast path (a statement with
// arguments); the layer prepares the statement instead.
const Error& ErrSkip();
// The end of the rows: the end-of-input sentinel EndOfStream() (base/error.h).
const Error& ErrEndOfRows();

// Marks an error as the bad-connection signal while keeping its own text:
// the marker search finds ErrBadConn() through it (and stops there: only
// the text of `cause` is kept). An empty `cause` gives ErrBadConn() itself.
Error BadConnError(Error cause);

// The outcome-unknown signal: the request went out whole, but its reply
// was lost (the connection died, the reply broke off, the wait was cut
// short), so the server may or may not have done the work. Such a request
// is never sent again by anyone who cannot check what the server did.
// Keeps the text of `cause` and its chain (the marker search goes on into
// it).
Error OutcomeUnknownError(Error cause);
bool IsOutcomeUnknown(const Error& err);

// Marks the failure of a statement's close that came after the server had
// acknowledged the statement's work (every execution, or a batching
// driver's batch): the work stands and must not be done again. Keeps the
// text of `cause` and its chain (ErrBadConn among it still discards the
// connection).
Error CloseAfterWorkError(Error cause);
bool IsCloseAfterWork(const Error& err);

struct ExecResult {
  int64_t rows_affected = 0;
  int64_t last_insert_id = 0;
  bool has_last_insert_id = false;
};

enum class IsolationLevel { kDefault, kReadUncommitted, kReadCommitted, kWriteCommitted, kRepeatableRead,
                            kSnapshot, kSerializable, kLinearizable };

struct TxOptions {
  IsolationLevel isolation = IsolationLevel::kDefault;
  bool read_only = false;
};

// A driver's row cursor.
class DriverRows {
 public:
  virtual ~DriverRows() = default;
  virtual const std::vector<std::string>& Columns() const = 0;
  // The database type name of each column ("VARCHAR", "BIGINT", ...).
  virtual Result<std::vector<std::string>> ColumnTypeNames() const = 0;
  // Fills `dest` (one value per column) with the next row; ErrEndOfRows()
  // after the last one.
  virtual Status Next(std::vector<Value>& dest) = 0;
  virtual Status Close() = 0;
};

class DriverStmt {
 public:
  virtual ~DriverStmt() = default;
  // The number of placeholders, or -1 when the driver does not know.
  virtual int NumInput() const = 0;
  virtual Result<ExecResult> Exec(const Context& ctx, const std::vector<Value>& args) = 0;
  virtual Result<std::unique_ptr<DriverRows>> Query(const Context& ctx, const std::vector<Value>& args) = 0;
  virtual Status Close() = 0;
};

class DriverTx {
 public:
  virtual ~DriverTx() = default;
  virtual Status Commit() = 0;
  virtual Status Rollback() = 0;
};

class DriverConn {
 public:
  virtual ~DriverConn() = default;
  virtual Result<std::unique_ptr<DriverStmt>> Prepare(const Context& ctx, const std::string& query) = 0;
  // Direct execution; may answer ErrSkip() to be prepared instead.
  virtual Result<ExecResult> Exec(const Context& ctx, const std::string& query, const std::vector<Value>& args) = 0;
  virtual Result<std::unique_ptr<DriverRows>> Query(const Context& ctx, const std::string& query,
                                                    const std::vector<Value>& args) = 0;
  virtual Status Ping(const Context& ctx) = 0;
  virtual Result<std::unique_ptr<DriverTx>> Begin(const Context& ctx, const TxOptions& options) = 0;
  // False once the connection must not be reused.
  virtual bool IsValid() const { return true; }
  virtual Status Close() = 0;
};

// Opens driver connections for one data source. Thread-safe.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual Result<std::unique_ptr<DriverConn>> Connect(const Context& ctx) = 0;
};

// Connection properties by name, sent by a driver when it opens a
// connection.
using ConnProperties = std::map<std::string, std::string>;

// A named driver. Thread-safe.
class Driver {
 public:
  virtual ~Driver() = default;
  // Parses the data-source text; fails when the driver refuses it.
  virtual Result<std::unique_ptr<Connector>> OpenConnector(const std::string& dsn) = 0;
  // OpenConnector with connection properties for every connection it
  // opens. A driver without connection properties takes none: it refuses
  // a non-empty set with "sql: driver takes no connection properties".
  virtual Result<std::unique_ptr<Connector>> OpenConnectorWithProperties(const std::string& dsn,
                                                                         const ConnProperties& properties);
};

// Registers a driver under a name; a second registration of the name
// replaces nothing and returns false, and so does a null driver.
// Thread-safe, as is LookupDriver (nullptr for an unknown name).
bool RegisterDriver(const std::string& name, std::shared_ptr<Driver> driver);
std::shared_ptr<Driver> LookupDriver(const std::string& name);

}  // namespace kestrom::sql

#endif  // KESTROM_SQL_DRIVER_H_
