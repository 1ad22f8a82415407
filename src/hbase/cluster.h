// The shared machinery of both clients: ZooKeeper discovery, a pool of RPC
// connections (one per server and service), the region cache filled from
// hbase:meta, and the bounded retry loop.
//
// Region lookup: a reversed one-row scan of hbase:meta from the key
// "<table>,<row>,99999999999999" finds the region with the greatest start
// key not above the row. Found regions are cached per table; an entry is
// dropped when a call to it fails with NotServingRegion, RegionMoved,
// WrongRegion or a server-going-away exception, and every entry of a server
// is dropped when a connection to it is lost. The ZooKeeper session starts
// to open when the Cluster is made.
//
// Thread safety: every method may be called from any thread.
#ifndef KESTROM_HBASE_CLUSTER_H_
#define KESTROM_HBASE_CLUSTER_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "hbase/options.h"
#include "hbase/rpc_conn.h"
#include "hbase/zk.h"

namespace kestrom::hbase {

inline constexpr std::string_view kClientService = "ClientService";
inline constexpr std::string_view kMasterService = "MasterService";
inline constexpr std::string_view kMetaRegionName = "hbase:meta,,1";

struct RegionLocation {
  std::string table;  // as addressed: "t1" or "ns:t1"
  std::string name;   // the region name (its hbase:meta row key)
  std::string start_key, end_key;
  ServerAddress server;
  bool Contains(std::string_view row) const {
    return start_key <= row && (end_key.empty() || row < end_key);
  }
};

class Cluster {
 public:
  Cluster(std::string quorum, Options options);
  ~Cluster();

  const Options& options() const { return options_; }

  // A live connection to `server` for `service`, opened when needed.
  Result<std::shared_ptr<RpcConnection>> Connection(const Context& ctx, const ServerAddress& server,
                                                    std::string_view service);
  // One call on a fresh or pooled connection, bounded by the RPC time-out.
  Status Call(const Context& ctx, const ServerAddress& server, std::string_view service, const std::string& method,
              const google::protobuf::MessageLite& request, google::protobuf::MessageLite* response);

  // The region of `table` that holds `row`: the cache first, else hbase:meta.
  Result<RegionLocation> Locate(const Context& ctx, const std::string& table, const std::string& row);
  // Drops the cached region, and the connections to its server when the
  // failure was a lost connection.
  void Forget(const RegionLocation& region, const Error& cause);

  // The active master (cached; `reload` reads the znode again). While the
  // znode is missing (a failover) it is read again with a doubling pause,
  // within `ctx` and the operation time-out.
  Result<ServerAddress> Master(const Context& ctx, bool reload);

  // Runs `attempt` until it succeeds, fails for good, the attempts run out
  // or `ctx` is done. Between attempts it pauses with a doubling back-off.
  // `on_failure` sees each retryable failure first (to drop locations).
  // Unless `idempotent`, a connection lost after the request may have been
  // sent is not retried (the server may have acted on it).
  Status Retry(const Context& ctx, const std::function<Status()>& attempt,
               const std::function<void(const Error&)>& on_failure = nullptr, bool idempotent = true);

  // Closes every connection.
  void Close();

 private:
  // Drops the regions, connections and locations of `server`.
  void DropServerLocked(const ServerAddress& server) REQUIRES(mu_);
  // The server the member `cache` holds, unless `reload`; else the one
  // that `read` gives through AwaitServer, which is then cached.
  Result<ServerAddress> CachedServer(const Context& ctx, std::optional<ServerAddress> Cluster::*cache, bool reload,
                                     const std::function<Result<ServerAddress>()>& read);
  Result<RegionLocation> LookupMeta(const Context& ctx, const std::string& table, const std::string& row);
  // Runs `read` until it gives a server or fails with anything but a
  // ClusterTransitionError, pausing between reads (retry_pause doubling up
  // to max_pause). Gives up when `ctx` is done or the operation time-out
  // has passed: a cancellation as itself, a time-out as the last
  // transition's text with the time waited, ContextDeadlineExceeded kept
  // as its cause.
  Result<ServerAddress> AwaitServer(const Context& ctx, const std::function<Result<ServerAddress>()>& read);

  const std::string quorum_;
  const Options options_;
  ZkDiscovery zk_;
  Mutex mu_;
  std::map<std::string, std::shared_ptr<RpcConnection>> conns_ GUARDED_BY(mu_);  // "host:port/service"
  // table -> start key -> region
  std::map<std::string, std::map<std::string, RegionLocation>> regions_ GUARDED_BY(mu_);
  std::optional<ServerAddress> master_ GUARDED_BY(mu_);
  std::optional<ServerAddress> meta_ GUARDED_BY(mu_);
};

// Whether a failure may be retried, and how.
bool IsRetryable(const Error& err);
// True for failures that call for a new location (of a region or the master).
bool NeedsRelocation(const Error& err);

}  // namespace kestrom::hbase

#endif  // KESTROM_HBASE_CLUSTER_H_
