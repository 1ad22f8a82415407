// Call objects for the admin client's raw master call (AdminClient::SendRPC).
//
// A caller describes one request to the active master by implementing
// MasterCall: the method name, the request message, a fresh response
// message of the right type, the Context of the call and a one-slot result
// queue that the library fills with the outcome. The operations are, in
// order: the context, the row key the call addresses (empty for a master
// call), the method name, a new response message, the region that served
// the call, the result queue, recording that region, the table the call
// addresses (empty for a master call), and the request message.
//
// Threading: SendRPC runs on the caller's thread; the library's reader
// thread puts the result into the queue. A MasterCall must outlive its
// SendRPC; the queue is shared so that a late answer finds it alive.
#ifndef KESTROM_HBASE_MASTER_CALL_H_
#define KESTROM_HBASE_MASTER_CALL_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "hbase/wait_slot.h"

namespace google::protobuf {
class MessageLite;
}

namespace kestrom::hbase {

using MessagePtr = std::shared_ptr<google::protobuf::MessageLite>;

// Where a call was served: for master calls the master's "host:port" and
// an empty region name.
struct CallRegion {
  std::string name;
  std::string server;
};

// A queue of one slot. Put fills it once (later puts are dropped); Wait
// blocks until it is filled or `ctx` is done.
class ResultQueue {
 public:
  void Put(Result<MessagePtr> result);
  // The outcome, or the context's error when it ends first.
  Result<MessagePtr> Wait(const Context& ctx);
  bool Filled() const;

 private:
  WaitSlot<Result<MessagePtr>> slot_;
};

class MasterCall {
 public:
  virtual ~MasterCall() = default;
  virtual const Context& Ctx() const = 0;
  virtual std::string_view Key() const = 0;
  virtual std::string_view Name() const = 0;
  virtual MessagePtr NewResponse() const = 0;
  virtual const CallRegion& Region() const = 0;
  virtual std::shared_ptr<ResultQueue> ResultChannel() const = 0;
  virtual void SetRegion(CallRegion region) = 0;
  virtual std::string_view Table() const = 0;
  virtual const google::protobuf::MessageLite& ToProto() const = 0;
};

// A convenient base: holds the context, the region and a fresh queue.
class MasterCallBase : public MasterCall {
 public:
  explicit MasterCallBase(Context ctx) : ctx_(std::move(ctx)), queue_(std::make_shared<ResultQueue>()) {}
  const Context& Ctx() const override { return ctx_; }
  std::string_view Key() const override { return {}; }
  const CallRegion& Region() const override { return region_; }
  std::shared_ptr<ResultQueue> ResultChannel() const override { return queue_; }
  void SetRegion(CallRegion region) override { region_ = std::move(region); }
  std::string_view Table() const override { return {}; }

 private:
  Context ctx_;
  CallRegion region_;
  std::shared_ptr<ResultQueue> queue_;
};

}  // namespace kestrom::hbase

#endif  // KESTROM_HBASE_MASTER_CALL_H_
