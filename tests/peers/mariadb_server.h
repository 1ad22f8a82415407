// A private MariaDB server for tests: a fresh data directory under /tmp, a
// server listening on 127.0.0.1 at a free port (and on a unix socket in the
// same directory), one user with all privileges, and a few databases.
//
// The server is stopped (SIGTERM, then SIGKILL after a bounded wait) and its
// directory removed by the destructor; should the test binary die first,
// the server is killed with it (parent-death signal of the thread that
// called Start, so call Start from a thread that lives as long as the
// server is wanted, such as the main thread). Start() blocks until the
// server accepts connections (60 s at most by default) or fails, with the
// server's log in the error. Runs as root too (then with --user=root).
//
// Thread safety: RunRootSql may be called from any thread; the object must
// outlive those calls.
#ifndef KESTROM_TESTS_PEERS_MARIADB_SERVER_H_
#define KESTROM_TESTS_PEERS_MARIADB_SERVER_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace kestrom::testing {

struct MariaDbServerOptions {
  std::string user = "kestrom";
  std::string password = "kestrom-test-pw";
  std::vector<std::string> databases = {"default", "kestrom_test"};
  int start_timeout_seconds = 60;
};

class MariaDbServer {
 public:
  static Result<std::unique_ptr<MariaDbServer>> Start(const MariaDbServerOptions& options = {});
  ~MariaDbServer();
  MariaDbServer(const MariaDbServer&) = delete;
  MariaDbServer& operator=(const MariaDbServer&) = delete;

  const std::string& host() const { return host_; }  // "127.0.0.1"
  int port() const { return port_; }
  const std::string& user() const { return options_.user; }
  const std::string& password() const { return options_.password; }
  const std::string& socket_path() const { return socket_; }

  // Runs SQL as root over the unix socket with the `mariadb` client in batch
  // mode (tab-separated, no column names); returns what it printed.
  Result<std::string> RunRootSql(const std::string& sql) const;

 private:
  explicit MariaDbServer(MariaDbServerOptions options) : options_(std::move(options)) {}
  Status Launch();
  void Stop();
  std::string ServerLog() const;

  MariaDbServerOptions options_;
  std::string dir_;
  std::string socket_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_PEERS_MARIADB_SERVER_H_
