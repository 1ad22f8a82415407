// The MySQL driver against the private MariaDB server of the test binary.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/error.h"
#include "mysql/mysql_conn.h"
#include "mysql/mysql_driver.h"
#include "mysql/type_names.h"
#include "peers/mariadb_server.h"
#include "peers/shared_mariadb.h"
#include "sql/db.h"
#include "sql/driver.h"

namespace kestrom::mysql {
namespace {

using sql::Bytes;
using sql::Null;
using sql::Value;
using testing::MariaDbServer;

// The one server of this test binary (started on first use, stopped by
// its gtest Environment when the binary ends).
MariaDbServer* g_server = nullptr;

// Builds a DSN for the shared server; Dsn() gives
// "user:pw@tcp(host:port)/kestrom_test?checkConnLiveness=true&timeout=30s". An empty `password`
// means the server's own, so no caller can ask for an empty one. `extra` is appended as is and so
// must start with "&". g_server must already be set by SetUp.
std::string Dsn(const std::string& db = "kestrom_test", const std::string& password = "",
                const std::string& extra = "") {
  return fmt::format("{}:{}@tcp({}:{})/{}?checkConnLiveness=true&timeout=30s{}", g_server->user(),
                     password.empty() ? g_server->password() : password, g_server->host(), g_server->port(), db,
                     extra);
}

// Opens a connector for the DSN and connects once under `ctx`; a DSN that does not parse fails
// here before any dial.
Result<std::unique_ptr<sql::DriverConn>> ConnectDsn(const std::string& dsn,
                                                    const Context& ctx = Context::Background()) {
  MySQLDriver driver;
  auto connector = driver.OpenConnector(dsn);
  if (!connector) return Fail(connector.error());
  return (*connector)->Connect(ctx);
}

// All rows of a query, or the failure.
Result<std::vector<std::vector<Value>>> ReadAll(sql::DriverRows& rows) {
  std::vector<std::vector<Value>> out;
  for (;;) {
    std::vector<Value> row;
    auto next = rows.Next(row);
    if (!next) {
      // ErrEndOfRows is the normal end; any other error drops the rows read so far and is returned
      // instead.
      if (next.error().Is(sql::ErrEndOfRows())) break;
      return Fail(next.error());
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Each test gets the shared server and its own new connection in conn_, so session state does not
// carry between tests; tables stay on the server, which is why tests drop and recreate the ones
// they use.
class MySQLDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SharedMariaDb starts the server on first use; when it cannot, SharedMariaDbError holds the
    // reason.
    g_server = testing::SharedMariaDb();
    ASSERT_NE(g_server, nullptr) << testing::SharedMariaDbError();
    auto conn = ConnectDsn(Dsn());
    ASSERT_TRUE(conn.has_value()) << conn.error().Text();
    conn_ = std::move(*conn);
  }

  // ASSERT inside a void helper returns only from the helper, so the calling test keeps running
  // after a failed statement.
  void Exec(const std::string& query) {
    auto r = conn_->Exec(Context::Background(), query, {});
    ASSERT_TRUE(r.has_value()) << query << ": " << r.error().Text();
  }

  // Reads every row and closes the rows; any failure is recorded as a non-fatal expectation and an
  // empty vector is returned.
  std::vector<std::vector<Value>> Query(const std::string& query) {
    auto rows = conn_->Query(Context::Background(), query, {});
    EXPECT_TRUE(rows.has_value()) << query << ": " << rows.error().Text();
    if (!rows) return {};
    auto all = ReadAll(**rows);
    EXPECT_TRUE(all.has_value()) << query << ": " << all.error().Text();
    EXPECT_TRUE((*rows)->Close().has_value());
    return all.value_or(std::vector<std::vector<Value>>{});
  }

  std::unique_ptr<sql::DriverConn> conn_;
};

// Every column type, as the server reports it on the wire (MariaDB reports
// all TEXT/BLOB sizes, and JSON, as its plain blob type).
TEST_F(MySQLDriverTest, ColumnTypeNames) {
  Exec("drop table if exists all_types");
  Exec("create table all_types ("
       "c_bit bit(3), c_tinytext tinytext, c_text text, c_mediumtext mediumtext, c_longtext longtext,"
       "c_tinyblob tinyblob, c_blob blob, c_mediumblob mediumblob, c_longblob longblob,"
       "c_date date, c_datetime datetime(3), c_decimal decimal(10,3), c_double double, c_enum enum('a','b'),"
       "c_float float, c_geometry geometry, c_mediumint mediumint, c_umediumint mediumint unsigned, c_json json,"
       "c_int int, c_uint int unsigned, c_bigint bigint, c_ubigint bigint unsigned, c_smallint smallint,"
       "c_usmallint smallint unsigned, c_tinyint tinyint, c_utinyint tinyint unsigned, c_set set('x','y'),"
       "c_char char(3), c_binary binary(3), c_varchar varchar(10), c_varbinary varbinary(10), c_time time,"
       "c_timestamp timestamp null, c_year year)");
  // The trailing null adds one more column, of the NULL type and named "NULL", after the 35 table
  // columns, which is why `want` holds 36 names.
  auto rows = conn_->Query(Context::Background(), "select *, null from all_types", {});
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  // Type names come from the result metadata, so they are known while the table is still empty and
  // before any Next.
  auto names = (*rows)->ColumnTypeNames();
  ASSERT_TRUE(names.has_value());
  std::vector<std::string> want = {
      "BIT", "TEXT", "TEXT", "TEXT", "TEXT", "BLOB", "BLOB", "BLOB", "BLOB", "DATE", "DATETIME", "DECIMAL",
      "DOUBLE", "ENUM", "FLOAT", "GEOMETRY", "MEDIUMINT", "UNSIGNED MEDIUMINT", "TEXT", "INT", "UNSIGNED INT",
      "BIGINT", "UNSIGNED BIGINT", "SMALLINT", "UNSIGNED SMALLINT", "TINYINT", "UNSIGNED TINYINT", "SET", "CHAR",
      "BINARY", "VARCHAR", "VARBINARY", "TIME", "TIMESTAMP", "YEAR", "NULL"};
  EXPECT_EQ(*names, want);
  EXPECT_EQ((*rows)->Columns().front(), "c_bit");
  EXPECT_EQ((*rows)->Columns().back(), "NULL");
  auto all = ReadAll(**rows);
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->empty());
  EXPECT_TRUE((*rows)->Close().has_value());
}

// The wire types that MariaDB never sends for table columns, named from
// the protocol numbers directly.
TEST(MySQLTypeNames, WireTypesWithoutColumns) {
  struct Case {
    int type;
    unsigned flags, charset;
    const char* want;
  } cases[] = {
      {249, 0, 33, "TINYTEXT"}, {249, 0, 63, "TINYBLOB"}, {250, 0, 45, "MEDIUMTEXT"}, {250, 0, 63, "MEDIUMBLOB"},
      {251, 0, 45, "LONGTEXT"}, {251, 0, 63, "LONGBLOB"}, {245, 0, 63, "JSON"},        {14, 0, 63, "DATE"},
      {0, 0, 63, "DECIMAL"},    {15, 0, 45, "VARCHAR"},   {15, 0, 63, "VARBINARY"},    {247, 0, 45, "ENUM"},
      {248, 0, 45, "SET"},      {254, 256, 45, "ENUM"},   {254, 2048, 45, "SET"},      {200, 0, 63, ""},
  };
  for (const Case& c : cases) {
    // The same wire type yields a TEXT or a BLOB name by charset alone, type 254 becomes ENUM or
    // SET by its flags, and an unknown type gives an empty name.
    EXPECT_EQ(DatabaseTypeName(ColumnKind{c.type, c.flags, c.charset, 0}), c.want) << c.type;
  }
}

// One row at the edges of each type: the smallest bigint, the largest unsigned bigint, a negative
// time, non-ASCII text, a bit field and a date before year 1000.
constexpr const char* kCellsTable =
    "create table cells (id int primary key, n int null, i bigint, u bigint unsigned, f float, d double,"
    " m decimal(10,3), b varbinary(4), dt datetime, dt6 datetime(6), y year, t time, s varchar(10), bt bit(3),"
    " d8 date)";
constexpr const char* kCellsRow =
    "insert into cells values (1, null, -9223372036854775808, 18446744073709551615, 0.1, 0.1, 12.340, 0x00ff,"
    " '2024-01-02 03:04:05', '2024-01-02 03:04:05.123456', 2024, '-838:59:59', 'héllo', b'101', '0999-12-31')";

// Integers arrive as int64_t, unsigned ones as uint64_t, float and double as themselves, and
// decimal, date, time and string columns as text in Bytes; b'101' arrives as the single raw byte
// 5, and 'héllo' as its UTF-8 bytes.
std::vector<Value> WantCells() {
  return {int64_t{1},
          Null{},
          std::numeric_limits<int64_t>::min(),
          std::numeric_limits<uint64_t>::max(),
          0.1f,
          0.1,
          Bytes{"12.340"},
          Bytes{std::string("\x00\xff", 2)},
          Bytes{"2024-01-02 03:04:05"},
          Bytes{"2024-01-02 03:04:05.123456"},
          uint64_t{2024},  // YEAR columns are flagged unsigned
          Bytes{"-838:59:59"},
          Bytes{"h\xc3\xa9llo"},
          Bytes{"\x05"},
          Bytes{"0999-12-31"}};
}

TEST_F(MySQLDriverTest, CellsOfPlainQuery) {
  Exec("drop table if exists cells");
  Exec(kCellsTable);
  Exec(kCellsRow);
  auto rows = Query("select * from cells");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], WantCells());
  // FLOAT arrives as a 32-bit value, not widened.
  EXPECT_TRUE(std::holds_alternative<float>(rows[0][4]));
}

// A prepared statement must give the very same Values as the plain query, down to the variant
// alternative of each cell.
TEST_F(MySQLDriverTest, CellsOfPreparedQueryMatchPlainQuery) {
  Exec("drop table if exists cells");
  Exec(kCellsTable);
  Exec(kCellsRow);
  auto stmt = conn_->Prepare(Context::Background(), "select * from cells where id = ?");
  ASSERT_TRUE(stmt.has_value()) << stmt.error().Text();
  EXPECT_EQ((*stmt)->NumInput(), 1);
  auto rows = (*stmt)->Query(Context::Background(), {int64_t{1}});
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  auto all = ReadAll(**rows);
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0], WantCells());
  // Column 3 is `u`, the unsigned bigint, whose name keeps its UNSIGNED prefix on this path too.
  EXPECT_EQ((*(*rows)->ColumnTypeNames())[3], "UNSIGNED BIGINT");
  EXPECT_TRUE((*rows)->Close().has_value());
  EXPECT_TRUE((*stmt)->Close().has_value());
}

TEST_F(MySQLDriverTest, ArgumentsOfEveryKind) {
  // 2024-01-02 03:04:05.123456 UTC.
  sql::Time when{1704164645, 123456000, 3600};
  auto stmt = conn_->Prepare(Context::Background(), "select ?, ?, ?, ?, ?, ?, ?, ?, ?, ?");
  ASSERT_TRUE(stmt.has_value()) << stmt.error().Text();
  std::vector<Value> args = {Null{}, int64_t{-7}, std::numeric_limits<uint64_t>::max(), 2.5, 1.5f, true,
                             std::string("tëxt"), Bytes{std::string("\x00\x01", 2)}, when, sql::OtherValue{"x"}};
  auto rows = (*stmt)->Query(Context::Background(), args);
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  auto all = ReadAll(**rows);
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  ASSERT_EQ(all->size(), 1u);
  const auto& row = (*all)[0];
  EXPECT_EQ(row[0], Value(Null{}));
  EXPECT_EQ(row[1], Value(int64_t{-7}));
  EXPECT_EQ(row[2], Value(std::numeric_limits<uint64_t>::max()));
  EXPECT_EQ(row[3], Value(2.5));
  EXPECT_EQ(row[4], Value(1.5f));
  // A bool argument comes back as the integer 1.
  EXPECT_EQ(row[5], Value(int64_t{1}));
  EXPECT_EQ(row[6], Value(Bytes{"t\xc3\xabxt"}));
  EXPECT_EQ(row[7], Value(Bytes{std::string("\x00\x01", 2)}));
  EXPECT_EQ(row[8], Value(Bytes{"2024-01-02 03:04:05.123456"}));
  // An OtherValue goes out as its text and comes back as Bytes.
  EXPECT_EQ(row[9], Value(Bytes{"x"}));
  EXPECT_TRUE((*rows)->Close().has_value());

  // The argument count is checked against the ten placeholders, and the message gives both
  // numbers.
  auto wrong = (*stmt)->Query(Context::Background(), {int64_t{1}});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Text(), "sql: expected 10 arguments, got 1");
}

TEST_F(MySQLDriverTest, PreparedLongValuesAndReuse) {
  auto stmt = conn_->Prepare(Context::Background(), "select repeat('x', ?), ?");
  ASSERT_TRUE(stmt.has_value()) << stmt.error().Text();
  // A long value between two short ones shows that reusing the statement leaves nothing of the
  // previous, longer result behind.
  for (int64_t n : {int64_t{3}, int64_t{100000}, int64_t{10}}) {
    auto rows = (*stmt)->Query(Context::Background(), {n, n});
    ASSERT_TRUE(rows.has_value()) << rows.error().Text();
    auto all = ReadAll(**rows);
    ASSERT_TRUE(all.has_value()) << all.error().Text();
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0][0], Value(Bytes{std::string(static_cast<size_t>(n), 'x')}));
    // The second placeholder returns the bound integer unchanged, as int64_t.
    EXPECT_EQ((*all)[0][1], Value(n));
    EXPECT_TRUE((*rows)->Close().has_value());
  }
}

TEST_F(MySQLDriverTest, PreparedExec) {
  Exec("drop table if exists pexec");
  Exec("create table pexec (id int auto_increment primary key, v varchar(10))");
  auto stmt = conn_->Prepare(Context::Background(), "insert into pexec (v) values (?), (?)");
  ASSERT_TRUE(stmt.has_value()) << stmt.error().Text();
  auto r = (*stmt)->Exec(Context::Background(), {std::string("a"), std::string("b")});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->rows_affected, 2);
  // On an empty auto-increment table a two-row insert reports the id of its first row, 1, not the
  // last.
  EXPECT_EQ(r->last_insert_id, 1);
  // A statement with rows run for its result: the rows are read away.
  auto sel = conn_->Prepare(Context::Background(), "select * from pexec");
  ASSERT_TRUE(sel.has_value());
  // Exec on a statement that returns rows must read them away; the count query after it shows the
  // connection still in step.
  auto s = (*sel)->Exec(Context::Background(), {});
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(Query("select count(*) from pexec")[0][0], Value(int64_t{2}));
}

TEST_F(MySQLDriverTest, ArgumentsAreDeclinedOnTheFastPath) {
  // Query and Exec with arguments on the connection return ErrSkip, leaving the caller to prepare
  // the statement; ThroughTheAccessLayer shows that path answering the same kind of query.
  auto q = conn_->Query(Context::Background(), "select ?", {int64_t{1}});
  ASSERT_FALSE(q.has_value());
  EXPECT_TRUE(q.error().Is(sql::ErrSkip()));
  auto e = conn_->Exec(Context::Background(), "select ?", {int64_t{1}});
  ASSERT_FALSE(e.has_value());
  EXPECT_TRUE(e.error().Is(sql::ErrSkip()));
}

TEST_F(MySQLDriverTest, ExecReportsAffectedRowsAndDiscardsRows) {
  Exec("drop table if exists ex");
  Exec("create table ex (id int auto_increment primary key, v int)");
  auto r = conn_->Exec(Context::Background(), "insert into ex (v) values (1), (2), (3)", {});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->rows_affected, 3);
  EXPECT_EQ(r->last_insert_id, 1);
  EXPECT_TRUE(r->has_last_insert_id);
  auto sel = conn_->Exec(Context::Background(), "select * from ex", {});
  ASSERT_TRUE(sel.has_value()) << sel.error().Text();
  // A select run through Exec reports no affected rows.
  EXPECT_EQ(sel->rows_affected, 0);
  // The connection is in step after the discarded rows.
  EXPECT_EQ(Query("select count(*) from ex")[0][0], Value(int64_t{3}));
  // A statement without a result set still gives Rows, with no columns.
  auto none = conn_->Query(Context::Background(), "update ex set v = v + 1", {});
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  EXPECT_TRUE((*none)->Columns().empty());
}

// The rows are read one at a time and never kept, so peak memory must not grow with the row count.
TEST_F(MySQLDriverTest, StreamsAMillionRowsWithoutStoringThem) {
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto rows = conn_->Query(Context::Background(), "select seq from seq_1_to_1000000", {});
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  int64_t count = 0, last = 0;
  std::vector<Value> row;
  for (;;) {
    auto next = (*rows)->Next(row);
    if (!next) {
      ASSERT_TRUE(next.error().Is(sql::ErrEndOfRows())) << next.error().Text();
      break;
    }
    ++count;
    // The sequence column is unsigned, so each value is read as uint64_t.
    last = static_cast<int64_t>(std::get<uint64_t>(row[0]));
  }
  EXPECT_TRUE((*rows)->Close().has_value());
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(count, 1000000);
  EXPECT_EQ(last, 1000000);
  // ru_maxrss is the peak resident size in kilobytes, so the bound is 50 MiB above the peak before
  // the query.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 50 * 1024) << "kilobytes";
  EXPECT_TRUE(conn_->IsValid());
}

TEST_F(MySQLDriverTest, EarlyCloseKeepsOrGivesUpTheConnection) {
  {
    // A small result is read to its end by Close, and the connection stays usable.
    auto rows = conn_->Query(Context::Background(), "select seq from seq_1_to_100", {});
    ASSERT_TRUE(rows.has_value());
    std::vector<Value> row;
    ASSERT_TRUE((*rows)->Next(row).has_value());
    EXPECT_TRUE((*rows)->Close().has_value());
    EXPECT_TRUE(conn_->IsValid());
    EXPECT_EQ(Query("select 7")[0][0], Value(int64_t{7}));
  }
  auto start = std::chrono::steady_clock::now();
  // For a hundred million rows Close gives up the connection within two seconds instead of reading
  // them all.
  auto rows = conn_->Query(Context::Background(), "select seq from seq_1_to_100000000", {});
  ASSERT_TRUE(rows.has_value());
  std::vector<Value> row;
  ASSERT_TRUE((*rows)->Next(row).has_value());
  EXPECT_TRUE((*rows)->Close().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(conn_->IsValid());
  // The given-up connection refuses new work with ErrBadConn before sending anything.
  auto again = conn_->Query(Context::Background(), "select 1", {});
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(sql::ErrBadConn()));
}

TEST_F(MySQLDriverTest, PreparedEarlyCloseAndCancel) {
  // The prepared path gives up its connection the same way when its rows are closed early.
  auto stmt = conn_->Prepare(Context::Background(), "select seq, ? from seq_1_to_100000000");
  ASSERT_TRUE(stmt.has_value()) << stmt.error().Text();
  auto start = std::chrono::steady_clock::now();
  auto rows = (*stmt)->Query(Context::Background(), {std::string("x")});
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  std::vector<Value> row;
  ASSERT_TRUE((*rows)->Next(row).has_value());
  EXPECT_EQ(row[0], Value(uint64_t{1}));
  EXPECT_TRUE((*rows)->Close().has_value());
  EXPECT_TRUE((*stmt)->Close().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(conn_->IsValid());

  auto conn = ConnectDsn(Dsn());
  ASSERT_TRUE(conn.has_value());
  auto sleeper = (*conn)->Prepare(Context::Background(), "select sleep(?)");
  ASSERT_TRUE(sleeper.has_value());
  // A new connection is used because conn_ is no longer valid; the 300 ms deadline must end the
  // ten-second sleep well before it finishes, and that connection is lost too.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(300));
  start = std::chrono::steady_clock::now();
  auto slept = (*sleeper)->Query(ctx, {int64_t{10}});
  cancel();
  ASSERT_FALSE(slept.has_value());
  EXPECT_EQ(slept.error().Text(), "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1300));
  EXPECT_FALSE((*conn)->IsValid());
}

TEST_F(MySQLDriverTest, ClosingTheConnectionUnderOpenRows) {
  auto rows = conn_->Query(Context::Background(), "select seq from seq_1_to_10000000", {});
  ASSERT_TRUE(rows.has_value());
  std::vector<Value> row;
  ASSERT_TRUE((*rows)->Next(row).has_value());
  // Closing the connection under open rows makes the next Next fail with a fixed message, while
  // closing the rows afterwards still succeeds.
  EXPECT_TRUE(conn_->Close().has_value());
  auto next = (*rows)->Next(row);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().Text(), "mysql: the connection was closed");
  EXPECT_TRUE((*rows)->Close().has_value());
  EXPECT_FALSE(conn_->IsValid());
}

TEST_F(MySQLDriverTest, ProcedureResultsKeepTheConnectionInStep) {
  Exec("drop procedure if exists two_results");
  Exec("create procedure two_results() begin select 1 as a; select 2 as b, 3 as c; end");
  // Exec reads away both result sets of the procedure.
  auto r = conn_->Exec(Context::Background(), "call two_results()", {});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // Query returns the first result set only; the other is read away, and the next query shows the
  // connection still in step.
  EXPECT_EQ(Query("call two_results()"), (std::vector<std::vector<Value>>{{int64_t{1}}}));
  EXPECT_EQ(Query("select 4")[0][0], Value(int64_t{4}));
  auto stmt = conn_->Prepare(Context::Background(), "call two_results()");
  ASSERT_TRUE(stmt.has_value()) << stmt.error().Text();
  auto rows = (*stmt)->Query(Context::Background(), {});
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  auto all = ReadAll(**rows);
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  EXPECT_EQ(*all, (std::vector<std::vector<Value>>{{int64_t{1}}}));
  EXPECT_TRUE((*rows)->Close().has_value());
  // The prepared statement runs again through Exec after its rows are closed, and the connection
  // still answers.
  EXPECT_TRUE((*stmt)->Exec(Context::Background(), {}).has_value());
  EXPECT_EQ(Query("select 5")[0][0], Value(int64_t{5}));
}

TEST_F(MySQLDriverTest, UnknownHost) {
  // The ".invalid" top-level domain never resolves, so the lookup must fail.
  auto conn = ConnectDsn("u:secret-pw@tcp(no-such-host.invalid:3306)/?timeout=5s");
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().Text(), "dial tcp: lookup no-such-host.invalid: no such host");
}

TEST_F(MySQLDriverTest, RefusedPort) {
  // Nothing listens on port 1, so the dial is refused at once and is not reported as a timeout.
  auto conn = ConnectDsn("kestrom:secret-pw@tcp(127.0.0.1:1)/x?timeout=5s");
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().Text(), "dial tcp 127.0.0.1:1: connect: connection refused");
  const NetError* net = conn.error().Find<NetError>();
  ASSERT_NE(net, nullptr);
  EXPECT_FALSE(net->Timeout());
}

// A listener on 127.0.0.1 that never accepts: the TCP handshake completes
// in the kernel, the server greeting never comes. Returns its descriptor
// (-1 on failure) and stores its port.
int SilentListener(int* port) {
  // Binding an address whose port is zero lets the kernel pick a free one, which getsockname then
  // reads back; on any failure the socket is closed and -1 returned.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

TEST_F(MySQLDriverTest, ConnectTimeout) {
  int port = 0;
  int fd = SilentListener(&port);
  ASSERT_GE(fd, 0);
  auto start = std::chrono::steady_clock::now();
  // The DSN timeout of 500 ms bounds the wait for the greeting that never comes.
  auto conn = ConnectDsn(fmt::format("kestrom:secret-pw@tcp(127.0.0.1:{})/x?timeout=500ms", port));
  auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().Text(), fmt::format("dial tcp 127.0.0.1:{}: i/o timeout", port));
  const NetError* net = conn.error().Find<NetError>();
  ASSERT_NE(net, nullptr);
  EXPECT_TRUE(net->Timeout());
  // The elapsed time shows the timeout was waited for, give or take 50 ms, and not overshot.
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(MySQLDriverTest, ConnectStopsOnCancel) {
  int port = 0;
  int fd = SilentListener(&port);
  ASSERT_GE(fd, 0);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // `cancel` is copied into the thread, and the thread is joined before the test returns.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  // The 30-second DSN timeout is far longer than the 200 ms cancel, so only the cancel can end the
  // dial this early.
  auto conn = ConnectDsn(fmt::format("kestrom:pw@tcp(127.0.0.1:{})/x?timeout=30s", port), ctx);
  auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ::close(fd);
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().Text(), "context canceled");
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST_F(MySQLDriverTest, WrongPassword) {
  auto conn = ConnectDsn(Dsn("kestrom_test", "not-the-pw"));
  ASSERT_FALSE(conn.has_value());
  std::string text = conn.error().Text();
  // The error names the user and the host the server saw, but never the password.
  EXPECT_TRUE(text.starts_with("Error 1045 (28000): Access denied for user 'kestrom'@'")) << text;
  EXPECT_TRUE(text.ends_with("' (using password: YES)")) << text;
  EXPECT_EQ(text.find("not-the-pw"), std::string::npos);
  const MySQLError* server = conn.error().Find<MySQLError>();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->number(), 1045u);
  EXPECT_EQ(server->sql_state(), "28000");
}

TEST_F(MySQLDriverTest, CancelInterruptsARunningQuery) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  // Cancelling while the statement runs ends the wait and gives up the connection, whose Close
  // still succeeds.
  auto rows = conn_->Query(ctx, "select sleep(10)", {});
  auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(rows.has_value());
  EXPECT_TRUE(rows.error().Is(ContextCanceled()));
  EXPECT_EQ(rows.error().Text(), "context canceled");
  EXPECT_LT(took, std::chrono::milliseconds(1300));
  EXPECT_FALSE(conn_->IsValid());
  EXPECT_TRUE(conn_->Close().has_value());
}

TEST_F(MySQLDriverTest, DeadlineInterruptsExec) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  auto r = conn_->Exec(ctx, "do sleep(10)", {});
  auto took = std::chrono::steady_clock::now() - start;
  cancel();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "context deadline exceeded");
  // A deadline is its own error type, apart from a plain cancel.
  EXPECT_NE(r.error().Find<DeadlineExceededError>(), nullptr);
  EXPECT_LT(took, std::chrono::milliseconds(1300));
  EXPECT_FALSE(conn_->IsValid());
}

TEST_F(MySQLDriverTest, CancelWhileReadingRows) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto rows = conn_->Query(ctx, "select seq from seq_1_to_100000000", {});
  ASSERT_TRUE(rows.has_value());
  std::vector<Value> row;
  ASSERT_TRUE((*rows)->Next(row).has_value());
  // Rows already received may still be returned after the cancel, so Next is called until it
  // fails; ten million calls bound the loop.
  cancel();
  Status next;
  for (int i = 0; i < 10000000 && next.has_value(); ++i) next = (*rows)->Next(row);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().Text(), "context canceled");
  EXPECT_TRUE((*rows)->Close().has_value());
  EXPECT_FALSE(conn_->IsValid());
}

TEST_F(MySQLDriverTest, DoneContextSendsNothing) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // With the context already done nothing is sent, so the connection stays valid and answers the
  // next query.
  cancel();
  auto r = conn_->Query(ctx, "select 1", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "context canceled");
  EXPECT_TRUE(conn_->IsValid());
  EXPECT_EQ(Query("select 2")[0][0], Value(int64_t{2}));
}

TEST_F(MySQLDriverTest, LocalInfileIsRefused) {
  Exec("drop table if exists infile_t");
  Exec("create table infile_t (v varchar(20))");
  char path[] = "/tmp/kestrom-infile-XXXXXX";
  // mkstemp replaces the trailing XXXXXX and creates the file; it is unlinked before the checks so
  // it is removed even when one fails.
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "secret\n", 7), 7);
  ::close(fd);
  auto r = conn_->Exec(Context::Background(), fmt::format("load data local infile '{}' into table infile_t", path), {});
  ::unlink(path);
  ASSERT_FALSE(r.has_value());
  // The refusal arrives as a server error, and the table stays empty.
  EXPECT_NE(r.error().Find<MySQLError>(), nullptr) << r.error().Text();
  EXPECT_EQ(Query("select count(*) from infile_t")[0][0], Value(int64_t{0}));
}

TEST_F(MySQLDriverTest, MultipleStatementsAreASyntaxError) {
  // The connection does not allow several statements in one query, so the server reports a syntax
  // error and the connection stays usable.
  auto r = conn_->Query(Context::Background(), "select 1; select 2", {});
  ASSERT_FALSE(r.has_value());
  const MySQLError* err = r.error().Find<MySQLError>();
  ASSERT_NE(err, nullptr) << r.error().Text();
  EXPECT_EQ(err->number(), 1064u);
  EXPECT_TRUE(r.error().Text().starts_with("Error 1064 (42000): You have an error in your SQL syntax"));
  EXPECT_TRUE(conn_->IsValid());
}

TEST_F(MySQLDriverTest, PingAndTransactions) {
  EXPECT_TRUE(conn_->Ping(Context::Background()).has_value());
  Exec("drop table if exists txt");
  Exec("create table txt (v int) engine=innodb");
  {
    sql::TxOptions opts;
    opts.isolation = sql::IsolationLevel::kSerializable;
    auto tx = conn_->Begin(Context::Background(), opts);
    ASSERT_TRUE(tx.has_value()) << tx.error().Text();
    // Under SERIALIZABLE a plain read locks what it read: another session
    // cannot insert until the transaction ends.
    EXPECT_EQ(Query("select count(*) from txt")[0][0], Value(int64_t{0}));
    auto other = ConnectDsn(Dsn());
    ASSERT_TRUE(other.has_value());
    // A one-second lock wait timeout lets the blocked insert fail quickly, with error 1205.
    ASSERT_TRUE((*other)->Exec(Context::Background(), "set innodb_lock_wait_timeout = 1", {}).has_value());
    auto blocked = (*other)->Exec(Context::Background(), "insert into txt values (9)", {});
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().Find<MySQLError>()->number(), 1205u) << blocked.error().Text();
    // The insert and the reads above run on conn_ inside the transaction, so the rollback must
    // undo the insert.
    Exec("insert into txt values (1)");
    EXPECT_TRUE((*tx)->Rollback().has_value());
    EXPECT_EQ(Query("select count(*) from txt")[0][0], Value(int64_t{0}));
  }
  {
    auto tx = conn_->Begin(Context::Background(), {});
    ASSERT_TRUE(tx.has_value());
    Exec("insert into txt values (1)");
    EXPECT_TRUE((*tx)->Commit().has_value());
    EXPECT_EQ(Query("select count(*) from txt")[0][0], Value(int64_t{1}));
  }
  {
    sql::TxOptions opts;
    opts.read_only = true;
    auto tx = conn_->Begin(Context::Background(), opts);
    ASSERT_TRUE(tx.has_value());
    // Inside a read-only transaction a write fails with server error 1792.
    auto r = conn_->Exec(Context::Background(), "insert into txt values (2)", {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Find<MySQLError>()->number(), 1792u) << r.error().Text();
    EXPECT_TRUE((*tx)->Rollback().has_value());
  }
  sql::TxOptions bad;
  bad.isolation = sql::IsolationLevel::kSnapshot;
  // Snapshot has no MySQL counterpart, so Begin fails before sending anything.
  auto tx = conn_->Begin(Context::Background(), bad);
  ASSERT_FALSE(tx.has_value());
  EXPECT_EQ(tx.error().Text(), "mysql: unsupported isolation level: Snapshot");
}

// Returns the server's id for the connection as text, or "" when the query or its first row fails.
std::string ConnectionId(sql::DriverConn& conn) {
  auto rows = conn.Query(Context::Background(), "select connection_id()", {});
  std::vector<Value> row;
  if (!rows || !(*rows)->Next(row)) return "";
  (void)(*rows)->Close();
  return std::to_string(std::get<uint64_t>(row[0]));
}

TEST_F(MySQLDriverTest, LivenessCheckSeesAClosedConnection) {
  std::string id = ConnectionId(*conn_);
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(conn_->IsValid());
  // conn_ is idle when it is killed, so only the liveness check can notice, within 100 tries of 20
  // ms.
  ASSERT_TRUE(g_server->RunRootSql("kill " + id).has_value());
  auto other = ConnectDsn(Dsn());
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(g_server->RunRootSql("kill " + ConnectionId(**other)).has_value());
  bool valid = true;
  for (int i = 0; i < 100 && valid; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    valid = conn_->IsValid();
  }
  EXPECT_FALSE(valid);
  // An operation on a closed idle connection sends nothing and may be
  // retried elsewhere.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The exact bad-connection text shows the failure was found by the driver before the statement
  // went out, so the missing table is never reached.
  auto r = (*other)->Exec(Context::Background(), "insert into nowhere values (1)", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(sql::ErrBadConn())) << r.error().Text();
  EXPECT_EQ(r.error().Text(), "driver: bad connection");
}

TEST_F(MySQLDriverTest, LostConnection) {
  std::string id = ConnectionId(*conn_);
  ASSERT_FALSE(id.empty());
  std::thread killer([id] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)g_server->RunRootSql("kill " + id);
  });
  // The kill lands 300 ms into a five-second sleep, while the statement is running.
  auto r = conn_->Exec(Context::Background(), "do sleep(5)", {});
  killer.join();
  ASSERT_FALSE(r.has_value());
  std::string text = r.error().Text();
  EXPECT_TRUE(text.starts_with("driver: bad connection: ")) << text;
  // The statement was sent: the error must not invite a retry.
  EXPECT_FALSE(r.error().Is(sql::ErrBadConn()));
  EXPECT_FALSE(conn_->IsValid());

  // A ping on a connection the server closed may be retried elsewhere.
  auto other = ConnectDsn(Dsn());
  ASSERT_TRUE(other.has_value());
  std::string other_id = ConnectionId(**other);
  ASSERT_TRUE(g_server->RunRootSql("kill " + other_id).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The ping is on an idle connection the server already closed, so it fails with ErrBadConn and
  // may be retried elsewhere.
  auto ping = (*other)->Ping(Context::Background());
  ASSERT_FALSE(ping.has_value());
  EXPECT_TRUE(ping.error().Is(sql::ErrBadConn())) << ping.error().Text();
  EXPECT_TRUE(ping.error().Text().find("bad connection") != std::string::npos) << ping.error().Text();
}

TEST_F(MySQLDriverTest, DatabaseNamedDefaultAndEscapedNames) {
  ASSERT_TRUE(g_server->RunRootSql("create database if not exists `we?ird/na%me`").has_value());
  for (const auto& [dsn_name, want] : std::vector<std::pair<std::string, std::string>>{
           {"default", "default"}, {"we%3Fird%2Fna%25me", "we?ird/na%me"}, {"", ""}}) {
    auto conn = ConnectDsn(Dsn(dsn_name));
    ASSERT_TRUE(conn.has_value()) << dsn_name << ": " << conn.error().Text();
    auto rows = (*conn)->Query(Context::Background(), "select database()", {});
    ASSERT_TRUE(rows.has_value());
    std::vector<Value> row;
    ASSERT_TRUE((*rows)->Next(row).has_value());
    if (want.empty()) {
      EXPECT_EQ(row[0], Value(Null{}));
    } else {
      EXPECT_EQ(row[0], Value(Bytes{want}));
    }
  }
}

TEST_F(MySQLDriverTest, LocalhostIsReachedOverTcpWithUtf8mb4) {
  // The DSN has no database and names localhost, yet the connection must go over TCP.
  auto conn = ConnectDsn(fmt::format("{}:{}@tcp(localhost:{})/?timeout=5s", g_server->user(),
                                     g_server->password(), g_server->port()));
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  auto rows = (*conn)->Query(Context::Background(),
                             "select host, @@character_set_client, @@character_set_results, @@autocommit"
                             " from information_schema.processlist where id = connection_id()",
                             {});
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  auto all = ReadAll(**rows);
  ASSERT_TRUE(all.has_value() && all->size() == 1);
  // A unix-socket client shows as plain "localhost"; TCP ones with a port.
  std::string host = std::get<Bytes>((*all)[0][0]).data;
  // TCP clients show with a port suffix, whichever loopback address the name resolved to.
  EXPECT_TRUE(host.starts_with("localhost:") || host.starts_with("127.0.0.1:") || host.starts_with("::1:")) << host;
  EXPECT_EQ((*all)[0][1], Value(Bytes{"utf8mb4"}));
  EXPECT_EQ((*all)[0][2], Value(Bytes{"utf8mb4"}));
  // autocommit is on, and both character sets are utf8mb4.
  EXPECT_EQ((*all)[0][3], Value(int64_t{1}));
}

TEST_F(MySQLDriverTest, PasswordWithSpecialCharacters) {
  std::string pw = "p@ss:w/o(r)d?x=1&y";
  // The same password is set for both host patterns, so the login matches however the server sees
  // the client.
  ASSERT_TRUE(g_server->RunRootSql("create user 'special'@'%' identified by 'p@ss:w/o(r)d?x=1&y';"
                                   "create user 'special'@'localhost' identified by 'p@ss:w/o(r)d?x=1&y';")
                  .has_value());
  // The password goes into the DSN raw, with @, :, /, parentheses, ? and & in it, and must still
  // parse.
  auto conn = ConnectDsn(fmt::format("special:{}@tcp({}:{})/?checkConnLiveness=true&timeout=5s", pw,
                                     g_server->host(), g_server->port()));
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  EXPECT_TRUE((*conn)->Ping(Context::Background()).has_value());
}

TEST_F(MySQLDriverTest, ConnectionAttributesAreAccepted) {
  // The attribute list is percent-encoded in the DSN and decodes to program:kestrom-test,mode:ci.
  auto conn = ConnectDsn(Dsn("kestrom_test", "", "&connectionAttributes=program%3Akestrom-test%2Cmode%3Aci"));
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  EXPECT_TRUE((*conn)->Ping(Context::Background()).has_value());
}

TEST_F(MySQLDriverTest, ThroughTheAccessLayer) {
  // Registering makes the driver known to sql::DB::Open under the name "mysql".
  RegisterMySQLDriver();
  auto db = sql::DB::Open("mysql", Dsn());
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  // The access layer answers a query with arguments even though the connection itself declines
  // them, as ArgumentsAreDeclinedOnTheFastPath shows.
  auto rows = (*db)->Query(Context::Background(), "select ? + 1, ?", {int64_t{41}, std::string("x")});
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  ASSERT_TRUE((*rows)->Next()) << (*rows)->Err().Text();
  EXPECT_EQ((*rows)->Row()[0], Value(int64_t{42}));
  EXPECT_EQ((*rows)->Row()[1], Value(Bytes{"x"}));
  EXPECT_FALSE((*rows)->Next());
  EXPECT_FALSE((*rows)->Err());
  EXPECT_TRUE((*rows)->Close().has_value());
  EXPECT_TRUE((*db)->Ping(Context::Background()).has_value());
  // The server closes the pooled connection: the next statement is run on
  // a new one without the caller noticing.
  {
    auto id = (*db)->Query(Context::Background(), "select connection_id()");
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE((*id)->Next());
    std::string killed = std::to_string(std::get<uint64_t>((*id)->Row()[0]));
    EXPECT_TRUE((*id)->Close().has_value());
    ASSERT_TRUE(g_server->RunRootSql("kill " + killed).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // After the kill the pooled connection is replaced, so the query succeeds and reports a
    // different connection id.
    auto again = (*db)->Query(Context::Background(), "select connection_id()");
    ASSERT_TRUE(again.has_value()) << again.error().Text();
    ASSERT_TRUE((*again)->Next());
    EXPECT_NE(std::to_string(std::get<uint64_t>((*again)->Row()[0])), killed);
    EXPECT_TRUE((*again)->Close().has_value());
  }
  // An unknown DSN parameter is refused by Open, and the message quotes its name.
  auto bad = sql::DB::Open("mysql", "u:secret@tcp(h:1)/db?bogus=1");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "invalid DSN: unknown parameter \"bogus\"");
  (*db)->Close();
}

}  // namespace
}  // namespace kestrom::mysql
