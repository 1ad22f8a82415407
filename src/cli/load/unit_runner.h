// The parallel half of the CSV import: units of rows written through a
// fixed set of SQL handles.
//
//   UnitRunner runner(ctx, settings, handles, out);
//   runner.Dispatch(ctx, std::move(unit));   // for each full unit, in order
//   ...
//   Status last = runner.RunLast(ctx, std::move(rest));
//   runner.Wait();
//
// Each unit is written on one handle, borrowed from a queue that holds
// every handle (one unit per handle at a time), in one try: a connection
// of the handle is pinned for the whole try, so the "use" and the
// statement run in the same session; "use `db`" (when a database is set;
// its failure fails the try, so rows never land in another database);
// the statement prepared; one execution per row (queued by a batching
// driver); the close, which sends the rows as one batch and reports the
// server's verdict on them.
//
// A dispatched unit runs on a task of its own under a weighted semaphore
// of `concurrent` units, so at most that many units (and rows) are held
// by tasks at once. It is tried up to three times; each failed try writes
// "insert failed: <cause>\n" on `out`, whole, under a lock shared with
// every other line the import writes, so lines of parallel tasks never
// mix. A unit whose third try fails is dropped and counted; the others go
// on. The last, partial unit runs once on the caller's flow.
//
// Ownership: the runner owns its units; it borrows the handles and the
// writer, which must outlive it. Threading: Dispatch, RunLast and Wait
// are called from one flow; the counters may be read from any thread.
#ifndef KESTROM_CLI_LOAD_UNIT_RUNNER_H_
#define KESTROM_CLI_LOAD_UNIT_RUNNER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/semaphore.h"
#include "base/task_group.h"
#include "base/writer.h"
#include "sql/value.h"

namespace kestrom::sql {
class DB;
}  // namespace kestrom::sql

namespace kestrom::cli {

using ImportRow = std::vector<sql::Value>;
using ImportUnit = std::vector<ImportRow>;

struct UnitRunnerSettings {
  std::string statement;     // the prepared text, one "?" per column
  std::string use_statement;  // "use `db`", or empty for none
  int64_t concurrent = 1;    // at least 1
  int tries = 3;
  // Called with each failure of a step (the server's exception lines
  // under -debug), under the runner's output lock.
  std::function<void(const Error&)> on_failure;
  // Called under the output lock before each line (the progress bar makes
  // room on the terminal).
  std::function<void()> before_line;
};

class UnitRunner {
 public:
  // `handles` must hold at least `concurrent` handles. The units' tasks
  // end their tries once `ctx` is done.
  UnitRunner(const Context& ctx, UnitRunnerSettings settings, std::vector<std::shared_ptr<sql::DB>> handles,
             Writer& out);
  // Waits for the running units.
  ~UnitRunner();
  UnitRunner(const UnitRunner&) = delete;
  UnitRunner& operator=(const UnitRunner&) = delete;

  // Starts a task for `unit` once fewer than `concurrent` units run.
  // Fails (after writing "Failed to acquire semaphore: %v\n" on `out`)
  // when `ctx` ends while it waits; the unit is then not written.
  [[nodiscard]] Status Dispatch(const Context& ctx, ImportUnit unit);
  // Runs `unit` once on the calling flow: its failure, "insert failed"
  // around the cause.
  [[nodiscard]] Status RunLast(const Context& ctx, ImportUnit unit);
  // Waits until every dispatched unit has ended.
  void Wait();

  int64_t units_dropped() const { return units_dropped_.load(); }
  int64_t rows_dropped() const { return rows_dropped_.load(); }

  // Writes `line` whole, under the output lock.
  void WriteLine(const std::string& line);

 private:
  // One try of `unit` on a borrowed handle.
  Status RunOnce(const Context& ctx, const ImportUnit& unit);
  Status RunTries(const Context& ctx, const ImportUnit& unit);
  std::shared_ptr<sql::DB> Borrow();
  void GiveBack(std::shared_ptr<sql::DB> handle);
  void NoteFailure(const Error& err);

  const UnitRunnerSettings settings_;
  Writer& out_;
  std::mutex out_mu_;  // one line at a time on `out_`

  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<std::shared_ptr<sql::DB>> queue_;

  Semaphore running_;
  std::atomic<int64_t> units_dropped_{0};
  std::atomic<int64_t> rows_dropped_{0};
  TaskGroup tasks_;  // last: its destructor joins before the rest goes
};

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_LOAD_UNIT_RUNNER_H_
