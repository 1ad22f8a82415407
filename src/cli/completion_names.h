// CompletionNames: the database and table names offered for completion,
// and the background fetch that renews them.
//
// The lists start empty and are replaced whole. A fetch runs on a task of
// the shell's TaskGroup and works on a snapshot (FetchInputs) taken on the
// command flow, so it never reads the shell's settings while `connect`
// rewrites them. Starting a fetch cancels the previous one, and a fetch
// stores its lists only while it is the newest, so an older fetch never
// overwrites newer names.
//
// Thread safety: every method may be called from any thread; the object
// owns the lock that guards the lists. The line editor's completer reads
// them through snapshot().
#ifndef KESTROM_CLI_COMPLETION_NAMES_H_
#define KESTROM_CLI_COMPLETION_NAMES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/writer.h"
#include "cli/output/cell_rules.h"

namespace kestrom::sql {
class DB;
}  // namespace kestrom::sql

namespace kestrom::cli {

// What a fetch needs, copied when it starts.
struct FetchInputs {
  std::shared_ptr<sql::DB> db;  // the SQL handle at the start; kept open by the fetch
  // The cell-text settings of the names (interfaceToString).
  bool bytes_as_text = false;
  CellRules rules;
  std::string null_text;
  // With -debug, where the reconnect hook writes its line; else null.
  Writer* debug = nullptr;
};

class CompletionNames {
 public:
  struct Snapshot {
    std::vector<std::string> databases;
    std::vector<std::string> tables;
  };

  CompletionNames() = default;
  CompletionNames(const CompletionNames&) = delete;
  CompletionNames& operator=(const CompletionNames&) = delete;

  // A copy of both lists, taken under the lock.
  Snapshot snapshot() const;

  // Starts a fetch on `tasks`: "show tables", after "show databases" when
  // `databases` is set. A failure leaves the lists as they are; an empty
  // database list does too. The fetch never reconnects.
  void Refresh(TaskGroup& tasks, FetchInputs inputs, bool databases);

 private:
  // Replaces a list when `generation` is still the newest fetch.
  void store(uint64_t generation, std::vector<std::string> names, bool databases);

  mutable Mutex mu_;
  std::vector<std::string> databases_ GUARDED_BY(mu_);
  std::vector<std::string> tables_ GUARDED_BY(mu_);
  uint64_t generation_ GUARDED_BY(mu_) = 0;
  CancelFunc cancel_previous_ GUARDED_BY(mu_);
};

// The cell texts of the first column of `query` on `db`, under the
// reconnect hook of a task that never reconnects.
[[nodiscard]] Result<std::vector<std::string>> FetchFirstColumn(const Context& ctx, const FetchInputs& inputs,
                                                                const std::string& query);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_COMPLETION_NAMES_H_
