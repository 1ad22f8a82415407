/*
 * Relays HTTP/1.1 messages between each accepted client and its own new loopback connection to the
 * upstream port. Each request body is parsed as an Avatica wire envelope so that a predicate set
 * by the caller can pick requests whose reply is read from upstream and then discarded, closing
 * both sockets. An acceptor thread polls the listening socket and starts one worker per client.
 * Workers and the public methods share the choice, the remaining count, the dropped tally and the
 * set of open descriptors under one mutex. The destructor sets the stop flag, joins the acceptor,
 * shuts down every tracked descriptor and joins the workers.
 */
#include "peers/avatica/drop_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "avatica/common.pb.h"

namespace kestrom::testing {
namespace {

// One side of a proxied connection, read in HTTP/1.1 messages.
struct Peer {
  int fd = -1;
  std::string buffer;
  const std::atomic<bool>* stopping = nullptr;

  // Polls in 50 ms slices so the shared stop flag is rechecked while idle. It appends one recv of
  // at most 16384 bytes and returns true. It returns false on a poll error, a closed peer (recv
  // 0), a recv error, or once stopping is set.
  bool Fill() {
    while (!*stopping) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, 50);
      if (ready < 0) return false;
      if (ready == 0) continue;
      char chunk[16384];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
      return true;
    }
    return false;
  }
  // One message: its head (with the blank line) and body, by its
  // Content-Length. False when the peer went away first.
  bool Message(std::string& head, std::string& body) {
    size_t end;
    // The head ends at the first blank line; any bytes read past it stay in buffer as the start of
    // the body or of the next keep-alive message.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return false;
    }
    head = buffer.substr(0, end + 4);
    buffer.erase(0, end + 4);
    size_t length = 0;
    // Headers are matched on a lowercased copy so any capitalisation works, while head keeps the
    // original bytes for forwarding.
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading CRLF limits the match to the start of a header line; 17 is the length of
    // "\r\ncontent-length:", and strtoul skips the spaces after it. For "Content-Length: 12" the
    // length is 12. Without the header the length stays 0.
    if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
    }
    while (buffer.size() < length) {
      if (!Fill()) return false;
    }
    body = buffer.substr(0, length);
    buffer.erase(0, length);
    return true;
  }
  // MSG_NOSIGNAL turns a write to a closed peer into a failed send instead of a SIGPIPE.
  bool Send(const std::string& data) const {
    size_t off = 0;
    while (off < data.size()) {
      const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
};

}  // namespace

struct DropProxy::Impl {
  int upstream_port = 0;
  int listen_fd = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  mutable std::mutex mu;
  std::vector<std::thread> workers;
  std::set<int> fds;
  Choice choice;
  // Drops still to come; DropAfterForwarding replaces it together with choice.
  int times = 0;
  int dropped = 0;

  // True (and one fewer to come) when this request is to be dropped after.
  bool TakeDrop(const std::string& body) {
    ::kestrom::avatica::wire::WireMessage envelope;
    // A body that is not a wire envelope is never chosen and is forwarded as usual.
    if (!envelope.ParseFromString(body)) return false;
    std::string name = envelope.name();
    const std::string prefix = "org.apache.calcite.avatica.proto.Requests$";
    // For example "org.apache.calcite.avatica.proto.Requests$ExecuteBatchRequest" becomes
    // "ExecuteBatchRequest"; a name without the prefix is passed on unchanged.
    if (name.rfind(prefix, 0) == 0) name.erase(0, prefix.size());
    std::lock_guard<std::mutex> lock(mu);
    // choice runs with mu held, so it must not call Dropped or DropAfterForwarding, which lock the
    // same non-recursive mutex.
    if (times <= 0 || !choice || !choice(name, envelope.wrapped_message())) return false;
    --times;
    ++dropped;
    return true;
  }

  // Returns -1 when the socket or the connect fails; Serve then closes the client without reading
  // from it.
  int Upstream() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(upstream_port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }

  void Track(int fd, bool add) {
    std::lock_guard<std::mutex> lock(mu);
    if (add) {
      fds.insert(fd);
    } else {
      fds.erase(fd);
    }
  }

  void Serve(int client_fd) {
    const int upstream_fd = Upstream();
    if (upstream_fd >= 0) Track(upstream_fd, true);
    Peer client{client_fd, {}, &stopping};
    Peer upstream{upstream_fd, {}, &stopping};
    std::string head, body, reply_head, reply_body;
    // One request, then one reply, in lockstep. The drop decision is taken before forwarding, so a
    // chosen request uses up one of `times` even if the upstream exchange then fails.
    while (upstream_fd >= 0 && client.Message(head, body)) {
      const bool drop = TakeDrop(body);
      // Even a dropped request is sent and its whole reply read, so the server finishes the work
      // before both sockets close.
      if (!upstream.Send(head + body) || !upstream.Message(reply_head, reply_body)) break;
      if (drop) break;  // the server has answered; the client hears nothing
      if (!client.Send(reply_head + reply_body)) break;
    }
    if (upstream_fd >= 0) {
      Track(upstream_fd, false);
      ::close(upstream_fd);
    }
    Track(client_fd, false);
    ::close(client_fd);
  }

  // The 50 ms poll timeout lets the loop see stopping. The fd is added to fds under the same lock
  // that records the worker, so the destructor's shutdown reaches every served socket.
  void AcceptLoop() {
    while (!stopping) {
      pollfd p{listen_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mu);
      fds.insert(fd);
      workers.emplace_back([this, fd] { Serve(fd); });
    }
  }
};

// The zeroed port asks the kernel for a free port; getsockname reads back the port chosen, which
// url() reports.
DropProxy::DropProxy(int upstream_port) : impl_(std::make_unique<Impl>()) {
  impl_->upstream_port = upstream_port;
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (impl_->listen_fd < 0 || ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0 ||
      ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "drop proxy: cannot listen on 127.0.0.1\n");
    std::abort();
  }
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([this] { impl_->AcceptLoop(); });
}

// The acceptor is joined first so no worker can be added after the swap. Shutting the tracked
// sockets ends the blocked reads, letting each worker close its sockets and return.
DropProxy::~DropProxy() {
  impl_->stopping = true;
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  ::close(impl_->listen_fd);
  std::vector<std::thread> all;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (int fd : impl_->fds) ::shutdown(fd, SHUT_RDWR);
    all.swap(impl_->workers);
  }
  for (std::thread& t : all) t.join();
}

std::string DropProxy::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void DropProxy::DropAfterForwarding(Choice choice, int times) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->choice = std::move(choice);
  impl_->times = times;
}

int DropProxy::Dropped() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->dropped;
}

}  // namespace kestrom::testing
