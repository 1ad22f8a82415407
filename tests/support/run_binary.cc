/*
 * Runs the CLI under test as a child process in two ways. RunCli wires the child's standard
 * streams to pipes and drives them from one poll loop until both outputs close or the timeout
 * passes, then reaps the child. RunCliPty runs it under forkpty, types input chunks into the
 * master side, and collects the screen until exit. Both build argv and a small environment through
 * ExecArgs before forking. TempDir makes a scratch directory and removes it.
 */
#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace kestrom::testing {

std::string CliBinary() {
  // The environment variable wins over the build-time KESTROM_CLI_BINARY, which wins over the bare
  // name.
  if (const char* p = std::getenv("KESTROM_CLI_UNDER_TEST")) return p;
#ifdef KESTROM_CLI_BINARY
  return KESTROM_CLI_BINARY;
#else
  return "kestrom-cli";
#endif
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrom-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// PATH comes from the parent, or /usr/bin:/bin if unset. HOME, TZ and LANG get fixed values that
// options.env may override, and options.env may add more. The map sorts them, so {FOO=1} gives
// PATH, FOO, HOME, LANG, TZ.
std::vector<std::string> EnvStrings(const RunOptions& options) {
  std::vector<std::string> env_strings;
  const char* path = std::getenv("PATH");
  env_strings.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  std::map<std::string, std::string> env = {{"HOME", "/nonexistent-home"}, {"TZ", "UTC"}, {"LANG", "C.UTF-8"}};
  for (const auto& [k, v] : options.env) env[k] = v;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  return env_strings;
}

// The argument and environment arrays of one exec of the binary.
struct ExecArgs {
  // Members are built in declaration order, so binary is set before the constructor body copies it
  // into argv[0].
  std::string binary = CliBinary();
  std::vector<std::string> argv_strings, env_strings;
  std::vector<char*> argv, envp;

  ExecArgs(const std::vector<std::string>& args, const RunOptions& options) : env_strings(EnvStrings(options)) {
    argv_strings.push_back(binary);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    // argv and envp point into the string vectors. Building them before fork leaves the child only
    // reading arrays that are ready.
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

// Reads what the terminal shows for up to `ms` milliseconds.
void Drain(int fd, std::string& screen, int ms) {
  // Returns early when poll finds nothing in the time left, or when read gives EOF or an error.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    screen.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

RunResult RunCli(const std::vector<std::string>& args, const RunOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // With O_CLOEXEC, the executed program keeps only the ends that dup2 made its 0, 1 and 2,
  // because dup2 clears the flag on the copy.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  ExecArgs exec(args, options);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.close_stdin) {
      ::close(0);
    } else if (options.stdin_text) {
      ::dup2(in_pipe[0], 0);
    } else {
      int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
    }
    if (!options.stdout_path.empty()) {
      // With a file as standard output, result.out stays empty. The child's out_pipe end closes on
      // exec, so the parent soon reads EOF on that pipe.
      int out = ::open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (out < 0) ::_exit(127);
      ::dup2(out, 1);
    } else {
      ::dup2(out_pipe[1], 1);
    }
    ::dup2(err_pipe[1], 2);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    ::execve(exec.binary.c_str(), exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Runs after the parent closed its copies of the child's ends, so EOF on the outputs depends
  // only on the child.
  if (options.on_spawn) options.on_spawn(pid);

  // Feed standard input from a thread-free loop: write what fits, read
  // both outputs, until everything is done.
  std::string to_write = options.stdin_text.value_or("");
  size_t written = 0;
  int in_fd = in_pipe[1];
  ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  // Ignored process-wide, so a write after the child stopped reading fails, which closes in_fd
  // below, instead of killing the test binary.
  signal(SIGPIPE, SIG_IGN);
  if (to_write.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  RunResult result;
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&result.out, &result.err};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool timed_out = false;
  while (fds[0] >= 0 || fds[1] >= 0) {
    // Checked once per pass, and each pass waits at most 200 ms in poll. The SIGKILL then ends the
    // loop, and waitpid below reaps the child.
    if (std::chrono::steady_clock::now() > deadline) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd pfds[3];
    int n = 0;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) pfds[n++] = {fds[i], POLLIN, 0};
    }
    if (in_fd >= 0) pfds[n++] = {in_fd, POLLOUT, 0};
    if (::poll(pfds, n, 200) < 0 && errno != EINTR) break;
    for (int k = 0; k < n; ++k) {
      if (pfds[k].revents == 0) continue;
      if (pfds[k].fd == in_fd) {
        ssize_t w = ::write(in_fd, to_write.data() + written, to_write.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // Any failed write closes standard input early; writing the last byte closes it so the
        // child reads EOF.
        if (w < 0 || written == to_write.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      for (int i = 0; i < 2; ++i) {
        if (pfds[k].fd != fds[i]) continue;
        char buf[65536];
        ssize_t r = ::read(fds[i], buf, sizeof buf);
        if (r > 0) {
          sinks[i]->append(buf, static_cast<size_t>(r));
          // With close_stdout_after 10, a first read of 64 bytes keeps all 64 and then closes the
          // pipe, so the child's later writes have no reader.
          if (i == 0 && options.close_stdout_after > 0 && result.out.size() >= options.close_stdout_after) {
            ::close(fds[i]);
            fds[i] = -1;
          }
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          ::close(fds[i]);
          fds[i] = -1;
        }
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // On a timeout kill, this gives exit_code -1 and signal 9.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (timed_out) result.err += "\n[test harness: killed after timeout]\n";
  return result;
}

PtyRun RunCliPty(const std::vector<std::string>& args, const std::vector<std::string>& input,
                 const RunOptions& options, int chunk_delay_ms) {
  ExecArgs exec(args, options);

  struct winsize ws = {24, 120, 0, 0};
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    ::execve(exec.binary.c_str(), exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  // Held open so that the terminal's modes outlive the child.
  const char* slave_name = ::ptsname(master);
  // O_NOCTTY keeps the slave from becoming the test process's controlling terminal. A -1 here
  // skips the echo wait and leaves echo_after and canonical_after false.
  int slave = slave_name != nullptr ? ::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  if (options.on_spawn) options.on_spawn(pid);
  PtyRun run;
  // Drains every 10 ms until ECHO clears, tcgetattr fails or the timeout passes; the input is
  // typed in each of these cases.
  if (options.type_when_echo_off && slave >= 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    termios modes{};
    while (std::chrono::steady_clock::now() < until && ::tcgetattr(slave, &modes) == 0 && (modes.c_lflag & ECHO) != 0) {
      Drain(master, run.screen, 10);
    }
  }
  // Waits twice the chunk delay, 400 ms by default, for the first prompt.
  Drain(master, run.screen, chunk_delay_ms * 2);
  for (size_t i = 0; i < input.size(); ++i) {
    // chunk_ready sees the whole screen so far, not only output since the last chunk. The timeout
    // restarts for each chunk.
    if (options.chunk_ready) {
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
      while (std::chrono::steady_clock::now() < until && !options.chunk_ready(i, run.screen)) {
        Drain(master, run.screen, 20);
      }
    }
    const std::string& chunk = input[i];
    (void)!::write(master, chunk.data(), chunk.size());
    Drain(master, run.screen, chunk_delay_ms);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  int status = 0;
  // Keeps reading while waiting, so a child writing to the terminal does not block on its output.
  while (true) {
    Drain(master, run.screen, 100);
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.screen += "\n[test harness: killed after timeout]\n";
      break;
    }
  }
  // A last short read picks up output written just before exit.
  Drain(master, run.screen, 50);
  termios modes{};
  if (slave >= 0 && ::tcgetattr(slave, &modes) == 0) {
    run.echo_after = (modes.c_lflag & ECHO) != 0;
    run.canonical_after = (modes.c_lflag & ICANON) != 0;
  }
  if (slave >= 0) ::close(slave);
  ::close(master);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

}  // namespace kestrom::testing
