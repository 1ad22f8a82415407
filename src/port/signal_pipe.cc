/*
 * Routes SIGINT and SIGTERM through a handler that writes the signal number as one byte to a pipe,
 * which Next reads on an ordinary thread. The write end is shared through an atomic, so the
 * handler sees -1 once Close has run.
 */
#include "port/signal_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kestrom::port {
namespace {

// The write end of the open pipe; the handler only writes the signal
// number to it.
std::atomic<int> g_signal_fd{-1};

extern "C" void OnSignal(int sig) {
  int fd = g_signal_fd.load();
  if (fd < 0) return;
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  (void)!::write(fd, &b, 1);
  errno = saved;
}

}  // namespace

SignalPipe::~SignalPipe() { Close(); }

bool SignalPipe::Open() {
  if (!MakePipe(O_CLOEXEC, read_, write_)) return false;
  // Published before the handlers are installed, so a handler never runs without a pipe to write
  // to.
  g_signal_fd.store(write_.get());
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  return true;
}

int SignalPipe::Next() {
  for (;;) {
    unsigned char b;
    const ssize_t n = ::read(read_.get(), &b, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of file, once Close has dropped the only write end, gives 0, as does any other read
    // failure.
    if (n <= 0) return 0;
    return b;
  }
}

void SignalPipe::Close() {
  if (!write_) return;
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  g_signal_fd.store(-1);
  write_.Reset();  // ends Next
}

}  // namespace kestrom::port
