// Cluster discovery through ZooKeeper: reads the znodes that name the
// active master and the server of the hbase:meta region.
//
// The ZooKeeper session is opened by Start or on the first read, and kept;
// a session that expired is replaced on the next read. The ZooKeeper library's own
// logging is silenced for the whole process (nothing reaches stdout or
// stderr), before its first handle is made.
//
// Every read waits until `ctx` is done or `timeout` passes, whichever
// comes first; a read that gives up leaves nothing running that could
// touch freed memory (the library's completion frees what it was given).
//
// Thread safety: all methods may be called from any thread.
#ifndef KESTROM_HBASE_ZK_H_
#define KESTROM_HBASE_ZK_H_

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace google::protobuf {
class MessageLite;
}

namespace kestrom::hbase {

struct ServerAddress {
  std::string host;
  int port = 0;
  uint64_t start_code = 0;
  bool operator==(const ServerAddress& o) const { return host == o.host && port == o.port; }
  std::string HostPort() const;
};

class ZkDiscovery {
 public:
  // `quorum`: "host:port[,host:port...]"; `parent`: the base znode ("/hbase").
  ZkDiscovery(std::string quorum, std::string parent, Clock::duration session_timeout);
  ~ZkDiscovery();
  ZkDiscovery(const ZkDiscovery&) = delete;
  ZkDiscovery& operator=(const ZkDiscovery&) = delete;

  // Begins to open the session without waiting for it, so that the first
  // read finds it open or on its way. Never fails: a handle that cannot be
  // made is tried again, and reported, by the first read.
  void Start();

  // The active master, from <parent>/master. Fails with a
  // ClusterTransitionError while the znode is missing (a failover).
  Result<ServerAddress> Master(const Context& ctx, Clock::duration timeout);
  // The server of hbase:meta, from <parent>/meta-region-server. Fails with
  // a ClusterTransitionError while the znode is missing or meta is in
  // transition (a state other than OPEN).
  Result<ServerAddress> MetaServer(const Context& ctx, Clock::duration timeout);
  // The raw data of one znode; a missing znode is a ClusterTransitionError.
  Result<std::string> Read(const Context& ctx, const std::string& path, Clock::duration timeout);

 private:
  // Reads `path` and parses its payload (after "PBUF") into `m`.
  Status ReadMessage(const Context& ctx, const std::string& path, Clock::duration timeout,
                     google::protobuf::MessageLite* m);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A state the cluster passes through: a znode of <parent> that is missing
// while the parent is there (the master znode during a failover), or the
// hbase:meta znode naming a region in transition. The caller waits and
// reads again (Cluster does, within the operation time-out). A missing
// parent is no such state: no cluster is registered there, and the read
// fails with a plain error.
class ClusterTransitionError final : public ErrorNode {
 public:
  explicit ClusterTransitionError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};
bool IsClusterTransition(const Error& err);

// Silences the ZooKeeper library's logging for the process. Idempotent;
// every ZkDiscovery calls it before its first handle.
void SilenceZooKeeperLogging();

}  // namespace kestrom::hbase

#endif  // KESTROM_HBASE_ZK_H_
