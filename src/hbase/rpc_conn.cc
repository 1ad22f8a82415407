#include "hbase/rpc_conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <google/protobuf/message_lite.h>

#include "hbase/errors.h"
#include "hbase/wait_slot.h"

namespace kestrom::hbase {
namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ReadFull(int fd, char* buf, size_t len) {
  while (len > 0) {
    ssize_t n = ::recv(fd, buf, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

Error DialError(const std::string& addr, Error cause, bool timeout) {
  return Error(std::make_shared<const NetError>("dial", "tcp", addr, std::move(cause), timeout));
}

// A non-blocking connect, polled in short slices so that `ctx` is honoured.
Result<int> ConnectTcp(const Context& ctx, const std::string& host, int port, Clock::duration timeout) {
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
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last = ErrnoErr(errno);
      continue;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last = Error::Wrap(ErrnoErr(errno), "connect");
      ::close(fd);
      continue;
    }
    for (;;) {
      if (Error e = ctx.Err()) {
        ::close(fd);
        return Fail(e);
      }
      auto left = give_up - Clock::now();
      if (left <= Clock::duration::zero()) {
        ::close(fd);
        return Fail(DialError(addr, Error::New("i/o timeout"), true));
      }
      pollfd p{fd, POLLOUT, 0};
      int slice = static_cast<int>(std::min<int64_t>(
          50, std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1));
      int n = ::poll(&p, 1, slice);
      if (n < 0 && errno != EINTR) break;
      if (n > 0) break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      last = Error::Wrap(ErrnoErr(err), "connect");
      ::close(fd);
      continue;
    }
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  return Fail(DialError(addr, last, false));
}

}  // namespace

struct RpcConnection::Link {
  Link(int fd, std::string address) : fd(fd), address(std::move(address)) {}
  ~Link() { ::close(fd); }

  // Reads replies until the socket ends or fails, then fails what waits.
  void ReadLoop();
  void FailAll(const Error& err);
  void Shutdown() { ::shutdown(fd, SHUT_RDWR); }
  // The call `id`'s completion, taken out of the pending calls; empty
  // when the call is no longer there.
  Done Take(uint32_t id);

  const int fd;
  const std::string address;
  std::atomic<bool> broken{false};
  std::mutex write_mu;
  std::mutex mu;  // guards pending, next_id, broken_error
  std::map<uint32_t, Done> pending;
  uint32_t next_id = 1;
  Error broken_error;
};

Result<std::shared_ptr<RpcConnection>> RpcConnection::Dial(const Context& ctx, const std::string& host, int port,
                                                          const std::string& service, const std::string& user,
                                                          Clock::duration connect_timeout) {
  auto fd = ConnectTcp(ctx, host, port, connect_timeout);
  if (!fd) return Fail(fd.error());
  auto link = std::make_shared<Link>(*fd, fmt::format("{}:{}", host, port));
  if (!WriteAll(link->fd, wire::ConnectionPrologue(user, service))) {
    return Fail(ConnectionLost(fmt::format("hbase: connection to {} lost while sending its header", link->address)));
  }
  std::shared_ptr<RpcConnection> conn(new RpcConnection(link));
  // The thread holds the link, not the connection: it may outlive the
  // connection object, never what it reads and completes.
  conn->reader_ = std::thread([link] { link->ReadLoop(); });
  return conn;
}

RpcConnection::~RpcConnection() {
  Close();
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();  // a completion dropped the last reference
    } else {
      reader_.join();
    }
  }
}

bool RpcConnection::Broken() const { return link_->broken.load(); }

const std::string& RpcConnection::address() const { return link_->address; }

void RpcConnection::Close() {
  link_->Shutdown();
  link_->FailAll(ConnectionLost(fmt::format("hbase: connection to {} closed", link_->address)));
}

void RpcConnection::Link::FailAll(const Error& err) {
  std::map<uint32_t, Done> failed;
  {
    std::lock_guard lock(mu);
    if (!broken_error) broken_error = err;
    broken.store(true);
    failed.swap(pending);
  }
  for (auto& [id, done] : failed) done(Fail(err));
}

RpcConnection::Done RpcConnection::Link::Take(uint32_t id) {
  std::lock_guard lock(mu);
  auto it = pending.find(id);
  if (it == pending.end()) return nullptr;
  Done done = std::move(it->second);
  pending.erase(it);
  return done;
}

void RpcConnection::Link::ReadLoop() {
  std::string frame;
  for (;;) {
    char len_bytes[4];
    if (!ReadFull(fd, len_bytes, 4)) break;
    uint32_t len = wire::GetBE32(std::string_view(len_bytes, 4));
    if (len > wire::kMaxFrame) {
      FailAll(ConnectionLost(fmt::format("hbase: response frame of {} bytes from {} is too large", len, address)));
      Shutdown();
      return;
    }
    frame.resize(len);
    if (len > 0 && !ReadFull(fd, frame.data(), len)) break;
    auto reply = wire::DecodeReplyFrame(frame);
    if (!reply) {
      FailAll(reply.error());
      Shutdown();
      return;
    }
    const uint32_t id = reply->header.call_id();
    if (id == 0xffffffffu) {
      // A connection-level failure: the server closes next.
      Error err = wire::ReplyException(reply->header);
      FailAll(err ? err : ConnectionLost("hbase: connection refused by the server"));
      Shutdown();
      return;
    }
    if (Done done = Take(id)) done(std::move(*reply));
  }
  FailAll(ConnectionLost(fmt::format("hbase: connection to {} lost", address)));
}

uint32_t RpcConnection::Start(const std::string& method, const google::protobuf::MessageLite& request,
                              uint32_t timeout_ms, Done done) {
  Link& link = *link_;
  uint32_t id = 0;
  Error broken;
  {
    std::lock_guard lock(link.mu);
    if (link.broken.load()) {
      broken = link.broken_error;
    } else {
      id = link.next_id++;
      if (link.next_id == 0xffffffffu) link.next_id = 1;
      link.pending.emplace(id, std::move(done));
    }
  }
  if (broken) {
    done(Fail(broken));
    return 0;
  }
  std::string frame = wire::RequestFrame(id, method, request, timeout_ms);
  bool ok = false;
  {
    std::lock_guard lock(link.write_mu);
    ok = WriteAll(link.fd, frame);
  }
  if (!ok) {
    link.FailAll(ConnectionLost(fmt::format("hbase: connection to {} lost while sending", link.address)));
    link.Shutdown();
  }
  return id;
}

void RpcConnection::Cancel(uint32_t call_id) {
  if (Done done = link_->Take(call_id)) done(Fail(ContextCanceled()));
}

Status RpcConnection::Call(const Context& ctx, const std::string& method, const google::protobuf::MessageLite& request,
                           google::protobuf::MessageLite* response, Clock::duration timeout) {
  if (Error e = ctx.Err()) return Fail(e);
  auto slot = std::make_shared<WaitSlot<Result<wire::Reply>>>();
  auto timeout_ms = static_cast<uint32_t>(
      std::clamp<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count(), 0, INT32_MAX));
  uint32_t id = Start(method, request, timeout_ms, [slot](Result<wire::Reply> r) { slot->Give(std::move(r)); });
  switch (slot->Wait(ctx, Clock::now() + timeout)) {
    case WaitSlot<Result<wire::Reply>>::Waited::kGiven:
      break;
    case WaitSlot<Result<wire::Reply>>::Waited::kDone:
      Cancel(id);
      return Fail(ctx.Err());
    case WaitSlot<Result<wire::Reply>>::Waited::kTimedOut:
      Cancel(id);
      return Fail(Error::WithCause(
          fmt::format("hbase: call {} to {} timed out after {} ms", method, address(), timeout_ms),
          ContextDeadlineExceeded()));
  }
  Result<wire::Reply> reply = std::move(slot->value());
  if (!reply) {
    // A call dropped by Cancel from another path reports the context.
    if (reply.error().SameAs(ContextCanceled()) && ctx.Err()) return Fail(ctx.Err());
    return Fail(reply.error());
  }
  if (Error e = wire::ReplyException(reply->header)) return Fail(e);
  if (!response->ParseFromString(reply->body)) {
    return Fail(Errorf("hbase: cannot decode the {} response from {}", method, address()));
  }
  return {};
}

}  // namespace kestrom::hbase
