// TCP sockets: dialling with a deadline and a cancellation, whole sends and
// reads, shutting down, and the waits of a connection library that runs
// its own protocol on the socket.
//
// Every function is safe from any thread; a socket is used as its owner
// decides (one reader and one writer at a time).
#ifndef KESTROM_PORT_SOCKET_H_
#define KESTROM_PORT_SOCKET_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "port/unique_fd.h"

namespace kestrom::port {

// Connects to `host`:`port` within `timeout`: each address the name gives,
// in turn, by a non-blocking connect polled in short slices, so that the
// end of `ctx` stops it at once (its error is returned). The socket comes
// back blocking, with Nagle's delay off. Failures are NetErrors "dial tcp
// host:port: ..." (the name lookup's text, the last address's connect
// failure, or "i/o timeout" marked as a time-out).
Result<UniqueFd> DialTcp(const Context& ctx, const std::string& host, int port, Clock::duration timeout);

// Sends all of `data`; false when the connection failed (no SIGPIPE).
bool SendAll(int fd, std::string_view data);
// Reads exactly `len` bytes; false at the end of the stream or a failure.
bool RecvFull(int fd, char* buf, size_t len);
// Ends both directions: blocked reads and writes on the socket return.
void ShutdownSocket(int fd);
// A new socket, as socket(2) makes it, for a library that opens its own
// through a callback: the descriptor (the caller owns it), or -1 with
// errno set.
int NewSocket(int family, int type, int protocol);
// A duplicate of `fd`, closed on exec; -1 (errno set) when none is made.
int DuplicateFd(int fd);

// True when nothing waits to be read on an idle socket and the peer has
// not hung up (a server that closed an idle connection shows here).
bool SocketQuiet(int fd);

// What a wait on a socket is for, and what it found.
enum SocketEvent : unsigned {
  kSocketReadable = 1u << 0,
  kSocketWritable = 1u << 1,
  kSocketUrgent = 1u << 2,    // out-of-band data
  kSocketTrouble = 1u << 3,   // an error, a hang-up or a closed descriptor (found only)
};
struct SocketWait {
  int rc = 0;           // poll's count: 0 when the time ran out, -1 on a failure
  int error = 0;        // errno of the failure
  unsigned found = 0;   // SocketEvents found on the socket
  bool woken = false;   // `wake_fd` became readable
};
// Waits up to `timeout_ms` (-1: without limit) for the events `want` on
// `fd`, or for `wake_fd` to become readable.
SocketWait WaitSocket(int fd, unsigned want, int wake_fd, int timeout_ms);

}  // namespace kestrom::port

#endif  // KESTROM_PORT_SOCKET_H_
