/*
 * Starts a throwaway MariaDB server for a test and tears it down again. Start builds the object
 * and runs Launch, which finds the server programs and makes a temporary directory. It then fills
 * a data directory with mariadb-install-db and starts mariadbd on a freshly chosen loopback port,
 * polling its unix socket until it accepts and relaunching when the log shows the port was taken.
 * Once the server is up, the user and databases are created through RunRootSql, which drives the
 * mariadb client over the socket via RunCapture. The destructor stops the process and deletes the
 * directory.
 */
#include "peers/mariadb_server.h"

#include "peers/peer_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace kestrom::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The first executable named `name` on PATH or in the usual sbin folders.
std::string FindProgram(const std::string& name) {
  // PATH entries come first, so a program found there wins over the fixed folders appended below;
  // empty PATH entries are skipped, and "" comes back when no candidate is executable.
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream in(path);
    for (std::string dir; std::getline(in, dir, ':');) {
      if (!dir.empty()) dirs.push_back(dir);
    }
  }
  for (const char* d : {"/usr/sbin", "/usr/local/sbin", "/sbin", "/usr/bin", "/usr/local/bin"}) dirs.push_back(d);
  for (const std::string& dir : dirs) {
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The pointers point into the strings of `args`, so `args` must outlive the returned vector and
// stay unchanged; the trailing nullptr ends the list as posix_spawn expects.
std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs `args` to its end; returns its standard output and error together
// when it exits with 0.
Result<std::string> RunCapture(std::vector<std::string> args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(Errorf("pipe: {}", std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> argv = Argv(args);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] has to be a full path such as FindProgram
  // returns.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return Fail(Errorf("spawn {}: {}", args[0], std::strerror(rc)));
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero means end of file; any other read error also stops reading, and the exit status then
    // decides the result.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal or exiting non-zero yields an error with the raw wait status and
  // everything it printed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Fail(Errorf("{} failed (status {}): {}", args[0], status, out));
  }
  return out;
}

// Whether the server accepts on its unix socket, which it creates only
// after it bound its TCP port (so a port taken by another process is never
// mistaken for ours).
bool SocketAccepts(const std::string& path) {
  sockaddr_un addr{};
  // sun_path needs room for the terminating NUL, which the zeroed addr already supplies after the
  // memcpy.
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // connect only succeeds once the server listens on the socket; the probe connection is closed
  // straight away.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A text as an SQL string literal.
std::string SqlString(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Quotes and backslashes get a backslash in front, so it's becomes 'it\'s'.
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

}  // namespace

Result<std::unique_ptr<MariaDbServer>> MariaDbServer::Start(const MariaDbServerOptions& options) {
  std::unique_ptr<MariaDbServer> server(new MariaDbServer(options));
  if (auto ok = server->Launch(); !ok) return Fail(ok.error());
  return server;
}

Status MariaDbServer::Launch() {
  std::string install = FindProgram("mariadb-install-db");
  std::string mariadbd = FindProgram("mariadbd");
  if (install.empty() || mariadbd.empty() || FindProgram("mariadb").empty()) {
    return Fail("mariadb-install-db, mariadbd or mariadb not found (install the mariadb-server package)");
  }
  // mkdtemp replaces the XXXXXX in place, so tmpl then names the created directory.
  char tmpl[] = "/tmp/kestrom-mariadb-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return Fail(Errorf("mkdtemp: {}", std::strerror(errno)));
  dir_ = tmpl;
  socket_ = dir_ + "/sock";
  const bool root = ::geteuid() == 0;
  const std::string datadir = "--datadir=" + dir_ + "/data";

  std::vector<std::string> init = {install, "--no-defaults", datadir, "--auth-root-authentication-method=normal",
                                   "--skip-test-db", "--tmpdir=" + dir_};
  if (root) init.push_back("--user=root");
  auto init_pid = SpawnPeer(init, dir_ + "/install.log");
  if (!init_pid) return Fail(init_pid.error());
  int status = 0;
  while (::waitpid(*init_pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The installer's own output goes into the error, since its status alone rarely says why it
    // failed.
    std::ifstream in(dir_ + "/install.log");
    std::stringstream log;
    log << in.rdbuf();
    return Fail(Errorf("mariadb-install-db failed (status {}):\n{}", status, log.str()));
  }

  // The port is free when chosen but may be taken before the server binds
  // it (tests run in parallel): then the server exits and another is tried.
  for (int attempt = 1;; ++attempt) {
    // A new port is chosen on each attempt, so a retry does not hit the same conflict.
    auto port = FreeLoopbackPort();
    if (!port) return Fail(port.error());
    port_ = *port;
    std::vector<std::string> run = {mariadbd,
                                    "--no-defaults",
                                    datadir,
                                    "--socket=" + socket_,
                                    fmt::format("--port={}", port_),
                                    "--bind-address=127.0.0.1",
                                    "--skip-log-bin",
                                    "--innodb-buffer-pool-size=32M",
                                    "--pid-file=" + dir_ + "/server.pid",
                                    "--tmpdir=" + dir_};
    if (root) run.push_back("--user=root");
    auto pid = SpawnPeer(run, dir_ + "/server.log");
    if (!pid) return Fail(pid.error());
    pid_ = *pid;

    // The deadline is per attempt, counted from this launch.
    auto give_up = Clock::now() + std::chrono::seconds(options_.start_timeout_seconds);
    bool exited = false;
    while (!SocketAccepts(socket_)) {
      // A server that exits before its socket accepts is reaped here, and its log is checked
      // below.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exited = true;
        break;
      }
      if (Clock::now() > give_up) {
        return Fail(Errorf("mariadbd did not accept connections within {} s:\n{}", options_.start_timeout_seconds,
                           ServerLog()));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!exited) break;
    std::string log = ServerLog();
    // Only a bind conflict leads to another launch, and at most three launches are made in all;
    // any other exit, or a third conflict, fails with the server log.
    if (attempt >= 3 || log.find("Address already in use") == std::string::npos) {
      return Fail(Errorf("mariadbd exited (status {}):\n{}", status, log));
    }
  }

  std::string setup;
  std::string pw = SqlString(options_.password);
  // The same account is created for three host patterns, so it matches whether the client is seen
  // as any host, as localhost or as 127.0.0.1.
  for (const char* host : {"%", "localhost", "127.0.0.1"}) {
    std::string who = SqlString(options_.user) + "@" + SqlString(host);
    setup += fmt::format("CREATE USER {} IDENTIFIED BY {}; GRANT ALL PRIVILEGES ON *.* TO {} WITH GRANT OPTION; ",
                         who, pw, who);
  }
  for (const std::string& db : options_.databases) {
    // Backticks in a name are doubled and the closing backtick is appended with the statement end,
    // so a`b becomes `a``b`.
    std::string quoted = "`";
    for (char c : db) {
      if (c == '`') quoted.push_back('`');
      quoted.push_back(c);
    }
    setup += "CREATE DATABASE " + quoted + "`; ";
  }
  setup += "FLUSH PRIVILEGES;";
  if (auto ok = RunRootSql(setup); !ok) return Fail(Wrapf(ok.error(), "setting up the test server"));
  return {};
}

Result<std::string> MariaDbServer::RunRootSql(const std::string& sql) const {
  return RunCapture({FindProgram("mariadb"), "--no-defaults", "-S", socket_, "-uroot", "--batch",
                     "--skip-column-names", "--connect-timeout=10", "-e", sql});
}

std::string MariaDbServer::ServerLog() const {
  std::ifstream in(dir_ + "/server.log");
  std::stringstream log;
  log << in.rdbuf();
  return log.str();
}

void MariaDbServer::Stop() {
  // pid_ is reset afterwards, so the destructor's Stop after an explicit one does not act on the
  // old pid again.
  StopPeer(pid_, std::chrono::seconds(30));
  pid_ = -1;
}

MariaDbServer::~MariaDbServer() {
  Stop();
  // dir_ stays empty when Launch failed before mkdtemp; the error_code overload keeps a failed
  // removal from throwing in the destructor.
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace kestrom::testing
