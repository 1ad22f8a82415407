// Internals of the test Avatica server shared by its two source files.
#ifndef KESTROM_TESTS_PEERS_AVATICA_SERVER_IMPL_H_
#define KESTROM_TESTS_PEERS_AVATICA_SERVER_IMPL_H_

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "avatica/common.pb.h"
#include "peers/avatica/avatica_server.h"

namespace kestrom::testing {

// One open statement on the server: a SQLite statement being read, or a
// scripted result, with the position of the next row to send.
struct ServerStatement {
  std::string connection_id;
  sqlite3_stmt* stmt = nullptr;  // null for scripted results and unexecuted statements
  bool has_row = false;          // stmt holds a row not yet sent
  std::vector<int> kinds;        // column kinds of a SQLite result
  std::vector<std::string> scripted_rows;  // serialized Row messages of a scripted result
  size_t scripted_next = 0;
  uint64_t sent = 0;             // rows sent so far
  std::string prepared_sql;      // for prepared statements
  int params = 0;
};

struct HttpReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool drop = false;   // close without answering
  bool close_after = false;  // close once the answer is sent
  // A streamed fault (kHugeBody, kEndlessBody, kTrickleHeaders) written
  // in place of the reply; kErrorResponse (the default) for none.
  ScriptedFault stream = ScriptedFault::kErrorResponse;
  bool streamed() const {
    return stream == ScriptedFault::kHugeBody || stream == ScriptedFault::kEndlessBody ||
           stream == ScriptedFault::kTrickleHeaders;
  }
};

// A reply message in its wire envelope, named as Avatica names it.
std::string Envelope(const std::string& name, const google::protobuf::MessageLite& m);
// The type name that the server reports for a column declared `decl`.
std::string DeclaredTypeName(const std::string& decl);

struct AvaticaServer::Impl {
  AvaticaServerOptions options;
  std::string sqlite_path;
  int listen_fd = -1;
  int port = 0;
  void* ssl_ctx = nullptr;  // SSL_CTX*
  std::thread acceptor;
  std::atomic<bool> stopping{false};

  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<std::thread> workers;
  std::set<int> client_fds;
  int accepted = 0;
  std::vector<LoggedRequest> log;
  std::map<std::string, std::vector<ScriptedFault>> faults;
  std::string redirect_target;
  bool released = false;
  int stalled = 0;
  std::map<std::string, sqlite3*> connections;
  std::vector<std::pair<std::string, std::string>> last_info;
  std::map<uint32_t, ServerStatement> statements;
  uint32_t next_statement = 1;
  std::set<std::string> digest_nonces;
  // Statement texts that fail (a prefix, how many more times, and how).
  struct StatementFault {
    std::string prefix;
    int times;
    bool exceptions_only;
  };
  std::vector<StatementFault> statement_faults;
  int batches_executed = 0;
  bool close_after_reply = false;
  int forget_after_batches = 0;  // 0: never
  void Forget();  // ForgetConnections with the lock held
  // Writes a streamed fault until the client goes or the server stops.
  void WriteStreamedFault(int fd, void* ssl, ScriptedFault fault);

  // The ErrorResponse envelope (and one fewer to come) when `sql` starts
  // with a text given to FailStatements, else empty
  // (avatica_import_faults.cc).
  std::string TakeStatementFault(const std::string& sql);

  void AcceptLoop();
  void Serve(int fd, int serial);
  // Checks the credentials of a request; an empty reply means they pass.
  bool Authorized(const std::string& authorization, const std::string& uri, HttpReply& challenge);
  // The Avatica exchange: envelope in, envelope out.
  HttpReply Handle(int serial, const std::string& body, const std::string& authorization,
                   std::unique_lock<std::mutex>& lock);
  // The reply that a scripted fault makes in place of the answer to
  // `envelope` (kAnswerThenClose: none; Handle answers, then closes).
  HttpReply FaultReply(ScriptedFault fault, const ::kestrom::avatica::wire::WireMessage& envelope,
                       std::unique_lock<std::mutex>& lock);
  std::string Dispatch(const std::string& name, const std::string& wrapped, bool& error);
  ~Impl();

  // The catalog calls (avatica_catalog.cc) and the schemas attached beside
  // the main database.
  std::vector<std::string> schemas;
  std::string SchemaFile(const std::string& schema) const;
  void AttachSchemas(sqlite3* db) const;
  std::string Catalog(const std::string& name, const std::string& wrapped, bool& error);
  // The management endpoints (avatica_mgmt.cc): scripted replies by path.
  std::map<std::string, HttpReply> management;
  HttpReply Management(int serial, const std::string& uri, const std::string& authorization);
};

// The statement text as SQLite reads it: "upsert into" (the wide-table
// engines' word) becomes "insert or replace into".
std::string SqliteText(const std::string& sql);

// The type name the server reports for a column of this declared type.
std::string TypeNameOfDeclared(const char* decl);

// The type names of the `count` parameters of a prepared statement: for
// "insert|upsert into t(a, b, ...) values(?, ...)" the types of the named
// columns, else (and for the rest) "VARCHAR".
std::vector<std::string> ParameterTypeNames(sqlite3* db, const std::string& sql, int count);

// The envelope of an ExecuteBatchResponse for a batch fault, for the
// ExecuteBatchRequest `wrapped`.
std::string BatchFaultReply(ScriptedFault fault, const std::string& wrapped);

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_PEERS_AVATICA_SERVER_IMPL_H_
