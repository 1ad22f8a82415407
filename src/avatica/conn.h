// One connection of the Avatica driver: its id on the server, its
// settings, its own HTTP client and the dialect adapter chosen when it
// opened.
//
// Requests: a direct execution costs CreateStatement, PrepareAndExecute
// and CloseStatement; a direct query CreateStatement and PrepareAndExecute,
// and CloseStatement when its rows close. Server statements are closed on
// every way out, failures included. A statement with arguments is declined
// (ErrSkip) and runs prepared (stmt.h).
//
// Errors: a server's error reply becomes a ResponseError (its Phoenix form
// on Phoenix servers); a reply naming NoSuchConnectionException is
// sql::ErrBadConn, and so is every operation after Close. Transport
// failures keep their text ("error executing http request: ...").
//
// Cancellation: every request ends at once when the caller's Context is
// done; the connection is then reported invalid (IsValid false) so the
// pool discards it, and its Close sends nothing. Requests without a
// caller's Context (closing the connection, closing a statement after its
// query's Context ended) are bounded by the connect time-out.
//
// Threading: one task at a time, as the SQL access layer guarantees.
#ifndef KESTROM_AVATICA_CONN_H_
#define KESTROM_AVATICA_CONN_H_

#include <map>
#include <memory>
#include <string>

#include "avatica/adapter.h"
#include "avatica/dsn.h"
#include "avatica/http_client.h"
#include "sql/driver.h"

namespace kestrom::avatica {

class Conn final : public sql::DriverConn {
 public:
  Conn(std::string connection_id, Config config, std::unique_ptr<HTTPClient> http);
  ~Conn() override;

  // Opens the connection on the server (OpenConnectionRequest with `info`,
  // then DatabasePropertyRequest) and picks the adapter. The caller's
  // on_connected callback does not run for these requests.
  Status Open(const Context& ctx, const std::map<std::string, std::string>& info);

  Result<std::unique_ptr<sql::DriverStmt>> Prepare(const Context& ctx, const std::string& query) override;
  Result<sql::ExecResult> Exec(const Context& ctx, const std::string& query,
                               const std::vector<sql::Value>& args) override;
  Result<std::unique_ptr<sql::DriverRows>> Query(const Context& ctx, const std::string& query,
                                                 const std::vector<sql::Value>& args) override;
  // Runs the adapter's ping statement: "error pinging database: <cause>".
  Status Ping(const Context& ctx) override;
  Result<std::unique_ptr<sql::DriverTx>> Begin(const Context& ctx, const sql::TxOptions& options) override;
  bool IsValid() const override;
  Status Close() override;

  // For the statements, rows and transactions of this connection.
  const std::string& connection_id() const { return connection_id_; }
  const Config& config() const { return config_; }
  HTTPClient& http() { return *http_; }
  const Adapter& adapter() const;
  // A server's error reply as a ResponseError; other errors unchanged.
  Error ConvertError(const Error& err) const;
  // Posts `request`, expecting a T; failures converted.
  template <typename T>
  Result<std::unique_ptr<T>> Call(const Context& ctx, const google::protobuf::MessageLite& request) {
    Result<std::unique_ptr<T>> reply = http_->PostFor<T>(ctx, request);
    if (!reply) return Fail(ConvertError(reply.error()));
    return reply;
  }
  // Posts a request already encoded (HTTPClient::PostEncoded), expecting
  // a T; failures converted.
  template <typename T>
  Result<std::unique_ptr<T>> CallEncoded(const Context& ctx, std::string_view request_name,
                                         std::initializer_list<std::string_view> pieces) {
    Result<std::unique_ptr<T>> reply = http_->PostEncodedFor<T>(ctx, request_name, pieces);
    if (!reply) return Fail(ConvertError(reply.error()));
    return reply;
  }
  // Posts `request` into `reply`, reusing its memory (or into `decode`
  // first, see HTTPClient::PostInto); failures converted.
  Status CallInto(const Context& ctx, const google::protobuf::MessageLite& request,
                  google::protobuf::MessageLite& reply, const ReplyDecoder& decode = nullptr) {
    if (Status s = http_->PostInto(ctx, request, reply, decode); !s) return Fail(ConvertError(s.error()));
    return {};
  }
  // The Context for closing a server statement or the connection: a child
  // of `ctx` while that lives (else of a fresh one), bounded by the
  // connect time-out, so that a stalled server cannot hold a close forever.
  class CloseScope {
   public:
    explicit CloseScope(const Context& preferred);
    ~CloseScope() { cancel_(); }
    CloseScope(const CloseScope&) = delete;
    CloseScope& operator=(const CloseScope&) = delete;
    const Context& ctx() const { return ctx_; }

   private:
    Context ctx_;
    CancelFunc cancel_;
  };
  // Sends CloseStatementRequest unless the connection is closed or broken.
  Status CloseStatement(const Context& ctx, uint32_t statement_id);
  // The connection must not be reused (a commit or rollback failed): it
  // reports itself invalid, so the pool closes it when it comes back.
  void MarkBroken() { broken_ = true; }
  // Sends ConnectionSyncRequest turning auto-commit on or off.
  Status SyncAutoCommit(const Context& ctx, bool auto_commit, uint32_t isolation);

 private:
  Result<uint32_t> CreateStatement(const Context& ctx);
  Result<std::unique_ptr<wire::ExecuteResponse>> PrepareAndExecute(const Context& ctx, uint32_t statement,
                                                                   const std::string& query);

  std::string connection_id_;
  const Config config_;
  std::unique_ptr<HTTPClient> http_;
  const Adapter* adapter_ = nullptr;
  bool broken_ = false;
};

// A fresh connection id: 16 secure random bytes as lower-case hex in
// groups of 8, 4, 4, 4 and 12 characters.
Result<std::string> NewConnectionId();

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_CONN_H_
