// The Avatica driver against the test Avatica server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "avatica/conn.h"
#include "avatica/driver.h"
#include "avatica/errors/response_error.h"
#include "avatica/on_connected.h"
#include "sql/reconnect.h"
#include "avatica/requests.pb.h"
#include "avatica/rows.h"
#include "peers/avatica/avatica_server.h"
#include "peers/avatica/drop_proxy.h"
#include "sql/db.h"
#include "support/run_binary.h"

namespace kestrom::avatica {
namespace {

using testing::AvaticaServer;
using testing::AvaticaServerOptions;
using testing::DropProxy;
using testing::ScriptedFault;
using testing::TempDir;

// Each test starts its own server on a SQLite file under a fresh temporary directory, so no state
// is carried between tests; SetUp registers the Avatica driver before any test opens a connector
// or a DB by driver name.
class AvaticaDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterAvaticaDriver(); }

  // The server is backed by "db.sqlite" in the test's directory, so the Sql calls below use SQLite
  // syntax (recursive common table expressions, x'..' blob literals, date and time functions).
  std::unique_ptr<AvaticaServer> Start(AvaticaServerOptions options = {}) {
    auto server = std::make_unique<AvaticaServer>(std::move(options), dir_.path() + "/db.sqlite");
    return server;
  }

  // Opens one driver connection directly.
  std::unique_ptr<Conn> Open(const std::string& dsn, const Context& ctx = Context::Background()) {
    // Goes through a connector rather than sql::DB, so no pool, retry or argument conversion is
    // involved: the test sees exactly what the driver returns. A failed connect is reported as a
    // test failure and yields nullptr, so callers must check before use.
    Result<std::unique_ptr<sql::DriverConn>> c = NewConnector(dsn)->Connect(ctx);
    EXPECT_TRUE(c) << (c ? "" : c.error().Text());
    if (!c) return nullptr;
    // The connector hands back the driver's own Conn behind the DriverConn interface; release plus
    // static_cast moves ownership into a unique_ptr of the concrete type, so tests can reach
    // members such as connection_id() and Call.
    return std::unique_ptr<Conn>(static_cast<Conn*>(c->release()));
  }

  // The names of every request the server has recorded, in the order it received them;
  // ClearRequests resets what this sees.
  static std::vector<std::string> Names(const AvaticaServer& s) {
    std::vector<std::string> names;
    for (const auto& r : s.Requests()) names.push_back(r.name);
    return names;
  }

  // A table `name` with one integer column k holding 1 to n.
  static void Numbers(AvaticaServer& server, const std::string& name, int n) {
    // The recursive query counts x from 1 while x < n, then inserts every x. For n = 3 it yields
    // 1, 2 and 3; the table then holds exactly n rows in ascending order.
    server.Sql("create table " + name + " (k integer); with recursive c(x) as (select 1 union all select x + 1 from c "
               "where x < " + std::to_string(n) + ") insert into " + name + " select x from c;");
  }

  // Counts recorded requests of one name; used to show how many fetches, opens or executions
  // actually went to the server.
  static int Count(const AvaticaServer& s, const std::string& name) {
    int n = 0;
    for (const auto& r : s.Requests()) n += r.name == name;
    return n;
  }

  // All rows of a query, each cell as the driver gave it.
  static std::vector<std::vector<sql::Value>> ReadAll(sql::DriverRows& rows) {
    // Collects every row until the cursor stops. The first failing Next ends the loop: the end of
    // the rows is expected, and any other error is reported as a test failure while the rows read
    // so far are still returned.
    std::vector<std::vector<sql::Value>> out;
    // One buffer is reused for each Next, which refills it; each row is copied into the result
    // before the next call overwrites it.
    std::vector<sql::Value> row;
    while (true) {
      Status s = rows.Next(row);
      if (!s) {
        EXPECT_TRUE(s.error().Is(sql::ErrEndOfRows())) << s.error().Text();
        break;
      }
      out.push_back(row);
    }
    return out;
  }

  TempDir dir_;
};

TEST_F(AvaticaDriverTest, OpensWithPropertiesAndPicksTheAdapter) {
  AvaticaServerOptions o;
  o.driver_name = "HSQL Database Engine Driver";
  auto server = Start(o);
  auto connector = NewConnector(server->url() + "/api/v2/avatica?username=alice&password=pw");
  // Properties set through Info are combined with those of the DSN; the expected set below shows
  // the DSN's username and password win over Info's user, and that schema does not keep Info's
  // value.
  connector->Info = {{"AutoCommit", "false"}, {"user", "bob"}, {"database", "d"}, {"schema", "x"}};
  Result<std::unique_ptr<sql::DriverConn>> c = connector->Connect(Context::Background());
  ASSERT_TRUE(c) << c.error().Text();
  // Connect sends exactly two requests: it opens the server connection and asks for the database
  // properties, from which the adapter is chosen.
  EXPECT_EQ(Names(*server), (std::vector<std::string>{"OpenConnectionRequest", "DatabasePropertyRequest"}));
  const std::vector<std::pair<std::string, std::string>> want = {
      {"AutoCommit", "false"}, {"Consistency", "8"}, {"database", "d"},
      {"password", "pw"},      {"schema", "avatica"}, {"user", "alice"}};
  EXPECT_EQ(server->LastOpenInfo(), want);
  auto* conn = static_cast<Conn*>(c->get());
  // The server reports the "HSQL Database Engine Driver" name set above, and the adapter picked
  // for it supplies its own ping statement.
  EXPECT_EQ(conn->adapter().GetPingStatement(), "SELECT 1 FROM INFORMATION_SCHEMA.SYSTEM_USERS");
  // The id: 36 characters, lower-case hex in groups 8-4-4-4-12.
  const std::string& id = conn->connection_id();
  // The id has 36 characters: 32 hex digits plus 4 dashes, at indexes 8, 13, 18 and 23 (groups of
  // 8, 4, 4, 4 and 12).
  ASSERT_EQ(id.size(), 36u);
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-');
    } else {
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) && !std::isupper(static_cast<unsigned char>(id[i])));
    }
  }
  // The server knows exactly this one connection, and Close removes it, so the driver's Close
  // reaches the server.
  EXPECT_EQ(server->OpenConnectionIds(), std::vector<std::string>{id});
  ASSERT_TRUE((*c)->Close());
  EXPECT_TRUE(server->OpenConnectionIds().empty());
  // Everything after Close is the bad-connection error.
  EXPECT_TRUE((*c)->Close().error().Is(sql::ErrBadConn()));
  EXPECT_TRUE((*c)->Exec(Context::Background(), "select 1", {}).error().Is(sql::ErrBadConn()));
  // Ping after Close still fails, but it wraps the bad-connection text in its own message without
  // keeping the marker, so Is does not find ErrBadConn here.
  Status ping = (*c)->Ping(Context::Background());
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error().Text(), "error pinging database: driver: bad connection");
  EXPECT_FALSE(ping.error().Is(sql::ErrBadConn()));
}

// The rows of the first frame (in the execute reply) and those of the
// fetched frames read alike: the same rows read in frames of any size are
// the rows of a single frame.
TEST_F(AvaticaDriverTest, RowsReadAlikeWhateverTheFrameSize) {
  auto server = Start();
  // 40 rows covering each column kind, with NULLs at regular steps (i when x is a multiple of 9,
  // bin when x is a multiple of 5, s when x % 4 is 0) so frames of any size cut through NULL and
  // non-NULL cells.
  server->Sql(
      "create table v (i bigint, f float, d double, dec decimal(10,2), b boolean, bin blob, dt date, tm time, "
      "ts timestamp, s varchar(40));"
      "with recursive n(x) as (select 1 union all select x + 1 from n where x < 40) "
      "insert into v select case when x % 9 = 0 then null else x * 1000003 - 20000000 end, x * 0.5, x * -1.25e10, "
      "x / 4.0, x % 2, case when x % 5 = 0 then null else x'00ff' || x end, date('2020-01-02', '+' || x || ' days'), "
      "time('03:04:05', '+' || x || ' minutes'), datetime('1969-12-31 23:59:00', '+' || (x * 7) || ' seconds'), "
      "case x % 4 when 0 then null when 1 then '' when 2 then cast(x'e9ff' as text) || x "
      "else 'a text of row ' || x || ', longer than a short string' end from n;");
  // Reads the whole table on a new direct connection with the given frame size; a failure gives an
  // empty result, which then differs from `whole`.
  auto read = [&](int frame) {
    auto conn = Open(server->url() + "/?frameMaxSize=" + std::to_string(frame));
    EXPECT_NE(conn, nullptr);
    if (conn == nullptr) return std::vector<std::vector<sql::Value>>();
    Result<std::unique_ptr<sql::DriverRows>> rows = conn->Query(Context::Background(), "select * from v", {});
    EXPECT_TRUE(rows) << rows.error().Text();
    if (!rows) return std::vector<std::vector<sql::Value>>();
    auto all = ReadAll(**rows);
    EXPECT_TRUE((*rows)->Close());
    return all;
  };
  // A frame of 1000 exceeds the 40 rows, so every row comes in the execute reply and no fetch is
  // needed; this is the reference the smaller frames are compared to.
  const std::vector<std::vector<sql::Value>> whole = read(1000);
  ASSERT_EQ(whole.size(), 40u);
  // Text that is not UTF-8 is bytes, the empty text stays text.
  EXPECT_EQ(whole[1][9], sql::Value(sql::Bytes{std::string("\xe9\xff") + "2"}));
  // Row index 0 is x = 1, where x % 4 is 1: the empty text stays a std::string rather than
  // becoming NULL or Bytes.
  EXPECT_EQ(whole[0][9], sql::Value(std::string()));
  // Frames of 1, 2, 7 and 39 split 40 rows unevenly (7 leaves a last frame of 5, 39 a last frame
  // of 1), so any loss or repetition at a frame boundary shows as a difference from `whole`.
  for (int frame : {1, 2, 7, 39}) EXPECT_EQ(read(frame), whole) << "frames of " << frame;
}

TEST_F(AvaticaDriverTest, TypedRowsAcrossFrames) {
  auto server = Start();
  server->Sql(
      "create table t (i bigint, n int, f float, d double, dec decimal(10,2), b boolean, bin blob, dt date, tm time, "
      "ts timestamp, s varchar(20));"
      "insert into t values (1, -2, 1.5, 2.25, '12.30', 1, x'00ff', '2020-01-02', '03:04:05.678', "
      "'2020-01-02 03:04:05.678', 'héllo');"
      "insert into t values (null, null, null, null, null, null, null, null, null, null, null);"
      "insert into t (i) values (3);");
  // With a frame of one row, the first row arrives in the execute reply and each later row needs
  // its own fetch.
  auto conn = Open(server->url() + "/?frameMaxSize=1");
  ASSERT_NE(conn, nullptr);
  Result<std::unique_ptr<sql::DriverRows>> rows = conn->Query(Context::Background(), "select * from t", {});
  ASSERT_TRUE(rows) << rows.error().Text();
  auto* r = static_cast<Rows*>(rows->get());
  EXPECT_EQ(r->Columns(), (std::vector<std::string>{"i", "n", "f", "d", "dec", "b", "bin", "dt", "tm", "ts", "s"}));
  EXPECT_EQ(*r->ColumnTypeNames(), (std::vector<std::string>{"BIGINT", "INTEGER", "FLOAT", "DOUBLE", "DECIMAL",
                                                              "BOOLEAN", "VARBINARY", "DATE", "TIME", "TIMESTAMP",
                                                              "VARCHAR"}));
  // Column 4 is dec, declared decimal(10,2): precision 10, scale 2, and true that both are known.
  EXPECT_EQ(r->ColumnPrecisionScale(4), std::make_tuple(int64_t{10}, int64_t{2}, true));
  EXPECT_EQ(r->ColumnScanType(0), ScanType::kInt64);
  auto all = ReadAll(**rows);
  ASSERT_EQ(all.size(), 3u);
  // The decimal '12.30' comes back as the text "12.3". The time 03:04:05 is 3*3600 + 4*60 + 5 =
  // 11045 seconds into its day; the timestamp is the date's 1577923200 plus those 11045 seconds,
  // 1577934245, with the 678 ms kept as nanoseconds.
  const std::vector<sql::Value> first = {int64_t{1},
                                         int64_t{-2},
                                         1.5f,
                                         2.25,
                                         std::string("12.3"),
                                         true,
                                         sql::Bytes{std::string("\0\xff", 2)},
                                         sql::Time{1577923200, 0, 0},
                                         sql::Time{-62167219200 + 11045, 678'000'000, 0},
                                         sql::Time{1577934245, 678'000'000, 0},
                                         std::string("héllo")};
  EXPECT_EQ(all[0], first);
  // The second row was inserted with NULL in every column, and each cell reads as Null whatever
  // the column's type.
  for (const sql::Value& v : all[1]) EXPECT_TRUE(std::holds_alternative<sql::Null>(v));
  ASSERT_TRUE((*rows)->Close());
  // One row per frame: the fetches name offsets 1 and 2.
  std::vector<uint64_t> offsets;
  for (const auto& req : server->Requests()) {
    if (req.name != "FetchRequest") continue;
    wire::FetchRequest f;
    ASSERT_TRUE(f.ParseFromString(req.wrapped));
    offsets.push_back(f.offset());
    EXPECT_EQ(f.frame_max_size(), 1);
  }
  // Row 0 came with the execute reply, so the fetches start at offset 1 and the third row needs
  // offset 2; each asked for frames of one row.
  EXPECT_EQ(offsets, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(server->OpenStatements(), 0);
}

TEST_F(AvaticaDriverTest, LargeResultThroughTheAccessLayer) {
  auto server = Start();
  Numbers(*server, "big", 2500);
  // The test goes through sql::DB, so the pool, argument conversion and Rows cursor of the access
  // layer sit between the test and the driver.
  Result<std::shared_ptr<sql::DB>> db = sql::DB::Open("avatica", server->url() + "/api/v2/avatica?frameMaxSize=1000");
  ASSERT_TRUE(db) << db.error().Text();
  Result<std::unique_ptr<sql::Rows>> rows = (*db)->Query(Context::Background(), "select k from big order by k");
  ASSERT_TRUE(rows) << rows.error().Text();
  int64_t n = 0;
  while ((*rows)->Next()) {
    ++n;
    // The table holds 1 to 2500 in order, so the n-th row must hold n; at() also fails on a row
    // with no cells.
    ASSERT_EQ((*rows)->Row().at(0), sql::Value(n));
  }
  EXPECT_FALSE((*rows)->Err()) << (*rows)->Err().Text();
  EXPECT_EQ(n, 2500);
  ASSERT_TRUE((*rows)->Close());
  // With frames of 1000, rows 1 to 1000 come in the execute reply, 1001 to 2000 in the first fetch
  // and 2001 to 2500 in the second: two fetches.
  EXPECT_EQ(Count(*server, "FetchRequest"), 2);
  // Closing the cursor after its last row leaves no statement open on the server.
  EXPECT_EQ(server->OpenStatements(), 0);
  (*db)->Close();
}

TEST_F(AvaticaDriverTest, ExecutionsAndTheirStatements) {
  auto server = Start();
  server->Sql("create table w (a integer, b varchar(10));");
  auto conn = Open(server->url());
  ASSERT_NE(conn, nullptr);
  // Clears the requests made while opening the connection, so the list below holds only those of
  // the Exec.
  server->ClearRequests();
  Result<sql::ExecResult> r = conn->Exec(Context::Background(), "insert into w values (1, 'x'), (2, 'y')", {});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->rows_affected, 2);
  // Exec without arguments creates a statement, runs the text on it and closes it: three requests.
  EXPECT_EQ(Names(*server), (std::vector<std::string>{"CreateStatementRequest", "PrepareAndExecuteRequest",
                                                      "CloseStatementRequest"}));
  // Arguments go the prepared road.
  EXPECT_TRUE(conn->Exec(Context::Background(), "insert into w values (?, ?)", {int64_t{3}}).error().Is(sql::ErrSkip()));
  // A failing statement is still closed, and the server error surfaces.
  Result<sql::ExecResult> bad = conn->Exec(Context::Background(), "insert into nope values (1)", {});
  ASSERT_FALSE(bad);
  // The server's failure comes back as a ResponseError in the chain, carrying the server's code,
  // SQL state and address.
  const auto* re = bad.error().Find<ResponseError>();
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->ErrorCode, 1064u);
  EXPECT_EQ(re->SqlState, "42000");
  EXPECT_EQ(re->Metadata.ServerAddress, "127.0.0.1:" + std::to_string(server->port()));
  // Even when the execution fails, the server statement made for it is closed.
  EXPECT_EQ(server->OpenStatements(), 0);
  // A failing query is closed too.
  EXPECT_FALSE(conn->Query(Context::Background(), "select * from nope", {}));
  EXPECT_EQ(server->OpenStatements(), 0);
}

TEST_F(AvaticaDriverTest, PreparedStatementsAndBatches) {
  auto server = Start();
  server->Sql("create table p (a integer, b varchar(10));");
  // With batching, each execution is held back and sent as one batch when the statement closes.
  Result<std::shared_ptr<sql::DB>> db = sql::DB::Open("avatica", server->url() + "/?batching=true");
  ASSERT_TRUE(db);
  Result<std::unique_ptr<sql::Stmt>> stmt = (*db)->Prepare(Context::Background(), "insert into p values (?, ?)");
  ASSERT_TRUE(stmt) << stmt.error().Text();
  for (int i = 0; i < 3; ++i) {
    Result<sql::ExecResult> r = (*stmt)->Exec(Context::Background(), {int64_t{i}, std::string("v")});
    ASSERT_TRUE(r) << r.error().Text();
    // Batched executions have not run yet, so no row count is known and -1 is reported.
    EXPECT_EQ(r->rows_affected, -1);
  }
  // A row with a value that cannot be sent is refused whole: nothing of it
  // stays in the batch.
  Result<sql::ExecResult> refused = (*stmt)->Exec(Context::Background(), {int64_t{9}, sql::Time{0, 0, 0}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("error executing statement: argument 2: a point in time cannot be sent"),
            std::string::npos)
      << refused.error().Text();
  // Close sends the batch; the count of 3 below shows the refused row added nothing.
  ASSERT_TRUE((*stmt)->Close());
  Result<std::unique_ptr<sql::Rows>> rows = (*db)->Query(Context::Background(), "select count(*) from p");
  ASSERT_TRUE(rows);
  ASSERT_TRUE((*rows)->Next());
  EXPECT_EQ((*rows)->Row()[0], sql::Value(int64_t{3}));
  (void)(*rows)->Close();
  // A failed batch still closes the server statement.
  Result<std::unique_ptr<sql::Stmt>> bad = (*db)->Prepare(Context::Background(), "insert into p values (?, ?)");
  ASSERT_TRUE(bad);
  ASSERT_TRUE((*bad)->Exec(Context::Background(), {int64_t{1}, std::string("x")}));
  // The fault is injected after the execution was queued, so it hits the batch sent by Close.
  server->Inject("ExecuteBatchRequest", ScriptedFault::kErrorResponse);
  Status closed = (*bad)->Close();
  ASSERT_FALSE(closed);
  // The batch's failure is what Close returns, as a ResponseError, and the server statement is
  // closed regardless.
  EXPECT_NE(closed.error().Find<ResponseError>(), nullptr);
  EXPECT_EQ(server->OpenStatements(), 0);
  (*db)->Close();
}

TEST_F(AvaticaDriverTest, ValuesByTheirOwnType) {
  auto server = Start();
  auto conn = Open(server->url());
  ASSERT_NE(conn, nullptr);
  // odd_values is a table of the test server's own; its cells are read by the type of each value
  // rather than by the column's declared type.
  Result<std::unique_ptr<sql::DriverRows>> rows = conn->Query(Context::Background(), "select * from odd_values", {});
  ASSERT_TRUE(rows) << rows.error().Text();
  auto all = ReadAll(**rows);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0][0], sql::Value(std::string("in an object column")));
  // 18446744073709551616 is too large for any 64-bit integer, so it comes back as text.
  EXPECT_EQ(all[0][1], sql::Value(std::string("18446744073709551616")));
  EXPECT_EQ(all[0][2], sql::Value(sql::Time{1577934245, 678'000'000, 0}));
  EXPECT_EQ(all[0][3], sql::Value(sql::Null{}));
  EXPECT_EQ(all[1][0], sql::Value(int64_t{42}));
  EXPECT_EQ(all[1][1], sql::Value(int64_t{-123}));
  EXPECT_EQ(all[1][3], sql::Value(sql::Null{}));
}

TEST_F(AvaticaDriverTest, EveryRowHasOneCellPerColumn) {
  auto server = Start();
  auto conn = Open(server->url() + "/?frameMaxSize=1");
  ASSERT_NE(conn, nullptr);
  // short_rows is a fixture of the test server whose rows carry fewer cells than there are
  // columns; a frame of one row makes each short row arrive in a separate frame.
  auto rows = conn->Query(Context::Background(), "select * from short_rows", {});
  ASSERT_TRUE(rows) << rows.error().Text();
  auto all = ReadAll(**rows);
  ASSERT_EQ(all.size(), 3u);
  // Values are read by their own type; what is missing is NULL.
  EXPECT_EQ(all[0], (std::vector<sql::Value>{std::string("x"), sql::Null{}}));
  EXPECT_EQ(all[1], (std::vector<sql::Value>{sql::Null{}, sql::Null{}}));
  EXPECT_EQ(all[2], (std::vector<sql::Value>{sql::Null{}, sql::Null{}}));
}

TEST_F(AvaticaDriverTest, LostServerConnectionIsRetriedOnANewOne) {
  auto server = Start();
  Result<std::shared_ptr<sql::DB>> db = sql::DB::Open("avatica", server->url());
  ASSERT_TRUE(db);
  // The first Exec opens the pool's one connection, so the count below starts at one open.
  ASSERT_TRUE((*db)->Exec(Context::Background(), "select 1"));
  // The server forgot the connection: the access layer discards it and
  // runs the statement on a fresh one.
  server->Inject("CreateStatementRequest", ScriptedFault::kNoSuchConnection);
  Result<sql::ExecResult> r = (*db)->Exec(Context::Background(), "select 1");
  ASSERT_TRUE(r) << r.error().Text();
  // The access layer discards the connection and opens a second one for the retry; the retry
  // succeeds, so the fault hits only once.
  EXPECT_EQ(Count(*server, "OpenConnectionRequest"), 2);
  (*db)->Close();
}

// The count of rows of `table` on the server's database.
int64_t RowCount(sql::DriverConn& conn, const std::string& table) {
  // Returns -1 when the query fails, when no row comes back, or when the first cell is not an
  // int64_t; the rows are only closed when a row was read.
  auto rows = conn.Query(Context::Background(), "select count(*) from " + table, {});
  if (!rows) return -1;
  std::vector<sql::Value> row;
  if (!(*rows)->Next(row) || row.empty()) return -1;
  (void)(*rows)->Close();
  const int64_t* n = std::get_if<int64_t>(&row[0]);
  return n != nullptr ? *n : -1;
}

TEST_F(AvaticaDriverTest, ARequestThatWentOutWholeIsNeverSentAgain) {
  auto server = Start();
  server->Sql("create table lost (a integer);");
  // The proxy forwards requests to the server and can drop the connection after forwarding one
  // whole, before its reply is passed back.
  DropProxy proxy(server->port());
  auto conn = Open(proxy.url());
  ASSERT_NE(conn, nullptr);
  // A hook that reports a new dial as ErrNewConnection, so the test can tell whether a request was
  // sent again on a newly dialled connection.
  Context hooked = SetOnConnectedCallback(Context::Background(), [] { return sql::ErrNewConnection(); });
  // The insert reaches the server on the kept-alive connection, which is
  // then dropped before its reply: it is not sent again, not even through
  // the dial hook, and its outcome is unknown.
  proxy.DropAfterForwarding([](const std::string& name, const std::string& wrapped) {
    return name == "PrepareAndExecuteRequest" && wrapped.find("insert") != std::string::npos;
  });
  Result<sql::ExecResult> r = conn->Exec(hooked, "insert into lost values (1)", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(proxy.Dropped(), 1);
  // The insert went out whole and its reply was lost, so it is marked outcome-unknown, and neither
  // as a new connection (the hook did not resend it) nor as ErrBadConn (which would let the pool
  // run it again).
  EXPECT_TRUE(sql::IsOutcomeUnknown(r.error())) << r.error().Text();
  EXPECT_FALSE(sql::IsNewConnection(r.error())) << r.error().Text();
  EXPECT_FALSE(r.error().Is(sql::ErrBadConn())) << r.error().Text();
  EXPECT_NE(r.error().Text().find("the connection was lost after the request was sent"), std::string::npos)
      << r.error().Text();
  // The server received the insert exactly once, and the row count on a second, direct connection
  // shows it was done.
  EXPECT_EQ(Count(*server, "PrepareAndExecuteRequest"), 1);
  auto other = Open(server->url());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(RowCount(*other, "lost"), 1);
  // The dropped connection was gone before the next request was written:
  // that one dials anew, and the hook tells the caller so.
  Result<sql::ExecResult> next = conn->Exec(hooked, "select 1", {});
  ASSERT_FALSE(next);
  EXPECT_TRUE(sql::IsNewConnection(next.error())) << next.error().Text();
  EXPECT_FALSE(sql::IsOutcomeUnknown(next.error())) << next.error().Text();

  // The first request of a connection (nothing reused, so libcurl would
  // not send it again itself) is an unknown outcome as well.
  proxy.DropAfterForwarding(
      [](const std::string& name, const std::string&) { return name == "OpenConnectionRequest"; });
  // Counted before the connect so the growth below shows that the dropped open request still
  // reached the server.
  const size_t open_before = server->OpenConnectionIds().size();
  Result<std::unique_ptr<sql::DriverConn>> fresh = NewConnector(proxy.url())->Connect(Context::Background());
  ASSERT_FALSE(fresh);
  EXPECT_TRUE(sql::IsOutcomeUnknown(fresh.error())) << fresh.error().Text();
  // The server opened a connection the client never learned about: one more id than before.
  EXPECT_EQ(server->OpenConnectionIds().size(), open_before + 1);
}

TEST_F(AvaticaDriverTest, ACloseThatFailsAfterTheBatchKeepsTheBatch) {
  auto server = Start();
  server->Sql("create table kept (a integer);");
  Result<std::shared_ptr<sql::DB>> db = sql::DB::Open("avatica", server->url() + "/?batching=true");
  ASSERT_TRUE(db);
  // Pinning keeps the prepared statement and the later Close on one connection of the pool, so the
  // connection that fails is the one returned below.
  Result<std::unique_ptr<sql::Conn>> session = (*db)->Pin(Context::Background());
  ASSERT_TRUE(session);
  Result<std::unique_ptr<sql::Stmt>> stmt = (*session)->Prepare(Context::Background(), "insert into kept values (?)");
  ASSERT_TRUE(stmt) << stmt.error().Text();
  ASSERT_TRUE((*stmt)->Exec(Context::Background(), {int64_t{1}}));
  ASSERT_TRUE((*stmt)->Exec(Context::Background(), {int64_t{2}}));
  // The server answers the batch, then forgets the connection.
  server->ForgetConnectionsAfterBatches(1);
  Status closed = (*stmt)->Close();
  ASSERT_FALSE(closed);
  // Both markers hold: the batch was acknowledged and must not be sent again, and the connection
  // is bad, so the pool does not keep it.
  EXPECT_TRUE(sql::IsCloseAfterWork(closed.error())) << closed.error().Text();
  // The connection is still known to be bad, so the pool drops it.
  EXPECT_TRUE(closed.error().Is(sql::ErrBadConn())) << closed.error().Text();
  (*session)->Close();
  // Closing the pinned connection gives it back, and the pool discards it rather than keeping it
  // idle: none stays open.
  EXPECT_EQ((*db)->OpenConnectionsForTest(), 0);
  // A refused batch is no such failure.
  Result<std::unique_ptr<sql::Stmt>> refused = (*db)->Prepare(Context::Background(), "insert into kept values (?)");
  ASSERT_TRUE(refused);
  ASSERT_TRUE((*refused)->Exec(Context::Background(), {int64_t{3}}));
  // Here the server refuses the batch itself, so no work was acknowledged and the close failure
  // carries no close-after-work marker.
  server->Inject("ExecuteBatchRequest", ScriptedFault::kErrorResponse);
  Status failed = (*refused)->Close();
  ASSERT_FALSE(failed);
  EXPECT_FALSE(sql::IsCloseAfterWork(failed.error())) << failed.error().Text();
  Result<std::unique_ptr<sql::Rows>> rows = (*db)->Query(Context::Background(), "select count(*) from kept");
  ASSERT_TRUE(rows);
  ASSERT_TRUE((*rows)->Next());
  // Two rows: the pinned statement's batch was kept and the refused one left nothing.
  EXPECT_EQ((*rows)->Row()[0], sql::Value(int64_t{2}));
  (void)(*rows)->Close();
  (*db)->Close();
}

TEST_F(AvaticaDriverTest, CatalogCallsReadAsRows) {
  auto server = Start();
  server->Sql("create table cat1 (a integer, b varchar(5));");
  auto conn = Open(server->url());
  ASSERT_NE(conn, nullptr);
  wire::ColumnsRequest req;
  req.set_connection_id(conn->connection_id());
  req.set_table_name_pattern("cat1");
  // A catalog request for the columns of tables matching "cat1" is sent directly; the reply is a
  // result set with a statement id like a query's.
  auto reply = conn->Call<wire::ResultSetResponse>(Context::Background(), req);
  ASSERT_TRUE(reply) << reply.error().Text();
  const uint32_t id = (*reply)->statement_id();
  // The reply becomes the first frame of a driver Rows, told not to close the statement; further
  // frames, if any, would be fetched by that id.
  Rows rows(conn.get(), Context::Background(), id, {**reply}, /*close_statement=*/false);
  auto all = ReadAll(rows);
  // One row per column of cat1 (a and b).
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0][3], sql::Value(std::string("a")));
  EXPECT_EQ(all[1][4], sql::Value(std::string("VARCHAR")));
}

TEST_F(AvaticaDriverTest, LocationMovesTimes) {
  auto server = Start();
  server->Sql("create table z (ts timestamp); insert into z values ('2020-01-02 03:04:05.678');");
  // With a location, timestamps are read as wall-clock times of that zone.
  auto conn = Open(server->url() + "/?location=Asia/Shanghai");
  ASSERT_NE(conn, nullptr);
  auto rows = conn->Query(Context::Background(), "select ts from z", {});
  ASSERT_TRUE(rows);
  auto all = ReadAll(**rows);
  ASSERT_EQ(all.size(), 1u);
  // 03:04:05 in a zone 8 hours east of UTC is 8 * 3600 seconds earlier than the same wall time in
  // UTC, and the zone's offset of 8 * 3600 is kept with the instant.
  EXPECT_EQ(all[0][0], sql::Value(sql::Time{1577934245 - 8 * 3600, 678'000'000, 8 * 3600}));
}

TEST_F(AvaticaDriverTest, ErrorReplies) {
  auto server = Start();
  auto conn = Open(server->url());
  ASSERT_NE(conn, nullptr);
  struct Case {
    ScriptedFault fault;
    std::string text;
  } cases[] = {
      {ScriptedFault::kErrorResponse, "An error was encountered while processing your request: Table 'nope' does not exist"},
      {ScriptedFault::kErrorNoMessage,
       "An error was encountered while processing your request:\njava.lang.IllegalStateException: no message\n\tat "
       "kestrom.Engine.run(Engine.java:2)"},
      {ScriptedFault::kNoSuchConnection, "driver: bad connection"},
      {ScriptedFault::kEmptyBody,
       "error getting wrapped response from wire message: unable to create response from the string:  (the server "
       "answered HTTP 500 Internal Server Error)"},
      // A front end's own page names its status.
      {ScriptedFault::kForbidden,
       "error unmarshaling wire message: the reply is not a valid WireMessage (the server answered HTTP 403 "
       "Forbidden)"},
      {ScriptedFault::kNotFound,
       "error unmarshaling wire message: the reply is not a valid WireMessage (the server answered HTTP 404 Not "
       "Found)"},
      {ScriptedFault::kUnavailable,
       "error unmarshaling wire message: the reply is not a valid WireMessage (the server answered HTTP 503 Service "
       "Unavailable)"},
      {ScriptedFault::kUnauthorized, "error authentication failed."},
      {ScriptedFault::kUnknownClassName,
       "error getting wrapped response from wire message: unable to create response from the string: "
       "org.apache.calcite.avatica.proto.Responses$NoSuchResponse"},
  };
  // Each fault is injected into the next statement creation; the error text must match exactly,
  // including the HTTP status appended when the reply is not a wire message.
  for (const Case& c : cases) {
    server->Inject("CreateStatementRequest", c.fault);
    Result<sql::ExecResult> r = conn->Exec(Context::Background(), "select 1", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.text);
  }
  // The server record of a reply error.
  server->Inject("CreateStatementRequest", ScriptedFault::kErrorResponse);
  // The same fault again, now to inspect the ResponseError's fields rather than its text.
  Result<sql::ExecResult> r = conn->Exec(Context::Background(), "select 1", {});
  const ResponseError* re = r.error().Find<ResponseError>();
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->ErrorCode, 1146u);
  EXPECT_EQ(re->SqlState, "42S02");
  EXPECT_EQ(re->Exceptions.size(), 2u);
  EXPECT_EQ(re->Severity, 2);
}

TEST_F(AvaticaDriverTest, FetchReplyMissingStatementIsAnError) {
  auto server = Start();
  Numbers(*server, "m", 10);
  auto conn = Open(server->url() + "/?frameMaxSize=3");
  ASSERT_NE(conn, nullptr);
  auto rows = conn->Query(Context::Background(), "select k from m", {});
  ASSERT_TRUE(rows);
  std::vector<sql::Value> row;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*rows)->Next(row));
  // The server lost the statement: the fetch reply says so, and that is
  // an error, not the end of the rows.
  server->Inject("FetchRequest", ScriptedFault::kMissingStatement);
  Status s = (*rows)->Next(row);
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().Is(sql::ErrEndOfRows()));
  EXPECT_NE(s.error().Text().find("no longer holds the statement"), std::string::npos) << s.error().Text();
  server->Inject("FetchRequest", ScriptedFault::kErrorResponse);
  s = (*rows)->Next(row);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Find<ResponseError>(), nullptr);
}

TEST_F(AvaticaDriverTest, OnConnectedHookRunsOnlyForNewConnections) {
  auto server = Start();
  // The hook given at open must not run for the requests that open the connection; a non-null conn
  // shows it did not fail them.
  auto conn = Open(server->url(), SetOnConnectedCallback(Context::Background(), [] {
                     return Error::New("must not run while opening");
                   }));
  ASSERT_NE(conn, nullptr);
  int calls = 0;
  Context ctx = SetOnConnectedCallback(Context::Background(), [&calls] {
    ++calls;
    return sql::ErrNewConnection();
  });
  // The keep-alive connection is reused: no dial, no hook.
  ASSERT_TRUE(conn->Exec(ctx, "select 1", {}));
  EXPECT_EQ(calls, 0);
  const int before = server->HttpConnectionsAccepted();
  // The server closes its HTTP connections; the pause lets the client notice before the next
  // request.
  server->DropConnections();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The next request must dial, so the hook runs first and its error fails the request before any
  // new connection is made.
  Result<sql::ExecResult> r = conn->Exec(ctx, "select 1", {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("new http connect"), std::string::npos) << r.error().Text();
  EXPECT_EQ(r.error().Text().rfind("error executing http request: ", 0), 0u);
  // The hook's own error stays reachable: the shell finds it by identity.
  EXPECT_TRUE(sql::IsNewConnection(r.error())) << r.error().Text();
  EXPECT_EQ(calls, 1);
  // The hook's failure came before the dial, so the server accepted no new HTTP connection.
  EXPECT_EQ(server->HttpConnectionsAccepted(), before);
  // An empty callback is no hook, and hides the parent's.
  Context empty = SetOnConnectedCallback(ctx, nullptr);
  EXPECT_FALSE(GetOnConnectedCallback(empty));
  EXPECT_FALSE(GetOnConnectedCallback(Context::Background()));
}

TEST_F(AvaticaDriverTest, CancelStopsAStalledFetch) {
  auto server = Start();
  Numbers(*server, "s", 10);
  // With frames of 5 rows over 10 rows, the first 5 come in the execute reply and the sixth needs
  // a fetch.
  Result<std::shared_ptr<sql::DB>> db = sql::DB::Open("avatica", server->url() + "/?frameMaxSize=5");
  ASSERT_TRUE(db);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  Result<std::unique_ptr<sql::Rows>> rows = (*db)->Query(ctx, "select k from s");
  ASSERT_TRUE(rows);
  // The fetch stalls on the server until released, so only cancelling the Context can end the
  // wait.
  server->Inject("FetchRequest", ScriptedFault::kStall);
  std::thread canceller([&, cancel = cancel] {
    // Cancels only once the server reports the stalled fetch, so the cancellation hits a request
    // in progress rather than one not yet sent.
    server->WaitForStall(10000);
    cancel();
  });
  int n = 0;
  while ((*rows)->Next()) ++n;
  canceller.join();
  // The five rows of the execute reply are read; Next then ends with the Context's error.
  EXPECT_EQ(n, 5);
  ASSERT_TRUE((*rows)->Err());
  EXPECT_NE((*rows)->Err().Text().find("context canceled"), std::string::npos) << (*rows)->Err().Text();
  (void)(*rows)->Close();
  // The connection was discarded, not kept.
  EXPECT_EQ((*db)->OpenConnectionsForTest(), 0);
  // Frees the stalled server handler so the server can shut down at the end of the test.
  server->Release();
  (*db)->Close();
}

TEST_F(AvaticaDriverTest, RedirectIsRefusedAndReachesNoOtherListener) {
  auto server = Start();
  auto other = std::make_unique<AvaticaServer>(AvaticaServerOptions{}, dir_.path() + "/other.sqlite");
  // The server's redirect points at a second server, whose counters show whether the client
  // followed it.
  server->SetRedirectTarget(other->url() + "/");
  auto conn = Open(server->url() + "/?password=secret");
  ASSERT_NE(conn, nullptr);
  server->Inject("CreateStatementRequest", ScriptedFault::kRedirect);
  Result<sql::ExecResult> r = conn->Exec(Context::Background(), "select 1", {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("redirect"), std::string::npos) << r.error().Text();
  // The redirect is refused before any connection to the other server, so it receives neither a
  // connection nor a request.
  EXPECT_EQ(other->HttpConnectionsAccepted(), 0);
  EXPECT_TRUE(other->Requests().empty());
}

TEST_F(AvaticaDriverTest, BasicAuthentication) {
  AvaticaServerOptions o;
  o.auth = AvaticaServerOptions::Auth::kBasic;
  o.user = "u";
  o.password = "p:w";
  auto server = Start(o);
  // The password "p:w" contains a colon, so it is percent-encoded in the DSN as p%3Aw.
  auto conn = Open(server->url() + "/?authentication=BASIC&avaticaUser=u&avaticaPassword=p%3Aw");
  ASSERT_NE(conn, nullptr);
  // Every request, the first one included, carried the credentials.
  for (const auto& r : server->Requests()) EXPECT_EQ(r.authorization, "Basic dTpwOnc=");
  Result<std::unique_ptr<sql::DriverConn>> wrong =
      NewConnector(server->url() + "/?authentication=BASIC&avaticaUser=u&avaticaPassword=bad")
          ->Connect(Context::Background());
  ASSERT_FALSE(wrong);
  // A wrong password fails the connect with this exact text.
  EXPECT_EQ(wrong.error().Text(), "error authentication failed.");
}

TEST_F(AvaticaDriverTest, DigestAuthentication) {
  AvaticaServerOptions o;
  o.auth = AvaticaServerOptions::Auth::kDigest;
  o.user = "dig";
  o.password = "secret";
  auto server = Start(o);
  auto conn = Open(server->url() + "/api?authentication=DIGEST&avaticaUser=dig&avaticaPassword=secret");
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(conn->Exec(Context::Background(), "select 1", {}));
  Result<std::unique_ptr<sql::DriverConn>> wrong =
      NewConnector(server->url() + "/?authentication=DIGEST&avaticaUser=dig&avaticaPassword=bad")
          ->Connect(Context::Background());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "error authentication failed.");
  // A 401 reply without a WWW-Authenticate header leaves the digest exchange without a challenge
  // to answer, and the error says so.
  server->Inject("CreateStatementRequest", ScriptedFault::kUnauthorizedNoChallenge);
  Result<sql::ExecResult> r = conn->Exec(Context::Background(), "select 1", {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("failed to get WWW-Authenticate header, please check your server configuration"),
            std::string::npos)
      << r.error().Text();
}

}  // namespace
}  // namespace kestrom::avatica
