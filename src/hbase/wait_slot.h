// A value that one side gives once and another waits for: the answer of an
// RPC call, of a ZooKeeper read, of a master call.
//
// The waiter blocks until the value comes, its Context is done or its time
// runs out, whichever is first; a cancellation wakes it at once. The giver
// (a reader thread, a library's completion) may come after the waiter gave
// up: share the slot through a shared_ptr whenever the giver can outlive
// the wait, and the late value is dropped with the slot.
//
// Thread safety: every method may be called from any thread. The value is
// written once, under the slot's lock, and never changed again, so after a
// Wait that returned kGiven the waiter reads it without the lock.
#ifndef KESTROM_HBASE_WAIT_SLOT_H_
#define KESTROM_HBASE_WAIT_SLOT_H_

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/mutex.h"

namespace kestrom::hbase {

template <typename T>
class WaitSlot {
 public:
  enum class Waited { kGiven, kDone, kTimedOut };

  // Fills the slot and wakes the waiter; a value given after the first is
  // dropped.
  void Give(T value) {
    {
      MutexLock lock(mu_);
      if (value_) return;
      value_.emplace(std::move(value));
    }
    cv_.NotifyAll();
  }

  bool Given() const {
    MutexLock lock(mu_);
    return value_.has_value();
  }

  // Blocks until the slot is filled (kGiven), `ctx` is done (kDone) or
  // `until` passes (kTimedOut), tested in that order each time it wakes.
  Waited Wait(const Context& ctx, Clock::time_point until = Clock::time_point::max()) {
    // Declared before the lock, so destroyed after it is released: the
    // callback's destruction waits for a running callback, which takes it.
    Context::Callback wake = ctx.OnDone([this] {
      MutexLock lock(mu_);
      cv_.NotifyAll();
    });
    MutexLock lock(mu_);
    while (!value_) {
      if (ctx.Err()) return Waited::kDone;
      if (Clock::now() >= until) return Waited::kTimedOut;
      (void)cv_.WaitUntil(mu_, std::min(until, Clock::now() + kRecheck));
    }
    return Waited::kGiven;
  }

  // The value; only after a Wait that returned kGiven (or Given() true).
  // Read without the lock: it is written once and never changed again.
  T& value() NO_THREAD_SAFETY_ANALYSIS { return *value_; }
  const T& value() const NO_THREAD_SAFETY_ANALYSIS { return *value_; }

 private:
  // The waiter also looks again at this interval, whatever woke it.
  static constexpr std::chrono::milliseconds kRecheck{200};

  mutable Mutex mu_;
  CondVar cv_;
  std::optional<T> value_ GUARDED_BY(mu_);
};

}  // namespace kestrom::hbase

#endif  // KESTROM_HBASE_WAIT_SLOT_H_
