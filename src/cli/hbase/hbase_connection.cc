#include "cli/hbase/hbase_connection.h"

#include <chrono>
#include <thread>

namespace kestrom::cli {
namespace {

std::unique_ptr<hbase::Client> defaultClient(const std::string& quorum, const std::vector<hbase::Option>& options) {
  return hbase::NewClient(quorum, options);
}

std::unique_ptr<hbase::AdminClient> defaultAdmin(const std::string& quorum,
                                                 const std::vector<hbase::Option>& options) {
  return hbase::NewAdminClient(quorum, options);
}

}  // namespace

HBaseClientFactory newHBaseClient = defaultClient;
HBaseAdminFactory newHBaseAdminClient = defaultAdmin;

std::vector<hbase::Option> buildHBaseOptions(const Config& config) {
  std::vector<hbase::Option> options;
  options.push_back(hbase::EffectiveUser(config.Username));
  if (config.ConnectTimeout > Duration::zero()) {
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(config.ConnectTimeout);
    options.push_back(hbase::RegionReadTimeout(timeout));
    options.push_back(hbase::ZooKeeperTimeout(timeout));
    // A command's whole operation too: its retries, the waits for a
    // cluster in transition and for the master's procedures.
    options.push_back(hbase::OperationTimeout(timeout));
  }
  return options;
}

HBaseClients::HBaseClients(const std::string& quorum, const std::vector<hbase::Option>& options)
    : data_(newHBaseClient(quorum, options)), admin_(newHBaseAdminClient(quorum, options)) {}

HBaseClients::~HBaseClients() { Close(); }

void HBaseClients::Close() {
  // Each client ends its own ZooKeeper session and waits for the server to
  // confirm; the admin client is closed on a thread of its own, so that the
  // two waits overlap.
  std::thread admin_close;
  if (admin_) {
    admin_close = std::thread([admin = std::move(admin_)] {
      admin->Close();
      // The session ends with the client.
    });
  }
  if (data_) {
    data_->Close();
    data_.reset();
  }
  if (admin_close.joinable()) admin_close.join();
}

Status connectHBase(const Context& ctx, const Config& config, hbase::AdminClient& admin) {
  if (config.SkipCheckConnect) return {};
  Context check = ctx;
  CancelFunc release = [] {};
  if (config.ConnectTimeout > Duration::zero()) {
    auto [bounded, cancel] = Context::WithTimeout(ctx, config.ConnectTimeout);
    check = std::move(bounded);
    release = std::move(cancel);
  }
  auto names = admin.ListTableNames(check);
  release();
  if (!names) return Fail(Error::Wrap(names.error(), "hbase connection check failed"));
  return {};
}

}  // namespace kestrom::cli
