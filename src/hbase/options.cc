/*
 * Each factory returns an Option closure that edits one Options field. ApplyOptions starts from
 * the defaults and runs the closures in list order, so a later option for the same field wins.
 * Empty strings, zero counts and non-positive durations leave the field as it was.
 */
#include "hbase/options.h"

namespace kestrom::hbase {
namespace {

void SetPositive(std::chrono::milliseconds& field, std::chrono::milliseconds value) {
  if (value.count() > 0) field = value;
}

}  // namespace

Option EffectiveUser(std::string user) {
  return [user = std::move(user)](Options& o) {
    if (!user.empty()) o.effective_user = user;
  };
}
Option RegionReadTimeout(std::chrono::milliseconds t) {
  return [t](Options& o) {
    SetPositive(o.rpc_timeout, t);
    // The dial time-out is capped at the read time-out. t=5000 lowers the default dial of 10000 to
    // 5000, t=20000 keeps 10000, and a non-positive t is ignored by SetPositive.
    SetPositive(o.dial_timeout, std::min(t, o.dial_timeout));
  };
}
Option ZooKeeperTimeout(std::chrono::milliseconds t) {
  return [t](Options& o) { SetPositive(o.zk_timeout, t); };
}
Option OperationTimeout(std::chrono::milliseconds t) {
  return [t](Options& o) { SetPositive(o.operation_timeout, t); };
}
Option MaxAttempts(int attempts) {
  return [attempts](Options& o) {
    if (attempts > 0) o.max_attempts = attempts;
  };
}
Option RetryPause(std::chrono::milliseconds first, std::chrono::milliseconds max) {
  return [first, max](Options& o) {
    SetPositive(o.retry_pause, first);
    SetPositive(o.max_pause, max);
  };
}
Option ZnodeParent(std::string parent) {
  return [parent = std::move(parent)](Options& o) {
    if (!parent.empty()) o.znode_parent = parent;
  };
}
Option ScanCaching(unsigned rows) {
  return [rows](Options& o) {
    if (rows > 0) o.scan_caching = rows;
  };
}

Options ApplyOptions(const std::vector<Option>& options) {
  Options o;
  for (const Option& opt : options) {
    // An empty std::function in the list is skipped, not called.
    if (opt) opt(o);
  }
  return o;
}

}  // namespace kestrom::hbase
