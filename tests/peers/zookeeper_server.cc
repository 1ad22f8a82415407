/*
 * Launches a standalone ZooKeeper JVM for tests and owns its process and its temporary directory.
 * Start builds the object and runs Launch. Launch checks for java and the jars, makes the
 * directory, builds a classpath, writes zoo.cfg with a fresh loopback port, spawns the JVM through
 * SpawnPeer, and polls Ruok until the server answers. The destructor stops the process through
 * StopPeer and deletes the directory.
 */
#include "peers/zookeeper_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "peers/peer_process.h"

namespace kestrom::testing {
namespace {

constexpr const char* kJavaDir = "/usr/share/java";

// The four-letter command "ruok"; true when the server says "imok".
bool Ruok(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::send(fd, "ruok", 4, MSG_NOSIGNAL) == 4) {
    char buf[8] = {};
    size_t got = 0;
    // Reads until four bytes arrive, waiting up to 1 s before each read. buf keeps one byte spare,
    // so at most 7 bytes are read. A short or different reply, such as "imo" followed by silence,
    // gives false.
    while (got < 4) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      ssize_t n = ::recv(fd, buf + got, sizeof buf - 1 - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ok = std::string_view(buf, got) == "imok";
  }
  ::close(fd);
  return ok;
}

}  // namespace

Result<std::unique_ptr<ZooKeeperServer>> ZooKeeperServer::Start() {
  std::unique_ptr<ZooKeeperServer> server(new ZooKeeperServer());
  // On failure the unique_ptr is dropped here, so the destructor stops a still running child and
  // removes the directory.
  if (auto ok = server->Launch(); !ok) return Fail(ok.error());
  return server;
}

std::string ZooKeeperServer::quorum() const { return fmt::format("127.0.0.1:{}", port_); }

Status ZooKeeperServer::Launch() {
  if (::access("/usr/bin/java", X_OK) != 0 || ::access(fmt::format("{}/zookeeper.jar", kJavaDir).c_str(), R_OK) != 0) {
    return Fail("java or zookeeper.jar not found (install the zookeeper package)");
  }
  char tmpl[] = "/tmp/kestrom-zookeeper-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return Fail(Errorf("mkdtemp: {}", std::strerror(errno)));
  dir_ = tmpl;
  std::filesystem::create_directories(dir_ + "/data");
  std::vector<std::string> jars = {"zookeeper", "zookeeper-jute", "slf4j-api", "slf4j-nop", "netty-handler",
                                   "netty-common", "netty-buffer", "netty-transport", "netty-codec",
                                   "netty-resolver", "netty-transport-native-epoll",
                                   "netty-transport-native-unix-common", "metrics-core", "snappy-java"};
  std::string classpath;
  for (const std::string& j : jars) {
    std::string jar = fmt::format("{}/{}.jar", kJavaDir, j);
    if (::access(jar.c_str(), R_OK) != 0) continue;  // optional at run time
    if (!classpath.empty()) classpath += ":";
    classpath += jar;
  }
  // Each attempt picks a new port and rewrites zoo.cfg. Only a server that exits before answering
  // leads to another attempt, and the third such exit fails with its status and log. A 60 s
  // timeout fails at once.
  for (int attempt = 1;; ++attempt) {
    auto port = FreeLoopbackPort();
    if (!port) return Fail(port.error());
    port_ = *port;
    {
      // The inner block closes the stream, so the config is written out before the JVM reads it.
      std::ofstream cfg(dir_ + "/zoo.cfg");
      cfg << "tickTime=500\n"
          << "minSessionTimeout=1000\n"
          << "maxSessionTimeout=60000\n"
          << "dataDir=" << dir_ << "/data\n"
          << "clientPort=" << port_ << "\n"
          << "clientPortAddress=127.0.0.1\n"
          << "admin.enableServer=false\n"
          << "4lw.commands.whitelist=ruok\n";
    }
    auto pid = SpawnPeer({"/usr/bin/java", "-Xmx128m", "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1",
                          "-Dzookeeper.admin.enableServer=false", "-cp", classpath,
                          "org.apache.zookeeper.server.ZooKeeperServerMain", dir_ + "/zoo.cfg"},
                         dir_ + "/server.log");
    if (!pid) return Fail(pid.error());
    pid_ = *pid;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool exited = false;
    int status = 0;
    // Polls every 100 ms. A child that exited is reaped here and pid_ is cleared, so the
    // destructor skips it. On a timeout, pid_ stays set, so the destructor stops the process.
    while (!Ruok(port_)) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exited = true;
        break;
      }
      if (std::chrono::steady_clock::now() > give_up) {
        return Fail(Errorf("zookeeper did not answer within 60 s:\n{}", Log()));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!exited) return {};
    if (attempt >= 3) return Fail(Errorf("zookeeper exited (status {}):\n{}", status, Log()));
  }
}

std::string ZooKeeperServer::Log() const {
  std::ifstream in(dir_ + "/server.log");
  std::stringstream log;
  log << in.rdbuf();
  return log.str();
}

ZooKeeperServer::~ZooKeeperServer() {
  // StopPeer returns at once for a pid_ of -1. The error_code overload keeps remove_all from
  // throwing here.
  StopPeer(pid_, std::chrono::seconds(10));
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace kestrom::testing
