/*
 * Starts one MariaDbServer on first use under std::call_once and keeps either the server or its
 * error text. A global test environment resets the server in TearDown, after all tests. A failed
 * start is not retried.
 */
#include "peers/shared_mariadb.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace kestrom::testing {
namespace {

std::once_flag g_once;
std::unique_ptr<MariaDbServer> g_server;
std::string g_error;

class StopServer : public ::testing::Environment {
 public:
  void TearDown() override { g_server.reset(); }
};

[[maybe_unused]] ::testing::Environment* const kStop = ::testing::AddGlobalTestEnvironment(new StopServer);

}  // namespace

MariaDbServer* SharedMariaDb() {
  std::call_once(g_once, [] {
    auto server = MariaDbServer::Start();
    if (server) {
      g_server = std::move(*server);
    } else {
      g_error = server.error().Text();
    }
  });
  return g_server.get();
}

const std::string& SharedMariaDbError() { return g_error; }

}  // namespace kestrom::testing
