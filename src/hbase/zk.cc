#include "hbase/zk.h"

#include <zookeeper/zookeeper.h>

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "base/mutex.h"
#include "hbase/wait_slot.h"
#include "hbase/wire.h"
#include "hbase/zookeeper.pb.h"

namespace kestrom::hbase {
namespace {

void DropLogMessage(const char*) {}

// What the library's completion gives a read: its return code and data.
struct ZkAnswer {
  int rc = 0;
  std::string data;
};
// One pending read, shared between the waiting caller and the library's
// completion (which may run after the caller gave up).
using ReadSlot = WaitSlot<ZkAnswer>;

void ReadDone(int rc, const char* value, int value_len, const Stat*, const void* data) {
  auto* holder = static_cast<std::shared_ptr<ReadSlot>*>(const_cast<void*>(data));
  std::shared_ptr<ReadSlot> slot = std::move(*holder);
  delete holder;
  ZkAnswer answer{rc, {}};
  if (rc == ZOK && value != nullptr && value_len > 0) answer.data.assign(value, static_cast<size_t>(value_len));
  slot->Give(std::move(answer));
}

void SessionWatcher(zhandle_t*, int, int, const char*, void*) {}

}  // namespace

void SilenceZooKeeperLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Leaked on purpose: the library may log until the process ends.
    static FILE* const sink = std::fopen("/dev/null", "w");
    if (sink != nullptr) zoo_set_log_stream(sink);
    // Level 0 turns the library's logging off, so that no message is even
    // formatted: its connection-error messages format the server's address
    // in one static buffer, which the threads of two sessions would share.
    zoo_set_debug_level(static_cast<ZooLogLevel>(0));
  });
}

bool IsClusterTransition(const Error& err) { return err.Find<ClusterTransitionError>() != nullptr; }

std::string ServerAddress::HostPort() const { return fmt::format("{}:{}", host, port); }

struct ZkDiscovery::Impl {
  std::string quorum, parent;
  int session_ms;
  Mutex mu;
  zhandle_t* zh GUARDED_BY(mu) = nullptr;

  ~Impl() {
    if (zh != nullptr) zookeeper_close(zh);
  }

  // Starts an asynchronous read on a handle whose session is alive (or
  // still connecting), replacing an expired one. Under the lock, so that no
  // other thread closes the handle in between.
  Result<int> StartRead(const std::string& path, std::shared_ptr<ReadSlot>* holder) {
    MutexLock lock(mu);
    if (zh != nullptr) {
      int state = zoo_state(zh);
      if (state == ZOO_EXPIRED_SESSION_STATE || state == ZOO_AUTH_FAILED_STATE) {
        zookeeper_close(zh);
        zh = nullptr;
      }
    }
    if (!OpenLocked()) return Fail(Errorf("hbase: cannot start a ZooKeeper session for {}", quorum));
    return zoo_aget(zh, path.c_str(), 0, ReadDone, holder);
  }

  // Makes the handle when there is none; the library connects in the
  // background. False when it cannot be made (a quorum it cannot parse or
  // resolve).
  bool OpenLocked() REQUIRES(mu) {
    if (zh == nullptr) {
      SilenceZooKeeperLogging();
      zh = zookeeper_init2(quorum.c_str(), SessionWatcher, session_ms, nullptr, nullptr, 0, DropLogMessage);
    }
    return zh != nullptr;
  }
};

ZkDiscovery::ZkDiscovery(std::string quorum, std::string parent, Clock::duration session_timeout)
    : impl_(std::make_unique<Impl>()) {
  impl_->quorum = std::move(quorum);
  impl_->parent = std::move(parent);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(session_timeout).count();
  impl_->session_ms = static_cast<int>(std::clamp<int64_t>(ms, 1000, 600000));
}

ZkDiscovery::~ZkDiscovery() = default;

void ZkDiscovery::Start() {
  MutexLock lock(impl_->mu);
  (void)impl_->OpenLocked();  // a failure is reported by the first read, which tries again
}

Result<std::string> ZkDiscovery::Read(const Context& ctx, const std::string& path, Clock::duration timeout) {
  if (Error e = ctx.Err()) return Fail(e);
  auto slot = std::make_shared<ReadSlot>();
  auto* holder = new std::shared_ptr<ReadSlot>(slot);
  auto rc = impl_->StartRead(path, holder);
  if (!rc || *rc != ZOK) {
    delete holder;
    if (!rc) return Fail(rc.error());
    return Fail(Errorf("hbase: reading znode {} from ZooKeeper {}: {}", path, impl_->quorum, zerror(*rc)));
  }
  switch (slot->Wait(ctx, Clock::now() + timeout)) {
    case ReadSlot::Waited::kGiven:
      break;
    case ReadSlot::Waited::kDone:
      return Fail(ctx.Err());
    case ReadSlot::Waited::kTimedOut:
      return Fail(Error::WithCause(
          fmt::format("hbase: ZooKeeper {} did not answer for znode {} in time", impl_->quorum, path),
          ContextDeadlineExceeded()));
  }
  ZkAnswer& answer = slot->value();
  if (answer.rc == ZNONODE) {
    return Fail(Error(std::make_shared<const ClusterTransitionError>(
        fmt::format("hbase: znode {} does not exist in ZooKeeper {}", path, impl_->quorum))));
  }
  if (answer.rc != ZOK) {
    return Fail(Errorf("hbase: reading znode {} from ZooKeeper {}: {}", path, impl_->quorum, zerror(answer.rc)));
  }
  return std::move(answer.data);
}

Status ZkDiscovery::ReadMessage(const Context& ctx, const std::string& path, Clock::duration timeout,
                                google::protobuf::MessageLite* m) {
  auto data = Read(ctx, path, timeout);
  if (!data && IsClusterTransition(data.error())) {
    // Without the parent no cluster is registered here at all: nothing to
    // wait for.
    auto parent = Read(ctx, impl_->parent, timeout);
    if (!parent && IsClusterTransition(parent.error())) {
      return Fail(
          Errorf("hbase: no HBase cluster is registered under {} in ZooKeeper {}", impl_->parent, impl_->quorum));
    }
  }
  if (!data) return Fail(data.error());
  auto payload = wire::ZnodePayload(*data);
  if (!payload || !m->ParseFromArray(payload->data(), static_cast<int>(payload->size()))) {
    return Fail(Errorf("hbase: znode {} does not hold a {} message", path, m->GetTypeName()));
  }
  return {};
}

Result<ServerAddress> ZkDiscovery::Master(const Context& ctx, Clock::duration timeout) {
  ::hbase::pb::Master m;
  if (auto st = ReadMessage(ctx, impl_->parent + "/master", timeout, &m); !st) return Fail(st.error());
  return ServerAddress{m.master().host_name(), static_cast<int>(m.master().port()), m.master().start_code()};
}

Result<ServerAddress> ZkDiscovery::MetaServer(const Context& ctx, Clock::duration timeout) {
  ::hbase::pb::MetaRegionServer m;
  if (auto st = ReadMessage(ctx, impl_->parent + "/meta-region-server", timeout, &m); !st) return Fail(st.error());
  if (m.has_state() && m.state() != ::hbase::pb::RegionState::OPEN) {
    return Fail(Error(std::make_shared<const ClusterTransitionError>(
        fmt::format("hbase: hbase:meta is in transition ({})", ::hbase::pb::RegionState::State_Name(m.state())))));
  }
  return ServerAddress{m.server().host_name(), static_cast<int>(m.server().port()), m.server().start_code()};
}

}  // namespace kestrom::hbase
