// A private ZooKeeper server for tests: Debian's zookeeper package run in
// standalone mode from its jars, with a fresh data directory under /tmp,
// listening on 127.0.0.1 at a free port, admin server off.
//
// Start() blocks until the server answers "ruok" with "imok" (60 s at
// most) or fails with the server's log. The destructor stops the server
// and removes its directory; a test binary that dies takes the server
// with it (parent-death signal of the starting thread).
#ifndef KESTROM_TESTS_PEERS_ZOOKEEPER_SERVER_H_
#define KESTROM_TESTS_PEERS_ZOOKEEPER_SERVER_H_

#include <sys/types.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace kestrom::testing {

class ZooKeeperServer {
 public:
  static Result<std::unique_ptr<ZooKeeperServer>> Start();
  ~ZooKeeperServer();
  ZooKeeperServer(const ZooKeeperServer&) = delete;
  ZooKeeperServer& operator=(const ZooKeeperServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string quorum() const;

 private:
  ZooKeeperServer() = default;
  Status Launch();
  std::string Log() const;

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_PEERS_ZOOKEEPER_SERVER_H_
