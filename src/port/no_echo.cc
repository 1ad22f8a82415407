#include "port/no_echo.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace kestrom::port {
namespace {

// The signals after which the terminal mode must come back.
constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP};
constexpr int kSignalCount = static_cast<int>(std::size(kSignals));

// The one live NoEcho's state, shared with the signal handler: written
// before g_active is set and while no handler of ours is installed.
struct Saved {
  int fd = -1;
  termios before{};
  termios quiet{};
  struct sigaction previous[kSignalCount]{};
  bool installed[kSignalCount]{};
  struct sigaction ours{};
};
Saved g_saved;
volatile sig_atomic_t g_active = 0;
bool g_taken = false;  // a NoEcho lives (main flow only)

int IndexOf(int sig) {
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == sig) return i;
  }
  return -1;
}

// Only async-signal-safe calls below.
void OnSignal(int sig) {
  const int saved_errno = errno;
  if (g_active) (void)::tcsetattr(g_saved.fd, TCSANOW, &g_saved.before);
  const int i = IndexOf(sig);
  if (sig == SIGTSTP) {
    // Stop as by default, with the terminal as it was; echo off again once
    // continued.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    (void)::sigaction(SIGTSTP, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    (void)::raise(SIGTSTP);
    (void)::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);  // stops here
    (void)::pthread_sigmask(SIG_BLOCK, &only, nullptr);
    (void)::sigaction(SIGTSTP, &g_saved.ours, nullptr);
    if (g_active) (void)::tcsetattr(g_saved.fd, TCSANOW, &g_saved.quiet);
  } else if (i >= 0) {
    // Delivered again under the earlier disposition once this returns.
    (void)::sigaction(sig, &g_saved.previous[i], nullptr);
    (void)::raise(sig);
  }
  errno = saved_errno;
}

}  // namespace

NoEcho::NoEcho(int fd) {
  if (g_taken) return;
  termios before{};
  if (::isatty(fd) != 1 || ::tcgetattr(fd, &before) != 0) return;
  if ((before.c_lflag & ECHO) == 0) return;  // nothing to hide
  g_saved.fd = fd;
  g_saved.before = before;
  g_saved.quiet = before;
  g_saved.quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
  g_saved.quiet.c_lflag |= ECHONL;

  g_saved.ours = {};
  g_saved.ours.sa_handler = OnSignal;
  g_saved.ours.sa_flags = SA_RESTART;
  sigemptyset(&g_saved.ours.sa_mask);
  for (int sig : kSignals) sigaddset(&g_saved.ours.sa_mask, sig);
  for (int i = 0; i < kSignalCount; ++i) {
    g_saved.installed[i] = false;
    if (::sigaction(kSignals[i], nullptr, &g_saved.previous[i]) != 0) continue;
    if (g_saved.previous[i].sa_handler == SIG_IGN) continue;
    g_saved.installed[i] = ::sigaction(kSignals[i], &g_saved.ours, nullptr) == 0;
  }
  g_active = 1;
  // TCSANOW keeps what was typed ahead.
  if (::tcsetattr(fd, TCSANOW, &g_saved.quiet) != 0) {
    g_active = 0;
    for (int i = 0; i < kSignalCount; ++i) {
      if (g_saved.installed[i]) (void)::sigaction(kSignals[i], &g_saved.previous[i], nullptr);
    }
    return;
  }
  g_taken = true;
  active_ = true;
}

NoEcho::~NoEcho() {
  if (!active_) return;
  (void)::tcsetattr(g_saved.fd, TCSANOW, &g_saved.before);
  g_active = 0;
  for (int i = 0; i < kSignalCount; ++i) {
    if (g_saved.installed[i]) (void)::sigaction(kSignals[i], &g_saved.previous[i], nullptr);
    g_saved.installed[i] = false;
  }
  g_taken = false;
}

}  // namespace kestrom::port
