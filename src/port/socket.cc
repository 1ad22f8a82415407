/*
 * Dials TCP by resolving the host with getaddrinfo and trying each address in turn with a
 * non-blocking connect. AwaitConnect polls it in slices of at most 50 ms so that a cancelled
 * Context or the shared deadline ends the attempt. The first address whose SO_ERROR reads zero is
 * made blocking and returned. The other functions retry interrupted send and recv until the whole
 * buffer moves, and translate between poll flags and SocketEvent bits.
 */
#include "port/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

namespace kestrom::port {
namespace {

Error DialError(const std::string& addr, Error cause, bool timeout) {
  return Error(std::make_shared<const NetError>("dial", "tcp", addr, std::move(cause), timeout));
}

// Waits for the connect under way on `fd` to finish: true when it did (its
// outcome is then in SO_ERROR), false with `failure` set when `ctx` ended
// or the time ran out first.
bool AwaitConnect(const Context& ctx, int fd, Clock::time_point give_up, const std::string& addr, Error& failure) {
  for (;;) {
    if (Error e = ctx.Err()) {
      failure = e;
      return false;
    }
    auto left = give_up - Clock::now();
    if (left <= Clock::duration::zero()) {
      failure = DialError(addr, Error::New("i/o timeout"), true);
      return false;
    }
    pollfd p{fd, POLLOUT, 0};
    // The 50 ms cap keeps ctx checked often; the +1 stops a remaining time under 1 ms from
    // truncating to 0, which would make poll return at once: with 0.4 ms left the slice is 1 ms.
    int slice = static_cast<int>(
        std::min<int64_t>(50, std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1));
    int n = ::poll(&p, 1, slice);
    // A poll failure other than EINTR counts as finished; the caller then reads the outcome from
    // SO_ERROR.
    if (n < 0 && errno != EINTR) return true;
    if (n > 0) return true;
  }
}

}  // namespace

Result<UniqueFd> DialTcp(const Context& ctx, const std::string& host, int port, Clock::duration timeout) {
  const std::string addr = fmt::format("{}:{}", host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) return Fail(DialError(addr, Error::New(::gai_strerror(rc)), false));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(res, ::freeaddrinfo);
  const auto give_up = Clock::now() + timeout;
  Error last = Error::New("no address");
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (!fd) {
      last = ErrnoErr(errno);
      continue;
    }
    // EINPROGRESS is the usual answer of a non-blocking connect; any other error moves on to the
    // next address.
    if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last = Error::Wrap(ErrnoErr(errno), "connect");
      continue;
    }
    Error stopped;
    // A cancellation or the deadline ends the whole dial at once, without trying the remaining
    // addresses.
    if (!AwaitConnect(ctx, fd.get(), give_up, addr, stopped)) return Fail(stopped);
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      last = Error::Wrap(ErrnoErr(err), "connect");
      continue;
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  return Fail(DialError(addr, last, false));
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer fail with EPIPE instead of raising SIGPIPE; a short send
    // continues from where it stopped.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RecvFull(int fd, char* buf, size_t len) {
  while (len > 0) {
    ssize_t n = ::recv(fd, buf, len, 0);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 is the peer's end of stream; bytes already read stay in the buffer.
    if (n <= 0) return false;
    buf += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

int NewSocket(int family, int type, int protocol) { return ::socket(family, type, protocol); }

void ShutdownSocket(int fd) { ::shutdown(fd, SHUT_RDWR); }

int DuplicateFd(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

bool SocketQuiet(int fd) {
  // POLLRDHUP reports a peer that closed its side even with no data pending; a zero-timeout poll
  // returning 0 means no event.
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 0;
}

SocketWait WaitSocket(int fd, unsigned want, int wake_fd, int timeout_ms) {
  short events = 0;
  if (want & kSocketReadable) events |= POLLIN;
  if (want & kSocketWritable) events |= POLLOUT;
  if (want & kSocketUrgent) events |= POLLPRI;
  pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
  SocketWait w;
  w.rc = ::poll(fds, 2, timeout_ms);
  if (w.rc < 0) w.error = errno;
  const short got = fds[0].revents;
  if (got & POLLIN) w.found |= kSocketReadable;
  if (got & POLLOUT) w.found |= kSocketWritable;
  if (got & POLLPRI) w.found |= kSocketUrgent;
  // poll reports these whether asked for or not; they are folded into kSocketTrouble.
  if (got & (POLLERR | POLLHUP | POLLNVAL)) w.found |= kSocketTrouble;
  w.woken = fds[1].revents != 0;
  return w;
}

}  // namespace kestrom::port
