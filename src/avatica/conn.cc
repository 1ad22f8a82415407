/*
 * Implements one Avatica connection, where each operation builds a request carrying
 * connection_id_, sends it through Call and passes any failure back as the Result. Open must run
 * first: it sends the caller's info, reads the database properties and keeps the adapter chosen
 * from GET_DRIVER_NAME, which adapter() and ConvertError then use. Exec and Query create a server
 * statement per call and run it with PrepareAndExecute. Query hands the open statement and its
 * first results to Rows with close_statement set. Close empties connection_id_, after which Exec,
 * Query, Prepare, Begin and Close fail with ErrBadConn.
 */
#include "avatica/conn.h"

#include <chrono>

#include "avatica/requests.pb.h"
#include "avatica/rows.h"
#include "avatica/stmt.h"
#include "base/error.h"
#include "port/random.h"

namespace kestrom::avatica {
namespace {

// Bounds how long closing a statement or the connection may wait on the server.
constexpr auto kCloseTimeout = std::chrono::seconds(30);

}  // namespace

// Formats sixteen random bytes as 32 lowercase hex digits, grouped 8-4-4-4-12 by dashes placed
// before bytes 4, 6, 8 and 10.
Result<std::string> NewConnectionId() {
  unsigned char bytes[16];
  if (Status filled = port::FillRandom(bytes, sizeof bytes); !filled) {
    return Fail("error generating connection id: " + filled.error().Text());
  }
  static const char* kHex = "0123456789abcdef";
  std::string id;
  for (size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    // Writes the high nibble first, so byte 0xA3 gives "a3".
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 15];
  }
  return id;
}

Conn::CloseScope::CloseScope(const Context& preferred) : ctx_(Context::Background()) {
  // A preferred context that is already done would fail the close at once, so Background is used
  // in that case. Either way the deadline is 30 seconds.
  auto [ctx, cancel] = Context::WithTimeout(preferred.Done() ? Context::Background() : preferred, kCloseTimeout);
  ctx_ = ctx;
  cancel_ = cancel;
}

Conn::Conn(std::string connection_id, Config config, std::unique_ptr<HTTPClient> http)
    : connection_id_(std::move(connection_id)), config_(std::move(config)), http_(std::move(http)) {}

Conn::~Conn() = default;

// Before Open has chosen an adapter, the generic one stands in, since the empty driver name
// selects it.
const Adapter& Conn::adapter() const { return adapter_ != nullptr ? *adapter_ : AdapterForDriverName(""); }

Error Conn::ConvertError(const Error& err) const {
  // Only errors that carry the server's reply are rewritten; other errors pass through as they
  // are.
  const AvaticaError* server = err.Find<AvaticaError>();
  if (server == nullptr) return err;
  if (adapter_ != nullptr) return MakeResponseError(adapter_->ErrorResponseToResponseError(server->reply()));
  // Without an adapter the base record is used, so HasExceptions stays false.
  return MakeResponseError(BaseResponseError(server->reply()));
}

Status Conn::Open(const Context& caller, const std::map<std::string, std::string>& info) {
  // The caller's dial hook is for its statements, not for opening.
  const Context ctx = SetOnConnectedCallback(caller, nullptr);
  wire::OpenConnectionRequest open;
  open.set_connection_id(connection_id_);
  // Each info pair is copied into the request's map.
  for (const auto& [k, v] : info) (*open.mutable_info())[k] = v;
  if (Result<std::unique_ptr<wire::OpenConnectionResponse>> r = Call<wire::OpenConnectionResponse>(ctx, open); !r) {
    return Fail(r.error());
  }
  wire::DatabasePropertyRequest props;
  props.set_connection_id(connection_id_);
  Result<std::unique_ptr<wire::DatabasePropertyResponse>> reply = Call<wire::DatabasePropertyResponse>(ctx, props);
  if (!reply) return Fail(reply.error());
  std::string driver_name;
  // If several elements carry GET_DRIVER_NAME the last one wins. If none does, the name stays
  // empty and selects the generic adapter.
  for (const wire::DatabasePropertyElement& e : (*reply)->props()) {
    if (!e.has_key() || e.key().name() != "GET_DRIVER_NAME") continue;
    driver_name = e.has_value() ? e.value().string_value() : std::string();
  }
  adapter_ = &AdapterForDriverName(driver_name);
  return {};
}

Result<uint32_t> Conn::CreateStatement(const Context& ctx) {
  wire::CreateStatementRequest req;
  req.set_connection_id(connection_id_);
  Result<std::unique_ptr<wire::CreateStatementResponse>> reply = Call<wire::CreateStatementResponse>(ctx, req);
  if (!reply) return Fail(reply.error());
  return (*reply)->statement_id();
}

Status Conn::CloseStatement(const Context& ctx, uint32_t statement_id) {
  if (connection_id_.empty()) return Fail(sql::ErrBadConn());
  // A request that was cut off leaves the server's state unknown; the
  // connection is dropped as a whole instead.
  if (http_->Poisoned()) return {};
  wire::CloseStatementRequest req;
  req.set_connection_id(connection_id_);
  req.set_statement_id(statement_id);
  Result<std::unique_ptr<wire::CloseStatementResponse>> reply = Call<wire::CloseStatementResponse>(ctx, req);
  if (!reply) return Fail(reply.error());
  return {};
}

Status Conn::SyncAutoCommit(const Context& ctx, bool auto_commit, uint32_t isolation) {
  wire::ConnectionSyncRequest req;
  req.set_connection_id(connection_id_);
  wire::ConnectionProperties* props = req.mutable_conn_props();
  props->set_has_auto_commit(true);
  // has_auto_commit marks auto_commit as meant even when it is false.
  props->set_auto_commit(auto_commit);
  props->set_transaction_isolation(isolation);
  Result<std::unique_ptr<wire::ConnectionSyncResponse>> reply = Call<wire::ConnectionSyncResponse>(ctx, req);
  if (!reply) return Fail(reply.error());
  return {};
}

Result<std::unique_ptr<wire::ExecuteResponse>> Conn::PrepareAndExecute(const Context& ctx, uint32_t statement,
                                                                        const std::string& query) {
  wire::PrepareAndExecuteRequest req;
  req.set_connection_id(connection_id_);
  req.set_statement_id(statement);
  req.set_sql(query);
  // The row limit and first frame size come from config_, so the server bounds its first reply.
  req.set_max_rows_total(config_.max_rows_total);
  req.set_first_frame_max_size(config_.frame_max_size);
  return Call<wire::ExecuteResponse>(ctx, req);
}

Result<sql::ExecResult> Conn::Exec(const Context& ctx, const std::string& query, const std::vector<sql::Value>& args) {
  // An empty id means the connection was closed.
  if (connection_id_.empty()) return Fail(sql::ErrBadConn());
  // Arguments are refused with ErrSkip; only bare query text is sent on this path.
  if (!args.empty()) return Fail(sql::ErrSkip());
  Result<uint32_t> statement = CreateStatement(ctx);
  if (!statement) return Fail(statement.error());
  Result<std::unique_ptr<wire::ExecuteResponse>> reply = PrepareAndExecute(ctx, *statement, query);
  // The statement is closed on every way out; its own failure is dropped.
  (void)CloseStatement(CloseScope(ctx).ctx(), *statement);
  if (!reply) return Fail(reply.error());
  // missing_statement means the server no longer holds the statement created just above.
  if ((*reply)->missing_statement()) return Fail("error executing statement: the server no longer holds the statement");
  if ((*reply)->results_size() == 0) return Fail("empty ResultSet in ExecuteResponse");
  // Only the first result's update count is reported; the other two fields are fixed at 0 and
  // false.
  return sql::ExecResult{static_cast<int64_t>((*reply)->results(0).update_count()), 0, false};
}

Result<std::unique_ptr<sql::DriverRows>> Conn::Query(const Context& ctx, const std::string& query,
                                                     const std::vector<sql::Value>& args) {
  if (connection_id_.empty()) return Fail(sql::ErrBadConn());
  if (!args.empty()) return Fail(sql::ErrSkip());
  Result<uint32_t> statement = CreateStatement(ctx);
  if (!statement) return Fail(statement.error());
  Result<std::unique_ptr<wire::ExecuteResponse>> reply = PrepareAndExecute(ctx, *statement, query);
  // A failed call and a missing statement are gathered into one error so they share a single
  // close-and-return path.
  Error failure = reply ? Error() : reply.error();
  if (!failure && (*reply)->missing_statement()) {
    failure = Error::New("error executing query: the server no longer holds the statement");
  }
  if (failure) {
    (void)CloseStatement(CloseScope(ctx).ctx(), *statement);
    return Fail(failure);
  }
  // The results are copied out of the reply. On success the statement stays open, and Rows, given
  // close_statement true, takes it over.
  std::vector<wire::ResultSetResponse> results((*reply)->mutable_results()->begin(), (*reply)->mutable_results()->end());
  return std::unique_ptr<sql::DriverRows>(
      std::make_unique<Rows>(this, ctx, *statement, std::move(results), /*close_statement=*/true));
}

Result<std::unique_ptr<sql::DriverStmt>> Conn::Prepare(const Context& ctx, const std::string& query) {
  if (connection_id_.empty()) return Fail(sql::ErrBadConn());
  wire::PrepareRequest req;
  req.set_connection_id(connection_id_);
  req.set_sql(query);
  req.set_max_rows_total(config_.max_rows_total);
  Result<std::unique_ptr<wire::PrepareResponse>> reply = Call<wire::PrepareResponse>(ctx, req);
  if (!reply) return Fail(reply.error());
  // A reply without a handle would leave Stmt nothing to act on.
  if (!(*reply)->has_statement()) return Fail("error preparing statement: the reply holds no statement handle");
  return std::unique_ptr<sql::DriverStmt>(std::make_unique<Stmt>(this, (*reply)->statement()));
}

Status Conn::Ping(const Context& ctx) {
  // Each ping runs the adapter's statement through Exec, costing a create, an execute and a close.
  // Before Open, the generic adapter's statement is used.
  Result<sql::ExecResult> r = Exec(ctx, adapter().GetPingStatement(), {});
  if (!r) return Fail("error pinging database: " + r.error().Text());
  return {};
}

Result<std::unique_ptr<sql::DriverTx>> Conn::Begin(const Context& ctx, const sql::TxOptions& options) {
  if (connection_id_.empty()) return Fail(sql::ErrBadConn());
  if (options.read_only) return Fail("read-only transactions are not supported");
  // -1 means the caller named no level.
  int64_t level = -1;
  using L = sql::IsolationLevel;
  // Levels map to the JDBC constants 1, 2, 4 and 8; levels with no such constant are refused.
  switch (options.isolation) {
    case L::kDefault:
      level = -1;
      break;
    case L::kReadUncommitted:
      level = 1;
      break;
    case L::kReadCommitted:
      level = 2;
      break;
    case L::kWriteCommitted:
      return Fail("LevelWriteCommitted isolation level is not supported");
    case L::kRepeatableRead:
      level = 4;
      break;
    case L::kSnapshot:
      return Fail("LevelSnapshot isolation level is not supported");
    case L::kSerializable:
      level = 8;
      break;
    case L::kLinearizable:
      return Fail("LevelLinearizable isolation level is not supported");
    default:
      return Fail(fmt::format("unsupported transaction isolation level: {}", static_cast<int>(options.isolation)));
  }
  // For example, kDefault takes config_.transaction_isolation, while kSerializable sends 8.
  const uint32_t isolation = level < 0 ? config_.transaction_isolation : static_cast<uint32_t>(level);
  // Auto-commit is switched off with the chosen level before the Tx is handed out.
  if (Status s = SyncAutoCommit(ctx, false, isolation); !s) return Fail(s.error());
  return std::unique_ptr<sql::DriverTx>(std::make_unique<Tx>(this));
}

// The connection is usable only while it is not marked broken, still has its id, and its HTTP
// client holds no cut-off request.
bool Conn::IsValid() const { return !broken_ && !connection_id_.empty() && !http_->Poisoned(); }

Status Conn::Close() {
  if (connection_id_.empty()) return Fail(sql::ErrBadConn());
  Status result;
  // A poisoned client is not asked to close; the id is cleared anyway and the result is success.
  if (!http_->Poisoned()) {
    wire::CloseConnectionRequest req;
    req.set_connection_id(connection_id_);
    CloseScope scope(Context::Background());
    Result<std::unique_ptr<wire::CloseConnectionResponse>> reply =
        Call<wire::CloseConnectionResponse>(scope.ctx(), req);
    if (!reply) result = Fail(reply.error());
  }
  // The id is cleared even when the close request failed, so a second Close returns ErrBadConn.
  connection_id_.clear();
  return result;
}

}  // namespace kestrom::avatica
