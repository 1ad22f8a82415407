#include "base/zone_lookup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

namespace kestrom {
namespace {

using SysSeconds = cctz::time_point<cctz::seconds>;

// Spans are kept only between the years 1800 and 2200. The zone data
// names each transition there (those of a zone's rule for the future
// included); past them the library folds times into that range, and a span
// bounded by the last transition named would be wrong.
constexpr int64_t kSpansFrom = int64_t{-5'364'662'400};  // 1800-01-01 00:00:00 UTC
constexpr int64_t kSpansTo = int64_t{7'258'118'400};     // 2200-01-01 00:00:00 UTC

std::atomic<uint64_t> local_generation{0};

CivilTime CivilOf(const cctz::civil_second& cs) {
  return CivilTime{cs.year(), cs.month(), cs.day(), cs.hour(), cs.minute(), cs.second()};
}

}  // namespace

ZoneLookup::At ZoneLookup::Lookup(int64_t unix_seconds) {
  if (unix_seconds < from_ || unix_seconds >= to_) {
    const SysSeconds tp{cctz::seconds(unix_seconds)};
    const cctz::time_zone::absolute_lookup al = zone_.lookup(tp);
    const std::string_view abbr = al.abbr != nullptr ? std::string_view(al.abbr) : std::string_view();
    if (unix_seconds < kSpansFrom || unix_seconds >= kSpansTo) return At{CivilOf(al.cs), al.offset, abbr};
    offset_ = al.offset;
    abbr_ = abbr;
    // The span between the transitions around the instant; the instant of
    // a transition is that of its civil time "to".
    cctz::time_zone::civil_transition trans;
    from_ = kSpansFrom;
    to_ = kSpansTo;
    if (zone_.prev_transition(tp + cctz::seconds(1), &trans)) {
      from_ = std::max(from_, zone_.lookup(trans.to).trans.time_since_epoch().count());
    }
    if (zone_.next_transition(tp, &trans)) to_ = std::min(to_, zone_.lookup(trans.to).trans.time_since_epoch().count());
    if (unix_seconds < from_ || unix_seconds >= to_) {
      // A span the zone's data did not bound as expected: this instant alone.
      from_ = unix_seconds;
      to_ = unix_seconds + 1;
    }
  }
  return At{CivilFromUnix(unix_seconds + offset_), offset_, abbr_};
}

cctz::time_zone LocalTimeZone() {
  thread_local std::optional<cctz::time_zone> zone;
  thread_local uint64_t generation = 0;
  const uint64_t now = local_generation.load(std::memory_order_acquire);
  if (!zone || generation != now) {
    zone = cctz::local_time_zone();
    generation = now;
  }
  return *zone;
}

ZoneLookup& LocalZoneLookup() {
  thread_local std::optional<ZoneLookup> lookup;
  thread_local uint64_t generation = 0;
  const uint64_t now = local_generation.load(std::memory_order_acquire);
  if (!lookup || generation != now) {
    lookup.emplace(LocalTimeZone());
    generation = now;
  }
  return *lookup;
}

void ReloadLocalTimeZone() { local_generation.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace kestrom
