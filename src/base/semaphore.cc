#include "base/semaphore.h"

#include <cstdio>
#include <cstdlib>

namespace kestrom {

void Semaphore::Holds(const Waiter& w) const {
  // The analysis cannot see that a waiter's lock is this semaphore's.
  if (&w.mu != &mu_) std::abort();
}

Semaphore::Semaphore(int64_t size) : size_(size < 0 ? 0 : size) {}

int64_t Semaphore::HeldForTest() const {
  MutexLock lock(mu_);
  return held_;
}

size_t Semaphore::WaitersForTest() const {
  MutexLock lock(mu_);
  return waiters_.size();
}

bool Semaphore::TryAcquire(int64_t n) {
  if (n < 0) return false;
  MutexLock lock(mu_);
  if (!waiters_.empty() || size_ - held_ < n) return false;
  held_ += n;
  return true;
}

Status Semaphore::Acquire(const Context& ctx, int64_t n) {
  if (n < 0) return Fail(Errorf("semaphore: negative weight {}", n));
  if (n > size_) return Fail(Errorf("semaphore: weight {} exceeds the size {}", n, size_));
  if (Error err = ctx.Err()) return Fail(err);

  Waiter w(mu_, n);
  std::list<Waiter*>::iterator it;
  {
    MutexLock lock(mu_);
    if (waiters_.empty() && size_ - held_ >= n) {
      held_ += n;
      return {};
    }
    it = waiters_.insert(waiters_.end(), &w);
  }
  // The callback may run at once on this thread (the Context ended in
  // between), so it is registered without the lock held.
  Context::Callback wake = ctx.OnDone([this, &w] {
    MutexLock lock(mu_);
    Holds(w);
    w.done = true;
    w.cv.NotifyOne();
  });
  bool granted;
  {
    MutexLock lock(mu_);
    Holds(w);
    while (!w.granted && !w.done) w.cv.Wait(mu_);
    granted = w.granted;
    if (!granted) {
      const bool was_front = it == waiters_.begin();
      waiters_.erase(it);
      // A large request that left the front may unblock smaller ones.
      if (was_front) NotifyLocked();
    }
  }
  // Destroyed outside the lock: Reset waits for a running callback, which
  // takes the lock.
  wake.Reset();
  if (granted) {
    // Granted and cancelled at about the same time: the cancellation wins,
    // so a caller never holds units after a failed Acquire.
    if (Error err = ctx.Err()) {
      Release(n);
      return Fail(err);
    }
    return {};
  }
  return Fail(ctx.Err());
}

void Semaphore::Release(int64_t n) {
  MutexLock lock(mu_);
  if (n < 0 || n > held_) {
    std::fprintf(stderr, "semaphore: released %lld units while holding %lld\n", static_cast<long long>(n),
                 static_cast<long long>(held_));
    std::abort();
  }
  held_ -= n;
  NotifyLocked();
}

void Semaphore::NotifyLocked() {
  while (!waiters_.empty()) {
    Waiter* w = waiters_.front();
    Holds(*w);
    if (size_ - held_ < w->n) break;
    held_ += w->n;
    w->granted = true;
    waiters_.pop_front();
    w->cv.NotifyOne();
  }
}

}  // namespace kestrom
