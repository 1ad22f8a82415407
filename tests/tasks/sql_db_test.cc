/*
 * Tests the pooled database handle against a fake driver. Its shared FakeState scripts failures
 * and logs each driver call as text such as "c2 exec x", where cN numbers connections in the order
 * they were opened and sN numbers statements. Take returns the events logged so far and empties
 * the log, so each expectation covers only the calls since the last Take. The fixture opens a DB
 * over a FakeConnector whose table is keyed by the query text "select n". Cases that need a fresh
 * numbering build their own state. The tests follow connections from the pool into Rows, Stmt, Tx
 * and pinned connections and back.
 */
#include "sql/db.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/error.h"
#include "sql/driver.h"
#include "support/fake_sql_driver.h"

namespace kestrom::sql {
namespace {

using fake::Events;
using fake::FakeConnector;
using fake::FakeDriver;
using fake::FakeState;
using fake::Table;

// ---- Driver side ----

TEST(SqlDriverTest, SentinelTexts) {
  EXPECT_EQ(ErrBadConn().Text(), "driver: bad connection");
  EXPECT_EQ(ErrEndOfRows().Text(), "EOF");
  EXPECT_TRUE(ErrSkip().SameAs(ErrSkip()));
  EXPECT_FALSE(ErrSkip().Is(ErrBadConn()));
  EXPECT_FALSE(ErrEndOfRows().Is(ErrSkip()));
  // One end-of-input sentinel for rows, byte streams and line sources.
  EXPECT_TRUE(ErrEndOfRows().SameAs(EndOfStream()));
}

// BadConnError marks an error as a bad connection but keeps its text, and the mark survives Wrap.
// An empty inner error falls back to the sentinel's text. A plain error with the same words
// carries no mark, so the check goes by identity, not by text.
TEST(SqlDriverTest, BadConnMarker) {
  struct Case {
    Error err;
    std::string text;
    bool bad;
  };
  const Case cases[] = {
      {BadConnError(Error::New("connection reset")), "connection reset", true},
      {Error::Wrap(BadConnError(Error::New("gone")), "query"), "query: gone", true},
      {BadConnError(Error()), "driver: bad connection", true},
      {Error::New("driver: bad connection"), "driver: bad connection", false},  // same text, not the signal
      {Error::Wrap(Error::New("timeout"), "query"), "query: timeout", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.err.Text(), c.text);
    EXPECT_EQ(c.err.Is(ErrBadConn()), c.bad) << c.text;
  }
}

// A driver name not registered before (the registry lives as long as the
// process, and tests may run repeatedly).
std::string FreshName(const std::string& base) {
  // The counter is static and atomic, so every call in the process yields a new suffix: base-1,
  // then base-2, and so on.
  static std::atomic<int> counter{0};
  return base + "-" + std::to_string(++counter);
}

TEST(SqlDriverTest, Registry) {
  const std::string name = FreshName("sqldb-test-registry");
  auto first = std::make_shared<FakeDriver>(std::make_shared<FakeState>());
  auto second = std::make_shared<FakeDriver>(std::make_shared<FakeState>());
  // A second driver under a name already taken is refused and the first one stays. A null driver
  // is refused and leaves the name unregistered.
  EXPECT_TRUE(RegisterDriver(name, first));
  EXPECT_FALSE(RegisterDriver(name, second));
  EXPECT_FALSE(RegisterDriver("sqldb-test-null", nullptr));
  EXPECT_EQ(LookupDriver(name), first);
  EXPECT_EQ(LookupDriver("sqldb-test-null"), nullptr);
  EXPECT_EQ(LookupDriver("sqldb-test-none"), nullptr);
}

TEST(SqlDbOpenTest, ByName) {
  auto state = std::make_shared<FakeState>();
  auto driver = std::make_shared<FakeDriver>(state);
  const std::string name = FreshName("sqldb-test-open");
  ASSERT_TRUE(RegisterDriver(name, driver));

  // An unknown name fails before any driver runs.
  auto unknown = DB::Open("sqldb-test-nothing", "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "sql: unknown driver \"sqldb-test-nothing\" (forgotten import?)");

  // The fake driver refuses the data source "refuse", and Open passes that driver's own error
  // through.
  auto refused = DB::Open(name, "refuse");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().SameAs(driver->refusal));

  auto db = DB::Open(name, "ok");
  ASSERT_TRUE(db);
  EXPECT_EQ(state->Take(), Events{});  // no connection before the first use
  ASSERT_TRUE((*db)->Ping(Context::Background()));
  EXPECT_EQ(state->Take(), (Events{"c1 connect", "c1 ping"}));
}

// ---- Arguments ----

TEST(SqlConvertArgsTest, DriverKinds) {
  struct Case {
    Value in;
    Value out;
  };
  // A uint64 becomes int64 when it fits, up to int64's maximum. A float widens to double and
  // OtherValue becomes its text. Bytes with an embedded zero byte, Time and the remaining kinds
  // pass unchanged.
  const Case cases[] = {
      {Null{}, Null{}},
      {int64_t{-5}, int64_t{-5}},
      {uint64_t{7}, int64_t{7}},
      {uint64_t{std::numeric_limits<int64_t>::max()}, std::numeric_limits<int64_t>::max()},
      {1.5f, 1.5},
      {2.25, 2.25},
      {true, true},
      {std::string("text"), std::string("text")},
      {Bytes{std::string("\x00\xff", 2)}, Bytes{std::string("\x00\xff", 2)}},
      {Time{86400, 5, 3600}, Time{86400, 5, 3600}},
      {OtherValue{"[1 2]"}, std::string("[1 2]")},
  };
  for (const Case& c : cases) {
    auto got = ConvertArgs({c.in});
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0], c.out) << "kind " << c.in.index();
  }
}

TEST(SqlConvertArgsTest, HighBitUint64Fails) {
  // The failing value is the second argument and the error names $2, so positions count from 1.
  auto got = ConvertArgs({int64_t{1}, uint64_t{1} << 63});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "sql: converting argument $2 type: uint64 values with high bit set are not supported");
}

// ---- The pool ----

class SqlDbTest : public ::testing::Test {
 protected:
  SqlDbTest() {
    state_ = std::make_shared<FakeState>();
    // Rows are served for the exact text "select n": two columns, their type names and three rows,
    // the second of them holding a null.
    state_->tables["select n"] = Table{{"n", "s"},
                                       {"BIGINT", "VARCHAR"},
                                       {{int64_t{1}, std::string("one")}, {int64_t{2}, Null{}},
                                        {int64_t{3}, std::string("three")}}};
    db_ = DB::OpenDB(std::make_unique<FakeConnector>(state_));
  }

  // On failure the error is reported through EXPECT and null is returned.
  std::unique_ptr<Rows> Query(const std::string& q = "select n", const std::vector<Value>& args = {}) {
    auto rows = db_->Query(bg_, q, args);
    EXPECT_TRUE(rows) << rows.error().Text();
    return rows ? std::move(*rows) : nullptr;
  }

  Context bg_ = Context::Background();
  std::shared_ptr<FakeState> state_;
  std::shared_ptr<DB> db_;
};

TEST_F(SqlDbTest, ExecReusesTheIdleConnection) {
  auto r = db_->Exec(bg_, "create table t");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rows_affected, 1);
  ASSERT_TRUE(db_->Exec(bg_, "drop table t"));
  // The second Exec finds c1 idle and reuses it, so only one connect is logged.
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c1 exec create table t", "c1 exec drop table t"}));
  EXPECT_EQ(db_->OpenConnectionsForTest(), 1);
}

TEST_F(SqlDbTest, IdleConnectionsAreCapped) {
  std::vector<std::unique_ptr<Rows>> held;
  // Each open Rows holds its own connection, so three Rows force c1, c2 and c3.
  for (int i = 0; i < 3; ++i) held.push_back(Query());
  EXPECT_EQ(db_->OpenConnectionsForTest(), 3);
  state_->Take();
  held.clear();  // c1 and c2 go idle, c3 finds no room
  EXPECT_EQ(state_->Take(), (Events{"c1 rows close", "c2 rows close", "c3 rows close", "c3 close"}));
  EXPECT_EQ(db_->OpenConnectionsForTest(), 2);

  // By default at most two connections stay idle. With c1 and c2 idle, Exec takes c2, the one
  // returned last.
  ASSERT_TRUE(db_->Exec(bg_, "a"));
  EXPECT_EQ(state_->Take(), (Events{"c2 exec a"}));

  // An idle cap of 0 closes both idle connections at once. After that each connection is closed
  // when its work ends, so c4 is opened and closed for one Exec, and the numbering keeps counting.
  db_->SetMaxIdleConns(0);
  EXPECT_EQ(state_->Take(), (Events{"c1 close", "c2 close"}));
  ASSERT_TRUE(db_->Exec(bg_, "b"));
  EXPECT_EQ(state_->Take(), (Events{"c4 connect", "c4 exec b", "c4 close"}));
  EXPECT_EQ(db_->OpenConnectionsForTest(), 0);
}

TEST_F(SqlDbTest, InvalidConnectionIsNotKept) {
  // The fake reports its connections as invalid, so c1 is closed on return instead of going idle.
  state_->invalid = true;
  ASSERT_TRUE(db_->Exec(bg_, "a"));
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c1 exec a", "c1 close"}));
  EXPECT_EQ(db_->OpenConnectionsForTest(), 0);
}

TEST_F(SqlDbTest, SkipFallsBackToPrepare) {
  // With arguments, the direct exec on c1 is declined. DB then prepares the text as s1, runs it
  // with the converted value and closes s1, and rows_affected comes from that statement.
  auto r = db_->Exec(bg_, "insert ?", {uint64_t{7}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rows_affected, 2);
  EXPECT_EQ(state_->Take(),
            (Events{"c1 connect", "c1 exec insert ? [7]", "c1 prepare insert ?", "c1 s1 exec [7]", "c1 s1 close"}));

  state_->tables["select ?"] = state_->tables["select n"];
  // The float 1.5f reaches the driver as the double 1.5. s2 stays open while the rows are read and
  // is closed right after them.
  auto rows = Query("select ?", {1.5f});
  ASSERT_TRUE(rows);
  int n = 0;
  while (rows->Next()) ++n;
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(rows->Err());
  // The statement prepared for the rows is closed with them.
  EXPECT_EQ(state_->Take(), (Events{"c1 query select ? [1.5d]", "c1 prepare select ?", "c1 s2 query [1.5d]",
                                    "c1 rows close", "c1 s2 close"}));
  EXPECT_EQ(db_->OpenConnectionsForTest(), 1);
}

TEST_F(SqlDbTest, FallbackReportsStatementCloseFailure) {
  // The Exec itself succeeds through the prepare fallback, but the failure to close its statement
  // becomes the result.
  state_->stmt_close_error = Error::New("batch refused");
  auto r = db_->Exec(bg_, "insert ?", {int64_t{1}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().SameAs(state_->stmt_close_error));
}

TEST_F(SqlDbTest, ArgumentCountIsChecked) {
  // The statement declares two inputs, so one argument is refused after prepare and s1 is closed
  // without running.
  state_->num_input = 2;
  auto r = db_->Exec(bg_, "insert ?, ?", {int64_t{1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "sql: expected 2 arguments, got 1");
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c1 exec insert ?, ? [1]", "c1 prepare insert ?, ?",
                                    "c1 s1 close"}));

  auto bad = db_->Exec(bg_, "insert ?", {uint64_t{1} << 63});
  ASSERT_FALSE(bad);
  EXPECT_EQ(state_->Take(), Events{});  // refused before a driver saw it
}

struct RetryCase {
  int bad;  // failures before success
  bool ok;
  // The full event log expected for that number of failures.
  Events events;
};

TEST_F(SqlDbTest, BadConnectionIsDiscardedAndRetried) {
  const RetryCase cases[] = {
      {1, true, {"c1 connect", "c1 exec x", "c1 close", "c2 connect", "c2 exec x"}},
      {2, true, {"c1 connect", "c1 exec x", "c1 close", "c2 connect", "c2 exec x", "c2 close", "c3 connect",
                 "c3 exec x"}},
      {3, false, {"c1 connect", "c1 exec x", "c1 close", "c2 connect", "c2 exec x", "c2 close", "c3 connect",
                  "c3 exec x", "c3 close"}},
  };
  for (const RetryCase& c : cases) {
    auto state = std::make_shared<FakeState>();
    auto db = DB::OpenDB(std::make_unique<FakeConnector>(state));
    // bad_conn_budget makes that many calls fail as bad connections. Each failed connection is
    // closed and a new one opened. With 3 failures all three tries are used up, so ErrBadConn
    // comes back and no connection stays open.
    state->bad_conn_budget = c.bad;
    auto r = db->Exec(bg_, "x");
    EXPECT_EQ(r.has_value(), c.ok) << c.bad;
    if (!r) {
      EXPECT_TRUE(r.error().SameAs(ErrBadConn()));
    }
    EXPECT_EQ(state->Take(), c.events) << c.bad;
    EXPECT_EQ(db->OpenConnectionsForTest(), c.ok ? 1 : 0);
  }
}

TEST_F(SqlDbTest, EveryEntryPointRetriesBadConnections) {
  struct Case {
    const char* name;
    std::function<bool(DB&)> run;  // drops what it got
    Events events;
  };
  // With a budget of 1, each entry point fails once on c1, closes it and succeeds on c2. Dropping
  // the result at the end of run closes the rows or s1, or for Begin rolls back, while c2 stays
  // open.
  const Case cases[] = {
      {"ping", [&](DB& db) { return db.Ping(bg_).has_value(); },
       {"c1 connect", "c1 ping", "c1 close", "c2 connect", "c2 ping"}},
      {"query", [&](DB& db) { return db.Query(bg_, "select n").has_value(); },
       {"c1 connect", "c1 query select n", "c1 close", "c2 connect", "c2 query select n", "c2 rows close"}},
      {"prepare", [&](DB& db) { return db.Prepare(bg_, "p").has_value(); },
       {"c1 connect", "c1 prepare p", "c1 close", "c2 connect", "c2 prepare p", "c2 s1 close"}},
      {"begin", [&](DB& db) { return db.Begin(bg_).has_value(); },
       {"c1 connect", "c1 begin isolation=0 read_only=false", "c1 close", "c2 connect",
        "c2 begin isolation=0 read_only=false", "c2 rollback"}},
  };
  for (const Case& c : cases) {
    auto state = std::make_shared<FakeState>();
    state->tables = state_->tables;
    state->bad_conn_budget = 1;
    auto db = DB::OpenDB(std::make_unique<FakeConnector>(state));
    EXPECT_TRUE(c.run(*db)) << c.name;
    EXPECT_EQ(state->Take(), c.events) << c.name;
    EXPECT_EQ(db->OpenConnectionsForTest(), 1) << c.name;
  }
}

TEST_F(SqlDbTest, OtherFailuresAreNotRetried) {
  // Any other failure comes back as it is, after a single try, and c1 goes back to the pool.
  state_->exec_error = Error::New("syntax error");
  auto r = db_->Exec(bg_, "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().SameAs(state_->exec_error));
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c1 exec x"}));
  EXPECT_EQ(db_->OpenConnectionsForTest(), 1);  // kept for reuse
}

TEST_F(SqlDbTest, LastTryTakesANewConnection) {
  // Room for three idle connections lets c1, c2 and c3 all go idle when the Rows are dropped, with
  // c3 returned last.
  db_->SetMaxIdleConns(3);
  {
    std::vector<std::unique_ptr<Rows>> held;
    for (int i = 0; i < 3; ++i) held.push_back(Query());
  }
  state_->Take();
  state_->dead = {1, 2, 3};  // the server forgot every pooled connection
  // The pooled tries take c3, then c2, and close each one as dead. The last try opens c4 instead
  // of taking c1, so c1 stays idle and untouched.
  auto r = db_->Exec(bg_, "x");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(state_->Take(),
            (Events{"c3 exec x", "c3 close", "c2 exec x", "c2 close", "c4 connect", "c4 exec x"}));
  EXPECT_EQ(db_->OpenConnectionsForTest(), 2);  // c1 and c4
}

TEST_F(SqlDbTest, CancelledContext) {
  auto [ctx, cancel] = Context::WithCancel(bg_);
  // Each entry point stops on the cancelled context before any connection is opened, so nothing is
  // logged.
  cancel();
  EXPECT_TRUE(db_->Ping(ctx).error().SameAs(ContextCanceled()));
  EXPECT_TRUE(db_->Exec(ctx, "x").error().SameAs(ContextCanceled()));
  EXPECT_TRUE(db_->Query(ctx, "select n").error().SameAs(ContextCanceled()));
  EXPECT_TRUE(db_->Prepare(ctx, "x").error().SameAs(ContextCanceled()));
  EXPECT_TRUE(db_->Begin(ctx).error().SameAs(ContextCanceled()));
  EXPECT_EQ(state_->Take(), Events{});
}

TEST_F(SqlDbTest, CancelWhileReadingEndsTheRows) {
  auto [ctx, cancel] = Context::WithCancel(bg_);
  auto rows = db_->Query(ctx, "select n");
  ASSERT_TRUE(rows);
  ASSERT_TRUE((*rows)->Next());
  // Cancelling after the first row makes the next call to Next stop with the context's error. The
  // driver rows are closed and c1 returns to the pool.
  cancel();
  EXPECT_FALSE((*rows)->Next());
  EXPECT_TRUE((*rows)->Err().SameAs(ContextCanceled()));
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c1 query select n", "c1 rows close"}));
  EXPECT_EQ(db_->OpenConnectionsForTest(), 1);
}

// ---- Rows ----

TEST_F(SqlDbTest, RowsReadToTheEnd) {
  auto rows = Query();
  EXPECT_EQ(rows->Columns(), (std::vector<std::string>{"n", "s"}));
  auto types = rows->ColumnTypes();
  ASSERT_TRUE(types);
  ASSERT_EQ(types->size(), 2u);
  EXPECT_EQ((*types)[0].name, "n");
  EXPECT_EQ((*types)[0].database_type_name, "BIGINT");
  EXPECT_EQ((*types)[1].database_type_name, "VARCHAR");

  std::vector<std::vector<Value>> got;
  while (rows->Next()) got.push_back(rows->TakeRow());
  EXPECT_EQ(got, (std::vector<std::vector<Value>>{{int64_t{1}, std::string("one")},
                                                 {int64_t{2}, Null{}},
                                                 {int64_t{3}, std::string("three")}}));
  EXPECT_FALSE(rows->Err());
  // The end of the rows gives the connection back before Close.
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c1 query select n", "c1 rows close"}));
  // Exec reuses c1 while the Rows object still exists, which shows the connection was released
  // when the end was reached.
  ASSERT_TRUE(db_->Exec(bg_, "x"));
  EXPECT_EQ(state_->Take(), (Events{"c1 exec x"}));
  EXPECT_FALSE(rows->Next());
  // Close after the end logs nothing. Column names stay readable afterwards, but column types fail
  // once the rows are closed.
  EXPECT_TRUE(rows->Close());
  EXPECT_EQ(rows->Columns().size(), 2u);
  EXPECT_EQ(rows->ColumnTypes().error().Text(), "sql: Rows are closed");
  EXPECT_EQ(state_->Take(), Events{});
}

TEST_F(SqlDbTest, EarlyCloseReturnsTheConnection) {
  auto rows = Query();
  ASSERT_TRUE(rows->Next());
  // Row reads the current row in place; index 1 is column s.
  EXPECT_EQ(rows->Row()[1], Value(std::string("one")));
  ASSERT_TRUE(rows->Close());
  ASSERT_TRUE(db_->Exec(bg_, "x"));
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c1 query select n", "c1 rows close", "c1 exec x"}));
  { auto dropped = Query(); }  // the destructor closes too
  EXPECT_EQ(state_->Take(), (Events{"c1 query select n", "c1 rows close"}));
}

TEST_F(SqlDbTest, RowsCloseFailure) {
  state_->rows_close_error = Error::New("close failed");
  auto rows = Query();
  // The driver's close fails. Each Query logs one rows close, even though the first Rows is closed
  // twice.
  auto first = rows->Close();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().SameAs(state_->rows_close_error));
  auto second = rows->Close();  // one close, the same outcome
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().SameAs(state_->rows_close_error));

  auto read = Query();
  while (read->Next()) {
  }
  // Reading to the end closes the rows, so Err reports the close failure.
  EXPECT_TRUE(read->Err().SameAs(state_->rows_close_error));
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c1 query select n", "c1 rows close", "c1 query select n",
                                    "c1 rows close"}));
}

TEST_F(SqlDbTest, ReadFailure) {
  struct Case {
    Error err;
    int open_after;
    Events events;
  };
  const Case cases[] = {
      {Error::New("fetch failed"), 1, {"c1 connect", "c1 query select n", "c1 rows close"}},
      {BadConnError(Error::New("reset")), 0, {"c1 connect", "c1 query select n", "c1 rows close", "c1 close"}},
  };
  for (const Case& c : cases) {
    auto state = std::make_shared<FakeState>();
    state->tables = state_->tables;
    state->next_error = c.err;
    // The first Next succeeds and the second gets the scripted error. A plain error leaves c1 in
    // the pool, while a bad-connection error also closes c1. Either way Row is empty afterwards.
    state->next_error_at = 1;
    auto db = DB::OpenDB(std::make_unique<FakeConnector>(state));
    auto rows = db->Query(bg_, "select n");
    ASSERT_TRUE(rows);
    EXPECT_TRUE((*rows)->Next());
    EXPECT_FALSE((*rows)->Next());
    EXPECT_TRUE((*rows)->Err().SameAs(c.err));
    EXPECT_TRUE((*rows)->Row().empty());
    EXPECT_EQ(state->Take(), c.events) << c.err.Text();
    EXPECT_EQ(db->OpenConnectionsForTest(), c.open_after);
  }
}

// ---- Stmt ----

TEST_F(SqlDbTest, StatementKeepsItsConnection) {
  // The statement keeps c1 between its calls, so the DB-level Exec must open c2, and both
  // statement runs stay on c1.
  auto stmt = db_->Prepare(bg_, "insert ?");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE((*stmt)->Exec(bg_, {int64_t{1}}));
  ASSERT_TRUE(db_->Exec(bg_, "x"));  // another task's work needs another connection
  ASSERT_TRUE((*stmt)->Exec(bg_, {std::string("b")}));
  state_->stmt_close_error = Error::New("batch refused");
  // The close failure is returned once. A second Close succeeds with no driver call, and later
  // calls report the statement as closed.
  auto closed = (*stmt)->Close();
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().SameAs(state_->stmt_close_error));
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c1 prepare insert ?", "c1 s1 exec [1]", "c2 connect", "c2 exec x",
                                    "c1 s1 exec ['b']", "c1 s1 close"}));
  EXPECT_EQ(db_->OpenConnectionsForTest(), 2);
  EXPECT_EQ((*stmt)->Exec(bg_, {}).error().Text(), "sql: statement is closed");
  EXPECT_EQ((*stmt)->Query(bg_, {}).error().Text(), "sql: statement is closed");
  EXPECT_TRUE((*stmt)->Close());
  EXPECT_EQ(state_->Take(), Events{});
}

TEST_F(SqlDbTest, StatementChecksArguments) {
  state_->num_input = 1;
  auto stmt = db_->Prepare(bg_, "insert ?");
  ASSERT_TRUE(stmt);
  // Argument count, conversion and context are all checked before s1 runs: the log holds only
  // connect and prepare.
  EXPECT_EQ((*stmt)->Exec(bg_, {}).error().Text(), "sql: expected 1 arguments, got 0");
  EXPECT_FALSE((*stmt)->Exec(bg_, {uint64_t{1} << 63}));
  auto [ctx, cancel] = Context::WithCancel(bg_);
  cancel();
  EXPECT_TRUE((*stmt)->Exec(ctx, {int64_t{1}}).error().SameAs(ContextCanceled()));
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c1 prepare insert ?"}));
}

// Arguments that need no conversion pass as they are; any other kind in a
// row still reaches the driver converted.
TEST_F(SqlDbTest, StatementConvertsArgumentsPerRow) {
  auto stmt = db_->Prepare(bg_, "insert ?");
  ASSERT_TRUE(stmt);
  // Rows two to four each hold one value that needs converting: uint64 7 becomes 7, 1.5f becomes
  // the double 1.5 and OtherValue becomes the text '[1 2]'.
  ASSERT_TRUE((*stmt)->Exec(bg_, {int64_t{1}, std::string("a"), 0.5, Null{}}));
  ASSERT_TRUE((*stmt)->Exec(bg_, {uint64_t{7}, std::string("b")}));
  ASSERT_TRUE((*stmt)->Exec(bg_, {int64_t{2}, 1.5f}));
  ASSERT_TRUE((*stmt)->Exec(bg_, {OtherValue{"[1 2]"}, int64_t{3}}));
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c1 prepare insert ?", "c1 s1 exec [1,'a',0.5d,NULL]",
                                    "c1 s1 exec [7,'b']", "c1 s1 exec [2,1.5d]", "c1 s1 exec ['[1 2]',3]"}));
}

TEST_F(SqlDbTest, StatementOnBadConnectionIsDiscarded) {
  auto stmt = db_->Prepare(bg_, "insert ?");
  ASSERT_TRUE(stmt);
  // With c1 dead, the statement's Exec fails with the bad-connection mark and the driver's own
  // text, and no other connection is tried. Dropping the statement closes s1, then discards c1.
  state_->dead = {1};
  auto r = (*stmt)->Exec(bg_, {int64_t{1}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrBadConn()));
  EXPECT_EQ(r.error().Text(), "connection reset by peer");
  stmt->reset();
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c1 prepare insert ?", "c1 s1 exec [1]", "c1 s1 close",
                                    "c1 close"}));
  EXPECT_EQ(db_->OpenConnectionsForTest(), 0);
}

TEST_F(SqlDbTest, StatementCloseClosesItsRows) {
  auto stmt = db_->Prepare(bg_, "select n");
  ASSERT_TRUE(stmt);
  auto rows = (*stmt)->Query(bg_);
  ASSERT_TRUE(rows);
  ASSERT_TRUE((*rows)->Next());
  // Closing the statement first closes the driver rows opened from it, then s1. The Rows then
  // report the statement as closed, and their own Close succeeds with no driver call.
  ASSERT_TRUE((*stmt)->Close());
  EXPECT_FALSE((*rows)->Next());
  EXPECT_EQ((*rows)->Err().Text(), "sql: statement is closed");
  EXPECT_TRUE((*rows)->Close());
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c1 prepare select n", "c1 s1 query", "c1 rows close",
                                    "c1 s1 close"}));
  EXPECT_EQ(db_->OpenConnectionsForTest(), 1);
}

// ---- Tx ----

TEST_F(SqlDbTest, TransactionCommit) {
  // The options reach the driver's begin. While the transaction holds c1, the DB-level Exec opens
  // c2, and the transaction's Exec with an argument falls back to prepare on c1.
  auto tx = db_->Begin(bg_, TxOptions{IsolationLevel::kSerializable, true});
  ASSERT_TRUE(tx);
  ASSERT_TRUE((*tx)->Exec(bg_, "update"));
  ASSERT_TRUE(db_->Exec(bg_, "outside"));  // not on the transaction's connection
  ASSERT_TRUE((*tx)->Exec(bg_, "insert ?", {int64_t{4}}));
  ASSERT_TRUE((*tx)->Commit());
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c1 begin isolation=6 read_only=true", "c1 exec update",
                                    "c2 connect", "c2 exec outside", "c1 exec insert ? [4]", "c1 prepare insert ?",
                                    "c1 s1 exec [4]", "c1 s1 close", "c1 commit"}));
  EXPECT_EQ(db_->OpenConnectionsForTest(), 2);

  // After Commit every operation fails with this text, and dropping the transaction logs nothing
  // more.
  const std::string done = "sql: transaction has already been committed or rolled back";
  EXPECT_EQ((*tx)->Exec(bg_, "x").error().Text(), done);
  EXPECT_EQ((*tx)->Query(bg_, "select n").error().Text(), done);
  EXPECT_EQ((*tx)->Prepare(bg_, "x").error().Text(), done);
  EXPECT_EQ((*tx)->Commit().error().Text(), done);
  EXPECT_EQ((*tx)->Rollback().error().Text(), done);
  tx->reset();
  EXPECT_EQ(state_->Take(), Events{});
}

TEST_F(SqlDbTest, TransactionRollbackAndDestructor) {
  {
    auto tx = db_->Begin(bg_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->Rollback());
  }
  { auto tx = db_->Begin(bg_); }
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c1 begin isolation=0 read_only=false", "c1 rollback",
                                    "c1 begin isolation=0 read_only=false", "c1 rollback"}));
  EXPECT_EQ(db_->OpenConnectionsForTest(), 1);
}

TEST_F(SqlDbTest, TransactionCommitFailure) {
  state_->commit_error = Error::New("conflict");
  auto tx = db_->Begin(bg_);
  ASSERT_TRUE(tx);
  auto s = (*tx)->Commit();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().SameAs(state_->commit_error));
  // A failed commit still leaves c1 open in the pool.
  EXPECT_EQ(db_->OpenConnectionsForTest(), 1);
}

TEST_F(SqlDbTest, TransactionEndClosesItsStatementsAndRows) {
  auto tx = db_->Begin(bg_);
  ASSERT_TRUE(tx);
  auto stmt = (*tx)->Prepare(bg_, "select n");
  ASSERT_TRUE(stmt);
  auto stmt_rows = (*stmt)->Query(bg_);
  ASSERT_TRUE(stmt_rows);
  auto rows = (*tx)->Query(bg_, "select n");
  ASSERT_TRUE(rows);
  ASSERT_TRUE((*rows)->Next());
  ASSERT_TRUE((*tx)->Commit());
  // Commit first closes the statement's rows, then the statement, then the transaction's own rows,
  // and only then commits on c1.
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c1 begin isolation=0 read_only=false", "c1 prepare select n",
                                    "c1 s1 query", "c1 query select n", "c1 rows close", "c1 s1 close",
                                    "c1 rows close", "c1 commit"}));
  const std::string done = "sql: transaction has already been committed or rolled back";
  EXPECT_FALSE((*rows)->Next());
  EXPECT_EQ((*rows)->Err().Text(), done);
  EXPECT_FALSE((*stmt_rows)->Next());
  EXPECT_EQ((*stmt_rows)->Err().Text(), done);
  EXPECT_EQ((*stmt)->Exec(bg_).error().Text(), "sql: statement is closed");
  // The connection is back in the pool and belongs to the next task.
  ASSERT_TRUE(db_->Exec(bg_, "x"));
  // Dropping these objects logs nothing, since the commit already closed each of them.
  stmt_rows->reset();
  stmt->reset();
  rows->reset();
  EXPECT_EQ(state_->Take(), (Events{"c1 exec x"}));
}

TEST_F(SqlDbTest, TransactionRollsBackWhenItsContextIsDone) {
  auto [ctx, cancel] = Context::WithCancel(bg_);
  auto tx = db_->Begin(ctx);
  ASSERT_TRUE(tx);
  cancel();
  // On the cancelled context Commit rolls back instead and returns the context's error. A second
  // Commit finds the transaction finished.
  EXPECT_TRUE((*tx)->Commit().error().SameAs(ContextCanceled()));
  EXPECT_EQ((*tx)->Commit().error().Text(), "sql: transaction has already been committed or rolled back");
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c1 begin isolation=0 read_only=false", "c1 rollback"}));
}

// ---- Closing the handle ----

TEST_F(SqlDbTest, CloseWithRowsOpen) {
  ASSERT_TRUE(db_->Exec(bg_, "warm"));  // c1 idle
  auto held = Query();                  // takes c1
  auto rows = Query();                  // c2
  held.reset();                         // c1 idle again
  state_->Take();
  // Close shuts only the idle c1, because c2 is still held by the open Rows. The second Close
  // changes nothing.
  db_->Close();
  db_->Close();
  EXPECT_EQ(state_->Take(), (Events{"c1 close"}));
  EXPECT_EQ(db_->OpenConnectionsForTest(), 1);

  const std::string closed = "sql: database is closed";
  EXPECT_EQ(db_->Exec(bg_, "x").error().Text(), closed);
  EXPECT_EQ(db_->Query(bg_, "select n").error().Text(), closed);
  EXPECT_EQ(db_->Ping(bg_).error().Text(), closed);
  EXPECT_EQ(db_->Prepare(bg_, "x").error().Text(), closed);
  EXPECT_EQ(db_->Begin(bg_).error().Text(), closed);

  int n = 0;
  while (rows->Next()) ++n;  // the open rows still read
  EXPECT_EQ(n, 3);
  // Reaching the end of those rows also closes c2, since a closed handle keeps no idle
  // connections.
  EXPECT_EQ(state_->Take(), (Events{"c2 rows close", "c2 close"}));
  EXPECT_EQ(db_->OpenConnectionsForTest(), 0);
}

TEST_F(SqlDbTest, RowsKeepTheHandleAlive) {
  auto rows = Query();
  std::weak_ptr<DB> weak = db_;
  // The open Rows share ownership of the handle, so dropping the test's pointer does not destroy
  // it. Closing the Rows releases it, and destroying the handle closes c1.
  db_.reset();
  EXPECT_FALSE(weak.expired());
  ASSERT_TRUE(rows->Close());
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c1 query select n", "c1 rows close", "c1 close"}));
}

// ---- Concurrency ----

TEST_F(SqlDbTest, OneTaskPerConnection) {
  // With logging off, a delay on each driver call widens the window in which two tasks could meet
  // on one connection. The fake counts such overlaps.
  state_->log = false;
  state_->delay = std::chrono::microseconds(20);
  constexpr int kThreads = 8;
  constexpr int kRounds = 30;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Eight threads run 30 rounds each. One round in three is an Exec, and the rest read all
        // three rows.
        if ((i + t) % 3 == 0) {
          if (!db_->Exec(bg_, "insert ?", {int64_t{i}})) failures++;
          continue;
        }
        auto rows = db_->Query(bg_, "select n");
        if (!rows) {
          failures++;
          continue;
        }
        int n = 0;
        while ((*rows)->Next()) ++n;
        if (n != 3 || (*rows)->Err()) failures++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(state_->overlaps.load(), 0);
  const int open = db_->OpenConnectionsForTest();
  // Once all work ends at most two connections stay idle. Connects minus closes must equal what
  // the pool still counts.
  EXPECT_LE(open, 2);
  EXPECT_EQ(state_->Get(state_->connects) - state_->Get(state_->closes), open);
  db_->Close();
  EXPECT_EQ(db_->OpenConnectionsForTest(), 0);
  EXPECT_EQ(state_->Get(state_->connects), state_->Get(state_->closes));
}

TEST_F(SqlDbTest, APinnedConnectionPreparesOnItsOwnSession) {
  // Another connection is idle: the pinned one still runs everything.
  auto busy = db_->Pin(bg_);
  ASSERT_TRUE(busy);
  // busy pins c1 and conn pins c2. Closing busy returns c1 to the pool, yet everything run through
  // conn, Prepare included, stays on c2.
  auto conn = db_->Pin(bg_);
  ASSERT_TRUE(conn);
  (*busy)->Close();
  ASSERT_TRUE((*conn)->Exec(bg_, "use d"));
  auto stmt = (*conn)->Prepare(bg_, "insert ?");
  ASSERT_TRUE(stmt) << stmt.error().Text();
  ASSERT_TRUE((*stmt)->Exec(bg_, {int64_t{1}}));
  // The statement borrows the connection: closing the connection closes it.
  (*conn)->Close();
  EXPECT_EQ(state_->Take(), (Events{"c1 connect", "c2 connect", "c2 exec use d", "c2 prepare insert ?",
                                    "c2 s1 exec [1]", "c2 s1 close"}));
  // After the connection's Close, the statement reports closed and the connection refuses new
  // work. The log shows no c2 close.
  EXPECT_EQ((*stmt)->Exec(bg_, {int64_t{2}}).error().Text(), "sql: statement is closed");
  EXPECT_EQ((*conn)->Prepare(bg_, "x").error().Text(), "sql: connection is already closed");
}

}  // namespace
}  // namespace kestrom::sql
