// Interrupting blocked calls on a socket from another thread.
#ifndef KESTROM_PORT_SOCKET_INTERRUPTER_H_
#define KESTROM_PORT_SOCKET_INTERRUPTER_H_

#include "base/mutex.h"
#include "port/unique_fd.h"

namespace kestrom::port {

// Interrupts the blocked calls of one connection from the thread that
// cancels it. It owns a duplicate of the connection's socket, so a shutdown
// never reaches a descriptor number that the connection's library closed
// and the system handed to someone else, and, while connecting, an eventfd
// that wakes the connect loop. Thread-safe.
class SocketInterrupter {
 public:
  // Marks the connection interrupted and makes any blocked call return.
  void Fire();
  // Gives the connection up without marking it interrupted.
  void ShutdownSocket();
  bool fired() const;
  // The owned duplicate of the socket; -1 when none.
  int socket() const;
  void SetSocket(UniqueFd fd);
  void CloseSocket();
  // The eventfd of the connect loop, made on first use (and signalled at
  // once when already fired); -1 on failure, with errno set.
  int WakeFd();

 private:
  void Wake() REQUIRES(mu_);

  mutable Mutex mu_;
  UniqueFd sock_ GUARDED_BY(mu_);
  UniqueFd wake_ GUARDED_BY(mu_);
  bool fired_ GUARDED_BY(mu_) = false;
};

}  // namespace kestrom::port

#endif  // KESTROM_PORT_SOCKET_INTERRUPTER_H_
