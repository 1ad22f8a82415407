// An interrupted statement also ends on the server: the driver sends
// "KILL QUERY" on a connection of its own when it gives up the interrupted
// one, within a bounded time, and whatever that kill meets never changes
// the error the caller sees. Against the private MariaDB server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "mysql/mysql_driver.h"
#include "peers/shared_mariadb.h"
#include "sql/db.h"

namespace kestrom::mysql {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::MariaDbServer;

// How many statements whose text begins with `prefix` the server runs now.
int Running(MariaDbServer& server, const std::string& prefix) {
  auto n = server.RunRootSql("SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE '" + prefix + "%'");
  return n ? std::atoi(n->c_str()) : -1;
}

bool WaitUntil(const std::function<bool()>& done, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return done();
}

// Ends whatever the server still runs for `prefix`, as root.
void KillAsRoot(MariaDbServer& server, const std::string& prefix) {
  auto ids = server.RunRootSql("SELECT id FROM information_schema.processlist WHERE info LIKE '" + prefix + "%'");
  if (!ids) return;
  size_t pos = 0;
  while (pos < ids->size()) {
    size_t nl = ids->find('\n', pos);
    if (nl == std::string::npos) nl = ids->size();
    if (nl > pos) (void)server.RunRootSql("KILL " + ids->substr(pos, nl - pos));
    pos = nl + 1;
  }
}

// Runs `statement` (a query read to its end) under a context that is
// cancelled once the server runs it; returns the failure and the time from
// the cancel to the return.
struct Interrupted {
  Error err;
  Clock::duration after_cancel{};
};
Interrupted QueryCancelledWhileRunning(sql::DB& db, MariaDbServer& server, const std::string& statement) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<int64_t> cancelled_at{0};
  std::thread canceller([&, cancel = cancel] {
    WaitUntil([&] { return Running(server, statement) == 1; }, std::chrono::seconds(20));
    cancelled_at = Clock::now().time_since_epoch().count();
    cancel();
  });
  Interrupted out;
  auto rows = db.Query(ctx, statement);
  if (!rows) {
    out.err = rows.error();
  } else {
    while ((*rows)->Next()) {
    }
    out.err = (*rows)->Err();
    (void)(*rows)->Close();
  }
  const auto returned = Clock::now();
  canceller.join();
  out.after_cancel = returned - Clock::time_point(Clock::duration(cancelled_at.load()));
  return out;
}

std::string Dsn(const std::string& user, const std::string& password, int port,
                const std::string& timeout = "30s") {
  return user + ":" + password + "@tcp(127.0.0.1:" + std::to_string(port) + ")/kestrom_test?timeout=" + timeout;
}

class MySQLKill : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing::SharedMariaDb();
    ASSERT_NE(server_, nullptr) << testing::SharedMariaDbError();
    RegisterMySQLDriver();
  }
  std::shared_ptr<sql::DB> Open(const std::string& dsn) {
    auto db = sql::DB::Open("mysql", dsn);
    EXPECT_TRUE(db.has_value()) << db.error().Text();
    return db ? *db : nullptr;
  }
  MariaDbServer* server_ = nullptr;
};

TEST_F(MySQLKill, CancelledQueryEndsOnTheServerAndThePoolGoesOn) {
  auto db = Open(Dsn(server_->user(), server_->password(), server_->port()));
  ASSERT_NE(db, nullptr);
  const std::string statement = "select sleep(20) as kill_query";
  Interrupted r = QueryCancelledWhileRunning(*db, *server_, statement);
  EXPECT_EQ(r.err.Text(), "context canceled");
  EXPECT_LT(r.after_cancel, milliseconds(1500));
  EXPECT_TRUE(WaitUntil([&] { return Running(*server_, statement) == 0; }, std::chrono::seconds(2)))
      << "still running on the server";
  // The interrupted connection is not reused: the next statement runs.
  auto rows = db->Query(Context::Background(), "select 42");
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  ASSERT_TRUE((*rows)->Next()) << (*rows)->Err().Text();
  EXPECT_EQ((*rows)->Row()[0], sql::Value(int64_t{42}));
  EXPECT_TRUE((*rows)->Close().has_value());
  KillAsRoot(*server_, statement);
  db->Close();
}

TEST_F(MySQLKill, DeadlineEndsAnExecOnTheServer) {
  auto db = Open(Dsn(server_->user(), server_->password(), server_->port()));
  ASSERT_NE(db, nullptr);
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), milliseconds(500));
  auto r = db->Exec(ctx, "do sleep(21)");
  cancel();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "context deadline exceeded");
  EXPECT_TRUE(WaitUntil([&] { return Running(*server_, "do sleep(21)") == 0; }, std::chrono::seconds(2)));
  KillAsRoot(*server_, "do sleep(21)");
  db->Close();
}

// A user who may hold one connection only: the kill cannot log in, and the
// caller still sees the cancellation at once.
TEST_F(MySQLKill, RefusedKillKeepsTheCancellation) {
  ASSERT_TRUE(server_->RunRootSql("DROP USER IF EXISTS 'kill_one'@'%'; CREATE USER 'kill_one'@'%' IDENTIFIED BY "
                                  "'one-pw' WITH MAX_USER_CONNECTIONS 1; GRANT SELECT ON kestrom_test.* TO "
                                  "'kill_one'@'%'"));
  auto db = Open(Dsn("kill_one", "one-pw", server_->port()));
  ASSERT_NE(db, nullptr);
  const std::string statement = "select sleep(22) as refused_kill";
  Interrupted r = QueryCancelledWhileRunning(*db, *server_, statement);
  EXPECT_EQ(r.err.Text(), "context canceled");
  EXPECT_LT(r.after_cancel, milliseconds(1500));
  EXPECT_EQ(Running(*server_, statement), 1);  // the kill was refused
  KillAsRoot(*server_, statement);
  db->Close();
  (void)server_->RunRootSql("DROP USER IF EXISTS 'kill_one'@'%'");
}

// Forwards its first connection to a port and accepts every later one
// without ever answering: a server that stops answering new connections.
class FirstConnectionProxy {
 public:
  explicit FirstConnectionProxy(int target_port) : target_port_(target_port) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_, 8) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { Accept(); });
  }
  ~FirstConnectionProxy() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    if (accepter_.joinable()) accepter_.join();
    if (pump_.joinable()) pump_.join();
    std::lock_guard lock(mu_);
    for (int fd : fds_) ::close(fd);
    ::close(listen_);
  }
  int port() const { return port_; }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard lock(mu_);
      fds_.push_back(c);
      if (pump_.joinable()) continue;  // later connections: never answered
      const int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in t{};
      t.sin_family = AF_INET;
      t.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      t.sin_port = htons(static_cast<uint16_t>(target_port_));
      fds_.push_back(up);
      if (::connect(up, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0) continue;
      pump_ = std::thread([this, c, up] { Pump(c, up); });
    }
  }
  void Pump(int a, int b) {
    char buf[16384];
    while (!stop_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(p, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (p[i].revents == 0) continue;
        const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        if (n <= 0) return;
        if (::write(p[1 - i].fd, buf, static_cast<size_t>(n)) != n) return;
      }
    }
  }

  int target_port_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<int> fds_;
  std::thread accepter_;
  std::thread pump_;
};

// The kill's connection meets a server that accepts it and never answers:
// the caller waits for it no longer than the connect time limit (here 1 s,
// below the kill's own bound).
TEST_F(MySQLKill, KillWaitsNoLongerThanItsBound) {
  FirstConnectionProxy proxy(server_->port());
  ASSERT_NE(proxy.port(), 0);
  auto db = Open(Dsn(server_->user(), server_->password(), proxy.port(), "1s"));
  ASSERT_NE(db, nullptr);
  db->SetMaxIdleConns(0);
  const std::string statement = "select sleep(23) as stalled_kill";
  Interrupted r = QueryCancelledWhileRunning(*db, *server_, statement);
  EXPECT_EQ(r.err.Text(), "context canceled");
  EXPECT_GT(r.after_cancel, milliseconds(800));  // it did wait for the kill
  EXPECT_LT(r.after_cancel, milliseconds(2500));
  KillAsRoot(*server_, statement);
  db->Close();
}

}  // namespace
}  // namespace kestrom::mysql
