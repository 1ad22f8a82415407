// The line editor's history store.
//
// History keeps the newest kMaxHistoryEntries entries, oldest first. It is
// owned by the line editor (one per editor) and reached by the shell to load
// and save the history file and to print it.
//
// Locking: a reader/writer lock guards the entries. Append, Read and Clear
// take it for writing; Write, Entries() and Size() take it for reading. A
// prompt may hold the read lock for its whole run through ReadLock(); the
// lookups that run inside a prompt (Entries(guard), ByPrefix) take that
// guard instead of locking again, since a reader/writer lock must never be
// locked twice by one thread. While a prompt holds the guard, writers on
// other threads wait until it returns; a writer on the prompt's own thread
// (a completer adding history) would deadlock and must not exist.
#ifndef KESTROM_QUILLET_HISTORY_H_
#define KESTROM_QUILLET_HISTORY_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/writer.h"
#include "quillet/line_reader.h"

namespace kestrom::quillet {

inline constexpr size_t kMaxHistoryEntries = 1000;

class History {
 public:
  using ReadGuard = std::shared_lock<SharedMutex>;

  History() = default;
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Adds `text` as the newest entry unless it equals the newest entry byte
  // for byte; above kMaxHistoryEntries the oldest entry is dropped.
  void Append(std::string text);

  // Appends every line of `reader` (empty lines and repeats included),
  // keeping the newest kMaxHistoryEntries of old and new entries. Returns
  // the number of lines read. A line that does not fit the 4096-byte buffer
  // with its line end (more than 4095 bytes, or more than 4094 before
  // "\r\n") or is not valid UTF-8 is skipped and the reading goes on; the
  // first such line then makes the result "line %d is too long" or
  // "invalid string at line %d" (1-based numbers), with every readable
  // line added. A failure of the reader stops the reading and comes back,
  // the entries before it kept. When `lines_read` is not null it receives
  // the number of lines read in every case.
  Result<size_t> Read(LineReader& reader, size_t* lines_read = nullptr);
  // Read over a descriptor that stays open and owned by the caller.
  Result<size_t> ReadFd(int fd, size_t* lines_read = nullptr);
  // Read over the bytes of `text`.
  Result<size_t> ReadText(std::string_view text, size_t* lines_read = nullptr);

  // Writes every entry, oldest first, as its text and "\n", one Write call
  // per entry, and returns the number of entries. On the writer's first
  // failure returns that failure; `written`, when not null, receives the
  // number of entries fully written in every case.
  Result<size_t> Write(Writer& out, size_t* written = nullptr) const;

  // Removes every entry.
  void Clear();

  // The number of entries ever added (by Append and Read), never lowered:
  // the entries added since an earlier call are the newest
  // min(Added() - earlier, Size()).
  uint64_t Added() const;
  // The entries added after Added() was `mark` that are still kept, oldest
  // first; `now` (when not null) receives Added() at the same instant.
  std::vector<std::string> EntriesSince(uint64_t mark, uint64_t* now) const;

  // A copy of the entries, oldest first.
  std::vector<std::string> Entries() const;
  size_t Size() const;

  // Takes the read lock for the caller (a prompt holds it while it runs).
  ReadGuard ReadLock() const { return ReadGuard(mu_); }

  // The entries, oldest first, while `guard` (from ReadLock()) is held. The
  // reference is valid as long as the guard.
  const std::deque<std::string>& Entries(const ReadGuard& guard) const;

  // Every entry, oldest first and as stored, whose lower-cased text begins
  // with the lower-cased `prefix`. Lower-casing maps each code point to one
  // (simple case mapping); bytes that are not valid UTF-8 compare as U+FFFD.
  // Needs `guard` from ReadLock(); a guard of another lock, or one that
  // holds nothing, makes the call take the read lock itself.
  std::vector<std::string> ByPrefix(const ReadGuard& guard, std::string_view prefix) const;

 private:
  bool Holds(const ReadGuard& guard) const { return guard.owns_lock() && guard.mutex() == &mu_; }
  void AddLocked(std::string text) REQUIRES(mu_);

  mutable SharedMutex mu_;
  std::deque<std::string> entries_ GUARDED_BY(mu_);
  uint64_t added_ GUARDED_BY(mu_) = 0;
};

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_HISTORY_H_
