// The parallel half of the CSV import: units of rows written through a
// fixed set of SQL handles.
//
//   UnitRunner runner(ctx, settings, handles, out);
//   runner.Dispatch(ctx, std::move(unit));   // for each full unit, in order
//   ...
//   runner.Wait();
//   Status last = runner.RunLast(ctx, std::move(rest));
//   ImportTally tally = runner.Tally();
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
// What a try ends with:
//   - written: the server acknowledged the batch. A close that fails after
//     that (sql::IsCloseAfterWork) takes nothing back: it writes "close
//     failed after the rows were written: <cause>\n" on `out`, and the
//     unit counts as written;
//   - unknown: the batch went out whole and its reply was lost
//     (sql::IsOutcomeUnknown): the server may have written the rows. The
//     unit is not tried again (that could write its rows twice); it writes
//     "insert failed: <cause>\n" and is counted apart, with where its rows
//     stand in the file;
//   - failed: anything else; nothing of the unit was written.
//
// A dispatched unit runs on a task of its own under a weighted semaphore
// of `concurrent` units, so at most that many units (and rows) are held
// by tasks at once. A failed try writes "insert failed: <cause>\n" on
// `out`, whole, under a lock shared with every other line the import
// writes, so lines of parallel tasks never mix; the unit is tried up to
// `tries` times (fewer once the import's Context is done), then dropped
// and counted; the others go on. The last, partial unit runs once on the
// caller's flow.
//
// Ownership: the runner owns its units; it borrows the handles and the
// writer, which must outlive it. Threading: Dispatch, RunLast and Wait
// are called from one flow; Tally may be read from any thread.
#ifndef KESTROM_CLI_LOAD_UNIT_RUNNER_H_
#define KESTROM_CLI_LOAD_UNIT_RUNNER_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/semaphore.h"
#include "base/task_group.h"
#include "base/writer.h"
#include "sql/value.h"

namespace kestrom::sql {
class DB;
}  // namespace kestrom::sql

namespace kestrom::cli {

using ImportRow = std::vector<sql::Value>;

// Where the rows of a unit stand in the file.
struct UnitPlace {
  int64_t first_row = 0;   // the number of its first data row, from 1
  int64_t rows = 0;
  int64_t first_line = 0;  // the lines where its first and last rows began
  int64_t last_line = 0;
};

struct ImportUnit {
  std::vector<ImportRow> rows;
  UnitPlace place;  // rows and last_line follow the rows added
};

// What became of the units handed to the runner.
struct ImportTally {
  int64_t rows_written = 0;
  int64_t units_dropped = 0;  // given up after their tries
  int64_t rows_dropped = 0;
  std::vector<UnitPlace> unknown;  // reply lost: the rows may be written
  int64_t rows_unknown() const;
};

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
  // When no other unit runs, it returns only once the unit's rows are
  // queued on its statement (or the unit ended): the server then waits for
  // this unit alone, and the caller's reading of the next rows is better
  // done while the server works on the batch than while the unit prepares
  // it, on a core the two might share.
  // Fails (after writing "Failed to acquire semaphore: %v\n" on `out`)
  // when `ctx` ends while it waits; the unit is then not written.
  [[nodiscard]] Status Dispatch(const Context& ctx, ImportUnit unit);
  // Runs `unit` once on the calling flow: its failure, "insert failed"
  // around the cause (the unit then counts as dropped, or as unknown).
  [[nodiscard]] Status RunLast(const Context& ctx, ImportUnit unit);
  // Waits until every dispatched unit has ended.
  void Wait();

  // The counts so far (final once Wait has returned and RunLast ended).
  ImportTally Tally() const EXCLUDES(tally_mu_);

  // Writes `line` whole, under the output lock.
  void WriteLine(const std::string& line) EXCLUDES(out_mu_);

 private:
  enum class TryEnd { kWritten, kUnknown, kFailed };
  struct Try {
    TryEnd end;
    Error err;  // the failure (kWritten: a close that failed after the batch, or none)
  };
  // A dispatched unit.
  struct Job {
    ImportUnit unit;
    bool queued = false;  // its rows were queued once, or it ended (under pace_mu_)
  };
  // One try of `unit` on a borrowed handle; `on_queued` (when set) runs
  // once every row is queued, before the statement's close sends them.
  Try RunOnce(const Context& ctx, const ImportUnit& unit, const std::function<void()>& on_queued = nullptr)
      EXCLUDES(out_mu_, queue_mu_, tally_mu_);
  // Notes that `job`'s rows are queued, or that it ended.
  void Queued(Job& job) EXCLUDES(pace_mu_);
  // A failed step of a try.
  Try Failed(const Error& err, const char* step);
  // Counts how a unit ended, and writes its lines.
  void Settle(const ImportUnit& unit, TryEnd end) EXCLUDES(tally_mu_);
  void RunTries(const Context& ctx, Job& job);
  std::shared_ptr<sql::DB> Borrow() EXCLUDES(queue_mu_);
  void GiveBack(std::shared_ptr<sql::DB> handle) EXCLUDES(queue_mu_);
  void NoteFailure(const Error& err) EXCLUDES(out_mu_);

  const UnitRunnerSettings settings_;
  Mutex out_mu_;  // one line at a time on `out_`
  Writer& out_ GUARDED_BY(out_mu_);

  Mutex queue_mu_;
  CondVar queue_cv_;
  std::deque<std::shared_ptr<sql::DB>> queue_ GUARDED_BY(queue_mu_);

  Semaphore running_;
  Mutex pace_mu_;
  CondVar queued_cv_;  // a unit's rows were queued, or it ended
  int64_t running_units_ GUARDED_BY(pace_mu_) = 0;
  mutable Mutex tally_mu_;
  ImportTally tally_ GUARDED_BY(tally_mu_);
  TaskGroup tasks_;  // last: its destructor joins before the rest goes
};

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_LOAD_UNIT_RUNNER_H_
