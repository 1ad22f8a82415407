// The built binary against the test Avatica server on each Avatica address
// form: formats with typed columns in two local zones, values whose own
// type differs from their column's, limits, server errors and their exit
// code, logins, the reconnect on a dropped connection, a refused redirect,
// Ctrl+C during a fetch that never ends, and TLS.
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "avatica/requests.pb.h"
#include "peers/avatica/avatica_server.h"
#include "peers/avatica/mit_kdc.h"
#include "support/run_binary.h"

namespace kestrom::testing {
namespace {

// Elapsed times vary; the tests compare them as "N".
std::string Normalize(std::string s) {
  RE2::GlobalReplace(&s, R"(\(\d+ ms\))", "(N ms)");
  return s;
}

void FillTables(AvaticaServer& server) {
  server.Sql(
      "CREATE TABLE t (id INTEGER, f DOUBLE, ok BOOLEAN, b BLOB, name VARCHAR(20));"
      "INSERT INTO t VALUES (1, 1.5, 1, x'00ff', 'a'), (2, NULL, 0, NULL, NULL), (3, -0.25, NULL, x'41', 'c,d');"
      "CREATE TABLE big (id INTEGER);"
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2500) "
      "INSERT INTO big SELECT x FROM n;");
}

// The three Avatica address forms of one server URL.
struct AddressForm {
  std::string name;
  std::string prefix;  // before ":url="
};
void PrintTo(const AddressForm& c, std::ostream* os) { *os << c.name; }

class ShellAvatica : public ::testing::TestWithParam<AddressForm> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<AvaticaServer>(AvaticaServerOptions{}, dir_.path() + "/db.sqlite");
    FillTables(*server_);
  }

  std::string Address() const { return GetParam().prefix + ":url=" + server_->url(); }

  RunResult Run(std::vector<std::string> args, std::optional<std::string> input = {}) {
    std::vector<std::string> full = {"-url", Address(), "-username", "u"};
    full.insert(full.end(), args.begin(), args.end());
    RunResult r = RunCli(full, RunOptions{.env = {{"KESTROM_PASSWORD", kPassword}}, .stdin_text = std::move(input)});
    EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r.err;
    return r;
  }

  int Count(const std::string& request_name) const {
    auto log = server_->Requests();
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const LoggedRequest& r) { return r.name == request_name; }));
  }

  static constexpr char kPassword[] = "s3cret-pw";
  TempDir dir_;
  std::unique_ptr<AvaticaServer> server_;
};

INSTANTIATE_TEST_SUITE_P(Forms, ShellAvatica,
                         ::testing::Values(AddressForm{"tsdb", "jdbc:kestrom:tsdb"},
                                           AddressForm{"table", "jdbc:kestrom:table"},
                                           AddressForm{"plain", "jdbc:other"}),
                         [](const auto& info) { return info.param.name; });

TEST_P(ShellAvatica, EveryFormatWithTypedColumns) {
  const std::string query = "select id, f, ok, b, name from t order by id";
  struct Want {
    std::string format, out, err;
  };
  const std::vector<Want> wants = {
      {"table",
       "+----+-------+-------+--------+------+\n"
       "| id | f     | ok    | b      | name |\n"
       "+----+-------+-------+--------+------+\n"
       "| 1  | 1.5   | true  | 0x00ff | a    |\n"
       "| 2  |       | false |        |      |\n"
       "| 3  | -0.25 |       | 0x41   | c,d  |\n"
       "+----+-------+-------+--------+------+\n"
       "3 rows in set (N ms)\n",
       ""},
      {"csv", "id,f,ok,b,name\n1,1.5,true,0x00ff,a\n2,,false,,\n3,-0.25,,0x41,\"c,d\"\n", ""},
      {"json",
       "{\"columns\":[\"id\",\"f\",\"ok\",\"b\",\"name\"],"
       "\"columnTyps\":[\"BIGINT\",\"DOUBLE\",\"BOOLEAN\",\"VARBINARY\",\"VARCHAR\"],"
       "\"rows\":[[1,1.5,true,\"0x00ff\",\"a\"],[2,null,false,null,null],[3,-0.25,null,\"0x41\",\"c,d\"]]}\n",
       "3 rows in set (N ms)\n"},
  };
  for (const Want& w : wants) {
    RunResult r = Run({"-format", w.format, "-execute", query});
    EXPECT_EQ(r.exit_code, 0) << w.format << ": " << r.err;
    EXPECT_EQ(Normalize(r.out), w.out) << w.format;
    EXPECT_EQ(Normalize(r.err), w.err) << w.format;
  }
  // The other formats print the same rows their own way.
  for (const std::string format : {"column", "vertical", "jsonl"}) {
    RunResult r = Run({"-format", format, "-execute", query});
    EXPECT_EQ(r.exit_code, 0) << format << ": " << r.err;
    EXPECT_NE(r.out.find("c,d"), std::string::npos) << format << ": " << r.out;
    EXPECT_NE(r.out.find("0x00ff"), std::string::npos) << format << ": " << r.out;
  }
  // Bytes as their text with -bytesOutputAsString.
  RunResult raw = Run({"-format", "csv", "-bytesOutputAsString", "-execute", "select b from t where id = 3"});
  EXPECT_EQ(raw.out, "b\nA\n");
}

TEST_P(ShellAvatica, ResultAcrossFramesAndLimits) {
  RunResult all = Run({"-format", "csv", "-csvNoHeader", "-execute", "select id from big order by id"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 2500);
  EXPECT_TRUE(all.out.ends_with("\n2499\n2500\n"));
  EXPECT_GE(Count("FetchRequest"), 2);

  RunResult cut = Run({"-format", "csv", "-csvNoHeader", "-max-rows", "10", "-execute", "select id from big"});
  EXPECT_EQ(cut.exit_code, 0);
  EXPECT_EQ(cut.out, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
  EXPECT_EQ(cut.err, "kestrom-cli: result truncated_at=10\n");

  RunResult limited = Run({"-format", "csv", "-auto-limit", "3", "-execute", "select id from big order by id"});
  EXPECT_EQ(limited.out, "id\n1\n2\n3\n");
  EXPECT_EQ(limited.err, "kestrom-cli: auto-limit applied, LIMIT 3 injected\n");
}

// Standard quotes: a ";" inside a literal (with a doubled quote) separates
// nothing, and a line break inside one stays in the value.
TEST_P(ShellAvatica, StatementsEndOutsideQuotes) {
  RunResult split = Run({"-splitCommand", "-format", "csv", "-execute", "select 'a;b' as x; select 'it''s; ok' as y;"});
  EXPECT_EQ(split.exit_code, 0) << split.err;
  EXPECT_EQ(split.out, "x\na;b\ny\nit's; ok\n");
  RunResult piped = Run({"-format", "csv"}, std::string("select 'line1\nline2;' as z -- the end;\n;\n"));
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.out, "z\n\"line1\nline2;\"\n");
}

TEST_P(ShellAvatica, ServerErrorsExitAsServerErrors) {
  RunResult text = Run({"-execute", "select * from no_such_table"});
  EXPECT_EQ(text.exit_code, 3) << text.err;
  EXPECT_TRUE(RE2::FullMatch(text.err, R"(ERROR \d+ \([^)]*\): .*no such table.*\n)")) << text.err;

  RunResult json = Run({"-format", "json", "-execute", "select * from no_such_table"});
  EXPECT_EQ(json.exit_code, 3) << json.err;
  EXPECT_TRUE(RE2::PartialMatch(json.err, R"(^\{"kind":"server","error_no":\d+,"sql_state":"[^"]*","message":"[^"]*no such table[^"]*","exit_code":3\}\n$)"))
      << json.err;

  // A scripted error reply whose message speaks of a time-out is still
  // the server's error.
  server_->Inject("PrepareAndExecuteRequest", ScriptedFault::kErrorResponse, 100);
  RunResult scripted = Run({"-skipCheckConnect", "-execute", "select 1"});
  EXPECT_EQ(scripted.exit_code, 3) << scripted.err;
  EXPECT_EQ(scripted.err.rfind("ERROR ", 0), 0u) << scripted.err;
}

TEST_P(ShellAvatica, ConnectionPropertiesAndVersion) {
  RunResult r = Run({"-database", "db1", "-execute", "select 1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto info = server_->LastOpenInfo();
  auto value = [&](const std::string& name) -> std::string {
    for (auto& [k, v] : info) {
      if (k == name) return v;
    }
    return "<none>";
  };
  EXPECT_EQ(value("user"), "u");
  EXPECT_EQ(value("password"), kPassword);
  EXPECT_EQ(value("database"), "db1");
  EXPECT_GE(Count("OpenConnectionRequest"), 1);

  // The address's own query pairs are properties too, and win.
  RunResult q = RunCli({"-url", Address() + "?user=x&user=y&extra=1", "-username", "u", "-execute", "select 1"},
                       RunOptions{.env = {{"KESTROM_PASSWORD", kPassword}}});
  ASSERT_EQ(q.exit_code, 0) << q.err;
  info = server_->LastOpenInfo();
  EXPECT_EQ(value("user"), "x");
  EXPECT_EQ(value("extra"), "1");
}

std::string RequestNames(const std::vector<LoggedRequest>& log) {
  std::string out;
  for (const LoggedRequest& r : log) out += std::to_string(r.http_connection) + ":" + r.name + " ";
  return out;
}

TEST_P(ShellAvatica, DroppedConnectionReconnectsOnceAndRuns) {
  // The server closes the connection instead of answering the close of
  // the version query's statement (which is not sent again: it went out
  // whole), so the statement after it has to dial anew: the shell then
  // reconnects once and runs the statement again.
  server_->Inject("CloseStatementRequest", ScriptedFault::kDropConnection, 1);
  RunResult r = Run({"-skipCheckConnect", "-format", "csv", "-csvNoHeader", "-execute", "select name from t where id = 3"});
  const auto log = server_->Requests();
  EXPECT_EQ(r.exit_code, 0) << r.err << RequestNames(log);
  EXPECT_EQ(r.out, "\"c,d\"\n") << RequestNames(log);
  EXPECT_EQ(Count("OpenConnectionRequest"), 2) << RequestNames(log);
  // The statement reached the server once, after the reconnect (the
  // version query is the first prepare-and-execute, the rerun the last).
  int statements = 0;
  for (const LoggedRequest& req : log) {
    if (req.name == "PrepareAndExecuteRequest" && req.wrapped.find("where id = 3") != std::string::npos) ++statements;
  }
  EXPECT_EQ(statements, 1) << RequestNames(log);
}

TEST_P(ShellAvatica, WarningsAfterAReconnectAreReadOnTheConnectionThatRanTheQuery) {
  // As above, with the summary (table format): the query's pinned
  // connection is the one that meets the dropped connection, so the query
  // runs again after the reconnect, and its warnings must be asked there,
  // not on the connection the reconnect replaced.
  server_->Inject("CloseStatementRequest", ScriptedFault::kDropConnection, 1);
  RunResult r = Run({"-skipCheckConnect", "-execute", "select name from t where id = 3"});
  const auto log = server_->Requests();
  EXPECT_EQ(r.exit_code, 0) << r.err << RequestNames(log);
  EXPECT_NE(Normalize(r.out).find("1 rows in set (N ms)\n"), std::string::npos) << r.out;
  std::vector<std::string> opened;
  std::string query_on, warnings_on;
  for (const LoggedRequest& req : log) {
    if (req.name == "OpenConnectionRequest") {
      avatica::wire::OpenConnectionRequest open;
      ASSERT_TRUE(open.ParseFromString(req.wrapped));
      opened.push_back(open.connection_id());
    } else if (req.name == "PrepareAndExecuteRequest") {
      avatica::wire::PrepareAndExecuteRequest run;
      ASSERT_TRUE(run.ParseFromString(req.wrapped));
      if (run.sql() == "select name from t where id = 3") query_on = run.connection_id();
      if (run.sql() == "SHOW WARNINGS") warnings_on = run.connection_id();
    }
  }
  ASSERT_EQ(opened.size(), 2u) << RequestNames(log);
  EXPECT_EQ(query_on, opened[1]) << RequestNames(log);
  EXPECT_EQ(warnings_on, opened[1]) << RequestNames(log);
}

TEST_P(ShellAvatica, SecondNewConnectionIsReported) {
  // Every request meets a connection that is gone (the server closes each
  // one after its reply): one reconnect, then the failure is reported.
  server_->CloseAfterEveryReply(true);
  RunResult r = Run({"-skipCheckConnect", "-execute", "select 1"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(Count("OpenConnectionRequest"), 2) << RequestNames(server_->Requests());
  EXPECT_NE(r.err.find("new http connect"), std::string::npos) << r.err;
}

TEST_P(ShellAvatica, StalledVersionQueryEndsWithTheConnectTimeOut) {
  // The server never answers the version query: connecting gives up after
  // the connect time-out and the statement still runs.
  server_->Inject("PrepareAndExecuteRequest", ScriptedFault::kStall, 1);
  RunResult r = Run({"-skipCheckConnect", "-connectTimeout", "1s", "-format", "csv", "-csvNoHeader", "-execute",
                     "select id from t where id = 1"});
  server_->Release();
  EXPECT_EQ(r.exit_code, 0) << r.err << RequestNames(server_->Requests());
  EXPECT_EQ(r.out, "1\n");
}

TEST_P(ShellAvatica, DebugLineAndVersion) {
  RunResult r = Run({"-debug", "-format", "csv"}, "version\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("[debug]connect to '"), std::string::npos) << r.err;
  if (GetParam().name != "tsdb") {
    // The other engines answer with the three columns of "select @@version".
    EXPECT_NE(r.out.find("kestrom-server version: "), std::string::npos) << r.out;
  }
}

TEST_P(ShellAvatica, UseReconnectsOnTheNewDatabase) {
  RunResult r = Run({"-format", "csv", "-csvNoHeader"}, "use db2;\nselect 1;\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto info = server_->LastOpenInfo();
  std::string database;
  for (auto& [k, v] : info) {
    if (k == "database") database = v;
  }
  EXPECT_EQ(database, "db2");
}

// Typed columns: one row of values and one of NULLs.
void FillTyped(AvaticaServer& server) {
  server.Sql(
      "CREATE TABLE typed (id INTEGER, n SMALLINT, f DOUBLE, r FLOAT, d DECIMAL(10,2), ok BOOLEAN, b BLOB, "
      "day DATE, tm TIME, ts TIMESTAMP);"
      "INSERT INTO typed VALUES (1, -7, 2.5, 0.1, '12.25', 1, x'00ff', '2020-01-02', '03:04:05.678', "
      "'2020-01-02 03:04:05.678'), (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);");
}

// What the text formats show for the three time columns of the first row
// of "typed", by engine and local zone.
struct TimeTexts {
  std::string day, tm, ts;
};
TimeTexts ExpectedTimes(const std::string& engine, const std::string& tz) {
  if (engine == "tsdb") {
    // The time-series engine writes times by -precision (rfc3339 by
    // default) in the local zone.
    if (tz == "UTC") return {"2020-01-02T00:00:00Z", "0000-01-01T03:04:05.678Z", "2020-01-02T03:04:05.678Z"};
    return {"2020-01-02T05:30:00+05:30", "0000-01-01T08:57:33.678+05:53", "2020-01-02T08:34:05.678+05:30"};
  }
  if (engine == "table") {
    // The wide-table engine moves times 8 hours back first.
    if (tz == "UTC") {
      return {"2020-01-01 16:00:00 +0000 UTC", "-0001-12-31 19:04:05.678 +0000 UTC",
              "2020-01-01 19:04:05.678 +0000 UTC"};
    }
    return {"2020-01-01 21:30:00 +0530 IST", "0000-01-01 00:57:33.678 +0553 LMT",
            "2020-01-02 00:34:05.678 +0530 IST"};
  }
  if (tz == "UTC") {
    return {"2020-01-02 00:00:00 +0000 UTC", "0000-01-01 03:04:05.678 +0000 UTC", "2020-01-02 03:04:05.678 +0000 UTC"};
  }
  return {"2020-01-02 05:30:00 +0530 IST", "0000-01-01 08:57:33.678 +0553 LMT", "2020-01-02 08:34:05.678 +0530 IST"};
}

TEST_P(ShellAvatica, TypedColumnsInEveryFormatInTwoZones) {
  FillTyped(*server_);
  const std::string query = "select * from typed order by id";
  // JSON writes times in the zone they were read in (the data source's,
  // UTC), whatever the local zone.
  const std::string json =
      "{\"columns\":[\"id\",\"n\",\"f\",\"r\",\"d\",\"ok\",\"b\",\"day\",\"tm\",\"ts\"],"
      "\"columnTyps\":[\"BIGINT\",\"SMALLINT\",\"DOUBLE\",\"FLOAT\",\"DECIMAL\",\"BOOLEAN\",\"VARBINARY\",\"DATE\","
      "\"TIME\",\"TIMESTAMP\"],"
      "\"rows\":[[1,-7,2.5,0.1,\"12.25\",true,\"0x00ff\",\"2020-01-02T00:00:00Z\",\"0000-01-01T03:04:05.678Z\","
      "\"2020-01-02T03:04:05.678Z\"],[2,null,null,null,null,null,null,null,null,null]]}\n";
  const std::string jsonl =
      "{\"id\":1,\"n\":-7,\"f\":2.5,\"r\":0.1,\"d\":\"12.25\",\"ok\":true,\"b\":\"0x00ff\",\"day\":\"2020-01-02T00:00:00Z\","
      "\"tm\":\"0000-01-01T03:04:05.678Z\",\"ts\":\"2020-01-02T03:04:05.678Z\"}\n"
      "{\"id\":2,\"n\":null,\"f\":null,\"r\":null,\"d\":null,\"ok\":null,\"b\":null,\"day\":null,\"tm\":null,\"ts\":null}\n";
  for (const std::string tz : {"UTC", "Asia/Kolkata"}) {
    SCOPED_TRACE(tz);
    const TimeTexts t = ExpectedTimes(GetParam().name, tz);
    auto run = [&](std::vector<std::string> args) {
      std::vector<std::string> full = {"-url", Address(), "-username", "u"};
      full.insert(full.end(), args.begin(), args.end());
      return RunCli(full, RunOptions{.env = {{"KESTROM_PASSWORD", kPassword}, {"TZ", tz}}});
    };
    RunResult csv = run({"-format", "csv", "-execute", query});
    EXPECT_EQ(csv.exit_code, 0) << csv.err;
    EXPECT_EQ(csv.out, "id,n,f,r,d,ok,b,day,tm,ts\n1,-7,2.5,0.1,12.25,true,0x00ff," + t.day + "," + t.tm + "," + t.ts +
                           "\n2,,,,,,,,,\n");
    RunResult j = run({"-format", "json", "-execute", query});
    EXPECT_EQ(j.exit_code, 0) << j.err;
    EXPECT_EQ(j.out, json);
    RunResult jl = run({"-format", "jsonl", "-execute", query});
    EXPECT_EQ(jl.exit_code, 0) << jl.err;
    EXPECT_EQ(jl.out, jsonl);
    // The grid formats show the same cell texts (one zone is enough).
    if (tz == "UTC") continue;
    for (const std::string format : {"table", "column", "vertical"}) {
      RunResult r = run({"-format", format, "-execute", query});
      EXPECT_EQ(r.exit_code, 0) << format << ": " << r.err;
      for (const std::string& cell : {std::string("12.25"), std::string("0x00ff"), t.day, t.tm, t.ts}) {
        EXPECT_NE(r.out.find(cell), std::string::npos) << format << " lacks " << cell << ":\n" << r.out;
      }
    }
  }
  // The address's query pairs are connection properties only: a location
  // there does not move the times.
  RunResult located = RunCli({"-url", Address() + "?location=Asia/Kolkata", "-username", "u", "-format", "json",
                              "-execute", query},
                             RunOptions{.env = {{"KESTROM_PASSWORD", kPassword}}});
  EXPECT_EQ(located.out, json);
}

TEST_P(ShellAvatica, ValuesByTheirOwnType) {
  // OBJECT columns holding a text and a number, big integers beyond and
  // within 64 bits, a java.util.Date in milliseconds, and NULLs flagged on
  // values that still carry something.
  RunResult csv = Run({"-format", "csv", "-execute", "select * from odd_values"});
  EXPECT_EQ(csv.exit_code, 0) << csv.err;
  const std::string ts = GetParam().name == "tsdb"    ? "2020-01-02T03:04:05.678Z"
                         : GetParam().name == "table" ? "2020-01-01 19:04:05.678 +0000 UTC"
                                                      : "2020-01-02 03:04:05.678 +0000 UTC";
  EXPECT_EQ(csv.out, "obj,big,udate,flagged\nin an object column,18446744073709551616," + ts + ",\n42,-123," + ts + ",\n");
  RunResult json = Run({"-format", "json", "-execute", "select * from odd_values"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\"columns\":[\"obj\",\"big\",\"udate\",\"flagged\"],"
            "\"columnTyps\":[\"OTHER\",\"BIGINT\",\"TIMESTAMP\",\"VARCHAR\"],"
            "\"rows\":[[\"in an object column\",\"18446744073709551616\",\"2020-01-02T03:04:05.678Z\",null],"
            "[42,-123,\"2020-01-02T03:04:05.678Z\",null]]}\n");
}

TEST_P(ShellAvatica, RedirectIsRefusedAndReachesNoOtherListener) {
  AvaticaServer other(AvaticaServerOptions{}, dir_.path() + "/other.sqlite");
  server_->SetRedirectTarget(other.url() + "/api/v2/avatica");
  server_->Inject("PrepareAndExecuteRequest", ScriptedFault::kRedirect, 100);
  RunResult r = Run({"-skipCheckConnect", "-execute", "select 1"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("redirect"), std::string::npos) << r.err;
  EXPECT_EQ(other.HttpConnectionsAccepted(), 0);
  EXPECT_TRUE(other.Requests().empty());
}

// An unknown -format is refused before anything reaches the server;
// "horizontal" prints as "table" does.
TEST(ShellAvaticaFormat, UnknownFormatSendsNothingAndHorizontalIsTable) {
  TempDir dir;
  AvaticaServer server(AvaticaServerOptions{}, dir.path() + "/db.sqlite");
  FillTables(server);
  const std::vector<std::string> base = {"-url", "jdbc:kestrom:tsdb:url=" + server.url(), "-execute",
                                         "select id from t order by id"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), base.begin(), base.end());
    return RunCli(more);
  };
  RunResult xml = with({"-format", "xml"});
  EXPECT_EQ(xml.exit_code, 2);
  EXPECT_EQ(xml.out, "");
  EXPECT_EQ(xml.err,
            "invalid value for -format: unknown output format \"xml\"; use json, jsonl, csv, column, table, vertical "
            "or horizontal\n");
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(server.HttpConnectionsAccepted(), 0);

  RunResult horizontal = with({"-format", "horizontal"});
  RunResult table = with({"-format", "table"});
  EXPECT_EQ(horizontal.exit_code, 0) << horizontal.err;
  EXPECT_NE(horizontal.out.find("| id |\n+----+\n| 1  |"), std::string::npos) << horizontal.out;
  EXPECT_EQ(Normalize(horizontal.out), Normalize(table.out));
}

// Ctrl+C at the prompt while the server never answers a fetch: the
// statement is cancelled at once with what was printed so far, the
// connection is given up, and the next statement runs on a new one.
TEST(ShellAvaticaInterrupt, CtrlCStopsAStalledFetchAtThePrompt) {
  TempDir dir;
  AvaticaServer server(AvaticaServerOptions{}, dir.path() + "/db.sqlite");
  FillTables(server);
  server.Inject("FetchRequest", ScriptedFault::kStall);
  RunOptions options{.env = {{"KESTROM_PASSWORD", "pw"}}, .timeout_seconds = 30};
  options.chunk_ready = [&](size_t index, const std::string& screen) {
    if (index == 1) return server.WaitForStall(0);  // Ctrl+C once the fetch hangs
    if (index == 2) return screen.find("canceled") != std::string::npos;
    return true;
  };
  PtyRun run = RunCliPty({"-url", "jdbc:kestrom:table:url=" + server.url(), "-username", "u", "-fast"},
                         {"select id from big;\n", "\x03", "select 42 as n;\n", "exit\n"}, options, 200);
  server.Release();
  EXPECT_EQ(run.exit_code, 0) << run.screen;
  EXPECT_EQ(run.screen.find("[test harness: killed after timeout]"), std::string::npos) << run.screen;
  // The first frame's rows were printed before the fetch hung.
  EXPECT_NE(run.screen.find("| 1000 |"), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find("| 1001 |"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("context canceled"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("| 42 |"), std::string::npos) << run.screen;
}

// In a one-shot run an interrupt ends the process as the platform does,
// also while a fetch hangs.
TEST(ShellAvaticaInterrupt, InterruptEndsAOneShotRunDuringAStalledFetch) {
  TempDir dir;
  AvaticaServer server(AvaticaServerOptions{}, dir.path() + "/db.sqlite");
  FillTables(server);
  server.Inject("FetchRequest", ScriptedFault::kStall);
  std::thread interrupter;
  RunOptions options{.env = {{"KESTROM_PASSWORD", "pw"}}, .timeout_seconds = 30};
  options.on_spawn = [&](int pid) {
    interrupter = std::thread([&server, pid] {
      if (server.WaitForStall(20000)) ::kill(pid, SIGINT);
    });
  };
  RunResult r = RunCli({"-url", "jdbc:kestrom:table:url=" + server.url(), "-username", "u", "-format", "csv",
                        "-execute", "select id from big"},
                       options);
  interrupter.join();
  server.Release();
  EXPECT_EQ(r.signal, SIGINT) << r.err;
  EXPECT_EQ(r.err.find("[test harness: killed after timeout]"), std::string::npos) << r.err;
}

// A server that demands `auth` from the user "u" with the password
// "s3cret-pw".
AvaticaServerOptions Guarded(AvaticaServerOptions::Auth auth) {
  AvaticaServerOptions o;
  o.auth = auth;
  o.user = "u";
  o.password = "s3cret-pw";
  return o;
}

// The shell's address form has no way to ask for digest or SPNEGO: its
// query pairs are connection properties, and only the time-series engine
// sends the user and password as Basic credentials. Servers that demand
// the other schemes refuse the shell cleanly.
TEST(ShellAvaticaLogin, DigestServerRefusesTheShell) {
  TempDir dir;
  AvaticaServer server(Guarded(AvaticaServerOptions::Auth::kDigest), dir.path() + "/db.sqlite");
  for (const std::string prefix : {"jdbc:kestrom:tsdb", "jdbc:kestrom:table"}) {
    RunResult r = RunCli({"-url", prefix + ":url=" + server.url() + "?authentication=DIGEST", "-username", "u",
                          "-execute", "select 1"},
                         RunOptions{.env = {{"KESTROM_PASSWORD", "s3cret-pw"}}});
    EXPECT_NE(r.exit_code, 0) << prefix;
    EXPECT_NE(r.err.find("error authentication failed."), std::string::npos) << prefix << ": " << r.err;
    EXPECT_EQ(r.err.find("s3cret-pw"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Nothing got past the challenge.
  for (const LoggedRequest& req : server.Requests()) EXPECT_EQ(req.authorization.rfind("Digest ", 0), std::string::npos);
}

TEST(ShellAvaticaLogin, SpnegoServerRefusesTheShell) {
  TempDir dir;
  MitKdc kdc(dir.path());
  std::string why;
  if (!kdc.Start(&why)) GTEST_SKIP() << "no KDC: " << why;
  AvaticaServerOptions o;
  o.auth = AvaticaServerOptions::Auth::kSpnego;
  o.keytab = kdc.service_keytab();
  AvaticaServer server(o, dir.path() + "/db.sqlite");
  RunResult r = RunCli({"-url", "jdbc:kestrom:table:url=" + server.url() + "?authentication=SPNEGO", "-username", "u",
                        "-execute", "select 1"},
                       RunOptions{.env = {{"KESTROM_PASSWORD", "pw"}, {"KRB5_CONFIG", kdc.krb5_conf()}}});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("error authentication failed."), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(ShellAvaticaLogin, TimeSeriesSendsBasicCredentials) {
  TempDir dir;
  AvaticaServer server(Guarded(AvaticaServerOptions::Auth::kBasic), dir.path() + "/db.sqlite");
  const std::string address = "jdbc:kestrom:tsdb:url=" + server.url();
  RunResult ok = RunCli({"-url", address, "-username", "u", "-format", "csv", "-execute", "select 7 as n"},
                        RunOptions{.env = {{"KESTROM_PASSWORD", "s3cret-pw"}}});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "n\n7\n");
  for (const LoggedRequest& r : server.Requests()) EXPECT_EQ(r.authorization.rfind("Basic ", 0), 0u) << r.name;

  // A wrong password is the server's 401, reported without the password.
  RunResult refused = RunCli({"-url", address, "-username", "u", "-execute", "select 7"},
                             RunOptions{.env = {{"KESTROM_PASSWORD", "wrong-pw"}}});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("error authentication failed."), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("wrong-pw"), std::string::npos) << refused.err;
}

TEST(ShellAvaticaLogin, CredentialRule) {
  TempDir dir;
  AvaticaServer server(AvaticaServerOptions{}, dir.path() + "/db.sqlite");
  // The time-series engine connects without credentials.
  RunResult tsdb = RunCli({"-url", "jdbc:kestrom:tsdb:url=" + server.url(), "-format", "csv", "-execute", "select 1 as n"});
  EXPECT_EQ(tsdb.exit_code, 0) << tsdb.err;
  EXPECT_EQ(tsdb.out, "n\n1\n");
  // The wide-table engine does not, and sends nothing.
  server.ClearRequests();
  RunResult table = RunCli({"-url", "jdbc:kestrom:table:url=" + server.url(), "-execute", "select 1"});
  EXPECT_NE(table.exit_code, 0);
  EXPECT_NE(table.err.find("username and password cannot be null"), std::string::npos) << table.err;
  EXPECT_TRUE(server.Requests().empty());
}

TEST(ShellAvaticaTls, VerifiesUnlessSkipTlsVerify) {
  TempDir dir;
  AvaticaServerOptions o;
  ASSERT_TRUE(testing::UseSelfSignedCertificate(dir.path(), o));
  AvaticaServer server(o, dir.path() + "/db.sqlite");
  const std::vector<std::string> base = {"-url", "jdbc:kestrom:table:url=" + server.url(), "-username", "u",
                                         "-format", "csv", "-execute", "select 2 as n"};
  const RunOptions options{.env = {{"KESTROM_PASSWORD", "pw"}}};
  RunResult refused = RunCli(base, options);
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(server.Requests().empty());

  std::vector<std::string> skipping = base;
  skipping.push_back("-skip-tls-verify");
  RunResult accepted = RunCli(skipping, options);
  EXPECT_EQ(accepted.exit_code, 0) << accepted.err;
  EXPECT_EQ(accepted.out, "n\n2\n");
}

}  // namespace
}  // namespace kestrom::testing
