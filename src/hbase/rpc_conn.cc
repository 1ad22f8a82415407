/*
 * Runs one HBase RPC connection whose state lives in a shared Link: the socket, the completions of
 * calls in flight keyed by call id, and the broken flag with its first error. Dial connects,
 * writes the prologue and starts a reader thread that holds only the Link. Start registers a
 * completion under the link's lock, then writes the frame under a separate write lock; the reader
 * hands each reply to the completion that Take removes for its id. Send, Await and AwaitBody wrap
 * Start in a WaitSlot, so a caller blocks on its Context and deadline and cancels the call when it
 * gives up.
 */
#include "hbase/rpc_conn.h"

#include <atomic>
#include <map>

#include <fmt/format.h>
#include <google/protobuf/message_lite.h>

#include "base/mutex.h"
#include "hbase/errors.h"
#include "hbase/wait_slot.h"
#include "port/socket.h"

namespace kestrom::hbase {

struct RpcConnection::Link {
  Link(port::UniqueFd socket, std::string address) : socket(std::move(socket)), address(std::move(address)) {}

  // Reads replies until the socket ends or fails, then fails what waits.
  void ReadLoop();
  void FailAll(const Error& err);
  void Shutdown() { port::ShutdownSocket(socket.get()); }
  // The call `id`'s completion, taken out of the pending calls; empty
  // when the call is no longer there.
  Done Take(uint32_t id);

  const port::UniqueFd socket;  // closed when the last holder goes
  const std::string address;
  // Read without the lock by Broken() and Start; written under `mu`, in FailAll only.
  std::atomic<bool> broken{false};
  Mutex write_mu;  // one frame at a time on the socket
  Mutex mu;
  std::map<uint32_t, Done> pending GUARDED_BY(mu);
  uint32_t next_id GUARDED_BY(mu) = 1;
  // The first failure only; Start fails every later call with it.
  Error broken_error GUARDED_BY(mu);
};

Result<std::shared_ptr<RpcConnection>> RpcConnection::Dial(const Context& ctx, const std::string& host, int port,
                                                          const std::string& service, const std::string& user,
                                                          Clock::duration connect_timeout) {
  auto fd = port::DialTcp(ctx, host, port, connect_timeout);
  if (!fd) return Fail(fd.error());
  auto link = std::make_shared<Link>(std::move(*fd), fmt::format("{}:{}", host, port));
  if (!port::SendAll(link->socket.get(), wire::ConnectionPrologue(user, service))) {
    return Fail(ConnectionLost(fmt::format("hbase: connection to {} lost while sending its header", link->address)));
  }
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<RpcConnection> conn(new RpcConnection(link));
  // The thread holds the link, not the connection: it may outlive the
  // connection object, never what it reads and completes.
  conn->reader_ = std::thread([link] { link->ReadLoop(); });
  return conn;
}

RpcConnection::~RpcConnection() {
  // Shutting the socket down first ends the reader's blocking receive, so the join below returns.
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
    MutexLock lock(mu);
    // A second FailAll keeps the first error and finds `pending` already empty.
    if (!broken_error) broken_error = err;
    broken.store(true);
    failed.swap(pending);
  }
  // The completions run after the lock is released, so one that calls Start, Cancel or Take does
  // not wait on the lock held here.
  for (auto& [id, done] : failed) done(Fail(err));
}

// Whichever of the reader, Cancel or FailAll takes the entry first runs the completion; the others
// get nothing, so each completion runs once.
RpcConnection::Done RpcConnection::Link::Take(uint32_t id) {
  MutexLock lock(mu);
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
    // A closed or failed socket leaves the loop, and every waiting call then fails with
    // ConnectionLost.
    if (!port::RecvFull(socket.get(), len_bytes, 4)) break;
    uint32_t len = wire::GetBE32(std::string_view(len_bytes, 4));
    // Checked before the resize, so a bad length never allocates.
    if (len > wire::kMaxFrame) {
      FailAll(ConnectionLost(fmt::format("hbase: response frame of {} bytes from {} is too large", len, address)));
      Shutdown();
      return;
    }
    // Reused across frames, keeping its capacity.
    frame.resize(len);
    if (len > 0 && !port::RecvFull(socket.get(), frame.data(), len)) break;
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
    // An id no longer pending belongs to a call that was cancelled or timed out; its reply is
    // dropped.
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
    MutexLock lock(link.mu);
    if (link.broken.load()) {
      broken = link.broken_error;
    } else {
      id = link.next_id++;
      // Ids run from 1 to 0xfffffffe: 0 is what a failed Start returns and 0xffffffff marks a
      // connection-level reply. After 0xfffffffe is handed out, next_id becomes 0xffffffff and is
      // reset to 1.
      if (link.next_id == 0xffffffffu) link.next_id = 1;
      link.pending.emplace(id, std::move(done));
    }
  }
  if (broken) {
    // Run on the caller's thread, outside the lock.
    done(Fail(broken));
    return 0;
  }
  std::string frame = wire::RequestFrame(id, method, request, timeout_ms);
  bool ok = false;
  {
    MutexLock lock(link.write_mu);
    ok = port::SendAll(link.socket.get(), frame);
  }
  // The call was already pending, so FailAll runs its `done` along with the others'.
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
  return Await(ctx, Send(method, request, timeout), response);
}

RpcConnection::Sent RpcConnection::Send(const std::string& method, const google::protobuf::MessageLite& request,
                                        Clock::duration timeout) {
  Sent sent;
  sent.method = method;
  sent.reply = std::make_shared<WaitSlot<Result<wire::Reply>>>();
  sent.deadline = Clock::now() + timeout;
  // Negative time-outs become 0; 1.5 s becomes 1500 ms, and anything past INT32_MAX ms is capped
  // there.
  sent.timeout_ms = static_cast<uint32_t>(
      std::clamp<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count(), 0, INT32_MAX));
  sent.id = Start(method, request, sent.timeout_ms,
                  [slot = sent.reply](Result<wire::Reply> r) { slot->Give(std::move(r)); });
  return sent;
}

Status RpcConnection::Await(const Context& ctx, const Sent& sent, google::protobuf::MessageLite* response) {
  Result<std::string> body = AwaitBody(ctx, sent);
  if (!body) return Fail(body.error());
  if (!response->ParseFromString(*body)) {
    return Fail(Errorf("hbase: cannot decode the {} response from {}", sent.method, address()));
  }
  return {};
}

Result<std::string> RpcConnection::AwaitBody(const Context& ctx, const Sent& sent) {
  switch (sent.reply->Wait(ctx, sent.deadline)) {
    case WaitSlot<Result<wire::Reply>>::Waited::kGiven:
      break;
    case WaitSlot<Result<wire::Reply>>::Waited::kDone:
      // Drops the pending entry; a no-op when the reply was taken first, in which case that late
      // value stays in the slot unread.
      Cancel(sent.id);
      return Fail(ctx.Err());
    case WaitSlot<Result<wire::Reply>>::Waited::kTimedOut:
      Cancel(sent.id);
      return Fail(Error::WithCause(
          fmt::format("hbase: call {} to {} timed out after {} ms", sent.method, address(), sent.timeout_ms),
          ContextDeadlineExceeded()));
  }
  // Safe to read without the slot's lock after kGiven, since the slot is written once.
  Result<wire::Reply> reply = std::move(sent.reply->value());
  if (!reply) {
    // A call dropped by Cancel from another path reports the context.
    if (reply.error().SameAs(ContextCanceled()) && ctx.Err()) return Fail(ctx.Err());
    return Fail(reply.error());
  }
  // Transport succeeded; a server exception in the header still fails the call.
  if (Error e = wire::ReplyException(reply->header)) return Fail(e);
  return std::move(reply->body);
}

}  // namespace kestrom::hbase
