// The management client of the time-series engine: its own small HTTP
// client for "/api/version" and "/api/stats_tables_all", and the decoding
// and merging of the statistics answer.
//
// MgmtClient fetches paths on one scheme and host (the Avatica address's).
// It follows no redirect, so the credentials only ever go to that scheme
// and host; a reply other than 2xx is a failure. When a user name and a
// password are both set, each request carries them as HTTP Basic
// credentials. TLS certificates and host names are verified unless
// skip_tls_verify is set. Proxies come from the environment.
//
// Failures (texts kept as the shell has always printed them):
//   "error creating http request: <cause>"   the request cannot be made
//                                            (also when libcurl, loaded
//                                            by the first New, is missing:
//                                            "cannot load libcurl.so.4: ...")
//   "error executing http request: <cause>"  network, TLS, time-out, or the
//                                            Context ended (its error is
//                                            the cause, reachable by Is)
//   "error reading response body: <cause>"   the body broke off
//   "error reading response body: the reply is larger than 64 MiB"
//                                            (a server error; refused
//                                            when announced, so memory
//                                            stays bounded)
//   "error authentication failed."           status 401
//   "error unexpected http status: <code>"   any other status not 2xx
//
// A time-out (connecting, or the whole request) carries
// ContextDeadlineExceeded(), as any other time-out does.
//
// Ownership and threading: a MgmtClient owns its connection (at most one,
// kept between requests) and is used by one task at a time. A Get under a
// Context that ends is aborted at once, from any thread.
#ifndef KESTROM_CLI_SERVER_MGMT_CLIENT_H_
#define KESTROM_CLI_SERVER_MGMT_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace kestrom::cli {

// The largest body read: the version text and the statistics of every
// table of every node fit far inside it.
inline constexpr size_t kMaxBodyBytes = size_t{64} << 20;

struct MgmtClientOptions {
  std::string scheme;  // "http" or "https"
  std::string host;    // host name or address, with its port when given
  std::string username;
  std::string password;
  bool skip_tls_verify = false;
  // Connecting, TLS handshake included.
  std::chrono::milliseconds connect_timeout{10'000};
  // The whole request, from connecting to the last byte of the body.
  std::chrono::milliseconds timeout{60'000};
};

class MgmtClient {
 public:
  // Fails with "error creating http request: ..." for a scheme other than
  // http or https, or a host that does not look like one.
  static Result<std::unique_ptr<MgmtClient>> New(MgmtClientOptions options);
  ~MgmtClient();
  MgmtClient(const MgmtClient&) = delete;
  MgmtClient& operator=(const MgmtClient&) = delete;

  // GET "<scheme>://<host><path>"; the body of a 2xx reply.
  [[nodiscard]] Result<std::string> Get(const Context& ctx, std::string_view path);

 private:
  struct Impl;
  explicit MgmtClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The management endpoints.
inline constexpr std::string_view kVersionPath = "/api/version";
inline constexpr std::string_view kStatsPath = "/api/stats_tables_all";

// The server's version: the body of "/api/version" as it is.
[[nodiscard]] Result<std::string> FetchServerVersion(MgmtClient& client, const Context& ctx);

// One table's record of the statistics answer; other members are ignored.
struct TableStat {
  int64_t values_written = 0;  // "valuesWritten"
};

// The "/api/stats_tables_all" answer: node → database → table → record.
using StatsAnswer = std::map<std::string, std::map<std::string, std::map<std::string, TableStat>>>;

// Decodes the answer. A JSON null in place of a node, a database or a
// table is skipped; a missing or null "valuesWritten" counts as 0. Bad
// JSON or another shape fails with "invalid stats answer: ...".
Result<StatsAnswer> ParseStatsAnswer(std::string_view body);

// "/api/stats_tables_all", decoded.
[[nodiscard]] Result<StatsAnswer> FetchStats(MgmtClient& client, const Context& ctx);

struct StatsRow {
  std::string table;
  int64_t values_written;
};

// The rows of the "stats" table: the tables of `database` ("default" when
// empty) with their counts summed over every node, in ascending byte
// order of their names; with a filter, only the table of exactly that
// name. A sum beyond 64 bits fails.
Result<std::vector<StatsRow>> BuildStatsRows(const StatsAnswer& answer, std::string_view database,
                                             const std::optional<std::string>& filter);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_SERVER_MGMT_CLIENT_H_
