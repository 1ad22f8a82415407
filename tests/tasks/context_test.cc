/*
 * Pins down the behavior of Context as a cancellation tree: the two sentinel errors and how they
 * survive wrapping, Background and moved-from contexts, cancel and deadline propagation, value
 * lookup, OnDone callbacks and their handles, races between threads, and how children leave their
 * parents. Each test builds its own contexts from Context::Background. Tests share the
 * process-wide pending-deadline count, so each one reads that count as a difference from a
 * baseline taken at its start. Timing tests wait up to kEventually for results they expect, and
 * use short sleeps only to show that something does not change.
 */
#include "base/context.h"

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kestrom {
namespace {

using namespace std::chrono_literals;

// Bound for "becomes done eventually": generous, so slow sanitizer builds
// never hit it; a correct run returns long before.
constexpr auto kEventually = 20s;

// SameAs compares identity, not text: each sentinel call must return the same node, and the two
// sentinels must differ from each other.
TEST(ContextSentinelTest, SameNodeEveryCall) {
  EXPECT_TRUE(ContextCanceled().SameAs(ContextCanceled()));
  EXPECT_TRUE(ContextDeadlineExceeded().SameAs(ContextDeadlineExceeded()));
  EXPECT_FALSE(ContextCanceled().SameAs(ContextDeadlineExceeded()));
  EXPECT_EQ(ContextCanceled().Text(), "context canceled");
  EXPECT_EQ(ContextDeadlineExceeded().Text(), "context deadline exceeded");
}

// Is and Find look through a Wrap layer, so callers can add a message to a deadline error and
// still detect it; Find by type gives null when the chain holds only the canceled sentinel.
TEST(ContextSentinelTest, MarkersSurviveWrapping) {
  Error wrapped = Error::Wrap(ContextDeadlineExceeded(), "query failed");
  EXPECT_TRUE(wrapped.Is(ContextDeadlineExceeded()));
  EXPECT_FALSE(wrapped.Is(ContextCanceled()));
  EXPECT_NE(wrapped.Find<DeadlineExceededError>(), nullptr);
  EXPECT_EQ(Error::Wrap(ContextCanceled(), "x").Find<DeadlineExceededError>(), nullptr);
}

// Background has no deadline and no values. WaitFor returns false for both positive and negative
// durations. A callback registered on it is not run at registration.
TEST(ContextTest, BackgroundIsNeverDone) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_EQ(bg.Value("k"), nullptr);
  EXPECT_FALSE(bg.WaitFor(5ms));
  EXPECT_FALSE(bg.WaitFor(-5ms));
  int runs = 0;
  Context::Callback cb = bg.OnDone([&] { ++runs; });
  EXPECT_EQ(runs, 0);
}

// A moved-from Context must act like Background: it is not done even though the context it moved
// into is. It still works as a parent whose child can be cancelled on its own.
TEST(ContextTest, MovedFromContextBehavesAsBackground) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  Context moved = std::move(ctx);
  cancel();
  EXPECT_TRUE(moved.Done());
  // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from state is defined.
  EXPECT_FALSE(ctx.Done());
  EXPECT_EQ(ctx.Value("k"), nullptr);
  auto [child, child_cancel] = Context::WithCancel(ctx);
  EXPECT_FALSE(child.Done());
  child_cancel();
  EXPECT_TRUE(child.Err().Is(ContextCanceled()));
}

// A small tree:  root -> a -> a1 -> a1x
//                          \-> a2
//                     \-> b (a value node) -> b1
struct Tree {
  // Every node by name, b included.
  std::map<std::string, Context> ctx;
  // Only nodes made by add have an entry here; b, a value node, has no cancel function.
  std::map<std::string, CancelFunc> cancel;

  // Nodes are added parent first because add looks the parent up with at, which throws if the
  // parent is not yet in ctx.
  Tree() {
    auto add = [&](const std::string& name, const std::string& parent) {
      auto [c, f] = Context::WithCancel(parent.empty() ? Context::Background() : ctx.at(parent));
      ctx.emplace(name, c);
      cancel.emplace(name, f);
    };
    add("root", "");
    add("a", "root");
    add("a1", "a");
    add("a1x", "a1");
    add("a2", "a");
    // b is made directly rather than with add, since WithValue returns only a Context and no
    // cancel function.
    ctx.emplace("b", Context::WithValue(ctx.at("root"), "k", 1));
    add("b1", "b");
  }
};

// Cancelling a node must mark it and every descendant done, and nothing above it or in a sibling
// branch; cancelling root reaches b1 through the value node b.
TEST(ContextTest, CancelReachesDescendantsOnly) {
  struct Case {
    std::string cancel;
    std::vector<std::string> done;
  };
  const std::vector<Case> cases = {
      {"root", {"root", "a", "a1", "a1x", "a2", "b", "b1"}},
      {"a", {"a", "a1", "a1x", "a2"}},
      {"a1", {"a1", "a1x"}},
      {"a1x", {"a1x"}},
      {"a2", {"a2"}},
      {"b1", {"b1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cancel " + c.cancel);
    Tree t;
    // A fresh Tree per case keeps earlier cancels from leaking in, so every node starts not done.
    for (const auto& [name, ctx] : t.ctx) EXPECT_FALSE(ctx.Done()) << name;
    t.cancel.at(c.cancel)();
    for (const auto& [name, ctx] : t.ctx) {
      bool want = std::find(c.done.begin(), c.done.end(), name) != c.done.end();
      EXPECT_EQ(ctx.Done(), want) << name;
      if (want) {
        // Descendants report the very canceled sentinel, not a wrapped copy, since SameAs checks
        // identity.
        EXPECT_TRUE(ctx.Err().SameAs(ContextCanceled())) << name;
      }
    }
  }
}

// The first cause wins. A deadline that already fired is not replaced by later cancels, and
// repeated cancels change nothing. A cancel made before a 20ms deadline still reads canceled after
// the deadline has passed.
TEST(ContextTest, CancelIsIdempotentAndErrStaysFirstCause) {
  auto [parent, parent_cancel] = Context::WithTimeout(Context::Background(), 10ms);
  ASSERT_TRUE(parent.WaitFor(kEventually));
  EXPECT_TRUE(parent.Err().SameAs(ContextDeadlineExceeded()));
  parent_cancel();
  parent_cancel();
  EXPECT_TRUE(parent.Err().SameAs(ContextDeadlineExceeded()));

  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 20ms);
  cancel();
  EXPECT_TRUE(ctx.Err().SameAs(ContextCanceled()));
  // Give the deadline every chance to pass; the cause must not change.
  std::this_thread::sleep_for(40ms);
  EXPECT_TRUE(ctx.Err().SameAs(ContextCanceled()));
}

// The parent's 20ms deadline passes down as ContextDeadlineExceeded through a cancel child and
// past a grandchild whose own deadline is an hour away; cancelling the child afterwards does not
// overwrite that cause.
TEST(ContextTest, ChildTakesTheCauseOfItsParent) {
  auto [parent, parent_cancel] = Context::WithTimeout(Context::Background(), 20ms);
  auto [child, child_cancel] = Context::WithCancel(parent);
  auto [grandchild, gc_cancel] = Context::WithTimeout(child, 1h);
  ASSERT_TRUE(grandchild.WaitFor(kEventually));
  EXPECT_TRUE(child.Err().SameAs(ContextDeadlineExceeded()));
  EXPECT_TRUE(grandchild.Err().SameAs(ContextDeadlineExceeded()));
  child_cancel();
  EXPECT_TRUE(child.Err().SameAs(ContextDeadlineExceeded()));
}

// Every way of making a child of a parent that is done already gives a
// child that is done at once with the parent's cause.
TEST(ContextTest, ChildOfDoneParentIsDoneAtOnce) {
  using Make = std::function<Context(const Context&)>;
  // One maker per kind of child; the far-deadline maker checks that a child's own unexpired
  // deadline does not keep it live under a done parent.
  const std::vector<std::pair<std::string, Make>> makers = {
      {"cancel", [](const Context& p) { return Context::WithCancel(p).first; }},
      {"far deadline", [](const Context& p) { return Context::WithTimeout(p, 1h).first; }},
      {"past deadline", [](const Context& p) { return Context::WithDeadline(p, Clock::now() - 1h).first; }},
      {"value", [](const Context& p) { return Context::WithValue(p, "k", 1); }},
  };
  // The deadline cause uses a deadline already one second in the past, so the parent is done
  // without any waiting.
  const std::vector<std::pair<std::string, Error>> causes = {
      {"canceled", ContextCanceled()}, {"deadline", ContextDeadlineExceeded()}};
  for (const auto& [cause_name, cause] : causes) {
    Context parent = Context::Background();
    CancelFunc parent_cancel;
    if (cause.SameAs(ContextCanceled())) {
      std::tie(parent, parent_cancel) = Context::WithCancel(Context::Background());
      parent_cancel();
    } else {
      std::tie(parent, parent_cancel) = Context::WithDeadline(Context::Background(), Clock::now() - 1s);
    }
    for (const auto& [name, make] : makers) {
      SCOPED_TRACE(cause_name + " / " + name);
      Context child = make(parent);
      EXPECT_TRUE(child.Err().SameAs(cause));
      EXPECT_TRUE(child.WaitFor(0ms));
      // A child made from a done parent must not be registered with it, so the parent's child
      // count stays zero after every maker.
      EXPECT_EQ(parent.ChildCountForTest(), 0u);
    }
  }
}

// The deadline on ctx reaches both its cancel child and the value node beneath that child. Waiting
// on the value node is enough because it reports its ancestor's state.
TEST(ContextTest, DeadlineFires) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 20ms);
  auto [child, child_cancel] = Context::WithCancel(ctx);
  Context value = Context::WithValue(child, "k", 1);
  ASSERT_TRUE(value.WaitFor(kEventually));
  EXPECT_TRUE(ctx.Err().SameAs(ContextDeadlineExceeded()));
  EXPECT_TRUE(child.Err().SameAs(ContextDeadlineExceeded()));
  EXPECT_TRUE(value.Err().SameAs(ContextDeadlineExceeded()));
}

// On a live context, WaitFor returns false once its 10ms pass; after cancel, a zero wait returns
// true at once.
TEST(ContextTest, FarDeadlineIsNotDoneBeforeCancel) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 1h);
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.WaitFor(10ms));
  cancel();
  EXPECT_TRUE(ctx.WaitFor(0ms));
  EXPECT_TRUE(ctx.Err().SameAs(ContextCanceled()));
}

// An earlier deadline armed after a later one must wake the timer.
TEST(ContextTest, EarlierDeadlineArmedLaterStillFires) {
  // late is armed first, so each shorter deadline below arrives while a far-off one is already
  // pending.
  auto [late, late_cancel] = Context::WithTimeout(Context::Background(), 1h);
  std::vector<std::pair<Context, CancelFunc>> soon;
  // The order 60, 20, 40, 1 makes some later arrivals undercut what is pending: 20ms after 60ms,
  // and 1ms after all of them.
  for (auto d : {60ms, 20ms, 40ms, 1ms}) soon.push_back(Context::WithTimeout(Context::Background(), d));
  for (auto& [ctx, cancel] : soon) {
    EXPECT_TRUE(ctx.WaitFor(kEventually));
    EXPECT_TRUE(ctx.Err().SameAs(ContextDeadlineExceeded()));
  }
  // Firing the short deadlines must not fire the hour-long one.
  EXPECT_FALSE(late.Done());
  late_cancel();
}

// Extreme durations probe the sum of now and the timeout: duration::min must be done at once, and
// duration::max must give a live context with a deadline after now.
TEST(ContextTest, TimeoutEdgesAreAccepted) {
  const Clock::time_point now = Clock::now();
  struct Case {
    std::string name;
    Clock::duration timeout;
    bool done_at_once;
  };
  const std::vector<Case> cases = {
      {"zero", 0ns, true},
      {"negative", -1s, true},
      {"most negative", Clock::duration::min(), true},
      {"largest", Clock::duration::max(), false},
      {"hour", 1h, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), c.timeout);
    EXPECT_EQ(ctx.Done(), c.done_at_once);
    if (c.done_at_once) {
      EXPECT_TRUE(ctx.Err().SameAs(ContextDeadlineExceeded()));
    }
    // Contexts that are done at once still report a deadline.
    ASSERT_TRUE(ctx.Deadline().has_value());
    // Only positive timeouts promise a deadline after now; for zero or negative ones the deadline
    // may fall at or before it.
    if (c.timeout > 0ns) {
      EXPECT_GT(*ctx.Deadline(), now);
    }
    // WaitFor must not overflow either.
    EXPECT_EQ(ctx.WaitFor(c.done_at_once ? Clock::duration::max() : 1ms), c.done_at_once);
    cancel();
  }
}

// Done before WithDeadline returns, not when the timer gets to it; many
// rounds so that leaving it to the timer thread cannot pass by luck.
TEST(ContextTest, PastDeadlineIsDoneBeforeReturning) {
  // The parent stays live throughout, so any done child below can only be due to its own past
  // deadline.
  auto [parent, parent_cancel] = Context::WithCancel(Context::Background());
  for (int i = 0; i < 1000; ++i) {
    // i runs from 0 to 999, so the first deadline equals the current time and the rest lie up to
    // 999 microseconds in the past. ASSERT stops at the first failing round instead of repeating
    // the failure.
    auto [ctx, cancel] = Context::WithDeadline(parent, Clock::now() - std::chrono::microseconds(i));
    ASSERT_TRUE(ctx.Err().SameAs(ContextDeadlineExceeded()));
    ASSERT_EQ(parent.ChildCountForTest(), 0u);
  }
  EXPECT_FALSE(parent.Done());
}

// A child's deadline is the earlier of its own and its ancestors'. A later or equal request
// reports now + 1h and arms nothing. now + 30min arms exactly one entry above the baseline
// pending.
TEST(ContextTest, DeadlineIsTheEarliestOfTheChain) {
  const Clock::time_point now = Clock::now();
  auto [parent, parent_cancel] = Context::WithDeadline(Context::Background(), now + 1h);
  size_t pending = Context::PendingDeadlinesForTest();

  // A later deadline than the parent's is just a cancel: nothing is armed.
  auto [later, later_cancel] = Context::WithDeadline(parent, now + 2h);
  EXPECT_EQ(later.Deadline(), now + 1h);
  EXPECT_EQ(Context::PendingDeadlinesForTest(), pending);
  auto [same, same_cancel] = Context::WithDeadline(parent, now + 1h);
  EXPECT_EQ(same.Deadline(), now + 1h);
  EXPECT_EQ(Context::PendingDeadlinesForTest(), pending);

  auto [earlier, earlier_cancel] = Context::WithDeadline(parent, now + 30min);
  EXPECT_EQ(earlier.Deadline(), now + 30min);
  EXPECT_EQ(Context::PendingDeadlinesForTest(), pending + 1);
  // Value and cancel children inherit the nearest deadline without arming anything of their own.
  EXPECT_EQ(Context::WithValue(earlier, "k", 1).Deadline(), now + 30min);
  EXPECT_EQ(Context::WithCancel(earlier).first.Deadline(), now + 30min);

  // Cancelling later on its own leaves the parent live.
  later_cancel();
  EXPECT_TRUE(later.Done());
  EXPECT_FALSE(parent.Done());
  // Cancelling earlier removes its timer entry, so the count returns to the baseline.
  earlier_cancel();
  EXPECT_EQ(Context::PendingDeadlinesForTest(), pending);
  parent_cancel();
  // same never armed a deadline of its own, so the parent's cancel reaches it as canceled.
  EXPECT_TRUE(same.Err().SameAs(ContextCanceled()));
}

// A child with an hour-long timeout under a 20ms parent ends with the parent's deadline cause, not
// canceled.
TEST(ContextTest, LaterDeadlineChildEndsWithItsParentsDeadline) {
  auto [parent, parent_cancel] = Context::WithTimeout(Context::Background(), 20ms);
  auto [child, child_cancel] = Context::WithTimeout(parent, 1h);
  ASSERT_TRUE(child.WaitFor(kEventually));
  EXPECT_TRUE(child.Err().SameAs(ContextDeadlineExceeded()));
}

// Lookup takes the nearest key toward the root: c4 shadows c1's user for itself and for c5. Cancel
// node c3 and deadline node c5 pass lookups through.
TEST(ContextTest, ValueLookup) {
  Context c1 = Context::WithValue(Context::Background(), "user", std::string("ann"));
  Context c2 = Context::WithValue(c1, "trace", 7);
  auto [c3, cancel3] = Context::WithCancel(c2);
  Context c4 = Context::WithValue(c3, "user", std::string("bob"));
  auto [c5, cancel5] = Context::WithTimeout(c4, 1h);

  struct Case {
    const Context* ctx;
    std::string key;
    std::string user;  // empty: the key is absent
  };
  const std::vector<Case> users = {
      {&c1, "user", "ann"}, {&c2, "user", "ann"}, {&c3, "user", "ann"},
      {&c4, "user", "bob"}, {&c5, "user", "bob"}, {&c5, "nobody", ""},
  };
  for (const Case& c : users) {
    SCOPED_TRACE(c.user);
    const std::any* v = c.ctx->Value(c.key);
    if (c.user.empty()) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(std::any_cast<std::string>(*v), c.user);
    }
  }
  ASSERT_NE(c5.Value("trace"), nullptr);
  EXPECT_EQ(std::any_cast<int>(*c5.Value("trace")), 7);
  // Values are visible only below the node that set them: c1 is above the trace node.
  EXPECT_EQ(c1.Value("trace"), nullptr);
  // Values stay readable after cancellation.
  cancel3();
  // Cancelling c3 reaches c5 through the value node c4.
  EXPECT_TRUE(c5.Done());
  ASSERT_NE(c5.Value("user"), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*c5.Value("user")), "bob");
}

// ctx counts exactly one child even though both a value node and a cancel node sit below it.
// OnDone registered on the value node fires when ctx is cancelled.
TEST(ContextTest, ValueNodeForwardsToItsAncestor) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  Context value = Context::WithValue(ctx, "k", 1);
  auto [child, child_cancel] = Context::WithCancel(value);
  EXPECT_EQ(ctx.ChildCountForTest(), 1u);
  int runs = 0;
  Context::Callback cb = value.OnDone([&] { ++runs; });
  EXPECT_FALSE(value.Done());
  cancel();
  EXPECT_TRUE(value.Err().SameAs(ContextCanceled()));
  EXPECT_TRUE(child.Err().SameAs(ContextCanceled()));
  EXPECT_EQ(runs, 1);
}

// Callbacks run once, in registration order. The second cancel and the parent's cancel find ctx
// already done and run nothing more.
TEST(ContextCallbackTest, RunsOnceInOrder) {
  auto [parent, parent_cancel] = Context::WithCancel(Context::Background());
  auto [ctx, cancel] = Context::WithCancel(parent);
  std::vector<int> order;
  Context::Callback a = ctx.OnDone([&] { order.push_back(1); });
  Context::Callback b = ctx.OnDone([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  cancel();
  cancel();
  parent_cancel();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// The callback on ctx checks a copy of child captured by value and must already see it done, so
// descendants are marked before callbacks run.
TEST(ContextCallbackTest, SeesTheWholeSubtreeDone) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto [child, child_cancel] = Context::WithCancel(ctx);
  bool child_done_seen = false;
  Context::Callback cb = ctx.OnDone([&, c = child] { child_done_seen = c.Done(); });
  cancel();
  EXPECT_TRUE(child_done_seen);
}

// Registering on a done context runs the callback at once, on the calling thread, before OnDone
// returns. Reset and a later cancel then add no run.
TEST(ContextCallbackTest, RunsAtOnceWhenAlreadyDone) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  std::thread::id ran_on;
  int runs = 0;
  Context::Callback cb = ctx.OnDone([&] {
    ++runs;
    ran_on = std::this_thread::get_id();
  });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  cb.Reset();
  cancel();
  EXPECT_EQ(runs, 1);
}

// Every way of ending a handle must unregister its callback while a sibling handle still fires.
// The cases are Reset twice, leaving scope, assigning an empty handle, and moving into a temporary
// that dies at the case's closing brace.
TEST(ContextCallbackTest, DoesNotRunAfterItsHandleIsGone) {
  enum class Drop { kReset, kDestroy, kAssignOver, kMoveThenDestroy };
  for (Drop drop : {Drop::kReset, Drop::kDestroy, Drop::kAssignOver, Drop::kMoveThenDestroy}) {
    SCOPED_TRACE(static_cast<int>(drop));
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    int dropped_runs = 0, kept_runs = 0;
    Context::Callback kept = ctx.OnDone([&] { ++kept_runs; });
    {
      Context::Callback cb = ctx.OnDone([&] { ++dropped_runs; });
      switch (drop) {
        case Drop::kReset:
          cb.Reset();
          cb.Reset();
          break;
        case Drop::kDestroy:
          break;
        case Drop::kAssignOver:
          cb = Context::Callback();
          break;
        case Drop::kMoveThenDestroy: {
          Context::Callback moved(std::move(cb));
          break;
        }
      }
    }
    cancel();
    EXPECT_EQ(dropped_runs, 0);
    EXPECT_EQ(kept_runs, 1);
  }
}

// A move transfers ownership: destroying the moved-from handle must not unregister the callback
// now held by target.
TEST(ContextCallbackTest, MovedHandleStillOwnsTheCallback) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  int runs = 0;
  Context::Callback target;
  {
    Context::Callback cb = ctx.OnDone([&] { ++runs; });
    target = std::move(cb);
  }  // the moved-from handle is destroyed here
  cancel();
  EXPECT_EQ(runs, 1);
}

// The handle alone keeps the callback registered: with the child's Context and cancel function out
// of scope, cancelling the parent still runs it.
TEST(ContextCallbackTest, HandleKeepsCallbackReachableFromAncestor) {
  auto [parent, parent_cancel] = Context::WithCancel(Context::Background());
  int runs = 0;
  Context::Callback cb;
  {
    auto [child, child_cancel] = Context::WithCancel(parent);
    cb = child.OnDone([&] { ++runs; });
  }  // the child's Context and cancel function are gone
  parent_cancel();
  EXPECT_EQ(runs, 1);
}

// The grandchild hangs under child, so parent counts one child. Once the child's Context and
// cancel function are gone, it leaves parent and the count drops to zero.
TEST(ContextCallbackTest, DroppedContextLeavesItsParent) {
  auto [parent, parent_cancel] = Context::WithCancel(Context::Background());
  {
    auto [child, child_cancel] = Context::WithCancel(parent);
    auto [grandchild, gc_cancel] = Context::WithTimeout(child, 1h);
    EXPECT_EQ(parent.ChildCountForTest(), 1u);
  }
  EXPECT_EQ(parent.ChildCountForTest(), 0u);
}

// Reset called from inside the running callback must return rather than wait for that same run to
// finish, which could never happen.
TEST(ContextCallbackTest, ResetFromInsideTheCallbackDoesNotWait) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  Context::Callback cb;
  int runs = 0;
  cb = ctx.OnDone([&] {
    ++runs;
    cb.Reset();
  });
  cancel();
  EXPECT_EQ(runs, 1);
}

// A deadline fires on a thread other than the test's. The loop below allows up to 20000 sleeps of
// 1ms, about 20s, for that run to land.
TEST(ContextCallbackTest, FiresOnTheTimerThread) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 20ms);
  std::atomic<int> runs{0};
  std::atomic<bool> other_thread{false};
  const std::thread::id self = std::this_thread::get_id();
  Context::Callback cb = ctx.OnDone([&] {
    other_thread = std::this_thread::get_id() != self;
    ++runs;
  });
  ASSERT_TRUE(ctx.WaitFor(kEventually));
  // Done is set before callbacks run; wait for the run itself.
  for (int i = 0; i < 20000 && runs.load() == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(other_thread.load());
}

// Destroying the handle while the callback runs elsewhere must wait for it:
// whatever the callback touches may be freed right after.
TEST(ContextCallbackTest, DestroyWaitsForARunningCallback) {
  // In each round a second thread cancels while the test thread spins until the callback starts.
  // The test then destroys the handle mid-sleep, and destruction must block until finished is set.
  for (int round = 0; round < 3; ++round) {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::atomic<bool> started{false}, finished{false};
    // The handle lives on the heap so it can be destroyed at a chosen moment with reset rather
    // than at scope exit.
    auto cb = std::make_unique<Context::Callback>(ctx.OnDone([&] {
      started = true;
      std::this_thread::sleep_for(30ms);
      finished = true;
    }));
    // cancel runs on its own thread, so the callback's 30ms sleep happens there while this thread
    // destroys the handle.
    std::thread canceller([&, c = cancel] { c(); });
    while (!started.load()) std::this_thread::yield();
    cb.reset();
    EXPECT_TRUE(finished.load());
    canceller.join();
  }
}

// Eight threads each cancel their own child, the even ones also cancel the root, and all keep
// adding children to root. Afterwards each callback has run exactly once and root holds no
// children.
TEST(ContextConcurrencyTest, ManyThreadsCancelling) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    auto [root, root_cancel] = Context::WithCancel(Context::Background());
    std::vector<std::pair<Context, CancelFunc>> kids;
    for (int i = 0; i < kThreads; ++i) kids.push_back(Context::WithCancel(root));
    std::atomic<int> root_runs{0}, kid_runs{0};
    Context::Callback root_cb = root.OnDone([&] { ++root_runs; });
    std::vector<Context::Callback> kid_cbs;
    for (auto& [kid, cancel] : kids) kid_cbs.push_back(kid.OnDone([&] { ++kid_runs; }));

    // go releases all threads together to widen the race window.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        // Race: cancel own child, the root, and keep adding children.
        kids[t].second();
        if (t % 2 == 0) root_cancel();
        for (int i = 0; i < 20; ++i) {
          auto [c, f] = Context::WithCancel(root);
          // Each handle dies at the end of its iteration, so registration and removal race with
          // the root's cancellation too.
          Context::Callback cb = c.OnDone([] {});
          if (i % 3 == 0) f();
        }
        // Threads that never call root_cancel must still see root done, since thread 0 and the
        // other even threads cancel it.
        EXPECT_TRUE(root.WaitFor(kEventually));
      });
    }
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(root_runs.load(), 1);
    EXPECT_EQ(kid_runs.load(), kThreads);
    EXPECT_TRUE(root.Err().SameAs(ContextCanceled()));
    EXPECT_EQ(root.ChildCountForTest(), 0u);
  }
}

// Wait has no bound; it returns only because the other thread cancels about 5ms later.
TEST(ContextConcurrencyTest, WaitWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(5ms);
    c();
  });
  ctx.Wait();
  EXPECT_TRUE(ctx.Done());
  t.join();
}

// Timeouts of 0 to 19 microseconds race the deadline against cancel, and Err reports whichever
// came first. When i is a multiple of 20 the timeout is zero, so the deadline has already won when
// cancel runs.
TEST(ContextConcurrencyTest, DeadlineAndCancelRace) {
  for (int i = 0; i < 200; ++i) {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::microseconds(i % 20));
    std::atomic<int> runs{0};
    Context::Callback cb = ctx.OnDone([&] { ++runs; });
    cancel();
    ASSERT_TRUE(ctx.WaitFor(kEventually));
    Error err = ctx.Err();
    if (err.SameAs(ContextCanceled())) {
      // This thread won, so it ran the callback before cancel() returned.
      EXPECT_EQ(runs.load(), 1);
    } else {
      EXPECT_TRUE(err.SameAs(ContextDeadlineExceeded()));
    }
    // The timer thread may be running it, or not have reached it yet (then
    // Reset unregisters it): either way it has run at most once, for good.
    cb.Reset();
    // After Reset, the run count must be 0 or 1 and must stay the same through the next 50
    // microseconds.
    const int after = runs.load();
    EXPECT_LE(after, 1);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    EXPECT_EQ(runs.load(), after);
  }
}

// 100000 children alternate between cancel and one-hour deadline kinds. Each must leave the parent
// and its timer entry the moment it is cancelled, while still held. Neither count may grow.
TEST(ContextLifetimeTest, LongLivedParentDoesNotAccumulateChildren) {
  auto [parent, parent_cancel] = Context::WithCancel(Context::Background());
  const size_t pending = Context::PendingDeadlinesForTest();
  for (int i = 0; i < 100000; ++i) {
    std::pair<Context, CancelFunc> child =
        i % 2 == 0 ? Context::WithCancel(parent) : Context::WithTimeout(parent, 1h);
    ASSERT_EQ(parent.ChildCountForTest(), 1u);
    child.second();
    // Still holding the child: it must have left the parent on cancel.
    ASSERT_EQ(parent.ChildCountForTest(), 0u);
    ASSERT_TRUE(child.first.Done());
  }
  EXPECT_EQ(Context::PendingDeadlinesForTest(), pending);
  EXPECT_FALSE(parent.Done());
}

// One parent cancel detaches all 1000 children and removes their 1000 timer entries.
TEST(ContextLifetimeTest, ParentCancelReleasesAllChildren) {
  auto [parent, parent_cancel] = Context::WithCancel(Context::Background());
  const size_t pending = Context::PendingDeadlinesForTest();
  std::vector<std::pair<Context, CancelFunc>> kids;
  for (int i = 0; i < 1000; ++i) kids.push_back(Context::WithTimeout(parent, 1h));
  EXPECT_EQ(parent.ChildCountForTest(), 1000u);
  EXPECT_EQ(Context::PendingDeadlinesForTest(), pending + 1000);
  parent_cancel();
  EXPECT_EQ(parent.ChildCountForTest(), 0u);
  EXPECT_EQ(Context::PendingDeadlinesForTest(), pending);
  for (auto& [kid, cancel] : kids) EXPECT_TRUE(kid.Err().SameAs(ContextCanceled()));
}

// The chain is 200000 levels deep, alternating cancel and value nodes, so lookup, cancel and
// release must not use stack space per level. The last value node has i = 199999, so its k shadows
// every earlier one and equals kDepth - 1.
TEST(ContextLifetimeTest, DeepChainCancelsAndDiesWithoutRecursion) {
  constexpr int kDepth = 200000;
  auto [root, root_cancel] = Context::WithCancel(Context::WithValue(Context::Background(), "top", 1));
  Context leaf = root;
  for (int i = 0; i < kDepth; ++i) {
    leaf = i % 2 == 0 ? Context::WithCancel(leaf).first : Context::WithValue(leaf, "k", i);
  }
  ASSERT_NE(leaf.Value("top"), nullptr);
  EXPECT_EQ(std::any_cast<int>(*leaf.Value("k")), kDepth - 1);
  root_cancel();
  EXPECT_TRUE(leaf.Err().SameAs(ContextCanceled()));
  leaf = Context::Background();  // frees the whole chain
  EXPECT_EQ(root.ChildCountForTest(), 0u);
}

}  // namespace
}  // namespace kestrom
