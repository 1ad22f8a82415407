#include "base/context.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace kestrom {

// The sentinels are leaked on purpose: they must stay valid for contexts
// held by static objects and for the detached timer thread, which may still
// cancel contexts while the process exits.
Error ContextCanceled() {
  static const Error* const kErr = new Error(Error::New("context canceled"));
  return *kErr;
}

Error ContextDeadlineExceeded() {
  static const Error* const kErr = new Error(std::make_shared<const DeadlineExceededError>());
  return *kErr;
}

namespace internal {

// Position of a deadline in the timer: (when, unique id).
using TimerKey = std::pair<Clock::time_point, uint64_t>;

// One node of the context tree.
//
// Cancellation state lives in "owner" nodes: Background and the nodes made
// by WithCancel/WithDeadline/WithTimeout. A value node owns no such state;
// it forwards to the nearest owner above it (owner_).
//
// Lifetime: a node holds its parent strongly. An owner holds its children
// weakly (children_), and so does the timer, so a node lives exactly as long
// as a Context, a Callback handle or a descendant refers to it. Locks: at
// most one node mutex is held at a time, never together with the timer's,
// and no lock is held while user callbacks run or nodes are released.
class ContextNode {
 public:
  enum class Kind { kBackground, kCancel, kValue };

  ContextNode(Kind kind, std::shared_ptr<ContextNode> parent)
      : kind(kind), parent(std::move(parent)), owner(kind == Kind::kValue ? this->parent->owner : this) {}
  ~ContextNode();
  ContextNode(const ContextNode&) = delete;
  ContextNode& operator=(const ContextNode&) = delete;

  const Kind kind;
  std::shared_ptr<ContextNode> parent;  // null only for Background
  ContextNode* const owner;             // this, or the nearest owner above

  // Value nodes only; immutable.
  std::string key;
  std::any value;

  // Owner nodes only. Written before the node is published, then immutable.
  std::optional<Clock::time_point> deadline;  // earliest of own and ancestors'
  std::optional<TimerKey> timer_key;          // set when a deadline may be armed
  bool registered = false;                    // entered in parent->owner->children
  uint64_t id_in_parent = 0;

  // Set once, under mu, after err; err is read-only once done is true.
  std::atomic<bool> done{false};
  Error err;

  Mutex mu;
  CondVar done_cv;      // signalled when done becomes true
  CondVar callback_cv;  // signalled when a callback finished
  std::map<uint64_t, std::weak_ptr<ContextNode>> children GUARDED_BY(mu);
  uint64_t next_child_id GUARDED_BY(mu) = 1;
  std::map<uint64_t, std::function<void()>> callbacks GUARDED_BY(mu);  // in registration order
  uint64_t next_callback_id GUARDED_BY(mu) = 1;
  uint64_t running_callback GUARDED_BY(mu) = 0;  // id of the callback running now, 0 if none
  std::thread::id running_thread GUARDED_BY(mu);
};

namespace {

using NodePtr = std::shared_ptr<ContextNode>;

// `t + d`, clamped to the range of the clock instead of overflowing.
Clock::time_point SaturatingAdd(Clock::time_point t, Clock::duration d) {
  if (d > Clock::duration::zero() && t > Clock::time_point::max() - d) return Clock::time_point::max();
  if (d < Clock::duration::zero() && t < Clock::time_point::min() - d) return Clock::time_point::min();
  return t + d;
}

// Condition waits never sleep longer than this in one go, which keeps the
// platform's time conversions away from the edges of their range.
constexpr Clock::duration kMaxWaitSlice = std::chrono::hours(24);

Clock::time_point WakeTime(Clock::time_point until) {
  return std::min(until, SaturatingAdd(Clock::now(), kMaxWaitSlice));
}

const NodePtr& BackgroundNode() {
  // Leaked on purpose, like the sentinels.
  static const NodePtr* const kNode = new NodePtr(std::make_shared<ContextNode>(ContextNode::Kind::kBackground, nullptr));
  return *kNode;
}

const NodePtr& NodeOrBackground(const NodePtr& node) { return node ? node : BackgroundNode(); }

// Drops a reference to a parent without recursing: destroying the last
// handle of a long chain would otherwise nest one destructor per level. The
// outermost release on a thread drains what the nested ones queue.
void ReleaseIteratively(NodePtr node) {
  // Trivially destructible, so it stays usable while thread_local and
  // static objects are destroyed.
  thread_local std::vector<NodePtr>* pending = nullptr;
  if (!node) return;
  if (pending != nullptr) {
    pending->push_back(std::move(node));
    return;
  }
  std::vector<NodePtr> queue;
  queue.push_back(std::move(node));
  pending = &queue;
  while (!queue.empty()) {
    NodePtr next = std::move(queue.back());
    queue.pop_back();
    next.reset();  // may queue more
  }
  pending = nullptr;
}

// ---- The shared deadline timer ------------------------------------------

struct TimerState {
  Mutex mu;
  CondVar cv;  // signalled when the earliest entry changes
  std::map<TimerKey, std::weak_ptr<ContextNode>> entries GUARDED_BY(mu);
  bool started GUARDED_BY(mu) = false;
  std::atomic<uint64_t> next_id{1};
};

// Leaked on purpose: the timer thread is detached and may still wait on
// this state while static objects are destroyed at exit. Joining it from a
// static destructor instead would deadlock when exit() runs on the timer
// thread itself (from a callback) and would race with contexts that other
// static objects still hold.
TimerState& Timer() {
  static TimerState* const kState = new TimerState;
  return *kState;
}

void CancelTree(const NodePtr& root, const Error& err, bool detach_root) noexcept;

void TimerLoop(TimerState* s) {
  MutexLock lock(s->mu);
  for (;;) {
    if (s->entries.empty()) {
      s->cv.Wait(s->mu);
      continue;
    }
    auto first = s->entries.begin();
    if (first->first.first > Clock::now()) {
      (void)s->cv.WaitUntil(s->mu, WakeTime(first->first.first));
      continue;
    }
    std::weak_ptr<ContextNode> target = std::move(first->second);
    s->entries.erase(first);
    lock.Unlock();
    if (NodePtr node = target.lock()) CancelTree(node, ContextDeadlineExceeded(), true);
    // The node is released before relocking: its destructor takes s->mu.
    lock.Lock();
  }
}

// Arms the deadline of `node` (whose timer_key is set). When the node turns
// out to be done already, the entry is taken out again: its cancel may have
// run its own TimerRemove before this insert.
void TimerAdd(const NodePtr& node) {
  TimerState& s = Timer();
  MutexLock lock(s.mu);
  const TimerKey& key = *node->timer_key;
  if (node->done.load(std::memory_order_acquire)) return;
  bool earliest = s.entries.empty() || key < s.entries.begin()->first;
  s.entries.emplace(key, node);
  if (!s.started) {
    // Without a thread the deadline fires late: the next TimerAdd retries.
    try {
      std::thread(TimerLoop, &s).detach();
      s.started = true;
    } catch (const std::system_error&) {
    }
  }
  if (earliest) s.cv.NotifyOne();
}

void TimerRemove(const TimerKey& key) {
  TimerState& s = Timer();
  MutexLock lock(s.mu);
  s.entries.erase(key);
}

// ---- Tree maintenance ----------------------------------------------------

// Enters `child` (an owner) into its parent's owner so that it receives the
// parent's cancellation. Returns the parent's error when it is already done
// (the child is then not entered), the empty Error otherwise.
Error Attach(const NodePtr& child) {
  ContextNode* p = child->parent->owner;
  if (p->kind == ContextNode::Kind::kBackground) return Error();
  MutexLock lock(p->mu);
  if (p->done.load(std::memory_order_relaxed)) return p->err;
  child->id_in_parent = p->next_child_id++;
  p->children.emplace(child->id_in_parent, child);
  child->registered = true;
  return Error();
}

void Detach(ContextNode& child) {
  if (!child.registered) return;
  ContextNode* p = child.parent->owner;
  MutexLock lock(p->mu);
  p->children.erase(child.id_in_parent);
}

// Runs the callbacks of a node that just became done, one at a time and in
// registration order, on this thread.
void RunCallbacks(ContextNode& n) noexcept {
  for (;;) {
    std::function<void()> fn;
    {
      MutexLock lock(n.mu);
      if (n.callbacks.empty()) return;
      auto it = n.callbacks.begin();
      n.running_callback = it->first;
      n.running_thread = std::this_thread::get_id();
      fn = std::move(it->second);
      n.callbacks.erase(it);
    }
    fn();
    fn = nullptr;  // what it captured goes before a waiting Reset() returns
    {
      MutexLock lock(n.mu);
      n.running_callback = 0;
    }
    n.callback_cv.NotifyAll();
  }
}

// Makes `root` and every descendant done with `err` unless done already.
// All of them are marked first, so callbacks find the whole subtree done.
void CancelTree(const NodePtr& root, const Error& err, bool detach_root) noexcept {
  std::vector<NodePtr> work{root};
  std::vector<NodePtr> marked;
  while (!work.empty()) {
    NodePtr n = std::move(work.back());
    work.pop_back();
    std::map<uint64_t, std::weak_ptr<ContextNode>> children;
    {
      MutexLock lock(n->mu);
      if (n->done.load(std::memory_order_relaxed)) continue;
      n->err = err;
      n->done.store(true, std::memory_order_release);
      children.swap(n->children);
    }
    n->done_cv.NotifyAll();
    for (auto& [id, weak] : children) {
      if (NodePtr child = weak.lock()) work.push_back(std::move(child));
    }
    marked.push_back(std::move(n));
  }
  if (marked.empty()) return;  // someone else got there first
  if (detach_root && marked.front() == root) Detach(*root);
  for (const NodePtr& n : marked) {
    if (n->timer_key) TimerRemove(*n->timer_key);
    RunCallbacks(*n);
  }
}

// Takes a registered callback out, or waits until it stopped running.
void Unregister(ContextNode& n, uint64_t id) noexcept {
  std::function<void()> dropped;  // destroyed after the lock is released
  MutexLock lock(n.mu);
  auto it = n.callbacks.find(id);
  if (it != n.callbacks.end()) {
    dropped = std::move(it->second);
    n.callbacks.erase(it);
    return;
  }
  if (n.running_callback == id && n.running_thread != std::this_thread::get_id()) {
    while (n.running_callback == id) n.callback_cv.Wait(n.mu);
  }
}

CancelFunc MakeCancelFunc(const NodePtr& node) {
  return [weak = std::weak_ptr<ContextNode>(node)] {
    if (NodePtr n = weak.lock()) CancelTree(n, ContextCanceled(), true);
  };
}

}  // namespace

ContextNode::~ContextNode() {
  Detach(*this);
  if (timer_key) TimerRemove(*timer_key);
  ReleaseIteratively(std::move(parent));
}

}  // namespace internal

using internal::ContextNode;

Context Context::Background() { return Context(internal::BackgroundNode()); }

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
  auto node = std::make_shared<ContextNode>(ContextNode::Kind::kCancel, internal::NodeOrBackground(parent.node_));
  node->deadline = node->parent->owner->deadline;
  if (Error perr = internal::Attach(node)) internal::CancelTree(node, perr, false);
  return {Context(node), internal::MakeCancelFunc(node)};
}

std::pair<Context, CancelFunc> Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  const auto& pnode = internal::NodeOrBackground(parent.node_);
  const auto& pdeadline = pnode->owner->deadline;
  if (pdeadline && *pdeadline <= deadline) return WithCancel(parent);

  auto node = std::make_shared<ContextNode>(ContextNode::Kind::kCancel, pnode);
  node->deadline = deadline;
  static std::atomic<uint64_t> next_timer_id{1};
  node->timer_key = internal::TimerKey{deadline, next_timer_id.fetch_add(1, std::memory_order_relaxed)};
  if (Error perr = internal::Attach(node)) {
    internal::CancelTree(node, perr, false);
  } else if (deadline <= Clock::now()) {
    internal::CancelTree(node, ContextDeadlineExceeded(), true);
  } else {
    internal::TimerAdd(node);
  }
  return {Context(node), internal::MakeCancelFunc(node)};
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, internal::SaturatingAdd(Clock::now(), timeout));
}

Context Context::WithValue(const Context& parent, std::string key, std::any value) {
  auto node = std::make_shared<ContextNode>(ContextNode::Kind::kValue, internal::NodeOrBackground(parent.node_));
  node->key = std::move(key);
  node->value = std::move(value);
  return Context(std::move(node));
}

Error Context::Err() const {
  const ContextNode* owner = internal::NodeOrBackground(node_)->owner;
  if (!owner->done.load(std::memory_order_acquire)) return Error();
  return owner->err;
}

std::optional<Clock::time_point> Context::Deadline() const {
  return internal::NodeOrBackground(node_)->owner->deadline;
}

const std::any* Context::Value(const std::string& key) const {
  for (const ContextNode* n = internal::NodeOrBackground(node_).get(); n != nullptr; n = n->parent.get()) {
    if (n->kind == ContextNode::Kind::kValue && n->key == key) return &n->value;
  }
  return nullptr;
}

bool Context::WaitFor(Clock::duration timeout) const {
  ContextNode* owner = internal::NodeOrBackground(node_)->owner;
  if (owner->done.load(std::memory_order_acquire)) return true;
  if (timeout <= Clock::duration::zero()) return false;
  const Clock::time_point until = internal::SaturatingAdd(Clock::now(), timeout);
  MutexLock lock(owner->mu);
  while (!owner->done.load(std::memory_order_relaxed)) {
    if (Clock::now() >= until) return false;
    (void)owner->done_cv.WaitUntil(owner->mu, internal::WakeTime(until));
  }
  return true;
}

void Context::Wait() const {
  ContextNode* owner = internal::NodeOrBackground(node_)->owner;
  MutexLock lock(owner->mu);
  while (!owner->done.load(std::memory_order_relaxed)) owner->done_cv.Wait(owner->mu);
}

Context::Callback Context::OnDone(std::function<void()> fn) const {
  const auto& node = internal::NodeOrBackground(node_);
  ContextNode* owner = node->owner;
  if (!fn || owner->kind == ContextNode::Kind::kBackground) return Callback();  // never done
  {
    MutexLock lock(owner->mu);
    if (!owner->done.load(std::memory_order_relaxed)) {
      Callback cb;
      cb.id_ = owner->next_callback_id++;
      owner->callbacks.emplace(cb.id_, std::move(fn));
      // Shares ownership of `node`, whose parent chain keeps `owner` alive.
      cb.node_ = std::shared_ptr<ContextNode>(node, owner);
      return cb;
    }
  }
  fn();
  return Callback();
}

size_t Context::ChildCountForTest() const {
  ContextNode* owner = internal::NodeOrBackground(node_)->owner;
  MutexLock lock(owner->mu);
  return owner->children.size();
}

size_t Context::PendingDeadlinesForTest() {
  internal::TimerState& s = internal::Timer();
  MutexLock lock(s.mu);
  return s.entries.size();
}

Context::Callback::Callback(Callback&& other) noexcept
    : node_(std::move(other.node_)), id_(std::exchange(other.id_, 0)) {}

Context::Callback& Context::Callback::operator=(Callback&& other) noexcept {
  if (this != &other) {
    Reset();
    node_ = std::move(other.node_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Context::Callback::~Callback() { Reset(); }

void Context::Callback::Reset() noexcept {
  if (!node_) return;
  std::shared_ptr<ContextNode> node = std::move(node_);
  internal::Unregister(*node, std::exchange(id_, 0));
}

}  // namespace kestrom
