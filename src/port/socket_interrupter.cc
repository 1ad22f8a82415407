/*
 * Serialises every use of the duplicated socket and the eventfd behind one mutex, so Fire on a
 * cancelling thread cannot race SetSocket or CloseSocket on the connection's thread.
 */
#include "port/socket_interrupter.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace kestrom::port {

void SocketInterrupter::Fire() {
  MutexLock lock(mu_);
  fired_ = true;
  if (sock_) ::shutdown(sock_.get(), SHUT_RDWR);
  Wake();
}

void SocketInterrupter::ShutdownSocket() {
  MutexLock lock(mu_);
  if (sock_) ::shutdown(sock_.get(), SHUT_RDWR);
}

bool SocketInterrupter::fired() const {
  MutexLock lock(mu_);
  return fired_;
}

int SocketInterrupter::socket() const {
  MutexLock lock(mu_);
  return sock_.get();
}

void SocketInterrupter::SetSocket(UniqueFd fd) {
  MutexLock lock(mu_);
  sock_ = std::move(fd);
}

void SocketInterrupter::CloseSocket() {
  MutexLock lock(mu_);
  sock_.Reset();
}

int SocketInterrupter::WakeFd() {
  MutexLock lock(mu_);
  // The eventfd is non-blocking, so Wake never blocks when its counter is full; a Fire that came
  // before the loop asked for the descriptor is replayed here.
  if (!wake_) wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (fired_) Wake();
  return wake_.get();
}

void SocketInterrupter::Wake() {
  uint64_t one = 1;
  if (wake_ && ::write(wake_.get(), &one, sizeof one) < 0) {
    // The counter is already non-zero: the loop wakes anyway.
  }
}

}  // namespace kestrom::port
