#include "quillet/input_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kestrom::quillet {
namespace {

// What RestoreTerminalNow puts back, and the prompt mode itself. Written
// by the prompt's thread before g_raw_fd is set, so a handler that sees
// g_raw_fd also sees both modes.
struct termios g_saved;
struct termios g_raw;
std::atomic<int> g_raw_fd{-1};
// The write end of the pipe that wakes a waiting ReadKey: kWakeResize for
// a resize, kWakeResume once the prompt mode is back after a stop.
std::atomic<int> g_wake_fd{-1};
constexpr char kWakeResize = 'w';
constexpr char kWakeResume = 'c';

void Wake(char why) {
  const int fd = g_wake_fd.load();
  if (fd >= 0) (void)!::write(fd, &why, 1);
}

constexpr int kFatalSignals[] = {SIGHUP, SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV};

// Only async-signal-safe calls in the handlers.
extern "C" void OnWinch(int) {
  const int saved = errno;
  Wake(kWakeResize);
  errno = saved;
}

// When a prompt waits in the foreground and the terminal is no longer in
// its mode (the job-control shell set its own while the process was
// stopped), sets the prompt mode again and tells the prompt to draw itself
// anew. Called from both the stop handler, once the process continues,
// and the continue handler; whichever comes first does it, the other finds
// the prompt mode and does nothing.
std::atomic<bool> g_resuming{false};
void ResumePromptMode() {
  const int fd = g_raw_fd.load();
  struct termios now = {};
  if (fd < 0 || ::tcgetpgrp(fd) != ::getpgrp() || ::tcgetattr(fd, &now) != 0 ||
      (now.c_lflag & (ICANON | ECHO | ISIG)) == 0) {
    return;
  }
  if (g_resuming.exchange(true)) return;  // the other handler is at it
  (void)::tcsetattr(fd, TCSANOW, &g_raw);
  // The prompt may have ended meanwhile on another thread's watch: its
  // mode stays.
  if (g_raw_fd.load() < 0) (void)::tcsetattr(fd, TCSANOW, &g_saved);
  else Wake(kWakeResume);
  g_resuming.store(false);
}

// A stop (Ctrl+Z cannot send one while a prompt reads keys, so it comes
// from outside, "kill -TSTP"): the terminal goes back to its normal mode
// for the shell that takes it over, then the process stops as by default.
extern "C" void OnStop(int) {
  const int saved = errno;
  const int fd = g_raw_fd.load();
  if (fd >= 0) (void)::tcsetattr(fd, TCSANOW, &g_saved);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction ours = {};
  (void)::sigaction(SIGTSTP, &dfl, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  (void)::raise(SIGTSTP);  // blocked while this handler runs
  (void)::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);  // stops here
  (void)::pthread_sigmask(SIG_BLOCK, &only, nullptr);
  (void)::sigaction(SIGTSTP, &ours, nullptr);
  // Continued: this thread brings the prompt mode back itself, whether or
  // not the continue signal's handler has run yet (on whichever thread).
  ResumePromptMode();
  errno = saved;
}

// Continued (after our stop, or a SIGSTOP): when a prompt waits and the
// terminal is no longer in its mode (the job-control shell set its own),
// the prompt mode comes back and the prompt is told to draw itself anew.
// In the background nothing happens yet: a read there stops the process
// again, and the "fg" that follows continues it once more.
extern "C" void OnContinue(int) {
  const int saved = errno;
  ResumePromptMode();
  errno = saved;
}

void Handle(int sig, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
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

// The window size of `fd`; zeros when it cannot be read.
struct winsize WindowSize(int fd) {
  struct winsize ws = {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return {};
  return ws;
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
  ReadColumns();
  output_redirected_ = columns_ <= 0;
  if (input_redirected_) return;
  InstallFatalHandlers();
  if (port::MakePipe(O_CLOEXEC | O_NONBLOCK, wake_read_, wake_write_)) {
    g_wake_fd.store(wake_write_.get());
    Handle(SIGWINCH, OnWinch);
  }
  Handle(SIGTSTP, OnStop);
  Handle(SIGCONT, OnContinue);
}

PosixTerminal::~PosixTerminal() {
  if (in_prompt_) StopPrompt();
  if (input_redirected_) return;
  ::signal(SIGTSTP, SIG_DFL);
  ::signal(SIGCONT, SIG_DFL);
  if (wake_read_) {
    ::signal(SIGWINCH, SIG_DFL);
    g_wake_fd.store(-1);
    wake_read_.Reset();
    wake_write_.Reset();
  }
}

int64_t PosixTerminal::ReadColumns() {
  const struct winsize ws = WindowSize(out_fd_);
  columns_ = ws.ws_col;
  rows_ = ws.ws_row;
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
  g_raw = raw;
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
    struct pollfd fds[2] = {{in_fd_, POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    const int n = ::poll(fds, wake_read_ ? 2 : 1, decoder_.Pending() ? kEscapeWaitMs : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ReadError(errno));
    }
    if (n == 0) {
      decoder_.Flush();
      continue;
    }
    if (wake_read_ && (fds[1].revents & POLLIN)) {
      bool resumed = false;
      char drain[64];
      ssize_t got;
      while ((got = ::read(wake_read_.get(), drain, sizeof drain)) > 0) {
        if (std::memchr(drain, kWakeResume, static_cast<size_t>(got)) != nullptr) resumed = true;
      }
      ReadColumns();
      return Key::Act(resumed ? Action::kResume : Action::kWindowResize);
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
