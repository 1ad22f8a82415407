// The table most HBase tests read: t1 of families cf and cf2 in two
// regions, ["", "s") on one region server and ["s", "") on the other.
#ifndef KESTROM_TESTS_HBASE_TWO_REGION_TABLE_H_
#define KESTROM_TESTS_HBASE_TWO_REGION_TABLE_H_

#include "peers/hbase/fake_hbase.h"

namespace kestrom::testing {

// Adds t1 to `fake` with its cells: r1 cf:a at 100 ("v1") and 300 ("v3"),
// r1 cf:b, r2 cf:a and x1 cf:a in the first region, z9 cf2:q in the
// second, each at 100 unless said.
inline void SeedTwoRegionTable(FakeHBase& fake) {
  fake.AddTable("t1", {"cf", "cf2"}, {"s"});
  fake.PutCell("t1", "r1", "cf", "a", 100, "v1");
  fake.PutCell("t1", "r1", "cf", "a", 300, "v3");
  fake.PutCell("t1", "r1", "cf", "b", 100, "b1");
  fake.PutCell("t1", "r2", "cf", "a", 100, "r2a");
  fake.PutCell("t1", "x1", "cf", "a", 100, "x1a");
  fake.PutCell("t1", "z9", "cf2", "q", 100, "z9q");
}

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_HBASE_TWO_REGION_TABLE_H_
