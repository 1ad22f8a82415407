// The line editor's kill ring.
//
// A circular list of at most kMaxKillRingEntries texts with a current
// entry. A new kill goes directly after the current entry and becomes
// current; once the ring is full it overwrites the entry after the current
// one, which is the oldest. Yank-rotate moves the current entry back to
// older kills. Not thread-safe; owned by one editor and shared by its
// prompts.
#ifndef KESTROM_QUILLET_KILL_RING_H_
#define KESTROM_QUILLET_KILL_RING_H_

#include <cstddef>
#include <string>
#include <vector>

namespace kestrom::quillet {

inline constexpr size_t kMaxKillRingEntries = 60;

class KillRing {
 public:
  enum class Mode { kNew = 0, kAppend = 1, kPrepend = 2 };

  // Adds `text` as a new entry, or to the end or front of the current one.
  // Appending or prepending to a ring that has no entry yet first makes one
  // empty entry.
  void Add(std::u32string_view text, Mode mode);
  // Moves the current entry to the previous (older) one.
  void RotateBack();

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  // The current entry; the ring must not be empty.
  const std::u32string& Current() const { return entries_[current_]; }

 private:
  std::vector<std::u32string> entries_;
  size_t current_ = 0;
};

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_KILL_RING_H_
