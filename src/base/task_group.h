// TaskGroup: tasks started together, cancelled together, joined together.
//
// Each task runs on a thread of its own with a Context of its own, a child
// of the group's. Cancel() cancels every task's context; the CancelFunc
// that Start() returns cancels that one task only. Join() waits for every
// task started so far and returns the first failure that a task returned
// (in the order the failures happened; cancellation errors count like any
// other). A task that ended is reaped by the next Start, so a long-lived
// group keeps no finished threads around.
//
// Tasks must stop soon once their context is done; the group never kills a
// thread. The destructor cancels and joins.
//
// Thread safety: every method may be called from any thread except the
// group's own tasks, which must not call Join() or destroy the group.
#ifndef KESTROM_BASE_TASK_GROUP_H_
#define KESTROM_BASE_TASK_GROUP_H_

#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"

namespace kestrom {

class TaskGroup {
 public:
  // Tasks see `parent`'s cancellation as well as the group's.
  explicit TaskGroup(const Context& parent = Context::Background());
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  using Task = std::function<Status(const Context&)>;

  // Starts `task`; the returned function cancels this task alone. After
  // Cancel() the task still starts, with a context that is already done.
  CancelFunc Start(Task task);
  // Cancels every task, running and future.
  void Cancel();
  // Waits for every task started so far; the first failure, or success.
  [[nodiscard]] Status Join();
  // The first failure so far, or the empty Error.
  Error FirstError() const;

 private:
  struct Running {
    std::thread thread;
  };
  using RunningList = std::list<std::shared_ptr<Running>>;
  // A task's last step: notes its failure and moves it from running_ to
  // finished_ (unless Join took it already).
  void Finished(const Running* task, const Status& st) EXCLUDES(mu_);
  void Reap() EXCLUDES(mu_);  // joins the finished threads

  Context ctx_;
  CancelFunc cancel_;
  mutable Mutex mu_;
  RunningList running_ GUARDED_BY(mu_);
  RunningList finished_ GUARDED_BY(mu_);  // ended, not joined yet
  Error first_ GUARDED_BY(mu_);
};

}  // namespace kestrom

#endif  // KESTROM_BASE_TASK_GROUP_H_
