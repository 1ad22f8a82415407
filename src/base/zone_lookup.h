// Instants read in a time zone: the civil time there, the zone's offset
// and its abbreviation, with the zone's data consulted only when an instant
// falls outside the span between two transitions where the last one fell
// (spans are kept between the years 1800 and 2200). Times of one result
// mostly share a span, so most cost only arithmetic. Every instant reads as
// the zone library reads it.
//
// The local zone is resolved once (as the platform resolves it, from TZ or
// /etc/localtime), not once per time shown.
//
// A ZoneLookup is not thread-safe; LocalZoneLookup() gives each thread its
// own.
#ifndef KESTROM_BASE_ZONE_LOOKUP_H_
#define KESTROM_BASE_ZONE_LOOKUP_H_

#include <cctz/time_zone.h>

#include <cstdint>
#include <limits>
#include <string_view>

#include "base/civil_time.h"

namespace kestrom {

class ZoneLookup {
 public:
  explicit ZoneLookup(cctz::time_zone zone) : zone_(zone) {}

  struct At {
    CivilTime civil;
    int32_t offset_seconds = 0;  // east of UTC
    std::string_view abbr;       // the zone's own text; lives as long as the zone data
  };
  At Lookup(int64_t unix_seconds);

 private:
  cctz::time_zone zone_;
  // [from_, to_): the instants with offset_ and abbr_; empty at first.
  int64_t from_ = std::numeric_limits<int64_t>::max();
  int64_t to_ = std::numeric_limits<int64_t>::min();
  int32_t offset_ = 0;
  std::string_view abbr_;
};

// The local time zone, resolved once per thread (TZ, else /etc/localtime).
cctz::time_zone LocalTimeZone();
// A lookup in the local time zone, one per thread.
ZoneLookup& LocalZoneLookup();
// Resolves the local time zone again on its next use, on every thread:
// for code that changes TZ while it runs (the tests).
void ReloadLocalTimeZone();

}  // namespace kestrom

#endif  // KESTROM_BASE_ZONE_LOOKUP_H_
