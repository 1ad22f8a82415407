// One private ZooKeeper for a whole test binary: started on first use,
// stopped when the binary exits.
#ifndef KESTROM_TESTS_PEERS_SHARED_ZOOKEEPER_H_
#define KESTROM_TESTS_PEERS_SHARED_ZOOKEEPER_H_

#include <memory>
#include <string>

#include "peers/zookeeper_server.h"

namespace kestrom::testing {

// The server, or null with `error` set when it could not start. Each
// `Slot` is a server of its own, for tests that must not share znodes
// with the others (the fake cluster under the default /hbase).
template <int Slot = 0>
inline ZooKeeperServer* SharedZooKeeper(std::string* error) {
  static std::string start_error;
  static std::unique_ptr<ZooKeeperServer> zk = [] {
    auto started = ZooKeeperServer::Start();
    if (!started) {
      start_error = started.error().Text();
      return std::unique_ptr<ZooKeeperServer>();
    }
    return std::move(*started);
  }();
  *error = start_error;
  return zk.get();
}

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_PEERS_SHARED_ZOOKEEPER_H_
