// The HBase connection of the shell: the options both clients are made
// with, the two replaceable client factories, the connection check and
// the pair of clients one connection holds.
//
// Everything runs on the command flow. The clients themselves may run
// tasks of their own (the ZooKeeper session, connections); the shell
// shares them with no task of its own.
#ifndef KESTROM_CLI_HBASE_HBASE_CONNECTION_H_
#define KESTROM_CLI_HBASE_HBASE_CONNECTION_H_

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/config.h"
#include "hbase/admin.h"
#include "hbase/client.h"
#include "hbase/options.h"

namespace kestrom::cli {

// The options of one connection, in order: the effective user (the user
// name), then, only when -connectTimeout is above zero, the region read
// time-out, the ZooKeeper time-out and the operation time-out, all equal
// to it (so it bounds every command's wait, for a stuck procedure too). No
// password: the road authenticates by effective user only.
std::vector<hbase::Option> buildHBaseOptions(const Config& config);

// The client factories; tests may replace them. Neither fails nor sends a
// request to the cluster (a client's ZooKeeper session starts to open in
// the background).
using HBaseClientFactory = std::unique_ptr<hbase::Client> (*)(const std::string& quorum,
                                                              const std::vector<hbase::Option>& options);
using HBaseAdminFactory = std::unique_ptr<hbase::AdminClient> (*)(const std::string& quorum,
                                                                  const std::vector<hbase::Option>& options);
extern HBaseClientFactory newHBaseClient;
extern HBaseAdminFactory newHBaseAdminClient;

// The data client and the admin client of one connection, made together
// from the same quorum and options. Closing is idempotent and never fails;
// the destructor closes. The admin client is closed on a thread of its own
// while the data client closes.
class HBaseClients {
 public:
  HBaseClients(const std::string& quorum, const std::vector<hbase::Option>& options);
  ~HBaseClients();
  HBaseClients(const HBaseClients&) = delete;
  HBaseClients& operator=(const HBaseClients&) = delete;

  hbase::Client* data() const { return data_.get(); }
  hbase::AdminClient* admin() const { return admin_.get(); }
  // Closes and forgets both clients.
  void Close();

 private:
  std::unique_ptr<hbase::Client> data_;
  std::unique_ptr<hbase::AdminClient> admin_;
};

// The connection check: with -skipCheckConnect nothing; otherwise the list
// of table names through the admin client, bounded by -connectTimeout when
// it is above zero (else by the client's own time-outs). A failure reads
// "hbase connection check failed: <cause>", the cause kept in the chain.
[[nodiscard]] Status connectHBase(const Context& ctx, const Config& config, hbase::AdminClient& admin);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_HBASE_HBASE_CONNECTION_H_
