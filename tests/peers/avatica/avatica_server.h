// A test Avatica server: Protocol Buffers over HTTP/1.1 (and HTTPS) on
// 127.0.0.1 and a free port, with SQLite behind it.
//
// It answers every request the driver sends. Statements run on SQLite (one
// database file shared by all Avatica connections), so queries return real
// typed rows, split into frames. It also scripts what Kestrom's engines
// answer and SQLite cannot: "select @@version", "show databases", "show
// tables", "describe table `t`", "use `db`", "SHOW WARNINGS", and
// "select * from odd_values" (values whose own type differs from their
// column's: OBJECT columns, BIG_INTEGER, JAVA_UTIL_DATE, flagged NULLs),
// and "select * from short_rows" (rows with fewer values than columns).
//
// Column types follow the declared SQLite type: INTEGER/BIGINT, INT,
// SMALLINT, DOUBLE/REAL, FLOAT, DECIMAL(p,s) (text), BOOLEAN (0/1), BLOB
// (VARBINARY), DATE ('YYYY-MM-DD'), TIME ('HH:MM:SS[.fff]'), TIMESTAMP
// ('YYYY-MM-DD HH:MM:SS[.fff]', UTC), anything else VARCHAR. NULLs are sent
// with the column's type and the null flag set.
//
// A FetchRequest whose offset is not the next row not yet sent is refused
// with an ErrorResponse. Every request is logged.
//
// Threading: one thread per HTTP connection; the public methods may be
// called from any thread. The server stops in its destructor.
//
// This code shares nothing with the driver but the generated messages.
#ifndef KESTROM_TESTS_PEERS_AVATICA_AVATICA_SERVER_H_
#define KESTROM_TESTS_PEERS_AVATICA_AVATICA_SERVER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrom::testing {

struct AvaticaServerOptions {
  enum class Auth { kNone, kBasic, kDigest, kSpnego };
  Auth auth = Auth::kNone;
  std::string user;      // basic and digest
  std::string password;  // basic and digest
  std::string keytab;    // SPNEGO: the keytab holding HTTP/127.0.0.1@REALM
  // TLS: PEM files; both empty for plain HTTP.
  std::string cert_file;
  std::string key_file;
  // The driver name reported as GET_DRIVER_NAME (empty: none reported).
  std::string driver_name = "Kestrom Test Driver";
  // Rows per frame when the request names no limit (0 or negative).
  int default_frame_size = 100;
};

// What "/api/version" answers unless a test sets otherwise.
inline constexpr char kTestServerVersion[] = "3.2.1-tsdb-test";

// One request as received.
struct LoggedRequest {
  int http_connection = 0;     // 1, 2, ... in the order the server accepted them
  std::string name;            // the message name, e.g. "FetchRequest"
  std::string wrapped;         // the wrapped message's bytes
  std::string authorization;   // the Authorization header, if any
};

// What the next reply to a request of a given name becomes.
enum class ScriptedFault {
  kErrorResponse,     // ErrorResponse with a message, a code, a state and two exceptions
  kErrorNoMessage,    // ErrorResponse with exceptions only
  kNoSuchConnection,  // ErrorResponse whose exception names NoSuchConnectionException
  kEmptyBody,         // status 500, empty body
  kUnauthorized,      // status 401 (with a challenge when the server authenticates)
  kUnauthorizedNoChallenge,  // status 401 without WWW-Authenticate
  kUnknownClassName,  // an envelope naming a message that does not exist
  kRedirect,          // 302 to redirect_target
  kStall,             // never answered until Release() or the server stops
  kDropConnection,    // the connection is closed without an answer
  kAnswerThenClose,   // answered as usual, saying "Connection: close", then the connection is closed
                      // (the next request must dial)
  kMissingStatement,  // a FetchResponse with missing_statement set
  kBatchMissingStatement,  // an ExecuteBatchResponse with missing_statement set, nothing written
  kBatchShortCounts,       // an ExecuteBatchResponse with one update count fewer than rows, nothing written
  // A proxy's or web server's own page (text/html) instead of an Avatica
  // reply, with that status:
  kForbidden,    // 403
  kNotFound,     // 404
  kUnavailable,  // 503
  // Replies that no client should read whole (also for the management
  // endpoints, StreamManagementReply):
  kHugeBody,        // status 200 announcing a body of 2 GiB, of which a few bytes come, then silence
  kEndlessBody,     // status 200 with a chunked body that never ends (until the client goes)
  kTrickleHeaders,  // the status line, then one byte of a header every 200 ms, never ending the head
};

// Writes a self-signed certificate for 127.0.0.1 and its key into `dir`
// (openssl) and sets `options` to serve HTTPS with them; false when
// openssl fails.
bool UseSelfSignedCertificate(const std::string& dir, AvaticaServerOptions& options);

class AvaticaServer {
 public:
  // Starts the server; aborts the test program when it cannot.
  explicit AvaticaServer(AvaticaServerOptions options, const std::string& sqlite_path);
  ~AvaticaServer();
  AvaticaServer(const AvaticaServer&) = delete;
  AvaticaServer& operator=(const AvaticaServer&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" or "https://...".
  std::string url() const;

  // Runs SQL on the server's database directly (test set-up).
  void Sql(const std::string& statement);

  // Closes every open HTTP connection now (the keep-alive connection is
  // lost; the next request must dial again).
  void DropConnections();
  // Forgets every Avatica connection and its statements, as a restarted
  // server would (the data stays): later requests naming them are answered
  // with NoSuchConnectionException.
  void ForgetConnections();
  // With `on`, each HTTP connection is closed right after its reply (which
  // says "Connection: close"), so every request needs a connection of its
  // own.
  void CloseAfterEveryReply(bool on);
  // After `after_batches` more ExecuteBatchRequests have been written, the
  // server forgets every Avatica connection (ForgetConnections) right
  // after answering the batch, once.
  void ForgetConnectionsAfterBatches(int after_batches);
  // The next reply to a request named `request_name` (e.g.
  // "FetchRequest") is `fault`; `times` replies in a row.
  void Inject(const std::string& request_name, ScriptedFault fault, int times = 1);
  // The next `times` statements (PrepareAndExecuteRequest) whose text
  // begins with `sql_prefix` (case-insensitive), e.g. "use `", fail with an
  // ErrorResponse: with a message, code 1105 and state HY000, or with
  // `fault` kErrorNoMessage, with exception texts only.
  void FailStatements(const std::string& sql_prefix, int times = 1,
                      ScriptedFault fault = ScriptedFault::kErrorResponse);
  // ExecuteBatchRequests that were written (all rows of each).
  int BatchesExecuted() const;
  // Where kRedirect points.
  void SetRedirectTarget(const std::string& url);
  // Lets stalled requests go (they are then dropped).
  void Release();
  // Waits until a request is stalled; false after `timeout_ms`.
  bool WaitForStall(int timeout_ms);

  std::vector<LoggedRequest> Requests() const;
  void ClearRequests();
  int HttpConnectionsAccepted() const;
  // Avatica connection ids opened and not closed.
  std::vector<std::string> OpenConnectionIds() const;
  // Server statements open now (created or prepared, not closed).
  int OpenStatements() const;
  // The connection properties of the last OpenConnectionRequest.
  std::vector<std::pair<std::string, std::string>> LastOpenInfo() const;

  // A schema beside the main one ("kestrom"): a SQLite database attached
  // as `name` to every connection opened after this call, and to Sql().
  // The catalog calls list it; statements reach it as `name`.t.
  void AddSchema(const std::string& name);
  // The management endpoints (GET, logged as "GET <path>"): by default
  // "/api/version" answers kTestServerVersion and "/api/stats_tables_all"
  // "{}"; other paths 404. This sets the reply of one path.
  void SetManagementReply(const std::string& path, int status, const std::string& body,
                          std::vector<std::pair<std::string, std::string>> headers = {});
  // One of the streamed faults (kHugeBody, kEndlessBody, kTrickleHeaders)
  // as the reply of one management path, for every request.
  void StreamManagementReply(const std::string& path, ScriptedFault fault);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_PEERS_AVATICA_AVATICA_SERVER_H_
