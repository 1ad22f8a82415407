// Instants read in a zone by ZoneLookup (and days by CivilFromUnix) must
// read as the zone library reads them, everywhere: between transitions,
// on them, a second either side, far from the epoch and at its ends.
#include "base/zone_lookup.h"

#include <cctz/civil_time.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "avatica/value.h"
#include "support/scoped_tz.h"

namespace kestrom {
namespace {

using SysSeconds = cctz::time_point<cctz::seconds>;

// Zones with DST both ways, half-hour and odd historical offsets, a skipped
// day, a negative DST and abbreviations that change alone.
constexpr const char* kZones[] = {
    "UTC",          "America/New_York",    "Europe/London", "Europe/Dublin",  "Asia/Kolkata",
    "Asia/Shanghai", "Australia/Lord_Howe", "Pacific/Apia",  "Africa/Casablanca", "America/Sao_Paulo",
    "Europe/Moscow", "America/St_Johns",    "Asia/Kathmandu", "Pacific/Chatham",
};

std::string Text(const CivilTime& c) {
  return std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) + " " +
         std::to_string(c.hour) + ":" + std::to_string(c.minute) + ":" + std::to_string(c.second);
}
std::string Text(const cctz::civil_second& cs) {
  return Text(CivilTime{cs.year(), cs.month(), cs.day(), cs.hour(), cs.minute(), cs.second()});
}

// Every transition of the zone between the years 1800 and 2100, and the
// seconds either side of each.
std::vector<int64_t> AroundTransitions(const cctz::time_zone& zone) {
  std::vector<int64_t> out;
  SysSeconds tp = cctz::convert(cctz::civil_second(1800, 1, 1, 0, 0, 0), cctz::utc_time_zone());
  const SysSeconds end = cctz::convert(cctz::civil_second(2100, 1, 1, 0, 0, 0), cctz::utc_time_zone());
  cctz::time_zone::civil_transition trans;
  while (tp < end && zone.next_transition(tp, &trans)) {
    tp = zone.lookup(trans.to).trans;
    const int64_t at = tp.time_since_epoch().count();
    for (int64_t d : {-3601, -1, 0, 1, 3600}) out.push_back(at + d);
  }
  return out;
}

TEST(ZoneLookupTest, ReadsAsTheZoneLibraryReads) {
  if (!testing::HaveZoneData()) GTEST_SKIP() << "no zone data";
  std::mt19937_64 random(24);
  for (const char* name : kZones) {
    SCOPED_TRACE(name);
    cctz::time_zone zone;
    ASSERT_TRUE(cctz::load_time_zone(name, &zone));
    std::vector<int64_t> instants = AroundTransitions(zone);
    // A walk across the years, two and a half days and a bit at a time.
    for (int64_t t = -2'500'000'000; t < 3'000'000'000; t += 61 * 3600 + 777) instants.push_back(t);
    for (int64_t t : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max(), int64_t{-10'000'000'000'000}, int64_t{10'000'000'000'000},
                      int64_t{-10'000'000'000'001}, int64_t{10'000'000'000'001}, int64_t{253'402'300'799},
                      int64_t{-62'167'219'200}}) {
      instants.push_back(t);
    }
    // In order, then in an order that jumps about.
    std::vector<int64_t> shuffled = instants;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    instants.insert(instants.end(), shuffled.begin(), shuffled.end());
    ZoneLookup lookup(zone);
    int wrong = 0;
    for (int64_t t : instants) {
      const ZoneLookup::At got = lookup.Lookup(t);
      const cctz::time_zone::absolute_lookup want = zone.lookup(SysSeconds(cctz::seconds(t)));
      const bool same = Text(got.civil) == Text(want.cs) && got.offset_seconds == want.offset &&
                        got.abbr == std::string_view(want.abbr);
      if (!same && ++wrong <= 5) {
        ADD_FAILURE() << t << ": " << Text(got.civil) << " " << got.offset_seconds << " " << got.abbr << ", want "
                      << Text(want.cs) << " " << want.offset << " " << want.abbr;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(ZoneLookupTest, CivilFromUnixCountsDaysAsTheCalendarDoes) {
  std::vector<int64_t> seconds = {0, -1, 86399, 86400, -86400, -86401, 951782400 /* 2000-02-29 */,
                                  4107456000 /* 2100-02-28 */, -62135596800 /* 0001-01-01 */,
                                  -62167219200 /* 0000-01-01 */, -62167219201, 253402300799 /* 9999-12-31 */,
                                  253402300800, 1'000'000'000'000'000, -1'000'000'000'000'000};
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int64_t> any(-400'000'000'000, 400'000'000'000);
  for (int i = 0; i < 20000; ++i) seconds.push_back(any(random));
  for (int64_t s : seconds) {
    const cctz::civil_second want = cctz::civil_second(1970, 1, 1, 0, 0, 0) + s;
    ASSERT_EQ(Text(CivilFromUnix(s)), Text(want)) << s;
  }
}

TEST(ZoneLookupTest, TheLocalZoneFollowsAReload) {
  if (!testing::HaveZoneData()) GTEST_SKIP() << "no zone data";
  {
    testing::ScopedTZ tz("Asia/Kolkata");
    EXPECT_EQ(LocalZoneLookup().Lookup(0).offset_seconds, 19800);
    EXPECT_EQ(LocalTimeZone().name(), "Asia/Kolkata");
  }
  testing::ScopedTZ tz("America/New_York");
  EXPECT_EQ(LocalZoneLookup().Lookup(0).abbr, "EST");
}

// ForceTimezone as it was first written: a lookup of the reading, then of
// the instant it gives.
sql::Time ForcedTheLongWay(const sql::Time& t, const cctz::time_zone& location) {
  const SysSeconds tp{cctz::seconds(t.unix_seconds)};
  const cctz::civil_second cs = cctz::convert(tp, cctz::utc_time_zone());
  const cctz::time_zone::civil_lookup lookup = location.lookup(cs);
  const cctz::time_zone::absolute_lookup abs = location.lookup(lookup.pre);
  return sql::Time{lookup.pre.time_since_epoch().count(), t.nanos, abs.offset};
}

TEST(ZoneLookupTest, ForcedZonesReadAsWithTwoLookups) {
  if (!testing::HaveZoneData()) GTEST_SKIP() << "no zone data";
  for (const char* name : kZones) {
    SCOPED_TRACE(name);
    cctz::time_zone zone;
    ASSERT_TRUE(cctz::load_time_zone(name, &zone));
    // Readings on and around each transition, read as UTC: the gaps and
    // the repeated hours of the zone.
    std::vector<int64_t> readings;
    for (int64_t t : AroundTransitions(zone)) {
      const int64_t wall = t + zone.lookup(SysSeconds(cctz::seconds(t))).offset;
      for (int64_t d : {-7200, -1800, -1, 0, 1, 1800, 7200}) readings.push_back(wall + d);
    }
    for (int64_t t : {int64_t{0}, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                      std::numeric_limits<int64_t>::max() - 3600, std::numeric_limits<int64_t>::min() + 3600}) {
      readings.push_back(t);
    }
    for (int64_t r : readings) {
      const sql::Time t{r, 123, 0};
      EXPECT_EQ(avatica::ForceTimezone(t, zone), ForcedTheLongWay(t, zone)) << r;
    }
  }
}

}  // namespace
}  // namespace kestrom
