// One RPC connection against a peer that the test plays itself, byte by
// byte: the lifetime of the connection against the reader thread that
// completes its calls.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "hbase/master.pb.h"
#include "hbase/errors.h"
#include "hbase/rpc_conn.h"
#include "hbase/rpc.pb.h"
#include "hbase/wire.h"

namespace kestrom::hbase {
namespace {

using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` passes.
template <typename F>
bool Eventually(F done, Clock::duration limit = 10s) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A listening socket on 127.0.0.1 at a free port and the one client it
// accepts; both closed by the destructor.
class OnePeer {
 public:
  OnePeer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 1) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~OnePeer() {
    if (client_fd_ >= 0) ::close(client_fd_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }
  int port() const { return port_; }

  bool Accept() {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return false;
    client_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_fd_ >= 0;
  }

  // Answers call `id` with an empty response message.
  bool Answer(uint32_t id) {
    ::hbase::pb::ResponseHeader header;
    header.set_call_id(id);
    const std::string bytes = header.SerializeAsString();
    std::string frame;
    wire::PutBE32(frame, static_cast<uint32_t>(1 + bytes.size()));
    frame.push_back(static_cast<char>(bytes.size()));  // one varint byte
    frame += bytes;
    return ::send(client_fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }

  // True once the client has ended the connection (everything it sent
  // before is read and dropped).
  bool ClientGone() {
    char buf[4096];
    for (;;) {
      pollfd p{client_fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) return false;
      const ssize_t n = ::recv(client_fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
    }
  }

 private:
  int listen_fd_ = -1;
  int client_fd_ = -1;
  int port_ = 0;
};

// The completion of a call holds the last reference to its connection, so
// the connection is destroyed on its own reader thread, inside the loop
// that delivered the reply. The loop must not touch the connection after
// that (AddressSanitizer reports the use after free otherwise); the other
// call still waiting fails as closed, and the peer sees the end.
TEST(HBaseRpcConnection, LastReferenceDroppedOnTheReaderThread) {
  OnePeer peer;
  ASSERT_NE(peer.port(), 0);
  auto dialed = RpcConnection::Dial(Context::Background(), "127.0.0.1", peer.port(), "MasterService", "tester", 10s);
  ASSERT_TRUE(dialed) << dialed.error().Text();
  ASSERT_TRUE(peer.Accept());
  std::shared_ptr<RpcConnection> conn = std::move(*dialed);
  const std::weak_ptr<RpcConnection> weak = conn;
  RpcConnection& raw = *conn;

  struct Seen {
    std::mutex mu;
    bool first_answered = false;
    std::string second_failure;
  };
  auto seen = std::make_shared<Seen>();
  ::hbase::pb::IsMasterRunningRequest request;
  const uint32_t first = raw.Start("IsMasterRunning", request, 10000, [seen, keep = std::move(conn)](Result<wire::Reply> r) {
    std::lock_guard lock(seen->mu);
    seen->first_answered = r.has_value();
  });
  ASSERT_NE(first, 0u);
  const uint32_t second = raw.Start("IsMasterRunning", request, 10000, [seen](Result<wire::Reply> r) {
    std::lock_guard lock(seen->mu);
    seen->second_failure = r ? "answered" : r.error().Text();
  });
  ASSERT_NE(second, 0u);
  ASSERT_FALSE(weak.expired());

  ASSERT_TRUE(peer.Answer(first));
  ASSERT_TRUE(Eventually([&] { return weak.expired(); }));
  ASSERT_TRUE(Eventually([&] { return peer.ClientGone(); }));
  std::lock_guard lock(seen->mu);
  EXPECT_TRUE(seen->first_answered);
  EXPECT_EQ(seen->second_failure, fmt::format("hbase: connection to 127.0.0.1:{} closed", peer.port()));
}

}  // namespace
}  // namespace kestrom::hbase
