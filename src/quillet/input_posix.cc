#include "quillet/input_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kestrom::quillet {
namespace {

// What RestoreTerminalNow puts back. Written by the prompt's thread before
// g_raw is raised, so a handler that sees g_raw also sees the mode.
struct termios g_saved;
std::atomic<int> g_raw_fd{-1};
std::atomic<int> g_winch_fd{-1};

constexpr int kFatalSignals[] = {SIGHUP, SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV};

extern "C" void OnWinch(int) {
  const int fd = g_winch_fd.load();
  if (fd < 0) return;
  const int saved = errno;
  const char b = 1;
  (void)!::write(fd, &b, 1);
  errno = saved;
}

extern "C" void OnFatal(int sig) {
  RestoreTerminalNow();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void InstallFatalHandlers() {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  for (int sig : kFatalSignals) {
    struct sigaction old = {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    // Only where nobody (a sanitizer, a debugger's helper) took the signal.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) {
      struct sigaction sa = {};
      sa.sa_handler = OnFatal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESETHAND;
      ::sigaction(sig, &sa, nullptr);
    }
  }
}

int64_t WindowColumns(int fd) {
  struct winsize ws = {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

void SetMode(int fd, const struct termios& mode) {
  while (::tcsetattr(fd, TCSADRAIN, &mode) != 0 && errno == EINTR) {
  }
}

}  // namespace

void RestoreTerminalNow() {
  const int fd = g_raw_fd.exchange(-1);
  if (fd >= 0) (void)::tcsetattr(fd, TCSANOW, &g_saved);
}

PosixTerminal::PosixTerminal(int in_fd, int out_fd, Writer* sink)
    : Terminal(sink), in_fd_(in_fd), out_fd_(out_fd), plain_(in_fd, LineReader::Ownership::kBorrowed, "/dev/stdin") {
  if (::tcgetattr(in_fd_, &orig_) != 0) input_redirected_ = true;
  columns_ = WindowColumns(out_fd_);
  output_redirected_ = columns_ <= 0;
  if (input_redirected_) return;
  InstallFatalHandlers();
  if (port::MakePipe(O_CLOEXEC | O_NONBLOCK, winch_read_, winch_write_)) {
    g_winch_fd.store(winch_write_.get());
    struct sigaction sa = {};
    sa.sa_handler = OnWinch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &sa, nullptr);
  }
}

PosixTerminal::~PosixTerminal() {
  if (in_prompt_) StopPrompt();
  if (winch_read_) {
    ::signal(SIGWINCH, SIG_DFL);
    g_winch_fd.store(-1);
    winch_read_.Reset();
    winch_write_.Reset();
  }
}

int64_t PosixTerminal::ReadColumns() {
  columns_ = WindowColumns(out_fd_);
  return columns_;
}

void PosixTerminal::StartPrompt() {
  if (input_redirected_) return;
  if (::tcgetattr(in_fd_, &prompt_default_) != 0) return;
  struct termios raw = prompt_default_;
  raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g_saved = prompt_default_;
  g_raw_fd.store(in_fd_);
  in_prompt_ = true;
  SetMode(in_fd_, raw);
}

void PosixTerminal::StopPrompt() {
  if (!in_prompt_) return;
  in_prompt_ = false;
  // The mode first: once the accepted line shows on the screen, Ctrl+C is
  // a signal again.
  g_raw_fd.store(-1);
  SetMode(in_fd_, prompt_default_);
  (void)out().Flush();
}

void PosixTerminal::RestoreOriginal() {
  if (input_redirected_) return;
  if (in_prompt_) StopPrompt();
  SetMode(in_fd_, orig_);
}

Error PosixTerminal::ReadError(int code) const { return PathErr("read", "/dev/stdin", code); }

Result<Key> PosixTerminal::ReadKey() {
  if (auto st = out().Flush(); !st) return Fail(st.error());
  while (true) {
    if (auto k = decoder_.Next()) return *k;
    if (eof_) {
      decoder_.Flush();
      if (auto k = decoder_.Next()) return *k;
      return Fail(EndOfInput());
    }
    struct pollfd fds[2] = {{in_fd_, POLLIN, 0}, {winch_read_.get(), POLLIN, 0}};
    const int n = ::poll(fds, winch_read_ ? 2 : 1, decoder_.Pending() ? kEscapeWaitMs : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ReadError(errno));
    }
    if (n == 0) {
      decoder_.Flush();
      continue;
    }
    if (winch_read_ && (fds[1].revents & POLLIN)) {
      char drain[64];
      while (::read(winch_read_.get(), drain, sizeof drain) > 0) {
      }
      ReadColumns();
      return Key::Act(Action::kWindowResize);
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[256];
      const ssize_t got = ::read(in_fd_, buf, sizeof buf);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return Fail(ReadError(errno));
      }
      if (got == 0) {
        eof_ = true;
        continue;
      }
      decoder_.Feed(std::string_view(buf, static_cast<size_t>(got)));
    }
  }
}

bool PosixTerminal::InputWaiting() {
  if (decoder_.HasKey()) return true;
  struct pollfd fd = {in_fd_, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);
}

Result<std::string> PosixTerminal::ReadPlainLine() {
  (void)out().Flush();
  struct termios current {};
  const bool tty = !input_redirected_ && ::tcgetattr(in_fd_, &current) == 0;
  if (tty) SetMode(in_fd_, orig_);
  auto line = plain_.ReadLine();
  if (tty) SetMode(in_fd_, current);
  return line;
}

}  // namespace kestrom::quillet
