// A real terminal for end-to-end tests: a private tmux server (its own
// socket name, no configuration file) running one program in a window of
// a fixed size. Keys go in with send-keys; the screen and the cursor come
// back from capture-pane and display-message. The server is killed by the
// destructor.
//
// Waiting: WaitFor polls the screen until a condition holds, with a
// generous bound, so a loaded machine makes a test slower, never flaky.
#ifndef KESTROM_TESTS_SUPPORT_TMUX_SESSION_H_
#define KESTROM_TESTS_SUPPORT_TMUX_SESSION_H_

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrom::testing {

class TmuxSession {
 public:
  static constexpr std::chrono::seconds kWait{60};
  std::chrono::seconds wait_ = Wait();
  static std::chrono::seconds Wait() {
    const char* w = std::getenv("KESTROM_TMUX_WAIT");
    return w != nullptr ? std::chrono::seconds(std::atoi(w)) : kWait;
  }

  // Starts `argv` in a `width` x `height` window with exactly the
  // environment `env` (PATH, LANG, TZ and TERM, the terminal tmux
  // emulates, are added when missing).
  TmuxSession(int width, int height, const std::vector<std::string>& argv, std::map<std::string, std::string> env) {
    static std::atomic<int> counter{0};
    socket_ = "kestrom-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    if (!env.count("PATH")) env["PATH"] = "/usr/bin:/bin";
    if (!env.count("LANG")) env["LANG"] = "C.UTF-8";
    if (!env.count("TZ")) env["TZ"] = "UTC";
    if (!env.count("TERM")) env["TERM"] = "screen";
    std::vector<std::string> cmd = {"new-session", "-d", "-s", "t", "-x", std::to_string(width), "-y",
                                    std::to_string(height), "--", "env", "-i"};
    for (const auto& [k, v] : env) cmd.push_back(k + "=" + v);
    cmd.insert(cmd.end(), argv.begin(), argv.end());
    if (Tmux(cmd).status != 0) throw std::runtime_error("tmux new-session failed");
    // Keep the pane (and its last screen) when the program ends.
    (void)Tmux({"set-option", "-t", "t", "remain-on-exit", "on"});
  }
  ~TmuxSession() { (void)Tmux({"kill-server"}); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // tmux key names ("Enter", "C-r", "Up") or, with Literal, text.
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> cmd = {"send-keys", "-t", "t"};
    cmd.insert(cmd.end(), keys.begin(), keys.end());
    (void)Tmux(cmd);
  }
  // Sent as hexadecimal bytes, so that no character (a final ";" above
  // all) is read by tmux itself.
  void Literal(const std::string& text) {
    std::vector<std::string> cmd = {"send-keys", "-t", "t", "-H"};
    static const char* kHex = "0123456789abcdef";
    for (unsigned char c : text) cmd.push_back({kHex[c >> 4], kHex[c & 15]});
    (void)Tmux(cmd);
  }
  // tmux re-wraps its screen at once but tells the program (the terminal's
  // size, SIGWINCH) a little later: this returns once the program can see
  // the new size, so that keys typed next meet the new width.
  void Resize(int width, int height) {
    (void)Tmux({"resize-window", "-t", "t", "-x", std::to_string(width), "-y", std::to_string(height)});
    const std::string tty = Format("#{pane_tty}");
    const auto until = std::chrono::steady_clock::now() + wait_;
    while (std::chrono::steady_clock::now() < until) {
      struct winsize ws = {};
      const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
      const bool got = fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &ws) == 0;
      if (fd >= 0) ::close(fd);
      if (!got || (ws.ws_col == width && ws.ws_row == height)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The visible screen, one line per row, with the blanks written.
  std::string Screen() { return Tmux({"capture-pane", "-p", "-N", "-t", "t"}).out; }
  // The cursor as "x,y".
  std::string Cursor() { return Format("#{cursor_x},#{cursor_y}"); }
  bool Dead() { return Format("#{pane_dead}") == "1"; }
  // A tmux format of the pane ("#{history_size}", "#{pane_tty}", ...).
  std::string Format(const std::string& format) {
    std::string s = Tmux({"display-message", "-p", "-t", "t", format}).out;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  // The title the program set for its pane (tmux starts it as the host
  // name).
  std::string Title() { return Tmux({"display-message", "-p", "-t", "t", "#{pane_title}"}).out; }
  // Rows that have scrolled off the top of the screen.
  int ScrolledRows() { return std::atoi(Format("#{history_size}").c_str()); }
  // Appends everything the program writes from now on to `path`.
  void RecordOutput(const std::string& path) { (void)Tmux({"pipe-pane", "-t", "t", "cat >> '" + path + "'"}); }

  // Polls until `done` holds for the screen; false after kWait (or
  // KESTROM_TMUX_WAIT seconds).
  bool WaitFor(const std::function<bool(const std::string&)>& done) {
    const auto until = std::chrono::steady_clock::now() + wait_;
    while (std::chrono::steady_clock::now() < until) {
      if (done(Screen())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool WaitForText(const std::string& text) {
    return WaitFor([&](const std::string& s) { return s.find(text) != std::string::npos; });
  }
  bool WaitForCursor(const std::string& xy) {
    const auto until = std::chrono::steady_clock::now() + wait_;
    while (std::chrono::steady_clock::now() < until) {
      if (Cursor() == xy) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool WaitForExit() {
    const auto until = std::chrono::steady_clock::now() + wait_;
    while (std::chrono::steady_clock::now() < until) {
      if (Dead()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  struct Ran {
    int status = -1;
    std::string out;
  };

  Ran Tmux(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"tmux", "-L", socket_, "-f", "/dev/null"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_fds[1], 1);
      const int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(devnull, 2);
      ::execvp("tmux", argv.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    Ran r;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
  }

  std::string socket_;
};

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_SUPPORT_TMUX_SESSION_H_
