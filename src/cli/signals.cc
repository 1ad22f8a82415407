#include "cli/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kestrom::cli {
namespace {

// The write end of the subscribed hub's pipe; the handler only writes the
// signal number to it.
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

SignalHub::~SignalHub() {
  if (!subscribed_) return;
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  g_signal_fd.store(-1);
  pipe_write_.Reset();  // ends the reader
  if (reader_.joinable()) reader_.join();
  pipe_read_.Reset();
}

void SignalHub::Subscribe() {
  if (subscribed_) return;
  if (!port::MakePipe(O_CLOEXEC, pipe_read_, pipe_write_)) return;
  subscribed_ = true;
  g_signal_fd.store(pipe_write_.get());
  reader_ = std::thread([this] { ReaderLoop(); });
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

void SignalHub::ReaderLoop() {
  while (true) {
    unsigned char b;
    ssize_t n = ::read(pipe_read_.get(), &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    Deliver(b);
  }
}

void SignalHub::Deliver(int sig) {
  CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    if (targets_.empty()) {
      if (!slot_) slot_ = sig;
      return;
    }
    cancel = targets_.back().cancel;
  }
  if (cancel) cancel();
}

std::optional<int> SignalHub::Poll() {
  std::lock_guard lock(mu_);
  std::optional<int> sig = slot_;
  slot_.reset();
  return sig;
}

SignalHub::CommandScope::CommandScope(SignalHub* hub, CancelFunc cancel) : hub_(hub) {
  if (hub_ == nullptr) return;
  std::lock_guard lock(hub_->mu_);
  id_ = hub_->next_id_++;
  hub_->targets_.push_back({id_, std::move(cancel)});
}

SignalHub::CommandScope::~CommandScope() {
  if (hub_ == nullptr) return;
  std::lock_guard lock(hub_->mu_);
  for (auto it = hub_->targets_.begin(); it != hub_->targets_.end(); ++it) {
    if (it->id == id_) {
      hub_->targets_.erase(it);
      break;
    }
  }
}

}  // namespace kestrom::cli
