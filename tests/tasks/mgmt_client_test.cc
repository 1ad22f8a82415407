#include "cli/server/mgmt_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "cli/exitcode.h"
#include "port/socket.h"

namespace kestrom::cli {
namespace {

// A tiny HTTP/1.1 server on a free loopback port. Each connection gets one
// request (its head is recorded) and the handler's raw reply, then is
// closed. An empty reply holds the connection open, silent, until the
// server stops.
class TestHttpServer {
 public:
  using Handler = std::function<std::string(const std::string& head)>;
  // Writes a reply of its own on the connection until it returns (or the
  // server stops: `stop` turns true).
  using Streamer = std::function<void(int fd, const std::atomic<bool>& stop)>;

  explicit TestHttpServer(Streamer streamer)
      : TestHttpServer([](const std::string&) { return std::string("stream"); }) {
    streamer_ = std::move(streamer);
  }

  explicit TestHttpServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~TestHttpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  std::string host() const { return fmt::format("127.0.0.1:{}", port_); }
  int port() const { return port_; }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  static std::string Reply(int status, const std::string& reason, const std::string& body,
                           const std::string& extra_headers = "") {
    return fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}", status, reason,
                       body.size(), extra_headers, body);
  }

 private:
  bool WaitReadable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void Serve() {
    while (WaitReadable(fd_)) {
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos && WaitReadable(conn)) {
        const ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, n);
      }
      {
        std::lock_guard lock(mu_);
        requests_.push_back(head);
      }
      const std::string reply = handler_(head);
      if (streamer_) {
        streamer_(conn, stop_);
      } else if (reply.empty()) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else {
        (void)!::write(conn, reply.data(), reply.size());
      }
      ::close(conn);
    }
  }

  Handler handler_;
  Streamer streamer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
};

std::string Header(const std::string& head, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const size_t at = head.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

class MgmtClientTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("no_proxy", "127.0.0.1", 1); }

  static std::unique_ptr<MgmtClient> Client(const TestHttpServer& server, std::string user = "",
                                            std::string password = "") {
    MgmtClientOptions o;
    o.scheme = "http";
    o.host = server.host();
    o.username = std::move(user);
    o.password = std::move(password);
    auto c = MgmtClient::New(o);
    EXPECT_TRUE(c.has_value()) << c.error().Text();
    return c ? std::move(*c) : nullptr;
  }
};

TEST_F(MgmtClientTest, GetsTheBodyWithBasicCredentials) {
  TestHttpServer server([](const std::string&) { return TestHttpServer::Reply(200, "OK", "1.2.3\n"); });
  auto client = Client(server, "admin", "p@ss:wörd");
  auto body = FetchServerVersion(*client, Context::Background());
  ASSERT_TRUE(body.has_value()) << body.error().Text();
  EXPECT_EQ(*body, "1.2.3\n");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /api/version HTTP/1.1\r\n")) << requests[0];
  EXPECT_EQ(Header(requests[0], "Host"), server.host());
  // base64("admin:p@ss:wörd")
  EXPECT_EQ(Header(requests[0], "Authorization"), "Basic YWRtaW46cEBzczp3w7ZyZA==");

  // The client is reusable.
  auto again = client->Get(Context::Background(), "/api/stats_tables_all");
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(server.Requests().at(1).starts_with("GET /api/stats_tables_all HTTP/1.1\r\n"));
}

TEST_F(MgmtClientTest, NoCredentialsUnlessBothAreSet) {
  TestHttpServer server([](const std::string&) { return TestHttpServer::Reply(200, "OK", "v"); });
  for (auto [user, password] : {std::pair{"admin", ""}, std::pair{"", "secret"}}) {
    auto client = Client(server, user, password);
    ASSERT_TRUE(client->Get(Context::Background(), "/api/version").has_value());
  }
  for (const std::string& head : server.Requests()) EXPECT_EQ(Header(head, "Authorization"), "") << head;
}

TEST_F(MgmtClientTest, EveryStatusOutside2xxFails) {
  struct Case {
    int status;
    std::string reason, want;  // want empty: success
  };
  const std::vector<Case> cases = {
      {202, "Accepted", ""},
      {401, "Unauthorized", "error authentication failed."},
      {403, "Forbidden", "error unexpected http status: 403"},
      {404, "Not Found", "error unexpected http status: 404"},
      {500, "Internal Server Error", "error unexpected http status: 500"},
      {304, "Not Modified", "error unexpected http status: 304 (redirects are not followed)"},
  };
  for (const Case& c : cases) {
    TestHttpServer server([&](const std::string&) { return TestHttpServer::Reply(c.status, c.reason, "body"); });
    auto client = Client(server, "admin", "s3cret-pw");
    auto got = client->Get(Context::Background(), "/api/version");
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << c.status;
      EXPECT_EQ(*got, "body");
    } else {
      ASSERT_FALSE(got.has_value()) << c.status;
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

TEST_F(MgmtClientTest, RedirectsAreNotFollowed) {
  TestHttpServer second([](const std::string&) { return TestHttpServer::Reply(200, "OK", "stolen"); });
  for (int status : {301, 302, 307, 308}) {
    TestHttpServer first([&](const std::string&) {
      return TestHttpServer::Reply(status, "Moved", "",
                                   fmt::format("Location: http://{}/api/version\r\n", second.host()));
    });
    auto client = Client(first, "admin", "s3cret-pw");
    auto got = client->Get(Context::Background(), "/api/version");
    ASSERT_FALSE(got.has_value()) << status;
    EXPECT_EQ(got.error().Text(), fmt::format("error unexpected http status: {} (redirects are not followed)", status));
    EXPECT_EQ(first.Requests().size(), 1u);
  }
  EXPECT_TRUE(second.Requests().empty());
}

TEST_F(MgmtClientTest, NetworkFailures) {
  int closed_port;
  {
    TestHttpServer gone([](const std::string&) { return std::string(); });
    closed_port = gone.port();
  }
  MgmtClientOptions o;
  o.scheme = "http";
  o.host = fmt::format("127.0.0.1:{}", closed_port);
  auto refused = MgmtClient::New(o).value()->Get(Context::Background(), "/api/version");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Text().starts_with("error executing http request: ")) << refused.error().Text();

  // The body breaks off after the head.
  TestHttpServer short_body([](const std::string&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nhello");
  });
  auto broken = Client(short_body)->Get(Context::Background(), "/api/version");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().Text().starts_with("error reading response body: ")) << broken.error().Text();

  // A silent server meets the time-out.
  TestHttpServer silent([](const std::string&) { return std::string(); });
  o.host = silent.host();
  o.timeout = std::chrono::milliseconds(100);
  auto slow = MgmtClient::New(o).value()->Get(Context::Background(), "/api/version");
  ASSERT_FALSE(slow.has_value());
  EXPECT_TRUE(slow.error().Text().starts_with("error executing http request: ")) << slow.error().Text();
  EXPECT_NE(slow.error().Text().find("timed out"), std::string::npos) << slow.error().Text();
}

TEST_F(MgmtClientTest, TimeOutsAreTimeOuts) {
  // A silent server, and one that trickles its head and never ends it.
  TestHttpServer silent([](const std::string&) { return std::string(); });
  TestHttpServer trickle([](int fd, const std::atomic<bool>& stop) {
    if (!port::SendAll(fd, "HTTP/1.1 200 OK\r\nX-Slow: ")) return;
    while (!stop && port::SendAll(fd, "a")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  for (const TestHttpServer* server : {&silent, &trickle}) {
    MgmtClientOptions o;
    o.scheme = "http";
    o.host = server->host();
    o.timeout = std::chrono::milliseconds(300);
    auto got = MgmtClient::New(o).value()->Get(Context::Background(), "/api/version");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Text().starts_with("error executing http request: ")) << got.error().Text();
    EXPECT_EQ(ClassifyExitCode(got.error()), kExitTimeout) << got.error().Text();
  }
}

TEST_F(MgmtClientTest, RepliesLargerThanTheLimitAreRefused) {
  // Announced far too large, and a chunked body that never ends.
  TestHttpServer huge([](int fd, const std::atomic<bool>& stop) {
    if (!port::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\nxyz")) return;
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  TestHttpServer endless([](int fd, const std::atomic<bool>& stop) {
    if (!port::SendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    while (!stop && port::SendAll(fd, chunk)) {
    }
  });
  for (const TestHttpServer* server : {&huge, &endless}) {
    auto got = Client(*server)->Get(Context::Background(), "/api/stats_tables_all");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "error reading response body: the reply is larger than 64 MiB");
    EXPECT_EQ(ClassifyExitCode(got.error()), kExitServer);
  }
}

TEST_F(MgmtClientTest, CancellationAbortsARequestUnderWay) {
  TestHttpServer silent([](const std::string&) { return std::string(); });
  auto client = Client(silent);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread canceller([&, cancel = cancel] {
    while (silent.Requests().empty()) std::this_thread::yield();
    cancel();
  });
  auto got = client->Get(ctx, "/api/version");
  canceller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "error executing http request: context canceled");
  EXPECT_TRUE(got.error().Is(ContextCanceled()));

  // A Context that is already done sends nothing.
  auto again = client->Get(ctx, "/api/version");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(ContextCanceled()));
  EXPECT_EQ(silent.Requests().size(), 1u);
}

TEST_F(MgmtClientTest, RefusesWhatIsNoSchemeOrHost) {
  struct Case {
    std::string scheme, host, want;
  };
  const std::vector<Case> cases = {
      {"ftp", "127.0.0.1", "error creating http request: unsupported protocol scheme \"ftp\""},
      {"", "127.0.0.1", "error creating http request: unsupported protocol scheme \"\""},
      {"http", "", "error creating http request: invalid host \"\""},
      {"http", "user:pw@127.0.0.1", "error creating http request: invalid host \"user:pw@127.0.0.1\""},
      {"http", "127.0.0.1/x?", "error creating http request: invalid host \"127.0.0.1/x?\""},
  };
  for (const Case& c : cases) {
    MgmtClientOptions o;
    o.scheme = c.scheme;
    o.host = c.host;
    auto got = MgmtClient::New(o);
    ASSERT_FALSE(got.has_value()) << c.host;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST_F(MgmtClientTest, StatsFromTheEndpoint) {
  const std::string body = R"({
    "node1": {"default": {"t1": {"valuesWritten": 5, "other": "x"}, "t2": {"valuesWritten": 1}}},
    "node2": {"default": {"t1": {"valuesWritten": 7}, "t3": {"valuesWritten": 2}}, "db2": {"t9": {"valuesWritten": 4}}}
  })";
  TestHttpServer server([&](const std::string&) { return TestHttpServer::Reply(200, "OK", body); });
  auto answer = FetchStats(*Client(server), Context::Background());
  ASSERT_TRUE(answer.has_value()) << answer.error().Text();
  auto rows = BuildStatsRows(*answer, "", std::nullopt);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].table, "t1");
  EXPECT_EQ((*rows)[0].values_written, 12);
  EXPECT_EQ((*rows)[1].table, "t2");
  EXPECT_EQ((*rows)[1].values_written, 1);
  EXPECT_EQ((*rows)[2].table, "t3");
  EXPECT_EQ((*rows)[2].values_written, 2);
}

TEST_F(MgmtClientTest, MalformedStatsFromTheEndpoint) {
  TestHttpServer server([](const std::string&) { return TestHttpServer::Reply(200, "OK", "{\"n1\": {"); });
  auto answer = FetchStats(*Client(server), Context::Background());
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().Text().starts_with("invalid stats answer: [json.exception.parse_error.101]"))
      << answer.error().Text();
}

// "openssl s_server -WWW" on a free loopback port with a fresh self-signed
// certificate, serving the files of a temporary directory.
class TlsServer {
 public:
  TlsServer() {
    char tmpl[] = "/tmp/mgmt_tls_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    const std::string gen = fmt::format(
        "cd {0} && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem >/dev/null 2>&1 && "
        "mkdir -p api && printf 'tls-version' > api/version",
        dir_);
    if (std::system(gen.c_str()) != 0) {
      ADD_FAILURE() << "cannot make a certificate";
      return;
    }
    // A free port: bind, read it, let it go for the server.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::close(probe);
    // Everything the child needs is made before the fork: it only execs.
    const std::string accept = fmt::format("127.0.0.1:{}", port_);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      ::execlp("openssl", "openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-cert", "cert.pem", "-key",
               "key.pem", "-WWW", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until it listens.
    for (int i = 0; i < 500 && !Listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  ~TlsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) (void)std::system(fmt::format("rm -rf {}", dir_).c_str());
  }

  std::string host() const { return fmt::format("127.0.0.1:{}", port_); }

 private:
  bool Listening() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(MgmtClientTest, TlsIsVerifiedUnlessSkipped) {
  TlsServer server;
  MgmtClientOptions o;
  o.scheme = "https";
  o.host = server.host();
  o.username = "admin";
  o.password = "s3cret-pw";
  auto refused = FetchServerVersion(*MgmtClient::New(o).value(), Context::Background());
  ASSERT_FALSE(refused.has_value());
  const std::string text = refused.error().Text();
  EXPECT_TRUE(text.starts_with("error executing http request: ")) << text;
  EXPECT_NE(text.find("certificate"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret-pw"), std::string::npos) << text;

  o.skip_tls_verify = true;
  auto accepted = FetchServerVersion(*MgmtClient::New(o).value(), Context::Background());
  ASSERT_TRUE(accepted.has_value()) << accepted.error().Text();
  EXPECT_EQ(*accepted, "tls-version");
}

std::vector<std::pair<std::string, int64_t>> Flat(const std::vector<StatsRow>& rows) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const StatsRow& r : rows) out.emplace_back(r.table, r.values_written);
  return out;
}

TEST(StatsRowsTest, MergesSortsAndFilters) {
  StatsAnswer answer;
  answer["n1"]["db"]["b"] = {5};
  answer["n1"]["db"]["B"] = {1};
  answer["n2"]["db"]["b"] = {7};
  answer["n2"]["db"]["é"] = {3};
  answer["n3"]["other"]["a"] = {9};
  using Rows = std::vector<std::pair<std::string, int64_t>>;
  EXPECT_EQ(Flat(BuildStatsRows(answer, "db", std::nullopt).value()), (Rows{{"B", 1}, {"b", 12}, {"é", 3}}));
  EXPECT_EQ(Flat(BuildStatsRows(answer, "db", std::string("b")).value()), (Rows{{"b", 12}}));
  EXPECT_EQ(Flat(BuildStatsRows(answer, "db", std::string("zz")).value()), Rows{});
  EXPECT_EQ(Flat(BuildStatsRows(answer, "nowhere", std::nullopt).value()), Rows{});
  EXPECT_EQ(Flat(BuildStatsRows(StatsAnswer{}, "db", std::nullopt).value()), Rows{});
  answer["n1"]["default"]["d"] = {2};
  EXPECT_EQ(Flat(BuildStatsRows(answer, "", std::nullopt).value()), (Rows{{"d", 2}}));

  answer["n1"]["db"]["big"] = {INT64_MAX};
  answer["n2"]["db"]["big"] = {1};
  auto over = BuildStatsRows(answer, "db", std::nullopt);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Text(), "valuesWritten of table \"big\" does not fit a 64-bit integer");
}

TEST(StatsAnswerTest, Decodes) {
  auto a = ParseStatsAnswer(
      R"({"n1": {"db": {"t": {"valuesWritten": -3}, "u": {}, "v": {"valuesWritten": null}, "w": null}, "x": null},
          "n2": null, "n3": {}})");
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  EXPECT_EQ(a->at("n1").at("db").at("t").values_written, -3);
  EXPECT_EQ(a->at("n1").at("db").at("u").values_written, 0);
  EXPECT_EQ(a->at("n1").at("db").at("v").values_written, 0);
  EXPECT_EQ(a->at("n1").at("db").count("w"), 0u);
  EXPECT_EQ(a->at("n1").count("x"), 0u);
  EXPECT_EQ(a->count("n2"), 0u);
  EXPECT_TRUE(a->at("n3").empty());
  EXPECT_TRUE(ParseStatsAnswer("{}").value().empty());
  EXPECT_EQ(ParseStatsAnswer(R"({"n":{"d":{"t":{"valuesWritten":9223372036854775807}}}})")
                .value()
                .at("n")
                .at("d")
                .at("t")
                .values_written,
            INT64_MAX);
}

TEST(StatsAnswerTest, RefusesOtherShapes) {
  struct Case {
    std::string body, want;
  };
  const std::vector<Case> cases = {
      {"[]", "invalid stats answer: top level: expected an object, got array"},
      {R"({"n": 1})", "invalid stats answer: node \"n\": expected an object, got number"},
      {R"({"n": {"d": "x"}})", "invalid stats answer: node \"n\", database \"d\": expected an object, got string"},
      {R"({"n": {"d": {"t": true}}})",
       "invalid stats answer: node \"n\", database \"d\", table \"t\": expected an object, got boolean"},
      {R"({"n": {"d": {"t": {"valuesWritten": 1.5}}}})",
       "invalid stats answer: node \"n\", database \"d\", table \"t\", valuesWritten: expected a 64-bit integer, "
       "got number"},
      {R"({"n": {"d": {"t": {"valuesWritten": "5"}}}})",
       "invalid stats answer: node \"n\", database \"d\", table \"t\", valuesWritten: expected a 64-bit integer, "
       "got string"},
      {R"({"n": {"d": {"t": {"valuesWritten": 9223372036854775808}}}})",
       "invalid stats answer: node \"n\", database \"d\", table \"t\", valuesWritten: expected a 64-bit integer, "
       "got number"},
  };
  for (const Case& c : cases) {
    auto got = ParseStatsAnswer(c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    EXPECT_EQ(got.error().Text(), c.want);
  }
  for (const char* malformed : {"", "{", "{\"n\": }", "<html>502</html>", "{} x"}) {
    auto got = ParseStatsAnswer(malformed);
    ASSERT_FALSE(got.has_value()) << malformed;
    EXPECT_TRUE(got.error().Text().starts_with("invalid stats answer: [json.exception.parse_error."))
        << got.error().Text();
  }
}

}  // namespace
}  // namespace kestrom::cli
