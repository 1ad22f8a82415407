// The management endpoints of the test server, as the time-series engine
// serves them beside its Avatica endpoint: GET "/api/version" (the version
// as plain text) and GET "/api/stats_tables_all" (JSON: node → database →
// table → {"valuesWritten": n}). Credentials are checked as for the
// Avatica endpoint; every request is logged as "GET <path>", before the
// check.
#include "peers/avatica/server_impl.h"

namespace kestrom::testing {

HttpReply AvaticaServer::Impl::Management(int serial, const std::string& uri, const std::string& authorization) {
  log.push_back(LoggedRequest{serial, "GET " + uri, "", authorization});
  HttpReply reply;
  if (!Authorized(authorization, uri, reply)) return reply;
  reply = HttpReply{};
  if (auto it = management.find(uri); it != management.end()) return it->second;
  if (uri == "/api/version") {
    reply.body = kTestServerVersion;
  } else if (uri == "/api/stats_tables_all") {
    reply.body = "{}";
  } else {
    reply.status = 404;
    reply.body = "not found";
  }
  return reply;
}

void AvaticaServer::SetManagementReply(const std::string& path, int status, const std::string& body,
                                       std::vector<std::pair<std::string, std::string>> headers) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  HttpReply& reply = impl_->management[path];
  reply.status = status;
  reply.body = body;
  reply.headers = std::move(headers);
}

void AvaticaServer::StreamManagementReply(const std::string& path, ScriptedFault fault) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  HttpReply& reply = impl_->management[path];
  reply = HttpReply{};
  reply.stream = fault;
}

}  // namespace kestrom::testing
