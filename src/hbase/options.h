// Options of the HBase clients.
//
// Every time-out is finite: a call that gets no answer fails, it never
// waits forever. Options given as zero or negative durations leave the
// default in force.
#ifndef KESTROM_HBASE_OPTIONS_H_
#define KESTROM_HBASE_OPTIONS_H_

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kestrom::hbase {

struct Options {
  // The user the client acts as (SIMPLE authentication trusts it as is).
  std::string effective_user = "kestrom";
  // The base znode of the cluster.
  std::string znode_parent = "/hbase";
  // One RPC to a region server or the master (the region read time-out).
  std::chrono::milliseconds rpc_timeout{60000};
  // The ZooKeeper session time-out, also the bound of one znode read.
  std::chrono::milliseconds zk_timeout{30000};
  // One TCP connect.
  std::chrono::milliseconds dial_timeout{10000};
  // A whole operation, retries and procedure waits included.
  std::chrono::milliseconds operation_timeout{300000};
  // Attempts of one operation before its last failure is reported.
  int max_attempts = 8;
  // First pause between attempts; it doubles up to max_pause.
  std::chrono::milliseconds retry_pause{50};
  std::chrono::milliseconds max_pause{1000};
  // Rows fetched per scanner call.
  unsigned scan_caching = 256;
};

// One option of the ordered option list the factories take.
using Option = std::function<void(Options&)>;

Option EffectiveUser(std::string user);
// Region read time-out: bounds one RPC (and dials).
Option RegionReadTimeout(std::chrono::milliseconds timeout);
Option ZooKeeperTimeout(std::chrono::milliseconds timeout);
Option OperationTimeout(std::chrono::milliseconds timeout);
Option MaxAttempts(int attempts);
Option RetryPause(std::chrono::milliseconds first, std::chrono::milliseconds max);
Option ZnodeParent(std::string parent);
Option ScanCaching(unsigned rows);

Options ApplyOptions(const std::vector<Option>& options);

}  // namespace kestrom::hbase

#endif  // KESTROM_HBASE_OPTIONS_H_
