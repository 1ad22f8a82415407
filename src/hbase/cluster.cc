/*
 * Keeps the state that one cluster's requests share, all guarded by mu_: the ZooKeeper session,
 * pooled RPC connections keyed "host:port/service", the cached master and hbase:meta servers, and
 * per-table region locations keyed by start key. Locate answers from the region cache or from a
 * reversed scan of hbase:meta, then stores the result. Forget and DropServerLocked evict entries
 * after a failure, so the next attempt looks everything up again. Retry reruns an attempt with a
 * doubling pause, using IsRetryable and NeedsRelocation to decide. AwaitServer rereads ZooKeeper
 * while the cluster is in transition.
 */
#include "hbase/cluster.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/duration.h"
#include "hbase/client.pb.h"
#include "hbase/errors.h"
#include "hbase/hbase.pb.h"
#include "hbase/table_name.h"

namespace kestrom::hbase {
namespace {

bool IsTimeout(const Error& err) { return err.Find<DeadlineExceededError>() != nullptr; }

std::string DisplayTable(const ::hbase::pb::TableName& t) { return TableName{t.namespace_(), t.qualifier()}.Display(); }

}  // namespace

// Only a network error that is not a time-out counts here, so a slow server keeps its cached
// regions and connection. Any HBaseError other than kRelocate does not count.
bool NeedsRelocation(const Error& err) {
  if (IsConnectionLost(err)) return true;
  if (const NetError* n = err.Find<NetError>(); n != nullptr && !n->Timeout()) return true;
  if (const HBaseError* e = err.Find<HBaseError>()) return e->recovery() == Recovery::kRelocate;
  return false;
}

// Cancellation and deadlines are checked first, so they end the loop even when the error also
// needs relocation. kBackoff errors are retried without relocating.
bool IsRetryable(const Error& err) {
  if (err.SameAs(ContextCanceled()) || IsTimeout(err)) return false;
  if (NeedsRelocation(err)) return true;
  if (const HBaseError* e = err.Find<HBaseError>()) return e->recovery() == Recovery::kBackoff;
  return false;
}

Cluster::Cluster(std::string quorum, Options options)
    : quorum_(std::move(quorum)), options_(std::move(options)), zk_(quorum_, options_.znode_parent, options_.zk_timeout) {
  // The session's handshake runs while the caller does other work; every
  // request starts with a read of ZooKeeper.
  zk_.Start();
}

Cluster::~Cluster() { Close(); }

// The pool is swapped out under the lock and closed outside it. Connection calls that come later
// dial afresh into the emptied pool.
void Cluster::Close() {
  std::map<std::string, std::shared_ptr<RpcConnection>> conns;
  {
    MutexLock lock(mu_);
    conns.swap(conns_);
  }
  for (auto& [key, conn] : conns) conn->Close();
}

// The dial runs without mu_, so two threads may dial the same key at once. At 687 the slot that is
// already filled wins, and the connection dialed here is not put in the pool.
Result<std::shared_ptr<RpcConnection>> Cluster::Connection(const Context& ctx, const ServerAddress& server,
                                                           std::string_view service) {
  const std::string key = fmt::format("{}/{}", server.HostPort(), service);
  {
    MutexLock lock(mu_);
    auto it = conns_.find(key);
    if (it != conns_.end()) {
      // A broken connection drops its whole server, and that also erases this entry from conns_.
      if (!it->second->Broken()) return it->second;
      // The server went away: what was cached about it is suspect too.
      DropServerLocked(server);
    }
  }
  auto conn = RpcConnection::Dial(ctx, server.host, server.port, std::string(service), options_.effective_user,
                                  options_.dial_timeout);
  if (!conn) return Fail(conn.error());
  MutexLock lock(mu_);
  auto& slot = conns_[key];
  if (slot && !slot->Broken()) return slot;  // another thread was quicker
  slot = *conn;
  return *conn;
}

Status Cluster::Call(const Context& ctx, const ServerAddress& server, std::string_view service,
                     const std::string& method, const google::protobuf::MessageLite& request,
                     google::protobuf::MessageLite* response) {
  auto conn = Connection(ctx, server, service);
  if (!conn) return Fail(conn.error());
  return (*conn)->Call(ctx, method, request, response, options_.rpc_timeout);
}

Result<ServerAddress> Cluster::Master(const Context& ctx, bool reload) {
  return CachedServer(ctx, &Cluster::master_, reload, [&] { return zk_.Master(ctx, options_.zk_timeout); });
}

// `cache` selects master_ or meta_. The read runs outside the lock, so concurrent callers may each
// read ZooKeeper; the last one to finish writes the cache. `reload` skips the cached value.
Result<ServerAddress> Cluster::CachedServer(const Context& ctx, std::optional<ServerAddress> Cluster::*cache,
                                            bool reload, const std::function<Result<ServerAddress>()>& read) {
  {
    MutexLock lock(mu_);
    if (this->*cache && !reload) return *(this->*cache);
  }
  auto m = AwaitServer(ctx, read);
  if (!m) return Fail(m.error());
  MutexLock lock(mu_);
  this->*cache = *m;
  return *m;
}

Result<RegionLocation> Cluster::Locate(const Context& ctx, const std::string& table, const std::string& row) {
  {
    MutexLock lock(mu_);
    auto t = regions_.find(table);
    if (t != regions_.end() && !t->second.empty()) {
      // upper_bound, then one step back, gives the greatest start key <= row. Example: starts ""
      // and "m", row "k": upper_bound gives "m", stepping back gives "". Contains then checks the
      // region's end key.
      auto it = t->second.upper_bound(row);
      if (it != t->second.begin()) {
        --it;
        if (it->second.Contains(row)) return it->second;
      }
    }
  }
  auto loc = LookupMeta(ctx, table, row);
  if (!loc) return Fail(loc.error());
  MutexLock lock(mu_);
  auto& cache = regions_[table];
  // Regions that overlap the new one are stale (a split or a merge).
  for (auto it = cache.begin(); it != cache.end();) {
    const RegionLocation& r = it->second;
    bool overlaps = (loc->end_key.empty() || r.start_key < loc->end_key) &&
                    (r.end_key.empty() || loc->start_key < r.end_key);
    it = overlaps ? cache.erase(it) : std::next(it);
  }
  cache[loc->start_key] = *loc;
  return *loc;
}

// The entry is erased only when its region name matches. A newer location stored under the same
// start key by another thread stays in place.
void Cluster::Forget(const RegionLocation& region, const Error& cause) {
  MutexLock lock(mu_);
  auto t = regions_.find(region.table);
  if (t != regions_.end()) {
    auto it = t->second.find(region.start_key);
    if (it != t->second.end() && it->second.name == region.name) t->second.erase(it);
  }
  if (IsConnectionLost(cause) || cause.Find<NetError>() != nullptr) DropServerLocked(region.server);
}

// Requires mu_ held.
void Cluster::DropServerLocked(const ServerAddress& server) {
  // Everything on that server is suspect, and so is the meta location.
  for (auto& [name, regions] : regions_) {
    for (auto it = regions.begin(); it != regions.end();) {
      it = it->second.server == server ? regions.erase(it) : std::next(it);
    }
  }
  if (meta_ && *meta_ == server) meta_.reset();
  if (master_ && *master_ == server) master_.reset();
  for (auto it = conns_.begin(); it != conns_.end();) {
    // The "/" keeps server "h:1" from matching keys of "h:10".
    if (it->first.starts_with(server.HostPort() + "/")) {
      it->second->Close();
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

namespace {

// The location of `row` of `table` from the hbase:meta row that the
// reversed scan found, or why it is not there yet.
Result<RegionLocation> LocationFromMetaRow(const std::string& table, const std::string& row,
                                           const ::hbase::pb::Result& result) {
  RegionLocation loc;
  loc.table = table;
  ::hbase::pb::RegionInfo info;
  bool have_info = false;
  std::string server;
  for (const auto& cell : result.cell()) {
    if (cell.family() != "info") continue;
    // The region name is the meta row key of the cell.
    loc.name = cell.row();
    if (cell.qualifier() == "regioninfo") {
      std::string_view v = cell.value();
      // The value is "PBUF" followed by the RegionInfo protobuf bytes, so the first four bytes are
      // skipped.
      if (!v.starts_with("PBUF") || !info.ParseFromArray(v.data() + 4, static_cast<int>(v.size() - 4))) {
        return Fail(Errorf("hbase: malformed regioninfo in hbase:meta row {}", cell.row()));
      }
      have_info = true;
    } else if (cell.qualifier() == "server") {
      server = cell.value();
    }
  }
  // A row of another table means the reversed scan stepped past every row of `table`, so the table
  // has no region.
  if (!have_info || DisplayTable(info.table_name()) != table) {
    return Fail(MakeHBaseError(std::string(exc::kTableNotFound), table, true));
  }
  loc.start_key = info.start_key();
  loc.end_key = info.end_key();
  // A split parent, an offline region, a hole or an unassigned region is in
  // transition: report it as not serving, which the retry loop waits out.
  const auto in_transition = [&](std::string_view why) {
    return Fail(MakeHBaseError(std::string(exc::kNotServingRegion), fmt::format("region {} {}", loc.name, why), false));
  };
  if (info.offline() || info.split()) return in_transition("is offline or split");
  if (!loc.Contains(row)) return in_transition("does not cover the row yet");
  // The server cell reads "host:port", split at its last colon.
  size_t colon = server.rfind(':');
  if (server.empty() || colon == std::string::npos) return in_transition("is not assigned");
  loc.server.host = server.substr(0, colon);
  loc.server.port = std::atoi(server.c_str() + colon + 1);
  return loc;
}

}  // namespace

// The meta server comes from ZooKeeper once and is cached after that. This request is not retried
// here; the caller's Retry loop covers it.
Result<RegionLocation> Cluster::LookupMeta(const Context& ctx, const std::string& table, const std::string& row) {
  auto meta = CachedServer(ctx, &Cluster::meta_, false, [&] { return zk_.MetaServer(ctx, options_.zk_timeout); });
  if (!meta) return Fail(meta.error());
  // The last region that starts at or before the row: a reversed scan from
  // the row's own meta key.
  ::hbase::pb::ScanRequest req;
  req.mutable_region()->set_type(::hbase::pb::RegionSpecifier::REGION_NAME);
  req.mutable_region()->set_value(std::string(kMetaRegionName));
  auto* scan = req.mutable_scan();
  scan->add_column()->set_family("info");
  // Meta row keys begin "table,startkey,". Scanning in reverse from this key of `row`, the first
  // row met is the region with the greatest start key not after the row.
  scan->set_start_row(table + "," + row + ",99999999999999");
  scan->set_reversed(true);
  req.set_number_of_rows(1);
  req.set_close_scanner(true);
  ::hbase::pb::ScanResponse resp;
  if (auto st = Call(ctx, *meta, kClientService, "Scan", req, &resp); !st) {
    // On a relocation error the cached meta server is forgotten and its connections are removed
    // from the pool, so the next lookup reads ZooKeeper and dials again.
    if (NeedsRelocation(st.error())) {
      MutexLock lock(mu_);
      meta_.reset();
      for (auto it = conns_.begin(); it != conns_.end();) {
        it = it->first.starts_with(meta->HostPort() + "/") ? conns_.erase(it) : std::next(it);
      }
    }
    return Fail(st.error());
  }
  // Nothing was found at or before the key.
  if (resp.results_size() == 0) {
    return Fail(MakeHBaseError(std::string(exc::kTableNotFound), table, true));
  }
  return LocationFromMetaRow(table, row, resp.results(0));
}

// Waits until the earlier of operation_timeout from now and the ctx deadline. Errors that are not
// cluster transitions come back at once.
Result<ServerAddress> Cluster::AwaitServer(const Context& ctx, const std::function<Result<ServerAddress>()>& read) {
  const Clock::time_point start = Clock::now();
  Clock::time_point until = start + options_.operation_timeout;
  if (auto deadline = ctx.Deadline(); deadline && *deadline < until) until = *deadline;
  // The time ran out while the cluster was in transition: say so.
  const auto timed_out = [&](const Error& transition) {
    const auto waited = std::chrono::round<std::chrono::milliseconds>(Clock::now() - start);
    return Fail(Error::WithCause(fmt::format("{}; still so after {}", transition.Text(), FormatDuration(waited)),
                                 ContextDeadlineExceeded()));
  };
  auto pause = options_.retry_pause;
  Error transition;
  for (;;) {
    auto got = read();
    if (got) return got;
    if (!IsClusterTransition(got.error())) {
      // A read cut short by the deadline, after the cluster was seen in
      // transition, is still that transition.
      if (transition && ctx.Err().Is(ContextDeadlineExceeded())) return timed_out(transition);
      return got;
    }
    transition = got.error();
    const Clock::time_point now = Clock::now();
    if (now >= until) return timed_out(transition);
    // WaitFor returning true means ctx ended. Cancellation is reported as is; a deadline is
    // reported as the transition it cut short.
    if (ctx.WaitFor(std::min<Clock::duration>(pause, until - now))) {
      if (Error e = ctx.Err(); !e.Is(ContextDeadlineExceeded())) return Fail(e);
      return timed_out(transition);
    }
    // Example: retry_pause 100ms and max_pause 1s wait 100, 200, 400, 800, then 1000 ms.
    pause = std::min(pause * 2, options_.max_pause);
  }
}

// `n` counts attempts: with max_attempts 3, the third failure is returned as it is. `on_failure`
// runs before each pause and is used to forget stale locations.
Status Cluster::Retry(const Context& ctx, const std::function<Status()>& attempt,
                      const std::function<void(const Error&)>& on_failure, bool idempotent) {
  auto pause = options_.retry_pause;
  for (int n = 1;; ++n) {
    if (Error e = ctx.Err()) return Fail(e);
    Status st = attempt();
    if (st) return st;
    // The end of `ctx` is the outcome, unless the attempt already said what
    // it was waiting for when the time ran out.
    if (Error e = ctx.Err()) {
      const bool said = e.Is(ContextDeadlineExceeded()) && st.error().Find<DeadlineExceededError>() != nullptr;
      return said ? st : Fail(e);
    }
    if (!IsRetryable(st.error()) || n >= options_.max_attempts) return st;
    // A request that is not idempotent is not resent after a lost connection, since it may already
    // have reached the server.
    if (!idempotent && IsConnectionLost(st.error())) return st;
    if (on_failure) on_failure(st.error());
    if (ctx.WaitFor(pause)) return Fail(ctx.Err());
    pause = std::min(pause * 2, options_.max_pause);
  }
}

}  // namespace kestrom::hbase
