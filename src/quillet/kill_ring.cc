/*
 * Keeps the kill ring as a vector with a current index. Add copies the text and either inserts it
 * after current_ or, once kMaxKillRingEntries are held, advances current_ and overwrites that
 * slot. Append and prepend instead join the current entry. RotateBack steps current_ back,
 * wrapping from 0 to size()-1.
 */
#include "quillet/kill_ring.h"

namespace kestrom::quillet {

void KillRing::Add(std::u32string_view text, Mode mode) {
  const std::u32string copy(text);
  if (mode == Mode::kNew) {
    if (entries_.empty()) {
      entries_.push_back(copy);
      current_ = 0;
      return;
    }
    if (entries_.size() < kMaxKillRingEntries) {
      entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(current_ + 1), copy);
      ++current_;
    } else {
      current_ = (current_ + 1) % entries_.size();
      entries_[current_] = copy;
    }
    return;
  }
  if (entries_.empty()) {
    entries_.emplace_back();
    current_ = 0;
  }
  if (mode == Mode::kAppend) entries_[current_] += copy;
  else entries_[current_] = copy + entries_[current_];
}

void KillRing::RotateBack() {
  if (entries_.empty()) return;
  current_ = current_ == 0 ? entries_.size() - 1 : current_ - 1;
}

}  // namespace kestrom::quillet
