/*
 * Runs each task on a thread of its own under a child of ctx_, and keeps it in running_ until its
 * last step, Finished, records the first failure and moves it to finished_. Start joins the
 * finished threads before adding one; Join takes both lists under mu_ and joins them outside it.
 */
#include "base/task_group.h"

namespace kestrom {

TaskGroup::TaskGroup(const Context& parent) : ctx_(parent) { std::tie(ctx_, cancel_) = Context::WithCancel(parent); }

TaskGroup::~TaskGroup() {
  Cancel();
  (void)Join();
}

CancelFunc TaskGroup::Start(Task task) {
  Reap();
  auto [ctx, cancel] = Context::WithCancel(ctx_);
  auto running = std::make_shared<Running>();
  MutexLock lock(mu_);
  // The thread is made under the lock, so it cannot finish before it is in
  // the list.
  running->thread = std::thread([this, task_id = running.get(), ctx = ctx, cancel = cancel, task = std::move(task)] {
    Status st = task(ctx);
    cancel();  // releases the task's context
    Finished(task_id, st);
  });
  running_.push_back(std::move(running));
  return cancel;
}

void TaskGroup::Cancel() { cancel_(); }

void TaskGroup::Finished(const Running* task, const Status& st) {
  MutexLock lock(mu_);
  if (!st && !first_) first_ = st.error();
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (it->get() == task) {
      finished_.splice(finished_.end(), running_, it);
      return;
    }
  }
}

void TaskGroup::Reap() {
  RunningList finished;
  {
    MutexLock lock(mu_);
    finished.swap(finished_);
  }
  for (auto& r : finished) r->thread.join();
}

Status TaskGroup::Join() {
  RunningList all;
  {
    MutexLock lock(mu_);
    all.swap(finished_);
    all.splice(all.end(), running_);
  }
  // Joining without mu_ held matters: a task's Finished takes mu_, and if its entry is already in
  // this list it finds nothing to move.
  for (auto& r : all) r->thread.join();
  MutexLock lock(mu_);
  if (first_) return Fail(first_);
  return {};
}

Error TaskGroup::FirstError() const {
  MutexLock lock(mu_);
  return first_;
}

}  // namespace kestrom
