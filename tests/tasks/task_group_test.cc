#include "base/task_group.h"

#include <gtest/gtest.h>

#include <atomic>

namespace kestrom {
namespace {

TEST(TaskGroup, JoinWaitsForAllAndKeepsTheFirstFailure) {
  TaskGroup group;
  std::atomic<int> ran{0};
  for (int i = 0; i < 8; ++i) {
    group.Start([&ran](const Context&) {
      ++ran;
      return Status();
    });
  }
  EXPECT_TRUE(group.Join());
  EXPECT_EQ(ran.load(), 8);

  group.Start([](const Context&) { return Status(Fail("first")); });
  EXPECT_EQ(group.Join().error().Text(), "first");
  group.Start([](const Context&) { return Status(Fail("second")); });
  EXPECT_EQ(group.Join().error().Text(), "first");
  EXPECT_EQ(group.FirstError().Text(), "first");
}

TEST(TaskGroup, CancelReachesRunningAndLaterTasks) {
  TaskGroup group;
  group.Start([](const Context& ctx) {
    ctx.Wait();
    return Status(Fail(ctx.Err()));
  });
  group.Cancel();
  Status joined = group.Join();
  ASSERT_FALSE(joined);
  EXPECT_TRUE(joined.error().Is(ContextCanceled()));

  std::atomic<bool> saw_done{false};
  group.Start([&saw_done](const Context& ctx) {
    saw_done = ctx.Done();
    return Status();
  });
  (void)group.Join();
  EXPECT_TRUE(saw_done.load());
}

TEST(TaskGroup, StartReturnsACancelForThatTaskAlone) {
  TaskGroup group;
  std::atomic<bool> other_done{true};
  CancelFunc cancel_first = group.Start([](const Context& ctx) {
    ctx.Wait();
    return Status();
  });
  auto [gate, open_gate] = Context::WithCancel(Context::Background());
  group.Start([&other_done, gate = gate](const Context& ctx) {
    gate.Wait();
    other_done = ctx.Done();
    return Status();
  });
  cancel_first();
  open_gate();
  EXPECT_TRUE(group.Join());
  EXPECT_FALSE(other_done.load());
}

TEST(TaskGroup, DestructorCancelsAndJoins) {
  std::atomic<bool> finished{false};
  {
    TaskGroup group;
    group.Start([&finished](const Context& ctx) {
      ctx.Wait();
      finished = true;
      return Status();
    });
  }
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace kestrom
