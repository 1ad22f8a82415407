// The HBase client library against a private ZooKeeper and the fake HBase
// cluster: discovery, region lookup and its cache, data calls across
// regions, retries, the admin calls and their procedures, the raw master
// call, deadlines and cancellation.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "hbase/admin.h"
#include "hbase/client.h"
#include "hbase/errors.h"
#include "hbase/master.pb.h"
#include "hbase/result_cells.h"
#include "peers/hbase/fake_hbase.h"
#include "peers/shared_zookeeper.h"
#include "peers/zookeeper_server.h"
#include "two_region_table.h"

namespace kestrom::hbase {
namespace {

using namespace std::chrono_literals;
using testing::FakeCall;
using testing::FakeHBase;
using testing::SeedTwoRegionTable;

// One ZooKeeper for the whole binary, stopped at exit.
testing::ZooKeeperServer* SharedZk(std::string* error) { return testing::SharedZooKeeper(error); }

// Drains the scanner and keeps the row key of the first cell of each result, in order. An error
// does not abort the test: it is appended as "error: <text>" and ends the loop, so it shows up in
// the compared vector. An empty optional from Next marks the end. Each result must hold at least
// one cell, because at(0) throws otherwise.
std::vector<std::string> Rows(Scanner& scanner) {
  std::vector<std::string> rows;
  for (;;) {
    auto next = scanner.Next();
    if (!next) {
      rows.push_back("error: " + next.error().Text());
      break;
    }
    if (!*next) break;
    rows.push_back((*next)->cells.at(0).row);
  }
  return rows;
}

// Renders a cell as row/family:qualifier@timestamp=value, for example "r1/cf:a@300=v3". A key-only
// cell has an empty value, so it ends in "=", as in "r1/cf:a@300=".
std::string CellText(const Cell& c) { return fmt::format("{}/{}:{}@{}={}", c.row, c.family, c.qualifier, c.timestamp, c.value); }

// Each test gets its own fake cluster, registered under a fresh znode parent on the ZooKeeper that
// the whole binary shares, and seeded with the two-region table t1.
class HBaseClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    zk_ = SharedZk(&error);
    ASSERT_NE(zk_, nullptr) << error;
    // The static counter hands out "/hbase-0", "/hbase-1" and so on, so clusters started by
    // earlier tests in the same process never answer this test's discovery.
    static std::atomic<int> counter{0};
    parent_ = fmt::format("/hbase-{}", counter++);
    fake_ = FakeHBase::Start(zk_->quorum(), parent_, &error);
    ASSERT_NE(fake_, nullptr) << error;
    SeedTwoRegionTable(*fake_);
    // With this cell, row r1 holds cf:a at 100, 200 and 300, which is what the three-version Get
    // below expects.
    fake_->PutCell("t1", "r1", "cf", "a", 200, "v2");  // a middle version, for the reads of several
  }

  // The retry pause of 5ms to 40ms keeps the retry tests quick. The effective user "tester" is
  // checked on every logged call in the Get test.
  std::vector<Option> Opts() const {
    return {EffectiveUser("tester"), ZnodeParent(parent_), RetryPause(5ms, 40ms), RegionReadTimeout(10s),
            ZooKeeperTimeout(10s)};
  }
  std::unique_ptr<Client> NewTestClient() const { return NewClient(zk_->quorum(), Opts()); }
  std::unique_ptr<AdminClient> NewTestAdmin() const { return NewAdminClient(zk_->quorum(), Opts()); }

  // A server of -2 counts calls to any server. The fake logs region servers as 0 and 1 and the
  // master as -1, as the admin test checks.
  int Count(const std::string& method, int server = -2) const {
    int n = 0;
    for (const FakeCall& c : fake_->Log()) {
      if (c.method == method && (server == -2 || c.server == server)) ++n;
    }
    return n;
  }
  // Each Scan against the "hbase:meta,,1" region is one location lookup, and the bool adds as 0 or
  // 1. Comparing this count shows whether a call was served from the location cache.
  int MetaLookups() const {
    int n = 0;
    for (const FakeCall& c : fake_->Log()) n += c.method == "Scan" && c.region == "hbase:meta,,1";
    return n;
  }

  testing::ZooKeeperServer* zk_ = nullptr;
  std::string parent_;
  std::unique_ptr<FakeHBase> fake_;
  // A background context has no deadline and is never cancelled. Tests that need either one derive
  // a child context from it.
  Context bg_ = Context::Background();
};

TEST_F(HBaseClientTest, GetReadsTheLatestOrSeveralVersions) {
  auto client = NewTestClient();
  // Without columns or max_versions, only the newest version of each column comes back: cf:a at
  // 300 and cf:b at 100.
  auto row = client->Get(bg_, Get{.table = "t1", .row = "r1"});
  ASSERT_TRUE(row) << row.error().Text();
  ASSERT_EQ(row->cells.size(), 2u);
  EXPECT_EQ(CellText(row->cells[0]), "r1/cf:a@300=v3");
  EXPECT_EQ(CellText(row->cells[1]), "r1/cf:b@100=b1");

  // With max_versions 3, all three versions of cf:a come back, newest first.
  auto all = client->Get(bg_, Get{.table = "t1", .row = "r1", .columns = {{"cf", "a"}}, .max_versions = 3});
  ASSERT_TRUE(all);
  std::vector<std::string> got;
  for (const Cell& c : all->cells) got.push_back(CellText(c));
  EXPECT_EQ(got, (std::vector<std::string>{"r1/cf:a@300=v3", "r1/cf:a@200=v2", "r1/cf:a@100=v1"}));

  // A row that does not exist is a success with an empty result, not an error.
  auto missing = client->Get(bg_, Get{.table = "t1", .row = "nope"});
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  // One meta lookup for the first region; the other calls used the cache.
  EXPECT_EQ(MetaLookups(), 1);
  for (const FakeCall& c : fake_->Log()) {
    EXPECT_EQ(c.user, "tester");
    EXPECT_EQ(c.service, "ClientService");
    EXPECT_TRUE(c.has_version_info);
  }
  // The first logged call is the meta lookup. Its row key starts with the table and the row, and
  // close_scanner shows the lookup opens and closes its meta scanner in one call.
  const FakeCall first = fake_->Log().front();
  EXPECT_EQ(first.row, "t1,r1,99999999999999");
  EXPECT_TRUE(first.close_scanner);
}

TEST_F(HBaseClientTest, ScanCrossesRegionsAndHonoursBounds) {
  auto client = NewTestClient();
  // caching 1 asks for one row per reply. Rows r1 and r2 live on server 0 and x1 and z9 on server
  // 1, so both servers must be scanned.
  auto scanner = client->Scan(bg_, Scan{.table = "t1", .caching = 1});
  ASSERT_TRUE(scanner);
  EXPECT_EQ(Rows(**scanner), (std::vector<std::string>{"r1", "r2", "x1", "z9"}));
  EXPECT_GT(Count("Scan", 0), 0);
  EXPECT_GT(Count("Scan", 1), 0);
  // After a full drain, every region scanner that was opened has been closed.
  EXPECT_EQ(fake_->OpenScanners(), 0);

  // The start row is inclusive and the stop row exclusive, so "r2" through "y" yields r2 and x1.
  auto range = client->Scan(bg_, Scan{.table = "t1", .start_row = "r2", .stop_row = "y"});
  ASSERT_TRUE(range);
  EXPECT_EQ(Rows(**range), (std::vector<std::string>{"r2", "x1"}));

  // A stop row at the region boundary never opens the second region.
  fake_->ClearLog();
  auto first = client->Scan(bg_, Scan{.table = "t1", .stop_row = "s"});
  ASSERT_TRUE(first);
  EXPECT_EQ(Rows(**first), (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(Count("Scan", 1), 0);
}

TEST_F(HBaseClientTest, ScanFilters) {
  auto client = NewTestClient();
  // Prefix filters on the row key, so "r" keeps r1 and r2 and drops x1 and z9.
  auto prefix = client->Scan(bg_, Scan{.table = "t1", .filter = Filter::Prefix("r")});
  ASSERT_TRUE(prefix);
  EXPECT_EQ(Rows(**prefix), (std::vector<std::string>{"r1", "r2"}));

  auto keys = client->Scan(bg_, Scan{.table = "t1", .filter = Filter::KeyOnly()});
  ASSERT_TRUE(keys);
  int cells = 0;
  // The loop also ends on an error, which would leave the cell count short and fail the check
  // below.
  while (auto next = (*keys)->Next()) {
    if (!*next) break;
    for (const Cell& c : (*next)->cells) {
      EXPECT_EQ(c.value, "");
      ++cells;
    }
  }
  // Five cells: r1 has cf:a and cf:b, and r2, x1 and z9 have one cell each. Each cell keeps its
  // key but has an empty value.
  EXPECT_EQ(cells, 5);

  auto cols = client->Scan(bg_, Scan{.table = "t1", .filter = Filter::ColumnPrefix("b")});
  ASSERT_TRUE(cols);
  auto one = (*cols)->Next();
  ASSERT_TRUE(one && *one);
  ASSERT_EQ((*one)->cells.size(), 1u);
  EXPECT_EQ(CellText((*one)->cells[0]), "r1/cf:b@100=b1");
  // Once the only matching cell is read, Next reports the end as an empty optional, not as an
  // error.
  auto end = (*cols)->Next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST_F(HBaseClientTest, PutAndEveryDeleteKind) {
  auto client = NewTestClient();
  // Cells with their own timestamp keep it (10 and 20). The nullopt cell takes the Put's timestamp
  // 30, which makes it "cf:b@30=3".
  ASSERT_TRUE(client->Put(bg_, Put{.table = "t1", .row = "p1",
                                   .cells = {{"cf", "a", "1", 10}, {"cf", "a", "2", 20}, {"cf", "b", "3", std::nullopt}},
                                   .timestamp = 30}));
  ASSERT_TRUE(client->Put(bg_, Put{.table = "t1", .row = "p1", .cells = {{"cf2", "c", "4", 10}, {"cf2", "d", "5", 10}}}));
  EXPECT_EQ(fake_->Cells("t1", "p1").size(), 5u);
  // The fake lists versions of a column newest first: cf:a@20, cf:a@10, cf:b@30, …, so index 2 is
  // the cf:b cell.
  EXPECT_EQ(fake_->Cells("t1", "p1")[2], "cf:b@30=3");

  using K = Delete::Kind;
  // kColumnVersion removes exactly one version, cf:a@20, and leaves cf:a@10 in place.
  ASSERT_TRUE(client->Delete(bg_, Delete{.table = "t1", .row = "p1", .entries = {{K::kColumnVersion, "cf", "a", 20}}}));
  EXPECT_EQ(fake_->Cells("t1", "p1"),
            (std::vector<std::string>{"cf:a@10=1", "cf:b@30=3", "cf2:c@10=4", "cf2:d@10=5"}));
  // kFamilyVersion with an empty qualifier removes every cell of cf2 at timestamp 10, so both c
  // and d go.
  ASSERT_TRUE(client->Delete(bg_, Delete{.table = "t1", .row = "p1", .entries = {{K::kFamilyVersion, "cf2", "", 10}}}));
  EXPECT_EQ(fake_->Cells("t1", "p1"), (std::vector<std::string>{"cf:a@10=1", "cf:b@30=3"}));
  // kColumn without a timestamp removes every remaining version of cf:a.
  ASSERT_TRUE(client->Delete(bg_, Delete{.table = "t1", .row = "p1", .entries = {{K::kColumn, "cf", "a", std::nullopt}}}));
  EXPECT_EQ(fake_->Cells("t1", "p1"), (std::vector<std::string>{"cf:b@30=3"}));
  // The only cf cell left is cf:b at 30, which is newer than 29, so this delete leaves the row as
  // it was.
  ASSERT_TRUE(client->Delete(bg_, Delete{.table = "t1", .row = "p1", .entries = {{K::kFamily, "cf", "", 29}}}));
  EXPECT_EQ(fake_->Cells("t1", "p1"), (std::vector<std::string>{"cf:b@30=3"}));
  // A Delete with no entries removes the whole row.
  ASSERT_TRUE(client->Delete(bg_, Delete{.table = "t1", .row = "p1"}));
  EXPECT_TRUE(fake_->Cells("t1", "p1").empty());

  // Writing to a family the table lacks fails, and the server's exception class is kept in the
  // error.
  auto bad = client->Put(bg_, Put{.table = "t1", .row = "p1", .cells = {{"nofam", "a", "1", 1}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(ExceptionClass(bad.error()), "org.apache.hadoop.hbase.regionserver.NoSuchColumnFamilyException");
}

TEST_F(HBaseClientTest, MovedRegionDropsTheCachedLocation) {
  auto client = NewTestClient();
  ASSERT_TRUE(client->Get(bg_, Get{.table = "t1", .row = "r1"}));
  EXPECT_EQ(Count("Get", 0), 1);
  // Moves the region that starts at the empty key (the one holding r1) off server 0 while the
  // client still caches it there.
  fake_->MoveRegion("t1", "");
  auto again = client->Get(bg_, Get{.table = "t1", .row = "r1"});
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->cells.size(), 2u);
  // The stale call fails on server 0. The client drops the cached location, runs a second meta
  // lookup and retries on server 1.
  EXPECT_EQ(Count("Get", 0), 2);  // the stale try
  EXPECT_EQ(Count("Get", 1), 1);  // the relocated one
  EXPECT_EQ(MetaLookups(), 2);

  // A scan finds the moved region too.
  auto scanner = client->Scan(bg_, Scan{.table = "t1"});
  ASSERT_TRUE(scanner);
  EXPECT_EQ(Rows(**scanner), (std::vector<std::string>{"r1", "r2", "x1", "z9"}));
}

TEST_F(HBaseClientTest, LostConnectionDropsTheCachedLocations) {
  auto client = NewTestClient();
  ASSERT_TRUE(client->Get(bg_, Get{.table = "t1", .row = "r1"}));
  ASSERT_TRUE(client->Get(bg_, Get{.table = "t1", .row = "x1"}));
  // r1 and x1 sit in different regions, so each needs its own lookup.
  EXPECT_EQ(MetaLookups(), 2);
  fake_->DropConnections();
  // The loss shows either on the call (which then looks the region up
  // again) or when the pooled connection is taken (which drops the cached
  // regions of that server, so the next call looks up again).
  for (int i = 0; i < 2; ++i) {
    auto again = client->Get(bg_, Get{.table = "t1", .row = "r1"});
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_EQ(again->cells.size(), 2u);
  }
  // Across both Gets, the dropped connections cost exactly one extra lookup, whichever of the two
  // paths in the comment above caught the loss.
  EXPECT_EQ(MetaLookups(), 3);
}

TEST_F(HBaseClientTest, ServerFailuresAreRetriedOrReportedByClass) {
  auto client = NewTestClient();
  // Two busy failures, then success: the client retries and the Get is tried three times in all.
  fake_->FailNext("Get", "org.apache.hadoop.hbase.RegionTooBusyException", false, 2);
  auto busy = client->Get(bg_, Get{.table = "t1", .row = "r1"});
  ASSERT_TRUE(busy) << busy.error().Text();
  EXPECT_EQ(Count("Get"), 3);

  fake_->ClearLog();
  // With the third argument true, the failure is returned after a single call, with its class and
  // message in the text.
  fake_->FailNext("Get", "org.apache.hadoop.hbase.exceptions.FailedSanityCheckException", true);
  auto fatal = client->Get(bg_, Get{.table = "t1", .row = "r1"});
  ASSERT_FALSE(fatal);
  EXPECT_EQ(fatal.error().Text(), "org.apache.hadoop.hbase.exceptions.FailedSanityCheckException: injected failure");
  EXPECT_EQ(Count("Get"), 1);

  // A hundred busy failures outlast the retries, and the final error keeps the server's exception
  // class.
  fake_->FailNext("Get", "org.apache.hadoop.hbase.RegionTooBusyException", false, 100);
  auto exhausted = client->Get(bg_, Get{.table = "t1", .row = "r1"});
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(ExceptionClass(exhausted.error()), "org.apache.hadoop.hbase.RegionTooBusyException");
  fake_->FailNext("Get", "none", false, 0);

  // A table that does not exist fails with TableNotFound, coming from the location lookup rather
  // than from a region server.
  auto missing = client->Get(bg_, Get{.table = "nosuch", .row = "r1"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(ExceptionClass(missing.error()), exc::kTableNotFound);
}

TEST_F(HBaseClientTest, LostScannerReopensAfterTheLastRow) {
  auto client = NewTestClient();
  // The warm-up scan fills the location cache, so the failure injected below hits the data scanner
  // and not a meta lookup.
  auto warm = client->Scan(bg_, Scan{.table = "t1"});
  ASSERT_TRUE(warm);
  ASSERT_EQ(Rows(**warm).size(), 4u);
  auto scanner = client->Scan(bg_, Scan{.table = "t1", .caching = 1});
  ASSERT_TRUE(scanner);
  auto first = (*scanner)->Next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->cells[0].row, "r1");
  fake_->FailNext("Scan", std::string(exc::kUnknownScanner), true);
  // The reopened scanner starts after r1, the last row already returned, so r1 is not read twice
  // and no row is skipped.
  std::vector<std::string> rest = Rows(**scanner);
  EXPECT_EQ(rest, (std::vector<std::string>{"r2", "x1", "z9"}));
}

TEST_F(HBaseClientTest, ManyCallsInFlightOnOneConnection) {
  auto client = NewTestClient();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // Eight threads each run twenty Gets on one client, alternating r2 (server 0) and x1 (server 1).
  // All 160 must come back with the matching single cell for the count to reach 160.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const std::string row = (t + i) % 2 == 0 ? "r2" : "x1";
        auto r = client->Get(bg_, Get{.table = "t1", .row = row});
        if (r && r->cells.size() == 1 && r->cells[0].row == row) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 160);
}

TEST_F(HBaseClientTest, AdminRunsProceduresToTheirEnd) {
  auto admin = NewTestAdmin();
  ASSERT_TRUE(admin->CreateTable(bg_, "t2", {{"f1", {{"VERSIONS", "3"}}}, {"f2", {}}}));
  EXPECT_TRUE(fake_->HasTable("t2"));
  EXPECT_EQ(Count("CreateTable"), 1);
  // The fake answers the first poll of the create procedure with RUNNING and the second with
  // FINISHED, so the admin polls until the procedure ends.
  EXPECT_EQ(Count("getProcedureResult"), 2);  // RUNNING, then FINISHED
  // Admin calls go only to the master (server -1) through MasterService. No region lookups are
  // logged.
  for (const FakeCall& c : fake_->Log()) {
    EXPECT_EQ(c.service, "MasterService");
    EXPECT_EQ(c.server, -1);
  }

  auto exists = admin->CreateTable(bg_, "t2", {{"f1", {}}});
  ASSERT_FALSE(exists);
  EXPECT_EQ(ExceptionClass(exists.error()), exc::kTableExists);

  // Dropping a table that is still enabled is refused by the master.
  auto enabled_drop = admin->DeleteTable(bg_, hbase::TableName::Default("t2"));
  ASSERT_FALSE(enabled_drop);
  EXPECT_EQ(ExceptionClass(enabled_drop.error()), "org.apache.hadoop.hbase.TableNotDisabledException");

  ASSERT_TRUE(admin->DisableTable(bg_, hbase::TableName::Default("t2")));
  EXPECT_EQ(fake_->TableState("t2"), "DISABLED");
  ASSERT_TRUE(admin->EnableTable(bg_, hbase::TableName::Default("t2")));
  EXPECT_EQ(fake_->TableState("t2"), "ENABLED");
  // The table must be disabled again before DeleteTable can succeed.
  ASSERT_TRUE(admin->DisableTable(bg_, hbase::TableName::Default("t2")));
  ASSERT_TRUE(admin->DeleteTable(bg_, hbase::TableName::Default("t2")));
  EXPECT_FALSE(fake_->HasTable("t2"));

  auto names = admin->ListTableNames(bg_);
  ASSERT_TRUE(names);
  // Table names come back as namespace and name, and t2 is gone by now.
  EXPECT_EQ(*names, (std::vector<TableName>{{"default", "t1"}}));
  fake_->AddTable("ns1:t3", {"f"});
  // The pattern is a regular expression over "namespace:name", so "ns1:.*" matches only t3.
  auto some = admin->ListTableNames(bg_, "ns1:.*");
  ASSERT_TRUE(some);
  EXPECT_EQ(*some, (std::vector<TableName>{{"ns1", "t3"}}));

  // The procedure ends with this exception, and its text becomes "class: message".
  fake_->FailProcedure("EnableTable", "org.apache.hadoop.hbase.TableNotFoundException", "gone");
  auto failed = admin->EnableTable(bg_, hbase::TableName::Default("t1"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "org.apache.hadoop.hbase.TableNotFoundException: gone");
}

TEST_F(HBaseClientTest, MasterThatStartsIsWaitedFor) {
  auto admin = NewTestAdmin();
  // While the master answers PleaseHold, the call is retried: two holds, then success, so three
  // calls in all.
  fake_->FailNext("GetTableNames", std::string(exc::kPleaseHold), false, 2);
  auto names = admin->ListTableNames(bg_);
  ASSERT_TRUE(names) << names.error().Text();
  EXPECT_EQ(Count("GetTableNames"), 3);
}

TEST_F(HBaseClientTest, MasterThatNeverAnswersTimesOut) {
  fake_->StallMaster(true);
  // Only the per-call read timeout of 300ms bounds this admin, so the stalled master yields a
  // DeadlineExceededError.
  auto admin = NewAdminClient(zk_->quorum(), {ZnodeParent(parent_), RegionReadTimeout(300ms)});
  auto names = admin->ListTableNames(bg_);
  ASSERT_FALSE(names);
  EXPECT_NE(names.error().Find<DeadlineExceededError>(), nullptr) << names.error().Text();

  // Here the caller's 200ms context deadline expires first, and the error is the context's own
  // deadline, not the per-call one.
  auto [ctx, cancel] = Context::WithTimeout(bg_, 200ms);
  auto admin2 = NewTestAdmin();
  auto bounded = admin2->ListTableNames(ctx);
  ASSERT_FALSE(bounded);
  EXPECT_TRUE(bounded.error().Is(ContextDeadlineExceeded())) << bounded.error().Text();
  cancel();
  fake_->StallMaster(false);
}

TEST_F(HBaseClientTest, CancelledScanEndsAndClosesItsScanner) {
  auto client = NewTestClient();
  // The open reply already carries the first row at caching 1, so the first Next returns at once
  // and the second Next blocks on the delayed call.
  fake_->SetScanDelay(30s);  // every scanner call after the open
  auto [ctx, cancel] = Context::WithCancel(bg_);
  auto scanner = client->Scan(ctx, Scan{.table = "t1", .caching = 1});
  ASSERT_TRUE(scanner);
  auto first = (*scanner)->Next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(fake_->OpenScanners(), 1);
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  auto second = (*scanner)->Next();
  canceller.join();
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(ContextCanceled())) << second.error().Text();
  EXPECT_EQ(fake_->OpenScanners(), 0);
  int closes = 0;
  // Counts close calls that carry no region name. Meta lookups also close their scanner but are
  // logged with the meta region, so they are excluded. Exactly one close must follow the cancel.
  for (const FakeCall& c : fake_->Log()) closes += c.close_scanner && c.region.empty();
  EXPECT_EQ(closes, 1);
  // After the cancel, the scanner reports the end instead of failing again.
  auto after = (*scanner)->Next();
  EXPECT_TRUE(after && !*after);
}

TEST_F(HBaseClientTest, ReadAheadScansReadTheSameRows) {
  auto client = NewTestClient();
  const Scan cases[] = {
      {.table = "t1", .caching = 1},
      {.table = "t1", .caching = 2},
      {.table = "t1"},
      {.table = "t1", .start_row = "r2", .stop_row = "y", .caching = 1},
      {.table = "t1", .stop_row = "s", .caching = 1},
      {.table = "t1", .filter = Filter::Prefix("x"), .caching = 1},
  };
  for (const Scan& plain : cases) {
    // Labels any failure inside the loop with the bounds and caching of the case.
    SCOPED_TRACE(fmt::format("{}..{} caching {}", plain.start_row, plain.stop_row, plain.caching));
    fake_->ClearLog();
    auto want = client->Scan(bg_, plain);
    ASSERT_TRUE(want);
    const std::vector<std::string> rows = Rows(**want);
    // Counts the data-scan calls only. The meta lookups are subtracted because the cache may or
    // may not need one for this scan.
    const int calls = Count("Scan") - MetaLookups();
    Scan ahead = plain;
    ahead.read_ahead = true;
    fake_->ClearLog();
    auto got = client->Scan(bg_, ahead);
    ASSERT_TRUE(got);
    EXPECT_EQ(Rows(**got), rows);
    // Read to the end, the scan asks for no more than it would have.
    EXPECT_EQ(Count("Scan") - MetaLookups(), calls);
    EXPECT_EQ(fake_->OpenScanners(), 0);
  }
}

// Every cell of a scan as text, read a row at a time (Next) or a reply at
// a time (NextCells), or by both in turn.
enum class ReadBy { kRow, kReply, kBoth };
std::vector<std::string> Cells(Scanner& scanner, ReadBy by) {
  std::vector<std::string> cells;
  for (int i = 0;; ++i) {
    // kBoth calls Next on even turns and NextCells on odd ones, so the two ways of reading
    // interleave on one scanner.
    if (by == ReadBy::kRow || (by == ReadBy::kBoth && i % 2 == 0)) {
      auto next = scanner.Next();
      // The comma operator appends the error text and then returns the vector.
      if (!next) return cells.push_back("error: " + next.error().Text()), cells;
      if (!*next) return cells;
      for (const Cell& c : (*next)->cells) cells.push_back(CellText(c));
      continue;
    }
    auto got = scanner.NextCells();
    if (!got) return cells.push_back("error: " + got.error().Text()), cells;
    // An empty reply from NextCells marks the end, just as an empty optional does for Next.
    if (got->empty()) return cells;
    for (const CellView& c : *got) cells.push_back(CellText(ToCell(c)));
  }
}

TEST_F(HBaseClientTest, ScansReadAlikeByRowAndByReply) {
  auto client = NewTestClient();
  const Scan cases[] = {
      {.table = "t1", .caching = 1},
      {.table = "t1", .caching = 3},
      {.table = "t1"},
      {.table = "t1", .start_row = "r2", .stop_row = "y", .caching = 1},
      {.table = "t1", .filter = Filter::Prefix("x"), .caching = 1},
  };
  for (const Scan& plain : cases) {
    for (const bool ahead : {false, true}) {
      SCOPED_TRACE(fmt::format("{}..{} caching {} ahead {}", plain.start_row, plain.stop_row, plain.caching, ahead));
      Scan scan = plain;
      scan.read_ahead = ahead;
      auto want = client->Scan(bg_, scan);
      ASSERT_TRUE(want);
      // Row-by-row reading gives the reference. It must not be empty, so the comparisons below
      // cannot pass vacuously.
      const std::vector<std::string> cells = Cells(**want, ReadBy::kRow);
      ASSERT_FALSE(cells.empty());
      for (const ReadBy by : {ReadBy::kReply, ReadBy::kBoth}) {
        auto got = client->Scan(bg_, scan);
        ASSERT_TRUE(got);
        EXPECT_EQ(Cells(**got, by), cells);
        // The end stays the end.
        auto after = (*got)->NextCells();
        ASSERT_TRUE(after);
        EXPECT_TRUE(after->empty());
      }
    }
  }
  // Every scanner of every case and mode has been closed by the end.
  EXPECT_EQ(fake_->OpenScanners(), 0);
}

// A scanner lost after the rows of a reply were taken reopens after the
// last of them: none comes twice, none is lost.
TEST_F(HBaseClientTest, LostScannerReopensAfterTheLastRowTakenByReply) {
  auto client = NewTestClient();
  auto warm = client->Scan(bg_, Scan{.table = "t1"});
  ASSERT_TRUE(warm);
  // The warm-up yields the full list of cells and fills the location cache, so the injected
  // failure reaches the data scanner.
  const std::vector<std::string> all = Cells(**warm, ReadBy::kRow);
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead);
    // At caching 2 the first reply holds r1 and r2, and the scanner is lost right after that reply
    // is taken.
    auto scanner = client->Scan(bg_, Scan{.table = "t1", .caching = 2, .read_ahead = ahead});
    ASSERT_TRUE(scanner);
    auto first = (*scanner)->NextCells();
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->empty());
    std::vector<std::string> cells;
    for (const CellView& c : *first) cells.push_back(CellText(ToCell(c)));
    ASSERT_EQ(first->back().row, "r2");  // the two rows of the first reply
    fake_->FailNext("Scan", std::string(exc::kUnknownScanner), true);
    for (std::string& c : Cells(**scanner, ReadBy::kReply)) cells.push_back(std::move(c));
    EXPECT_EQ(cells, all);
  }
}

TEST_F(HBaseClientTest, ReadAheadScanStoppedEarlyClosesItsScanner) {
  auto client = NewTestClient();
  fake_->SetScanDelay(30s);  // the call sent ahead is not answered
  auto scanner = client->Scan(bg_, Scan{.table = "t1", .caching = 1, .read_ahead = true});
  ASSERT_TRUE(scanner);
  auto first = (*scanner)->Next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->cells[0].row, "r1");
  const auto start = std::chrono::steady_clock::now();
  (*scanner)->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(fake_->OpenScanners(), 0);
  // A closed scanner reports the end.
  auto after = (*scanner)->Next();
  EXPECT_TRUE(after && !*after);
}

TEST_F(HBaseClientTest, ReadAheadScanWaitsAsACallWaits) {
  // Every scan call after the open is held for 30s, so the second Next has to wait on the call
  // sent ahead.
  fake_->SetScanDelay(30s);
  {
    // Cancelled while it waits for the rows asked for ahead.
    auto client = NewTestClient();
    auto [ctx, cancel] = Context::WithCancel(bg_);
    auto scanner = client->Scan(ctx, Scan{.table = "t1", .caching = 1, .read_ahead = true});
    ASSERT_TRUE(scanner);
    auto first = (*scanner)->Next();
    ASSERT_TRUE(first && *first);
    std::thread canceller([&] {
      std::this_thread::sleep_for(100ms);
      cancel();
    });
    auto second = (*scanner)->Next();
    canceller.join();
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().Is(ContextCanceled())) << second.error().Text();
    EXPECT_EQ(fake_->OpenScanners(), 0);
  }
  {
    // No answer within the RPC time-out.
    std::vector<Option> opts = Opts();
    opts.push_back(RegionReadTimeout(300ms));
    auto client = NewClient(zk_->quorum(), opts);
    auto scanner = client->Scan(bg_, Scan{.table = "t1", .caching = 1, .read_ahead = true});
    ASSERT_TRUE(scanner);
    auto first = (*scanner)->Next();
    ASSERT_TRUE(first && *first);
    auto second = (*scanner)->Next();
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().Is(ContextDeadlineExceeded())) << second.error().Text();
    // The text names the call that timed out.
    EXPECT_NE(second.error().Text().find("hbase: call Scan to "), std::string::npos) << second.error().Text();
    EXPECT_EQ(fake_->OpenScanners(), 0);
  }
  // Removes the delay so later tests in the same fixture run normally.
  fake_->SetScanDelay(0s);
}

TEST_F(HBaseClientTest, ReadAheadScanReopensAfterALostScanner) {
  auto client = NewTestClient();
  auto warm = client->Scan(bg_, Scan{.table = "t1"});
  ASSERT_TRUE(warm);
  ASSERT_EQ(Rows(**warm).size(), 4u);
  // The next Scan call is the one sent ahead after the open.
  fake_->FailNext("Scan", std::string(exc::kUnknownScanner), true);
  auto scanner = client->Scan(bg_, Scan{.table = "t1", .caching = 1, .read_ahead = true});
  ASSERT_TRUE(scanner);
  // Each row comes back once, in order, even though the call sent ahead was lost.
  EXPECT_EQ(Rows(**scanner), (std::vector<std::string>{"r1", "r2", "x1", "z9"}));
}

TEST_F(HBaseClientTest, ClusterInTransitionIsWaitedOut) {
  // hbase:meta OPENING, then OPEN: the get waits and reads the znode again.
  fake_->SetMetaState(2);
  // After 300ms the meta state becomes OPEN, so a Get that waits and rereads the znode succeeds.
  std::thread opener([&] {
    std::this_thread::sleep_for(300ms);
    fake_->SetMetaState(3);
  });
  auto client = NewTestClient();
  auto row = client->Get(bg_, Get{.table = "t1", .row = "r2"});
  opener.join();
  ASSERT_TRUE(row) << row.error().Text();
  EXPECT_EQ(row->cells.size(), 1u);

  // No master znode during a failover: the admin call waits for the next.
  fake_->HideMaster(true);
  // The master znode reappears after 300ms, and the admin call must have waited for it.
  std::thread publisher([&] {
    std::this_thread::sleep_for(300ms);
    fake_->HideMaster(false);
  });
  auto admin = NewTestAdmin();
  auto names = admin->ListTableNames(bg_);
  publisher.join();
  ASSERT_TRUE(names) << names.error().Text();
  EXPECT_EQ(names->size(), 1u);

  // Within the operation time-out only.
  fake_->SetMetaState(2);
  std::vector<Option> opts = Opts();
  opts.push_back(OperationTimeout(200ms));
  // The client lives only for this expression, and stuck holds the result. The 200ms operation
  // timeout stops the wait while meta stays OPENING.
  auto stuck = NewClient(zk_->quorum(), opts)->Get(bg_, Get{.table = "t1", .row = "r2"});
  ASSERT_FALSE(stuck);
  EXPECT_TRUE(stuck.error().Text().starts_with("hbase: hbase:meta is in transition (OPENING); still so after "))
      << stuck.error().Text();
  // The transition error wraps a DeadlineExceededError.
  EXPECT_NE(stuck.error().Find<DeadlineExceededError>(), nullptr);
  fake_->SetMetaState(3);

  // No cluster registered under the parent at all: nothing to wait for.
  const auto start = std::chrono::steady_clock::now();
  // Under a parent with no cluster, the call fails at once with a message naming the parent and
  // the quorum, well under the 5s bound.
  auto elsewhere = NewAdminClient(zk_->quorum(), {ZnodeParent(parent_ + "-none"), ZooKeeperTimeout(10s)});
  auto none = elsewhere->ListTableNames(bg_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(),
            fmt::format("hbase: no HBase cluster is registered under {}-none in ZooKeeper {}", parent_, zk_->quorum()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(HBaseClientTest, StuckProcedureEndsWithTheOperationTimeOut) {
  // The fake answers RUNNING for a number of polls far beyond what 300ms allows, so the procedure
  // never finishes in time.
  fake_->SetProcedureRunningPolls(1 << 30);
  std::vector<Option> opts = Opts();
  opts.push_back(OperationTimeout(300ms));
  auto admin = NewAdminClient(zk_->quorum(), opts);
  Status st = admin->DisableTable(bg_, TableName::Parse("t1"));
  ASSERT_FALSE(st);
  // ProcedurePendingError carries the procedure id, so the caller can keep waiting on it.
  const auto* pending = st.error().Find<ProcedurePendingError>();
  ASSERT_NE(pending, nullptr) << st.error().Text();
  EXPECT_EQ(st.error().Text(), fmt::format("procedure {} (DisableTable of t1) did not finish within 300ms; "
                                           "the operation may still complete on the server",
                                           pending->proc_id()));
  EXPECT_NE(st.error().Find<DeadlineExceededError>(), nullptr);

  // A procedure of a raw call, waited for the same way; a cancel is a cancel.
  Status raw = admin->WaitProcedure(bg_, pending->proc_id(), "truncateTable of t1");
  ASSERT_FALSE(raw);
  EXPECT_NE(raw.error().Text().find("(truncateTable of t1) did not finish within 300ms"), std::string::npos);
  auto [ctx, cancel] = Context::WithCancel(bg_);
  cancel();
  // An already cancelled context ends the wait with a cancel, not with a deadline.
  Status cancelled = admin->WaitProcedure(ctx, pending->proc_id(), "x");
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(ContextCanceled())) << cancelled.error().Text();
}

TEST_F(HBaseClientTest, KeysOnlyScanAndNamesOfEveryForm) {
  auto client = NewTestClient();
  struct Case {
    std::optional<Filter> filter;
    std::vector<std::string> cells;
  };
  // keys_only returns only the first key of each row: r1 gives cf:a and not cf:b. Filter::KeyOnly
  // above returned all five.
  const Case cases[] = {
      {std::nullopt, {"r1/cf:a@300=", "r2/cf:a@100=", "x1/cf:a@100=", "z9/cf2:q@100="}},
      {Filter::Prefix("r"), {"r1/cf:a@300=", "r2/cf:a@100="}},
      {Filter::ColumnPrefix("b"), {"r1/cf:b@100="}},
  };
  for (const Case& c : cases) {
    // "default:t1" names the same table as "t1".
    auto scanner = client->Scan(bg_, Scan{.table = "default:t1", .filter = c.filter, .keys_only = true});
    ASSERT_TRUE(scanner);
    std::vector<std::string> cells;
    for (;;) {
      auto next = (*scanner)->Next();
      ASSERT_TRUE(next) << next.error().Text();
      if (!*next) break;
      for (const Cell& cell : (*next)->cells) cells.push_back(CellText(cell));
    }
    EXPECT_EQ(cells, c.cells);
  }

  // A table in a non-default namespace is written and read through its "ns1:t" name.
  fake_->AddTable("ns1:t", {"cf"});
  ASSERT_TRUE(client->Put(bg_, Put{.table = "ns1:t", .row = "r", .cells = {{"cf", "q", "v", 7}}}));
  auto row = client->Get(bg_, Get{.table = "ns1:t", .row = "r"});
  ASSERT_TRUE(row) << row.error().Text();
  ASSERT_EQ(row->cells.size(), 1u);
  EXPECT_EQ(CellText(row->cells[0]), "r/cf:q@7=v");
  EXPECT_TRUE(client->Get(bg_, Get{.table = "default:t1", .row = "r1"}));
}

// A raw master call whose method name is set by the caller, so a wrong name can be sent too. The
// default name serves the inherited constructors.
class ListNamespacesCall final : public MasterCallBase {
 public:
  using MasterCallBase::MasterCallBase;
  explicit ListNamespacesCall(Context ctx, std::string method) : MasterCallBase(std::move(ctx)), method_(std::move(method)) {}
  std::string_view Name() const override { return method_; }
  // The reply is parsed into this message type, and the request sent is the empty request_.
  MessagePtr NewResponse() const override { return std::make_shared<::hbase::pb::ListNamespaceDescriptorsResponse>(); }
  const google::protobuf::MessageLite& ToProto() const override { return request_; }

 private:
  std::string method_ = "ListNamespaceDescriptors";
  ::hbase::pb::ListNamespaceDescriptorsRequest request_;
};

TEST_F(HBaseClientTest, RawMasterCall) {
  auto admin = NewTestAdmin();
  ListNamespacesCall call(bg_, "ListNamespaceDescriptors");
  auto answer = admin->SendRPC(call);
  ASSERT_TRUE(answer) << answer.error().Text();
  // SendRPC returns the response as the generic message, and the concrete type is recovered by
  // cast.
  auto* resp = dynamic_cast<::hbase::pb::ListNamespaceDescriptorsResponse*>(answer->get());
  ASSERT_NE(resp, nullptr);
  ASSERT_EQ(resp->namespacedescriptor_size(), 2);
  EXPECT_EQ(resp->namespacedescriptor(0).name(), "default");
  // After the call, its region points at the master's address, and its result channel has been
  // filled.
  EXPECT_EQ(call.Region().server, fmt::format("127.0.0.1:{}", fake_->master_port()));
  EXPECT_TRUE(call.ResultChannel()->Filled());

  // The wrongly cased method name is refused with DoNotRetry, so it is not retried.
  ListNamespacesCall wrong(bg_, "listNamespaceDescriptors");
  auto refused = admin->SendRPC(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(ExceptionClass(refused.error()), exc::kDoNotRetry);

  fake_->StallMaster(true);
  auto [ctx, cancel] = Context::WithCancel(bg_);
  ListNamespacesCall stalled(ctx, "ListNamespaceDescriptors");
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  // Against the stalled master, only the cancel after 100ms ends the call.
  auto cancelled = admin->SendRPC(stalled);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(ContextCanceled()));
  fake_->StallMaster(false);
}

// Reads everything written to `fd` while `fn` runs.
template <typename Fn>
std::string Capture(int fd, Fn fn) {
  // mkstemp creates a unique file and replaces the XXXXXX. The fd is duplicated to keep the
  // original, pointed at the file while fn runs, then restored. The file is read back and removed.
  char path[] = "/tmp/kestrom-capture-XXXXXX";
  int tmp = ::mkstemp(path);
  int saved = ::dup(fd);
  ::dup2(tmp, fd);
  fn();
  ::fsync(fd);
  ::dup2(saved, fd);
  ::close(saved);
  ::close(tmp);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(path);
  return text.str();
}

TEST(HBaseDiscovery, UnreachableQuorumFailsQuietly) {
  std::string out;
  // Captures stderr around a capture of stdout, so output on either stream is caught.
  std::string err = Capture(2, [&] {
    out = Capture(1, [] {
      auto client = NewClient("127.0.0.1:1", {ZooKeeperTimeout(1500ms), MaxAttempts(1)});
      auto row = client->Get(Context::Background(), Get{.table = "t1", .row = "r1"});
      if (row) std::abort();
    });
  });
  // The failure is reported only through the returned error, and nothing is written to stdout or
  // stderr.
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace kestrom::hbase
