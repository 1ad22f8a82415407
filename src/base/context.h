// Context: cancellation, deadline and keyed values of one operation.
//
// A Context is a cheap handle (shared ownership) on a node in a tree. A
// child made by WithCancel, WithDeadline, WithTimeout or WithValue is done
// when its parent is done, when its own cancel function runs, or when its
// deadline passes. Err() then gives the sentinel ContextCanceled() or
// ContextDeadlineExceeded() (compare with Error::Is); both stay set once set.
//
// Cancel functions may be called any number of times, from any thread.
// Dropping a cancel function without calling it leaks nothing for good:
// the child is released when the parent is done or when the last handle
// goes away. Callers should still call it when the operation ends.
//
// Deadlines fire on one timer thread shared by the process, started on the
// first deadline that needs it. The thread is detached and its state is
// never destroyed, so it neither keeps the process alive nor touches
// destroyed objects during exit.
//
// Thread safety: every operation may be called from any thread.
#ifndef KESTROM_BASE_CONTEXT_H_
#define KESTROM_BASE_CONTEXT_H_

#include <any>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"

namespace kestrom {

// "context canceled"
Error ContextCanceled();
// "context deadline exceeded"; its node is a DeadlineExceededError.
Error ContextDeadlineExceeded();

// The node type of ContextDeadlineExceeded(), for marker searches.
class DeadlineExceededError final : public ErrorNode {
 public:
  std::string Text() const override { return "context deadline exceeded"; }
};

namespace internal {
class ContextNode;
}

using CancelFunc = std::function<void()>;
using Clock = std::chrono::steady_clock;

class Context {
 public:
  // A context that is never done and holds no values.
  static Context Background();

  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);
  // A child that holds `value` under `key`; Value() looks up the nearest.
  static Context WithValue(const Context& parent, std::string key, std::any value);

  // The empty Error while not done; then ContextCanceled() or
  // ContextDeadlineExceeded().
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }

  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;

  // The value stored under `key` by this context or its nearest ancestor
  // that has one; nullptr when none.
  const std::any* Value(const std::string& key) const;

  // Blocks until done or until `timeout` has passed; true when done. Any
  // timeout is accepted (zero or negative ones only poll).
  bool WaitFor(Clock::duration timeout) const;
  // Blocks until done.
  void Wait() const;

  // Runs `fn` once when the context becomes done (at once, on this thread,
  // when it already is). `fn` runs on the thread that cancels, or on the
  // deadline timer's thread: it must be quick, must not block and must not
  // throw. The returned handle unregisters it when destroyed (or reset)
  // before it ran.
  //
  // Once Reset() or the destructor returns, `fn` is not running and never
  // will: if it is running on another thread at that moment, they wait for
  // it to finish (so do not destroy the handle while holding a lock that
  // `fn` takes). Called from inside `fn` itself they return at once.
  //
  // A live handle keeps the context's node alive, so a cancel that comes
  // from an ancestor still reaches `fn` after the caller dropped its
  // Context. `fn` must therefore not own its own handle.
  class Callback {
   public:
    Callback() = default;
    Callback(Callback&& other) noexcept;
    // Unregisters the callback held before (as Reset() does).
    Callback& operator=(Callback&& other) noexcept;
    ~Callback();
    void Reset() noexcept;

   private:
    friend class Context;
    std::shared_ptr<internal::ContextNode> node_;
    uint64_t id_ = 0;
  };
  [[nodiscard]] Callback OnDone(std::function<void()> fn) const;

  // For tests: the number of children registered to receive this context's
  // cancellation. Children leave when they are done or destroyed.
  size_t ChildCountForTest() const;
  // For tests: the number of deadlines the shared timer is waiting for.
  static size_t PendingDeadlinesForTest();

 private:
  explicit Context(std::shared_ptr<internal::ContextNode> node) : node_(std::move(node)) {}
  // Never null except in a moved-from Context, which behaves as Background().
  std::shared_ptr<internal::ContextNode> node_;
};

}  // namespace kestrom

#endif  // KESTROM_BASE_CONTEXT_H_
