// A weighted semaphore.
//
// A Semaphore holds `size` units of weight. Acquire(ctx, n) takes n units,
// waiting while fewer are free; waiters are served first come, first
// served, so a large request is not starved by a stream of small ones (a
// small request that would fit waits behind an earlier large one).
// Acquire fails with the Context's error (ContextCanceled() or
// ContextDeadlineExceeded()) when the Context is done before the units
// are granted, and then holds nothing; a Context that is already done
// fails at once, even when units are free. A request for more than `size`
// units can never be granted and fails at once. TryAcquire takes the units
// only when they are free now and nobody waits.
//
// Release(n) gives back n units that the caller holds; giving back more
// than is held is a programming error and aborts the process.
//
// Thread-safe: every member may be called from any thread. A Semaphore
// must outlive every call on it.
#ifndef KESTROM_BASE_SEMAPHORE_H_
#define KESTROM_BASE_SEMAPHORE_H_

#include <cstdint>
#include <list>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"

namespace kestrom {

class Semaphore {
 public:
  explicit Semaphore(int64_t size);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  [[nodiscard]] Status Acquire(const Context& ctx, int64_t n);
  [[nodiscard]] bool TryAcquire(int64_t n);
  void Release(int64_t n);

  int64_t size() const { return size_; }
  // The units held now (for tests and diagnostics).
  int64_t HeldForTest() const;
  // The requests waiting now (for tests).
  size_t WaitersForTest() const;

 private:
  // A request waiting in the queue. `mu` is the semaphore's mu_; the
  // semaphore's code reaches the flags through Holds.
  struct Waiter {
    Waiter(Mutex& semaphore_mu, int64_t weight) : mu(semaphore_mu), n(weight) {}

    Mutex& mu;
    const int64_t n;
    bool granted GUARDED_BY(mu) = false;
    bool done GUARDED_BY(mu) = false;  // the Context ended
    CondVar cv;
  };
  // Grants the waiters at the front of the queue that fit.
  void NotifyLocked() REQUIRES(mu_);
  // States that `w`'s lock is mu_ (aborts when it is not).
  void Holds(const Waiter& w) const REQUIRES(mu_) ASSERT_CAPABILITY(w.mu);

  const int64_t size_;
  mutable Mutex mu_;
  int64_t held_ GUARDED_BY(mu_) = 0;
  std::list<Waiter*> waiters_ GUARDED_BY(mu_);
};

}  // namespace kestrom

#endif  // KESTROM_BASE_SEMAPHORE_H_
