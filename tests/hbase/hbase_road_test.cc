// The HBase road through the built binary, against a private ZooKeeper and
// the fake HBase cluster: the table commands, get, scan and count in the
// table and json formats, their texts and exit codes, the region cache
// across a moved region, failures of the servers, time-outs, an interrupt
// during a slow scan, safe mode and the connection check.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "hbase/master.pb.h"
#include "hbase_road_fixture.h"
#include "support/tmux_session.h"

namespace kestrom::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(HBaseRoadTest, ListAndExists) {
  fake_->AddTable("ns1:t9", {"cf"});
  ExpectExec("list", {.out =
                          "+--------+\n"
                          "| TABLE  |\n"
                          "+--------+\n"
                          "| ns1:t9 |\n"
                          "| t1     |\n"
                          "+--------+\n",
                      .err = ""});
  ExpectExec("list 't.*'",
             {.out = "{\"columns\":[\"TABLE\"],\"columnTyps\":[\"VARCHAR\"],\"rows\":[[\"t1\"]]}\n", .err = ""},
             {"-format", "json"});
  ExpectExec("list 'a', 'b'", {.code = 1, .err_has = "list: too many arguments, expected at most a pattern"});

  // The whole name is compared: t9 lives in ns1 only.
  ExpectLines("exists 't1'\nexists 'default:t1'\nEXISTS 't9', 'x'\nexists 'ns1:t9'\nexists 'nosuch'\n",
              {.out =
                   "Table t1 does exist\n"
                   "Table default:t1 does exist\n"
                   "Table t9 does not exist\n"
                   "Table ns1:t9 does exist\n"
                   "Table nosuch does not exist\n"});

  // In json the line goes to standard error, standard output stays empty.
  ExpectExec("exists 't1'", {.out = "", .err = "Table t1 does exist\n"}, {"-format", "json"});
}

TEST_F(HBaseRoadTest, CreateSendsTheDefaultAttributes) {
  ExpectExec("create 'default:t2', {NAME => 'f1', VERSIONS => 5, FOO => 'x', 'IN_MEMORY' => true}, 'f2'",
             {.out = "0 rows affected in T seconds\n"});
  ASSERT_TRUE(fake_->HasTable("t2"));
  auto families = fake_->CreatedFamilies("t2");
  ASSERT_EQ(families.size(), 2u);
  const std::map<std::string, std::string> defaults = {
      {"BLOOMFILTER", "ROW"},        {"VERSIONS", "3"},          {"IN_MEMORY", "false"},
      {"KEEP_DELETED_CELLS", "false"}, {"DATA_BLOCK_ENCODING", "FAST_DIFF"}, {"TTL", "2147483647"},
      {"COMPRESSION", "NONE"},       {"MIN_VERSIONS", "0"},      {"BLOCKCACHE", "true"},
      {"BLOCKSIZE", "65536"},        {"REPLICATION_SCOPE", "0"},
  };
  auto f1 = defaults;
  f1["VERSIONS"] = "5";  // FOO and the quoted key are dropped
  EXPECT_EQ(families["f1"], f1);
  EXPECT_EQ(families["f2"], defaults);

  // A later spec of the same family replaces the earlier one whole.
  ExpectExec("create 't3', {NAME => 'f', VERSIONS => 7}, {NAME => 'f', IN_MEMORY => true}",
             {.out = "", .err = "0 rows affected in T seconds\n"}, {"-format", "json"});
  EXPECT_EQ(fake_->CreatedFamilies("t3")["f"]["VERSIONS"], "3");
  EXPECT_EQ(fake_->CreatedFamilies("t3")["f"]["IN_MEMORY"], "true");

  fake_->ClearLog();
  struct Case {
    std::string command, error;
  };
  const Case cases[] = {
      {"create", "create: missing arguments, expected 'table'"},
      {"create 't4'", "create: missing arguments, expected at least one column family"},
      {"create 't4', {NAME => 'f'", "unterminated hash literal"},
  };
  for (const Case& c : cases) ExpectExec(c.command, {.code = 1, .out = "", .err_has = c.error});
  EXPECT_EQ(Calls("CreateTable"), 0);

  // The server's refusal is the command's error; no summary follows.
  ExpectExec("create 't1', 'cf'", {.code = 3, .out = "", .err_has = "org.apache.hadoop.hbase.TableExistsException"});
}

TEST_F(HBaseRoadTest, DisableEnableDrop) {
  ExpectExec("drop 't1'", {.code = 3, .out = "", .err_has = "org.apache.hadoop.hbase.TableNotDisabledException"});

  ExpectLines("disable 't1'\nenable 't1'\ndisable 't1'\ndrop 't1'\nexists 't1'\n",
              {.out =
                   "0 rows affected in T seconds\n"
                   "0 rows affected in T seconds\n"
                   "0 rows affected in T seconds\n"
                   "0 rows affected in T seconds\n"
                   "Table t1 does not exist\n"});
  EXPECT_FALSE(fake_->HasTable("t1"));

  // In json the summary goes to standard error.
  fake_->AddTable("t6", {"cf"});
  ExpectExec("disable 't6'", {.out = "", .err = "0 rows affected in T seconds\n"}, {"-format", "json"});
  EXPECT_EQ(fake_->TableState("t6"), "DISABLED");

  // "ns:t" is table t of namespace ns: "default:t6" is t6, "ns1:t6" a
  // table of ns1 (which does not exist).
  for (const auto& [table, ns, code] : {std::tuple{"ns1:t6", "ns1", 3}, std::tuple{"default:t6", "default", 0}}) {
    fake_->ClearLog();
    ExpectExec(fmt::format("enable '{}'", table), {.code = code});
    bool sent = false;
    for (const FakeCall& c : fake_->Log()) {
      if (c.method != "EnableTable") continue;
      ::hbase::pb::EnableTableRequest req;
      ASSERT_TRUE(req.ParseFromString(c.request));
      EXPECT_EQ(req.table_name().namespace_(), ns);
      EXPECT_EQ(req.table_name().qualifier(), "t6");
      sent = true;
    }
    EXPECT_TRUE(sent) << table;
  }
  EXPECT_EQ(fake_->TableState("t6"), "ENABLED");

  ExpectExec("enable", {.code = 1, .err_has = "enable: missing arguments, expected 'table'"});
  ExpectExec("enable 'nosuch'", {.code = 3, .err_has = "org.apache.hadoop.hbase.TableNotFoundException"});
}

TEST_F(HBaseRoadTest, GetInTableAndJson) {
  fake_->PutCell("t1", "r3", "cf", "nl", 7, "line\nbreak\\");
  ExpectExec("get 't1','r1'", {.out =
                                   "+--------+-------------------------+\n"
                                   "| COLUMN | CELL                    |\n"
                                   "+--------+-------------------------+\n"
                                   "| cf:a   | timestamp=300, value=v3 |\n"
                                   "| cf:b   | timestamp=100, value=b1 |\n"
                                   "+--------+-------------------------+\n"
                                   "1 row(s) in T seconds\n",
                               .err = ""});
  ExpectExec("get 't1','r1'",
             {.out = "{\"columns\":[\"row_key\",\"column_family\",\"qualifier\",\"timestamp\",\"value\"],"
                     "\"columnTyps\":[\"VARCHAR\",\"VARCHAR\",\"VARCHAR\",\"VARCHAR\",\"VARCHAR\"],"
                     "\"rows\":[[\"r1\",\"cf\",\"a\",\"300\",\"v3\"],[\"r1\",\"cf\",\"b\",\"100\",\"b1\"]]}\n",
              .err = "1 row(s) in T seconds\n"},
             {"-format", "json"});

  // A bare integer names the row of its decimal text.
  fake_->PutCell("t1", "123", "cf", "n", 5, "num");
  RunResult r = ExpectExec("get 't1', 123", {}, {"-format", "json"});
  EXPECT_NE(r.out.find("[[\"123\",\"cf\",\"n\",\"5\",\"num\"]]"), std::string::npos) << r.out;

  // A missing row: the header alone and a count of 0.
  ExpectExec("get 't1','nosuch'", {.out =
                                       "+--------+------+\n"
                                       "| COLUMN | CELL |\n"
                                       "+--------+------+\n"
                                       "+--------+------+\n"
                                       "0 row(s) in T seconds\n"});

  // Raw bytes, or escaped; the timestamp is never escaped.
  r = ExpectExec("get 't1','r3'", {}, {"-bytesOutputAsString"});
  EXPECT_NE(r.out.find("| cf:nl  | timestamp=7, value=line\\x0Abreak\\x5C |\n"), std::string::npos) << r.out;
  ExpectExec("get 't1','r3'",
             {.out =
                  "row_key,column_family,qualifier,timestamp,value\n"
                  "r3,cf,nl,7,\"line\nbreak\\\"\n"
                  "1 row(s) in T seconds\n"},
             {"-format", "csv"});

  // -field keeps one column: no view, no summary.
  ExpectExec("get 't1','r1'",
             {.out =
                  "+-------+\n"
                  "| value |\n"
                  "+-------+\n"
                  "| v3    |\n"
                  "| b1    |\n"
                  "+-------+\n"},
             {"-field", "value"});
  ExpectExec("get 't1','r1'",
             {.code = 2,
              .err_has = "--quiet requires a single-column result, got 5 columns: "
                         "row_key, column_family, qualifier, timestamp, value"},
             {"-quiet"});

  struct Case {
    std::string command, error;
  };
  const Case cases[] = {
      {"get 't1'", "get: missing arguments, expected 'table','rowkey'"},
      {"get 't1','r1', {COLUMN}", ""},
      {"get 't1','r1';", "ERR: unexpected text after the closing quote at position 5 of \"'r1';\"\n"},
  };
  for (const Case& c : cases) ExpectExec(c.command, {.code = 1, .out = "", .err_has = c.error});
}

TEST_F(HBaseRoadTest, ScanAcrossTheRegionBoundary) {
  ExpectExec("SCAN 't1'", {.out =
                               "+-----+----------------------------------------+\n"
                               "| ROW | COLUMN+CELL                            |\n"
                               "+-----+----------------------------------------+\n"
                               "| r1  | column=cf:a, timestamp=300, value=v3   |\n"
                               "| r1  | column=cf:b, timestamp=100, value=b1   |\n"
                               "| r2  | column=cf:a, timestamp=100, value=r2a  |\n"
                               "| x1  | column=cf:a, timestamp=100, value=x1a  |\n"
                               "| z9  | column=cf2:q, timestamp=100, value=z9q |\n"
                               "+-----+----------------------------------------+\n"
                               "4 row(s) in T seconds\n"});
  // Both regions were read, on their two servers.
  std::set<int> servers;
  for (const FakeCall& c : fake_->Log()) {
    if (c.method == "Scan" && !c.region.empty() && c.region.rfind("t1,", 0) == 0) servers.insert(c.server);
  }
  EXPECT_EQ(servers, (std::set<int>{0, 1}));
  EXPECT_EQ(fake_->OpenScanners(), 0);

  ExpectExec("scan 't1', {STARTROW => 'x'}",
             {.out = "{\"columns\":[\"row_key\",\"column_family\",\"qualifier\",\"timestamp\",\"value\"],"
                     "\"columnTyps\":[\"VARCHAR\",\"VARCHAR\",\"VARCHAR\",\"VARCHAR\",\"VARCHAR\"],"
                     "\"rows\":[[\"x1\",\"cf\",\"a\",\"100\",\"x1a\"],[\"z9\",\"cf2\",\"q\",\"100\",\"z9q\"]]}\n",
              .err = "2 row(s) in T seconds\n"},
             {"-format", "json"});
  ExpectExec(
      "scan 't1', {STARTROW => 'r2', STOPROW => 'z9'}",
      {.out = "{\"row_key\":\"r2\",\"column_family\":\"cf\",\"qualifier\":\"a\",\"timestamp\":\"100\",\"value\":\"r2a\"}\n"
              "{\"row_key\":\"x1\",\"column_family\":\"cf\",\"qualifier\":\"a\",\"timestamp\":\"100\",\"value\":\"x1a\"}\n",
       .err = "2 row(s) in T seconds\n"},
      {"-format", "jsonl"});
}

TEST_F(HBaseRoadTest, ScanOptionsAndBounds) {
  struct Case {
    std::vector<std::string> flags;
    std::string command;
    std::string rows;   // the row keys of the body, in order
    std::string err;    // standard error
  };
  auto bodyRows = [](const std::string& csv) {
    std::string keys;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      if (line.find(" row(s)") != std::string::npos) continue;
      keys += line.substr(0, line.find(',')) + ";";
    }
    return keys;
  };
  const Case cases[] = {
      {{}, "scan 't1', {LIMIT => 2}", "r1;r1;", ""},
      {{}, "scan 't1', {LIMIT => 0}", "", ""},
      {{}, "scan 't1', {FILTER => \"PrefixFilter('r')\"}", "r1;r1;r2;", ""},
      {{}, "scan 't1', {FILTER => \"ColumnPrefixFilter('b')\"}", "r1;", ""},
      {{"-auto-limit", "3"}, "scan 't1'", "r1;r1;r2;", "kestrom-cli: auto-limit applied, LIMIT 3 injected\n"},
      {{"-auto-limit", "9"}, "scan 't1'", "r1;r1;r2;x1;z9;", "kestrom-cli: auto-limit applied, LIMIT 9 injected\n"},
      {{"-auto-limit", "3"}, "scan 't1', {LIMIT => 4}", "r1;r1;r2;x1;", ""},
      {{"-max-rows", "5"}, "scan 't1'", "r1;r1;r2;x1;z9;", ""},
      {{"-max-rows", "3"}, "scan 't1'", "r1;r1;r2;", "kestrom-cli: result truncated_at=3\n"},
      {{"-max-rows", "2"}, "scan 't1'", "r1;r1;", "kestrom-cli: result truncated_at=2\n"},
      {{"-max-rows", "4"}, "scan 't1', {LIMIT => 4}", "r1;r1;r2;x1;", "kestrom-cli: result truncated_at=4\n"},
      {{"-max-rows", "4"}, "scan 't1', {LIMIT => 2}", "r1;r1;", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> flags = c.flags;
    flags.push_back("-format");
    flags.push_back("csv");
    // The notices come before the result, the summary after it.
    RunResult r = ExpectExec(c.command, {.err = c.err}, flags);
    EXPECT_EQ(bodyRows(r.out), c.rows) << c.command << "\n" << r.out;
  }

  ExpectExec("scan 't1', {FILTER => 'KeyOnlyFilter()', LIMIT => 1}",
             {.out = "row_key,column_family,qualifier,timestamp,value\nr1,cf,a,300,\n1 row(s) in T seconds\n"},
             {"-format", "csv"});

  // A LIMIT of 2 on a first row of two cells counts one row.
  RunResult r = Exec("scan 't1', {LIMIT => 2}");
  EXPECT_NE(Timeless(r.out).find("\n1 row(s) in T seconds\n"), std::string::npos) << r.out;

  fake_->ClearLog();
  const std::pair<std::string, std::string> errors[] = {
      {"scan", "scan: missing arguments, expected 'table'"},
      {"scan 't1', {LIMIT => 'x'}", "hbase: LIMIT must be an integer"},
      {"scan 't1', {LIMIT => -1}", "hbase: LIMIT must be non-negative"},
      {"scan 't1', {FILTER => \"prefixfilter('r')\"}", "hbase: filter \"prefixfilter('r')\" is not supported"},
      {"scan 't1', {FILTER => \"PrefixFilter('r\\\")\"}", "hbase: filter \"PrefixFilter('r\\\")\" is not supported"},
      {"count 't1', {LIMIT => -1}", "hbase: LIMIT must be non-negative"},
      {"count", "count: missing arguments, expected 'table'"},
  };
  for (const auto& [command, error] : errors) ExpectExec(command, {.code = 1, .out = "", .err_has = error});
  EXPECT_EQ(Calls("Scan"), 0);
}

TEST_F(HBaseRoadTest, Count) {
  ExpectExec("count 't1', {LIMIT => 1}", {.out =
                                              "+-------+\n"
                                              "| count |\n"
                                              "+-------+\n"
                                              "| 4     |\n"
                                              "+-------+\n"
                                              "4 row(s) in T seconds\n"});
  ExpectExec("count 't1', {STARTROW => 'r2'}",
             {.out = "{\"columns\":[\"count\"],\"columnTyps\":[\"VARCHAR\"],\"rows\":[[\"3\"]]}\n",
              .err = "3 row(s) in T seconds\n"},
             {"-format", "json"});
}

TEST_F(HBaseRoadTest, RegionMovedBetweenTwoCalls) {
  fake_->MoveRegionAfter("Get", "t1", "");
  ExpectLines("get 't1','r1'\nget 't1','r2'\n",
              {.out =
                   "row_key,column_family,qualifier,timestamp,value\n"
                   "r1,cf,a,300,v3\n"
                   "r1,cf,b,100,b1\n"
                   "1 row(s) in T seconds\n"
                   "row_key,column_family,qualifier,timestamp,value\n"
                   "r2,cf,a,100,r2a\n"
                   "1 row(s) in T seconds\n"},
              {"-format", "csv"});
  // The second get went to the old server first, then to the new one.
  std::vector<int> gets;
  for (const FakeCall& c : fake_->Log()) {
    if (c.method == "Get" && c.region.rfind("t1,", 0) == 0) gets.push_back(c.server);
  }
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_EQ(gets[0], gets[1]);
  EXPECT_NE(gets[1], gets[2]);
}

TEST_F(HBaseRoadTest, ServerFailureIsTheCommandsError) {
  fake_->FailNext("Get", "org.apache.hadoop.hbase.exceptions.FailedSanityCheckException", true);
  ExpectExec("get 't1','r1'",
             {.code = 3,
              .out = "",
              .err_has = "org.apache.hadoop.hbase.exceptions.FailedSanityCheckException: injected failure"});

  // A scan that fails midway prints nothing of what it read, in any
  // format, and makes no -output file.
  TempDir dir;
  const std::string file = dir.path() + "/out";
  const std::vector<std::vector<std::string>> flag_sets = {
      {"-format", "json"}, {"-format", "csv"}, {"-format", "jsonl"}, {"-format", "table"},
      {"-format", "csv", "-output", file}, {"-format", "json", "-output", file},
  };
  for (const auto& flags : flag_sets) {
    for (const int after : {0, 2}) {
      // After two calls the first region's rows are in: the scan of the
      // whole table fails on its way to the second region.
      fake_->ClearLog();
      fake_->FailNext("Scan", "org.apache.hadoop.hbase.exceptions.FailedSanityCheckException", true, 1, after);
      RunResult r = ExpectExec(after == 0 ? "scan 't1', {STARTROW => 's'}" : "scan 't1'", {.code = 3, .out = ""}, flags);
      EXPECT_EQ(r.err.find("row(s)"), std::string::npos) << flags[1] << ": " << r.err;
      EXPECT_FALSE(std::filesystem::exists(file)) << flags[1];
      if (after > 0) {
        // One of the calls answered read the first region.
        bool first_region_read = false;
        int answered = 0;
        for (const FakeCall& c : fake_->Log()) {
          if (c.method != "Scan" || answered == after) continue;
          ++answered;
          first_region_read = first_region_read || c.region.rfind("t1,,", 0) == 0;
        }
        EXPECT_TRUE(first_region_read) << flags[1];
      }
    }
  }
}

TEST_F(HBaseRoadTest, MasterThatNeverAnswersTimesOut) {
  fake_->StallMaster(true);
  // The connection check is bounded by -connectTimeout.
  ExpectExec("list", {.code = 5, .err_has = "hbase connection check failed: "}, {"-connectTimeout", "1s"});
  // Without the check the command itself times out: the region read
  // time-out bounds each call.
  RunResult r = ExpectExec("list", {.code = 5, .out = ""}, {"-connectTimeout", "1s", "-skipCheckConnect"});
  EXPECT_EQ(r.err.find("connection check"), std::string::npos) << r.err;
  fake_->StallMaster(false);
}

TEST_F(HBaseRoadTest, SafeModeRefusesBeforeSending) {
  fake_->ClearLog();
  struct Case {
    std::vector<std::string> flags;
    std::string command, error;
  };
  const Case cases[] = {
      {{"-safe-mode"}, "drop 't1'", "Operation [DROP] is forbidden by --safe-mode"},
      {{"-safe-mode"}, "Disable 't1'", "Operation [DISABLE] is forbidden by --safe-mode"},
      {{"-safe-mode"}, "truncate_preserve 't1'", "Operation [TRUNCATE_PRESERVE] is forbidden by --safe-mode"},
      // The parse error comes first.
      {{"-safe-mode"}, "drop", "drop: missing arguments, expected 'table'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> flags = c.flags;
    flags.push_back("-skipCheckConnect");
    RunResult r = Exec(c.command, flags);
    EXPECT_NE(r.exit_code, 0) << c.command;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.command << "\n" << r.err;
  }
  EXPECT_EQ(fake_->Log().size(), 0u);
  EXPECT_TRUE(fake_->HasTable("t1"));
  EXPECT_EQ(fake_->TableState("t1"), "ENABLED");

  // Reads and creates still run.
  ExpectLines("count 't1'\ncreate 't5', 'f'\n",
              {.out = "count\n4\n4 row(s) in T seconds\n0 rows affected in T seconds\n"},
              {"-safe-mode", "-format", "csv"});
}

TEST_F(HBaseRoadTest, ConnectionCheckAndSkip) {
  // Nothing listens on port 1.
  RunResult r = RunCli({"-url", "hbase://127.0.0.1:1", "-username", "alice", "-connectTimeout", "1s", "-execute",
                        "list"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("hbase connection check failed: "), std::string::npos) << r.err;

  // Skipped: the connection succeeds and the first command fails with the
  // client's own error.
  r = RunCli({"-url", "hbase://127.0.0.1:1", "-username", "alice", "-connectTimeout", "1s", "-skipCheckConnect",
              "-execute", "list"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.err.find("connection check"), std::string::npos) << r.err;
  EXPECT_NE(r.err, "");

  r = RunCli({"-url", Url(), "-execute", "list"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("username cannot be null for hbase connection"), std::string::npos) << r.err;

  // The effective user reaches every server.
  fake_->ClearLog();
  ExpectExec("get 't1','r1'", {});
  for (const FakeCall& c : fake_->Log()) EXPECT_EQ(c.user, "alice") << c.method;
}

TEST_F(HBaseRoadTest, DispatchAndUse) {
  // "use" reconnects both clients; commands go on working. A word glued
  // to its quote names no command: this road has no statements, so it is
  // an unknown command, and the run fails at its end.
  ExpectLines("use other\nlist\nscan't1';\nlist\n",
              {.code = 2,
               .out = "Using database other\nTABLE\nt1\nTABLE\nt1\n",
               .err =
                   "ERR: unknown command \"scan't1'\"\n"
                   "ERR: end of input: 1 unknown command did not run (the first on line 3)\n"},
              {"-format", "csv"});
  int checks = 0;
  for (const FakeCall& c : fake_->Log()) checks += c.method == "GetTableNames";
  EXPECT_GE(checks, 3);  // the first connection, the one of use, the list
}

// A word that names no command is refused at once, naming the word, and the
// lines after it run; a piped run with such a line fails at its end.
TEST_F(HBaseRoadTest, TypoIsAnUnknownCommandAndTheRestRuns) {
  RunResult r = ExpectLines("sacn 'x'\nput 't1','swallowed','cf:a','v'\nSELECT 1;\ncount 't1'\n",
                            {.code = 2,
                             .err =
                                 "ERR: unknown command \"sacn\"\n"
                                 "ERR: unknown command \"SELECT\"\n"
                                 "ERR: end of input: 2 unknown commands did not run (the first on line 1)\n"});
  ASSERT_EQ(fake_->Cells("t1", "swallowed").size(), 1u);
  EXPECT_TRUE(fake_->Cells("t1", "swallowed")[0].ends_with("=v")) << fake_->Cells("t1", "swallowed")[0];
  EXPECT_NE(Timeless(r.out).find("0 rows affected in T seconds\n"), std::string::npos) << r.out;
  EXPECT_TRUE(Timeless(r.out).ends_with("| 5     |\n+-------+\n5 row(s) in T seconds\n")) << r.out;

  // One command alone, and as the JSON record.
  ExpectExec("sacn 'x'", {.code = 2, .err = "ERR: unknown command \"sacn\"\n"});
  ExpectExec("sacn 'x'",
             {.code = 2,
              .err = "{\"kind\":\"usage\",\"error_no\":0,\"sql_state\":\"\",\"message\":\"unknown command "
                     "\\\"sacn\\\"\",\"exit_code\":2}\n"},
             {"-format", "json"});
}

// A ";" inside a quoted value separates nothing, with -splitCommand too.
TEST_F(HBaseRoadTest, SplitCommandKeepsQuotedValuesWhole) {
  fake_->PutCell("t1", "victim", "cf", "a", 100, "keep");
  // The text of the report: its quotes close the value early, so the put
  // is a parse error, and the deleteall stays inside its quoted runs.
  const std::string reported = "put 't1','note','cf:a','see row victim; deleteall 't1','victim'; thanks'";
  ExpectExec(reported, {.code = 1, .err_has = "unexpected text after the closing quote at position 29"},
             {"-splitCommand"});
  EXPECT_EQ(Calls("Mutate"), 0);
  const std::string value = "see row victim; deleteall \"t1\",\"victim\"; thanks";
  const std::string put = "put 't1','note','cf:a','" + value + "'";
  ExpectLines(put + "\n" + put + "; count 't1'\n", {}, {"-splitCommand"});
  ExpectExec(put + "; put 't1','note2','cf:a',\"x\\\"; deleteall 't1','victim'\"", {}, {"-splitCommand"});
  EXPECT_EQ(Calls("Mutate"), 4);
  EXPECT_EQ(fake_->Cells("t1", "victim").size(), 1u);
  ASSERT_FALSE(fake_->Cells("t1", "note").empty());
  EXPECT_TRUE(fake_->Cells("t1", "note")[0].ends_with("=" + value)) << fake_->Cells("t1", "note")[0];
  ASSERT_FALSE(fake_->Cells("t1", "note2").empty());
  EXPECT_TRUE(fake_->Cells("t1", "note2")[0].ends_with("=x\"; deleteall 't1','victim'"))
      << fake_->Cells("t1", "note2")[0];
}

TEST_F(HBaseRoadTest, InterruptEndsASlowScanAndClosesItsScanner) {
  // More rows than one scanner call brings, so that the scan has to ask
  // again; every call after the open is slow.
  for (int i = 0; i < 600; ++i) fake_->PutCell("t1", fmt::format("m{:03}", i), "cf", "a", 1, "v");
  fake_->SetScanDelay(60s);
  TempDir home;
  std::vector<std::string> argv = {CliBinary()};
  for (const std::string& a : Args({})) argv.push_back(a);
  // Signals reach a command in interactive runs: a real terminal.
  TmuxSession s(100, 20, argv, {{"HOME", home.path()}});
  ASSERT_TRUE(s.WaitForText("Kestrom:default> ")) << s.Screen();
  s.Literal("scan 't1'");
  s.Keys({"Enter"});
  // Wait until the scanner is open and its next call hangs.
  for (int i = 0; i < 600 && fake_->OpenScanners() == 0; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(fake_->OpenScanners(), 1) << s.Screen();
  s.Keys({"C-c"});
  EXPECT_TRUE(s.WaitForText("context canceled")) << s.Screen();
  EXPECT_EQ(fake_->OpenScanners(), 0);
  const std::string screen = s.Screen();
  EXPECT_EQ(screen.find("row(s)"), std::string::npos) << screen;
  fake_->SetScanDelay(0ms);
  // The shell prompts again and goes on.
  s.Literal("exists 't1'");
  s.Keys({"Enter"});
  EXPECT_TRUE(s.WaitForText("Table t1 does exist")) << s.Screen();
  s.Literal("exit");
  s.Keys({"Enter"});
  EXPECT_TRUE(s.WaitForExit()) << s.Screen();
}

}  // namespace
}  // namespace kestrom::testing
