// One RPC connection to an HBase server, bound to one service.
//
// Dial opens the TCP connection (loopback or any host the caller names),
// writes the preamble and the ConnectionHeader and starts a reader thread
// that matches replies to calls by call id, so several calls may be in
// flight at once and replies may arrive in any order.
//
// Cancellation: Call waits for its reply until its Context is done or its
// time-out passes, then returns the context's error (or a time-out error)
// at once; the late reply, if it ever comes, is dropped. The connection
// stays usable. Broken() turns true when the peer closed the connection,
// a read or write failed or a frame was malformed; every waiting call then
// fails with a ConnectionLostError, and so do later ones.
//
// Thread safety: every method may be called from any thread.
//
// Lifetime: the reader thread shares the socket and the calls in flight
// with the connection object and ends once the socket is shut down, so the
// last reference may go on any thread, the reader thread itself included
// (a completion that held it): the destructor shuts the socket down and
// waits for the reader, or, on the reader thread, lets it end on its own.
#ifndef KESTROM_HBASE_RPC_CONN_H_
#define KESTROM_HBASE_RPC_CONN_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "hbase/wait_slot.h"
#include "hbase/wire.h"

namespace kestrom::hbase {

class RpcConnection {
 public:
  // Connects within `connect_timeout` (or until `ctx` is done).
  static Result<std::shared_ptr<RpcConnection>> Dial(const Context& ctx, const std::string& host, int port,
                                                     const std::string& service, const std::string& user,
                                                     Clock::duration connect_timeout);
  ~RpcConnection();
  RpcConnection(const RpcConnection&) = delete;
  RpcConnection& operator=(const RpcConnection&) = delete;

  // Sends `request` as `method` and decodes the answer into `response`.
  // A server exception comes back as an HBaseError.
  Status Call(const Context& ctx, const std::string& method, const google::protobuf::MessageLite& request,
              google::protobuf::MessageLite* response, Clock::duration timeout);

  // Call in two steps, for a caller with work to do before the answer:
  // Send sends the request and returns at once, Await waits for its reply
  // as Call waits (the Context, the time-out counted from the Send) and
  // decodes it. AwaitBody waits alike and returns the response message's
  // bytes undecoded, for a caller that reads them itself. A sent call that
  // is never awaited is dropped with Cancel(sent.id).
  struct Sent {
    uint32_t id = 0;
    std::string method;
    uint32_t timeout_ms = 0;
    Clock::time_point deadline;
    std::shared_ptr<WaitSlot<Result<wire::Reply>>> reply;  // given on the reader thread
  };
  Sent Send(const std::string& method, const google::protobuf::MessageLite& request, Clock::duration timeout);
  Status Await(const Context& ctx, const Sent& sent, google::protobuf::MessageLite* response);
  Result<std::string> AwaitBody(const Context& ctx, const Sent& sent);

  // Sends `request` and returns at once; `done` runs once, on the reader
  // thread (or on this thread when sending fails), with the reply or the
  // failure. Cancel(id) drops a call that is no longer wanted: `done` then
  // runs with ContextCanceled() unless the reply came first.
  using Done = std::function<void(Result<wire::Reply>)>;
  uint32_t Start(const std::string& method, const google::protobuf::MessageLite& request, uint32_t timeout_ms,
                 Done done);
  void Cancel(uint32_t call_id);

  bool Broken() const;
  // Shuts the socket down; waiting calls fail with ConnectionLostError.
  void Close();
  const std::string& address() const;

 private:
  // The socket and the calls in flight: what the reader thread uses.
  struct Link;
  explicit RpcConnection(std::shared_ptr<Link> link) : link_(std::move(link)) {}

  const std::shared_ptr<Link> link_;
  std::thread reader_;
};

}  // namespace kestrom::hbase

#endif  // KESTROM_HBASE_RPC_CONN_H_
