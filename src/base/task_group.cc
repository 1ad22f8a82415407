#include "base/task_group.h"

#include <vector>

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
  // The thread is made under the lock, so it cannot mark itself done before
  // it is in the list.
  running->thread = std::thread([this, running, ctx = ctx, cancel = cancel, task = std::move(task)] {
    Status st = task(ctx);
    cancel();  // releases the task's context
    MutexLock inner(mu_);
    if (!st && !first_) first_ = st.error();
    running->done = true;
  });
  running_.push_back(std::move(running));
  return cancel;
}

void TaskGroup::Cancel() { cancel_(); }

void TaskGroup::Reap() {
  std::vector<std::shared_ptr<Running>> finished;
  {
    MutexLock lock(mu_);
    for (auto it = running_.begin(); it != running_.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& r : finished) r->thread.join();
}

Status TaskGroup::Join() {
  std::list<std::shared_ptr<Running>> all;
  {
    MutexLock lock(mu_);
    all.swap(running_);
  }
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
