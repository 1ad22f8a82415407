#include "cli/load/unit_runner.h"

#include <utility>

#include "sql/db.h"

namespace kestrom::cli {

UnitRunner::UnitRunner(const Context& ctx, UnitRunnerSettings settings, std::vector<std::shared_ptr<sql::DB>> handles,
                       Writer& out)
    : settings_(std::move(settings)),
      out_(out),
      queue_(std::make_move_iterator(handles.begin()), std::make_move_iterator(handles.end())),
      running_(settings_.concurrent),
      tasks_(ctx) {}

UnitRunner::~UnitRunner() { Wait(); }

void UnitRunner::WriteLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(out_mu_);
  if (settings_.before_line) settings_.before_line();
  (void)out_.Write(line);
  (void)out_.Flush();
}

void UnitRunner::NoteFailure(const Error& err) {
  if (!settings_.on_failure) return;
  std::lock_guard<std::mutex> lock(out_mu_);
  if (settings_.before_line) settings_.before_line();
  settings_.on_failure(err);
}

std::shared_ptr<sql::DB> UnitRunner::Borrow() {
  std::unique_lock<std::mutex> lock(queue_mu_);
  queue_cv_.wait(lock, [this] { return !queue_.empty(); });
  std::shared_ptr<sql::DB> handle = std::move(queue_.front());
  queue_.pop_front();
  return handle;
}

void UnitRunner::GiveBack(std::shared_ptr<sql::DB> handle) {
  {
    std::lock_guard<std::mutex> lock(queue_mu_);
    queue_.push_back(std::move(handle));
  }
  queue_cv_.notify_one();
}

Status UnitRunner::RunOnce(const Context& ctx, const ImportUnit& unit) {
  struct Loan {
    UnitRunner* runner;
    std::shared_ptr<sql::DB> handle;
    ~Loan() { runner->GiveBack(std::move(handle)); }
  } loan{this, Borrow()};
  // One session for the whole try: the database chosen by "use" is the
  // one the statement writes to.
  Result<std::unique_ptr<sql::Conn>> session = loan.handle->Pin(ctx);
  if (!session) {
    NoteFailure(session.error());
    return Fail(Error::Wrap(session.error(), "connect"));
  }
  if (!settings_.use_statement.empty()) {
    if (Result<sql::ExecResult> used = (*session)->Exec(ctx, settings_.use_statement); !used) {
      NoteFailure(used.error());
      return Fail(Error::Wrap(used.error(), "use"));
    }
  }
  Result<std::unique_ptr<sql::Stmt>> stmt = (*session)->Prepare(ctx, settings_.statement);
  if (!stmt) {
    NoteFailure(stmt.error());
    return Fail(Error::Wrap(stmt.error(), "prepare"));
  }
  // The executions only queue rows, so they run under a context that is
  // never cancelled: an execution that failed halfway would leave part of
  // the unit queued, and the statement's close would still send that part.
  for (const ImportRow& row : unit) {
    if (Result<sql::ExecResult> r = (*stmt)->Exec(Context::Background(), row); !r) {
      NoteFailure(r.error());
      return Fail(Error::Wrap(r.error(), "exec"));
    }
  }
  // With batching, the close sends the rows and carries the server's
  // verdict on them.
  if (Status closed = (*stmt)->Close(); !closed) {
    NoteFailure(closed.error());
    return Fail(Error::Wrap(closed.error(), "close"));
  }
  return {};
}

Status UnitRunner::RunTries(const Context& ctx, const ImportUnit& unit) {
  Error last;
  for (int i = 0; i < settings_.tries; ++i) {
    Status st = RunOnce(ctx, unit);
    if (st) return {};
    last = st.error();
    WriteLine("insert failed: " + last.Text() + "\n");
    if (ctx.Done()) break;  // the import was cancelled: no more tries
  }
  units_dropped_.fetch_add(1);
  rows_dropped_.fetch_add(static_cast<int64_t>(unit.size()));
  return Fail(last);
}

Status UnitRunner::Dispatch(const Context& ctx, ImportUnit unit) {
  if (Status got = running_.Acquire(ctx, 1); !got) {
    WriteLine("Failed to acquire semaphore: " + got.error().Text() + "\n");
    return got;
  }
  auto owned = std::make_shared<ImportUnit>(std::move(unit));
  tasks_.Start([this, owned](const Context& task_ctx) -> Status {
    (void)RunTries(task_ctx, *owned);
    owned->clear();
    owned->shrink_to_fit();  // the rows go before the weight is given back
    running_.Release(1);
    return {};
  });
  return {};
}

Status UnitRunner::RunLast(const Context& ctx, ImportUnit unit) {
  if (Status st = RunOnce(ctx, unit); !st) return Fail(Error::Wrap(st.error(), "insert failed"));
  return {};
}

void UnitRunner::Wait() { (void)tasks_.Join(); }

}  // namespace kestrom::cli
