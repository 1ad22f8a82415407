/*
 * Converts driver arguments into Avatica typed values and runs prepared statements and
 * transactions over a Conn. Stmt::Execute sends one ExecuteRequest with the converted arguments,
 * and Exec and Query both use it. With batching on, Exec only appends the row to batch_, and Close
 * later sends all rows in one ExecuteBatchRequest before closing the server statement. Tx ends a
 * transaction with a commit or rollback request and then turns auto-commit back on. The parameter
 * list from the statement's signature decides how strings and points in time are typed.
 */
#include "avatica/stmt.h"

#include "base/civil_time.h"

#include <limits>

#include "avatica/conn.h"
#include "avatica/rows.h"
#include "base/quote.h"

namespace kestrom::avatica {
namespace {

constexpr int64_t kSecondsPerDay = 86'400;

// The value setters below are those of wire::TypedValue, which
// BatchRows::Value shares; each case sets the type first.
template <typename Out>
Status TimeValue(const sql::Time& t, const std::string& type_name, Out& v) {
  // The wall-clock reading in the value's own zone, counted as UTC, from
  // whole seconds so that every year of the calendar fits.
  const int64_t local_seconds = t.unix_seconds + t.utc_offset_seconds;
  // Sub-millisecond digits are dropped: 1,999,999 nanos give 1 ms.
  const int64_t millis_of_second = t.nanos / 1'000'000;
  if (type_name == "DATE" || type_name == "UNSIGNED_DATE") {
    v.set_type(wire::Rep::JAVA_SQL_DATE);
    // Days since the epoch, rounded down: local seconds 3,600 give day 0, and -1 gives day -1, not
    // 0. No milliseconds are sent.
    v.set_number_value(FloorDiv(local_seconds, kSecondsPerDay));
  } else if (type_name == "TIME" || type_name == "UNSIGNED_TIME") {
    // The seconds into the local day, never negative: -1 gives 86,399, sent as 86,399,000 ms plus
    // the millis.
    const int64_t of_day = local_seconds - FloorDiv(local_seconds, kSecondsPerDay) * kSecondsPerDay;
    v.set_type(wire::Rep::JAVA_SQL_TIME);
    v.set_number_value(of_day * 1000 + millis_of_second);
  } else if (type_name == "TIMESTAMP" || type_name == "UNSIGNED_TIMESTAMP") {
    v.set_type(wire::Rep::JAVA_SQL_TIMESTAMP);
    // Milliseconds since the epoch of the local reading: unix 0 at offset +3,600 with 500 ms of
    // nanos gives 3,600,500.
    v.set_number_value(local_seconds * 1000 + millis_of_second);
  } else {
    // A typed value with nothing set would reach the server as false.
    return Fail(fmt::format("a point in time cannot be sent for a parameter of type {}",
                            type_name.empty() ? std::string("(none)") : Quote(type_name)));
  }
  return {};
}

// The typed value of argument `i` (counted from 0), written into `v`.
template <typename Out>
Status TypedValueOf(const sql::Value& a, size_t i, const std::vector<wire::AvaticaParameter>& parameters, Out& v) {
  static const std::string kNoType;
  // An argument beyond the signature's parameters gets no type name, so a string goes as STRING
  // and a point in time fails.
  const std::string& type_name = i < parameters.size() ? parameters[i].type_name() : kNoType;
  if (std::holds_alternative<sql::Null>(a)) {
    v.set_type(wire::Rep::NULL_);
    v.set_null(true);
  } else if (const auto* n = std::get_if<int64_t>(&a)) {
    v.set_type(wire::Rep::LONG);
    v.set_number_value(*n);
  } else if (const auto* u = std::get_if<uint64_t>(&a)) {
    v.set_type(wire::Rep::LONG);
    // Unsigned values use the LONG encoding through a cast to int64.
    v.set_number_value(static_cast<int64_t>(*u));
  } else if (const auto* b = std::get_if<bool>(&a)) {
    v.set_type(wire::Rep::BOOLEAN);
    v.set_bool_value(*b);
  } else if (const auto* d = std::get_if<double>(&a)) {
    v.set_type(wire::Rep::DOUBLE);
    v.set_double_value(*d);
  } else if (const auto* f = std::get_if<float>(&a)) {
    // A float is widened and sent as DOUBLE.
    v.set_type(wire::Rep::DOUBLE);
    v.set_double_value(*f);
  } else if (const auto* bytes = std::get_if<sql::Bytes>(&a)) {
    v.set_type(wire::Rep::BYTE_STRING);
    v.set_bytes_value(bytes->data);
  } else if (const auto* s = std::get_if<std::string>(&a)) {
    // Only a DECIMAL parameter turns a string into BIG_DECIMAL; every other type sends it as
    // STRING.
    v.set_type(type_name == "DECIMAL" ? wire::Rep::BIG_DECIMAL : wire::Rep::STRING);
    v.set_string_value(*s);
  } else if (const auto* o = std::get_if<sql::OtherValue>(&a)) {
    v.set_type(wire::Rep::STRING);
    v.set_string_value(o->text);
  } else if (const auto* t = std::get_if<sql::Time>(&a)) {
    // The time error is prefixed with the argument's 1-based number, e.g. "argument 2" for index
    // 1.
    if (Status st = TimeValue(*t, type_name, v); !st) return Fail(Wrapf(st.error(), "argument {}", i + 1));
  }
  return {};
}

}  // namespace

Result<std::vector<wire::TypedValue>> ParametersToTypedValues(
    const std::vector<sql::Value>& args, const std::vector<wire::AvaticaParameter>& parameters) {
  // Produces one typed value per argument, in order; the first failing argument ends the
  // conversion with its error.
  std::vector<wire::TypedValue> out(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (Status st = TypedValueOf(args[i], i, parameters, out[i]); !st) return Fail(st.error());
  }
  return out;
}

Status AppendBatchRow(BatchRows& rows, const std::vector<sql::Value>& args,
                      const std::vector<wire::AvaticaParameter>& parameters) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (Status st = TypedValueOf(args[i], i, parameters, rows.NextValue()); !st) {
      // When an argument fails, the values already written for this row are dropped, so the batch
      // holds only complete rows.
      rows.DropRow();
      return Fail(st.error());
    }
  }
  rows.EndRow();
  return {};
}

Stmt::Stmt(Conn* conn, wire::StatementHandle handle)
    : conn_(conn), statement_id_(handle.id()), handle_(std::move(handle)) {
  // A handle without a signature leaves parameters_ empty, so no argument gets a type name.
  if (handle_.has_signature()) {
    parameters_.assign(handle_.signature().parameters().begin(), handle_.signature().parameters().end());
  }
}

Result<std::unique_ptr<wire::ExecuteResponse>> Stmt::Execute(const Context& ctx, const std::vector<sql::Value>& args) {
  wire::ExecuteRequest req;
  *req.mutable_statementhandle() = handle_;
  Result<std::vector<wire::TypedValue>> values = ParametersToTypedValues(args, parameters_);
  if (!values) return Fail(values.error());
  for (wire::TypedValue& v : *values) *req.add_parameter_values() = std::move(v);
  // The flag is set even when there are no arguments.
  req.set_has_parameter_values(true);
  const int32_t frame = conn_->config().frame_max_size;
  req.set_first_frame_max_size(frame);
  // The deprecated unsigned field gets the same size, or the largest int64 when the size is
  // negative: -1 becomes 9,223,372,036,854,775,807.
  req.set_deprecated_first_frame_max_size(frame >= 0 ? static_cast<uint64_t>(frame)
                                                     : static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  Result<std::unique_ptr<wire::ExecuteResponse>> reply = conn_->Call<wire::ExecuteResponse>(ctx, req);
  if (!reply) return reply;
  // A reply for a statement the server no longer holds is an error, even though the call itself
  // succeeded.
  if ((*reply)->missing_statement()) return Fail("error executing statement: the server no longer holds the statement");
  return reply;
}

Result<sql::ExecResult> Stmt::Exec(const Context& ctx, const std::vector<sql::Value>& args) {
  if (conn_->connection_id().empty()) return Fail(sql::ErrBadConn());
  if (conn_->config().batching) {
    // The row goes straight into the bytes of the batch request.
    MutexLock lock(mu_);
    if (Status st = AppendBatchRow(batch_, args, parameters_); !st) {
      return Fail(Wrapf(st.error(), "error executing statement"));
    }
    return sql::ExecResult{-1, 0, false};
  }
  Result<std::unique_ptr<wire::ExecuteResponse>> reply = Execute(ctx, args);
  if (!reply) return Fail(reply.error());
  if ((*reply)->results_size() == 0) return Fail("empty ResultSet in ExecuteResponse");
  // Only the first result's update count is used.
  return sql::ExecResult{static_cast<int64_t>((*reply)->results(0).update_count()), 0, false};
}

Result<std::unique_ptr<sql::DriverRows>> Stmt::Query(const Context& ctx, const std::vector<sql::Value>& args) {
  if (conn_->connection_id().empty()) return Fail(sql::ErrBadConn());
  Result<std::unique_ptr<wire::ExecuteResponse>> reply = Execute(ctx, args);
  if (!reply) return Fail(reply.error());
  std::vector<wire::ResultSetResponse> results((*reply)->mutable_results()->begin(), (*reply)->mutable_results()->end());
  // close_statement is false because the server statement belongs to this Stmt: it outlives the
  // rows and is closed by Stmt::Close.
  return std::unique_ptr<sql::DriverRows>(
      std::make_unique<Rows>(conn_, ctx, statement_id_, std::move(results), /*close_statement=*/false));
}

Status Stmt::Close() {
  if (closed_) return {};
  if (conn_->connection_id().empty()) return Fail(sql::ErrBadConn());
  // closed_ is set before any request, so a second Close returns success even if this one failed.
  closed_ = true;
  const Context ctx = Context::Background();
  Status batch_status;
  if (conn_->config().batching) {
    MutexLock lock(mu_);
    // The row count is taken before Clear. The batch is sent even when it holds no rows, and it is
    // cleared whatever the reply.
    const size_t rows = batch_.rows();
    const std::string head = BatchRows::RequestHead(conn_->connection_id(), statement_id_);
    Result<std::unique_ptr<wire::ExecuteBatchResponse>> reply =
        conn_->CallEncoded<wire::ExecuteBatchResponse>(ctx, "ExecuteBatchRequest", {head, batch_.encoded_rows()});
    batch_.Clear();
    if (!reply) {
      batch_status = Fail(reply.error());
    } else if ((*reply)->missing_statement()) {
      // The rows were not written: the server no longer held the statement.
      batch_status = Fail("error executing batch: the server no longer holds the statement");
    } else if (static_cast<size_t>((*reply)->update_counts_size()) < rows) {
      // Fewer update counts than rows is an error: 3 counts for 5 rows give "the server reported 3
      // of 5 rows".
      batch_status = Fail(fmt::format("error executing batch: the server reported {} of {} rows",
                                      (*reply)->update_counts_size(), rows));
    }
  }
  // The server statement is closed also after a failed batch.
  Status closed = conn_->CloseStatement(Conn::CloseScope(ctx).ctx(), statement_id_);
  // A batch failure takes precedence, and a close failure is then not reported.
  if (!batch_status) return batch_status;
  // The work was acknowledged (the batch, or each execution on its own):
  // a close that fails now takes nothing back.
  if (!closed) return Fail(sql::CloseAfterWorkError(closed.error()));
  return {};
}

Status Tx::Finish(const google::protobuf::MessageLite& request, bool commit) {
  const Context ctx = Context::Background();
  Error failure;
  if (commit) {
    // Commit and rollback share this flow and differ only in the response type expected.
    failure = ErrorOf(conn_->Call<wire::CommitResponse>(ctx, request));
  } else {
    failure = ErrorOf(conn_->Call<wire::RollbackResponse>(ctx, request));
  }
  if (failure) {
    // Turning auto-commit back on now would commit the very work that a
    // failed rollback was to undo (or half of a failed commit). The
    // connection is given up instead: the pool discards it, and the server
    // drops the transaction with it.
    conn_->MarkBroken();
    return Fail(failure);
  }
  (void)conn_->SyncAutoCommit(ctx, true, conn_->config().transaction_isolation);
  return {};
}

Status Tx::Commit() {
  wire::CommitRequest req;
  req.set_connection_id(conn_->connection_id());
  return Finish(req, true);
}

Status Tx::Rollback() {
  wire::RollbackRequest req;
  req.set_connection_id(conn_->connection_id());
  return Finish(req, false);
}

}  // namespace kestrom::avatica
