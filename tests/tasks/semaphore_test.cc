/*
 * Exercises a weighted semaphore. Acquire waits under a Context, TryAcquire never waits, and one
 * Release can return several holds at once. Queued requests are served strictly in order, and the
 * tests read the queue length and the held count through WaitersForTest and HeldForTest.
 * AwaitWaiters spins until a background Acquire has queued, so a test releases or cancels only
 * once that waiter exists, with no timing guesses.
 */
#include "base/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "base/context.h"

namespace kestrom {
namespace {

// Waits (without a time limit that could flake) until `n` requests queue.
void AwaitWaiters(const Semaphore& sem, size_t n) {
  while (sem.WaitersForTest() != n) std::this_thread::yield();
}

TEST(SemaphoreTest, WeightsAddUp) {
  Semaphore sem(3);
  ASSERT_TRUE(sem.Acquire(Context::Background(), 2).has_value());
  // With 2 of 3 held only 1 unit is free, so weight 2 fails and weight 1 fits. A zero weight
  // succeeds even when the semaphore is full, and one Release of 3 returns both holds together.
  EXPECT_FALSE(sem.TryAcquire(2));
  EXPECT_TRUE(sem.TryAcquire(1));
  EXPECT_FALSE(sem.TryAcquire(1));
  EXPECT_TRUE(sem.TryAcquire(0));
  sem.Release(3);
  EXPECT_EQ(sem.HeldForTest(), 0);
  EXPECT_TRUE(sem.TryAcquire(3));
}

TEST(SemaphoreTest, RequestsThatCanNeverBeGrantedFailAtOnce) {
  Semaphore sem(2);
  // A weight above the size could never be granted, so it fails at once instead of queuing. A
  // negative weight fails too.
  auto big = sem.Acquire(Context::Background(), 3);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().Text(), "semaphore: weight 3 exceeds the size 2");
  EXPECT_FALSE(sem.Acquire(Context::Background(), -1).has_value());
  EXPECT_FALSE(sem.TryAcquire(3));
  EXPECT_EQ(sem.HeldForTest(), 0);
}

TEST(SemaphoreTest, DoneContextFailsEvenWhenFree) {
  Semaphore sem(1);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto r = sem.Acquire(ctx, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ContextCanceled()));
  EXPECT_EQ(sem.HeldForTest(), 0);
}

TEST(SemaphoreTest, CancelEndsAWaitAndHoldsNothing) {
  Semaphore sem(1);
  ASSERT_TRUE(sem.TryAcquire(1));
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto waiting = std::async(std::launch::async, [&, c = ctx] { return sem.Acquire(c, 1); });
  AwaitWaiters(sem, 1);
  // The cancelled request returns the context's error, holds nothing and leaves the queue. The
  // unit taken by TryAcquire is unaffected and can be released and taken again.
  cancel();
  Status r = waiting.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ContextCanceled()));
  EXPECT_EQ(sem.HeldForTest(), 1);
  EXPECT_EQ(sem.WaitersForTest(), 0u);
  sem.Release(1);
  EXPECT_TRUE(sem.TryAcquire(1));
}

TEST(SemaphoreTest, DeadlineEndsAWait) {
  Semaphore sem(1);
  ASSERT_TRUE(sem.TryAcquire(1));
  // Acquire waits until the 5 ms deadline passes, then fails with the deadline error.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(5));
  Status r = sem.Acquire(ctx, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ContextDeadlineExceeded()));
  cancel();
}

TEST(SemaphoreTest, WaitersAreServedInOrder) {
  Semaphore sem(2);
  ASSERT_TRUE(sem.TryAcquire(2));
  auto big = std::async(std::launch::async, [&] { return sem.Acquire(Context::Background(), 2); });
  AwaitWaiters(sem, 1);
  auto small = std::async(std::launch::async, [&] { return sem.Acquire(Context::Background(), 1); });
  AwaitWaiters(sem, 2);

  // One unit free: the small request fits but waits behind the big one.
  sem.Release(1);
  // The freed unit stays unused while big waits. The second Release gives big both units, and only
  // after big releases does small get 1, which leaves 1 held.
  EXPECT_EQ(sem.HeldForTest(), 1);
  EXPECT_FALSE(sem.TryAcquire(1));  // nobody jumps the queue either
  sem.Release(1);
  ASSERT_TRUE(big.get().has_value());
  EXPECT_EQ(sem.HeldForTest(), 2);
  sem.Release(2);
  ASSERT_TRUE(small.get().has_value());
  EXPECT_EQ(sem.HeldForTest(), 1);
  sem.Release(1);
}

TEST(SemaphoreTest, CancelledFrontWaiterLetsTheNextOneIn) {
  Semaphore sem(2);
  ASSERT_TRUE(sem.TryAcquire(1));
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto big = std::async(std::launch::async, [&, c = ctx] { return sem.Acquire(c, 2); });
  AwaitWaiters(sem, 1);
  auto small = std::async(std::launch::async, [&] { return sem.Acquire(Context::Background(), 1); });
  AwaitWaiters(sem, 2);
  // Cancelling big, the front waiter, must let small in: with 1 held and 1 free, small is granted
  // and 2 are held.
  cancel();
  EXPECT_FALSE(big.get().has_value());
  ASSERT_TRUE(small.get().has_value());
  EXPECT_EQ(sem.HeldForTest(), 2);
  sem.Release(2);
}

TEST(SemaphoreTest, NeverMoreThanSizeAtOnce) {
  constexpr int64_t kSize = 5;
  Semaphore sem(kSize);
  std::atomic<int64_t> inside{0}, peak{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // The 8 threads take weights 1, 2, 3, 1, 2, 3, 1, 2. inside sums what is held at once, and
      // the compare-exchange loop raises peak to the highest sum any thread saw.
      const int64_t n = 1 + t % 3;
      for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(sem.Acquire(Context::Background(), n).has_value());
        const int64_t now = inside += n;
        int64_t seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        inside -= n;
        sem.Release(n);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(peak.load(), kSize);
  EXPECT_EQ(sem.HeldForTest(), 0);
}

TEST(SemaphoreDeathTest, ReleasingMoreThanHeldAborts) {
  Semaphore sem(2);
  ASSERT_TRUE(sem.TryAcquire(1));
  // Releasing more than is held ends the process with a message naming both amounts.
  EXPECT_DEATH(sem.Release(2), "released 2 units while holding 1");
}

}  // namespace
}  // namespace kestrom
