#include "cli/load/unit_runner.h"

#include <utility>

#include "sql/db.h"
#include "sql/driver.h"

namespace kestrom::cli {

int64_t ImportTally::rows_unknown() const {
  int64_t n = 0;
  for (const UnitPlace& u : unknown) n += u.rows;
  return n;
}

UnitRunner::UnitRunner(const Context& ctx, UnitRunnerSettings settings, std::vector<std::shared_ptr<sql::DB>> handles,
                       Writer& out)
    : settings_(std::move(settings)),
      out_(out),
      queue_(std::make_move_iterator(handles.begin()), std::make_move_iterator(handles.end())),
      running_(settings_.concurrent),
      tasks_(ctx) {}

UnitRunner::~UnitRunner() { Wait(); }

void UnitRunner::WriteLine(const std::string& line) {
  MutexLock lock(out_mu_);
  if (settings_.before_line) settings_.before_line();
  (void)out_.Write(line);
  (void)out_.Flush();
}

void UnitRunner::NoteFailure(const Error& err) {
  if (!settings_.on_failure) return;
  MutexLock lock(out_mu_);
  if (settings_.before_line) settings_.before_line();
  settings_.on_failure(err);
}

std::shared_ptr<sql::DB> UnitRunner::Borrow() {
  MutexLock lock(queue_mu_);
  while (queue_.empty()) queue_cv_.Wait(queue_mu_);
  std::shared_ptr<sql::DB> handle = std::move(queue_.front());
  queue_.pop_front();
  return handle;
}

void UnitRunner::GiveBack(std::shared_ptr<sql::DB> handle) {
  {
    MutexLock lock(queue_mu_);
    queue_.push_back(std::move(handle));
  }
  queue_cv_.NotifyOne();
}

UnitRunner::Try UnitRunner::Failed(const Error& err, const char* step) {
  NoteFailure(err);
  // Only a batch that went out whole can have been written.
  return Try{sql::IsOutcomeUnknown(err) ? TryEnd::kUnknown : TryEnd::kFailed, Error::Wrap(err, step)};
}

UnitRunner::Try UnitRunner::RunOnce(const Context& ctx, const ImportUnit& unit,
                                    const std::function<void()>& on_queued) {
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
    return Try{TryEnd::kFailed, Error::Wrap(session.error(), "connect")};
  }
  if (!settings_.use_statement.empty()) {
    if (Result<sql::ExecResult> used = (*session)->Exec(ctx, settings_.use_statement); !used) {
      // No row has gone out yet, whatever became of the "use".
      NoteFailure(used.error());
      return Try{TryEnd::kFailed, Error::Wrap(used.error(), "use")};
    }
  }
  Result<std::unique_ptr<sql::Stmt>> stmt = (*session)->Prepare(ctx, settings_.statement);
  if (!stmt) {
    NoteFailure(stmt.error());
    return Try{TryEnd::kFailed, Error::Wrap(stmt.error(), "prepare")};
  }
  // The executions only queue rows, so they run under a context that is
  // never cancelled: an execution that failed halfway would leave part of
  // the unit queued, and the statement's close would still send that part.
  const Context never_cancelled = Context::Background();
  for (const ImportRow& row : unit.rows) {
    if (Result<sql::ExecResult> r = (*stmt)->Exec(never_cancelled, row); !r) return Failed(r.error(), "exec");
  }
  if (on_queued) on_queued();
  // With batching, the close sends the rows and carries the server's
  // verdict on them.
  if (Status closed = (*stmt)->Close(); !closed) {
    if (sql::IsCloseAfterWork(closed.error())) {
      NoteFailure(closed.error());
      return Try{TryEnd::kWritten, Error::Wrap(closed.error(), "close")};
    }
    return Failed(closed.error(), "close");
  }
  return Try{TryEnd::kWritten, Error()};
}

void UnitRunner::Settle(const ImportUnit& unit, TryEnd end) {
  MutexLock lock(tally_mu_);
  switch (end) {
    case TryEnd::kWritten:
      tally_.rows_written += static_cast<int64_t>(unit.rows.size());
      break;
    case TryEnd::kUnknown:
      tally_.unknown.push_back(unit.place);
      break;
    case TryEnd::kFailed:
      tally_.units_dropped += 1;
      tally_.rows_dropped += static_cast<int64_t>(unit.rows.size());
      break;
  }
}

void UnitRunner::Queued(Job& job) {
  {
    MutexLock lock(pace_mu_);
    if (job.queued) return;
    job.queued = true;
  }
  queued_cv_.NotifyAll();
}

void UnitRunner::RunTries(const Context& ctx, Job& job) {
  const ImportUnit& unit = job.unit;
  const std::function<void()> on_queued = [this, &job] { Queued(job); };
  for (int i = 0; i < settings_.tries; ++i) {
    const Try t = RunOnce(ctx, unit, on_queued);
    if (t.end == TryEnd::kWritten) {
      if (t.err) WriteLine("close failed after the rows were written: " + t.err.Text() + "\n");
      Settle(unit, TryEnd::kWritten);
      return;
    }
    WriteLine("insert failed: " + t.err.Text() + "\n");
    // Sending the unit again could write its rows twice.
    if (t.end == TryEnd::kUnknown) {
      Settle(unit, TryEnd::kUnknown);
      return;
    }
    if (ctx.Done()) break;  // the import was cancelled: no more tries
  }
  Settle(unit, TryEnd::kFailed);
}

Status UnitRunner::Dispatch(const Context& ctx, ImportUnit unit) {
  if (Status got = running_.Acquire(ctx, 1); !got) {
    WriteLine("Failed to acquire semaphore: " + got.error().Text() + "\n");
    return got;
  }
  auto job = std::make_shared<Job>();
  job->unit = std::move(unit);
  bool alone = false;
  {
    MutexLock lock(pace_mu_);
    alone = ++running_units_ == 1;
  }
  tasks_.Start([this, job](const Context& task_ctx) -> Status {
    RunTries(task_ctx, *job);
    Queued(*job);
    job->unit.rows.clear();
    job->unit.rows.shrink_to_fit();  // the rows go before the weight is given back
    {
      MutexLock lock(pace_mu_);
      --running_units_;
    }
    running_.Release(1);
    return {};
  });
  if (alone) {
    MutexLock lock(pace_mu_);
    while (!job->queued) queued_cv_.Wait(pace_mu_);
  }
  return {};
}

Status UnitRunner::RunLast(const Context& ctx, ImportUnit unit) {
  const Try t = RunOnce(ctx, unit);
  Settle(unit, t.end);
  if (t.end == TryEnd::kWritten) {
    if (t.err) WriteLine("close failed after the rows were written: " + t.err.Text() + "\n");
    return {};
  }
  return Fail(Error::Wrap(t.err, "insert failed"));
}

void UnitRunner::Wait() { (void)tasks_.Join(); }

ImportTally UnitRunner::Tally() const {
  MutexLock lock(tally_mu_);
  return tally_;
}

}  // namespace kestrom::cli
