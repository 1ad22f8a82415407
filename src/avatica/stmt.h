// Prepared statements, execution results and transactions of the Avatica
// driver.
//
// A prepared statement runs each execution as one ExecuteRequest; with
// batching on (the data-source parameter "batching=true") executions are
// queued instead (each reports -1 affected rows) and sent as one
// ExecuteBatchRequest when the statement closes. Close always closes the
// server statement, also after a failed batch, and returns the batch's
// failure; a failure of the statement's close alone, after the batch was
// written (or without batching), carries sql::CloseAfterWorkError. Queries
// never queue; their rows leave the statement open.
//
// Arguments: NULL, integers, floats, booleans, byte strings, texts (as
// BIG_DECIMAL for a DECIMAL parameter) and points in time (by the
// parameter's type name: DATE as days, TIME as milliseconds of the day,
// TIMESTAMP as milliseconds, each read on the value's own wall clock).
//
// Batches: a reply with missing_statement set, or with fewer update
// counts than rows sent, fails Close like a refused batch.
//
// Transactions: Commit and Rollback put the connection back into
// auto-commit afterwards. When either fails, the connection is marked
// broken instead (the pool discards it; closing it ends the server's
// transaction), so that a failed rollback is never followed by an
// auto-commit that would commit the work.
//
// Threading: the access layer serialises the use of a statement; the
// queue has a lock of its own all the same.
#ifndef KESTROM_AVATICA_STMT_H_
#define KESTROM_AVATICA_STMT_H_

#include <vector>

#include "avatica/batch_rows.h"
#include "avatica/common.pb.h"
#include "avatica/requests.pb.h"
#include "avatica/responses.pb.h"
#include "base/mutex.h"
#include "sql/driver.h"

namespace kestrom::avatica {

class Conn;

class Stmt final : public sql::DriverStmt {
 public:
  Stmt(Conn* conn, wire::StatementHandle handle);

  int NumInput() const override { return static_cast<int>(parameters_.size()); }
  Result<sql::ExecResult> Exec(const Context& ctx, const std::vector<sql::Value>& args) override;
  Result<std::unique_ptr<sql::DriverRows>> Query(const Context& ctx, const std::vector<sql::Value>& args) override;
  Status Close() override;

 private:
  Result<std::unique_ptr<wire::ExecuteResponse>> Execute(const Context& ctx, const std::vector<sql::Value>& args);

  Conn* conn_;
  const uint32_t statement_id_;
  const wire::StatementHandle handle_;
  std::vector<wire::AvaticaParameter> parameters_;

  Mutex mu_;
  BatchRows batch_ GUARDED_BY(mu_);  // the queued rows, encoded
  bool closed_ = false;
};

class Tx final : public sql::DriverTx {
 public:
  explicit Tx(Conn* conn) : conn_(conn) {}
  Status Commit() override;
  Status Rollback() override;

 private:
  Status Finish(const google::protobuf::MessageLite& request, bool commit);

  Conn* conn_;
};

// The typed values of statement arguments, by the type names of the
// statement's parameters (position by position). A point in time for a
// parameter whose type is not a DATE, TIME or TIMESTAMP kind is refused
// ("argument N: a point in time cannot be sent for a parameter of type
// \"VARCHAR\""). Days and milliseconds round down, also before 1970.
Result<std::vector<wire::TypedValue>> ParametersToTypedValues(
    const std::vector<sql::Value>& args, const std::vector<wire::AvaticaParameter>& parameters);

// Appends `args` to `rows` as one row, converted as
// ParametersToTypedValues converts them (and refused likewise, leaving
// `rows` as it was).
Status AppendBatchRow(BatchRows& rows, const std::vector<sql::Value>& args,
                      const std::vector<wire::AvaticaParameter>& parameters);

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_STMT_H_
