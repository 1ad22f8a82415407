// The built binary on the HBase road against a private ZooKeeper and the
// fake HBase cluster: the row writes, describe and alter, truncate, the
// namespace commands and safe mode, in the table and json formats, with
// their texts and exit codes. Until the road is built into the binary
// these tests are skipped.
#include <gtest/gtest.h>

#include <regex>

#include "hbase/master.pb.h"
#include "hbase_command_fixture.h"
#include "support/run_binary.h"

namespace kestrom::testing {
namespace {

namespace pb = ::hbase::pb;

// regex_match must cover the whole stream, so the output has to be this one line and nothing else,
// for example "0 rows affected in 0.0123 seconds\n" with exactly four decimals; any extra text
// printed before or after fails the match.
const std::regex kAffected(R"(0 rows affected in \d+\.\d{4} seconds\n)");

// SetUp runs before every test, so each test starts a new fake cluster on the one shared ZooKeeper
// from CommandTestZk, and each test begins with table t1 holding families cf and f2.
class HBaseCommandsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    zk_ = CommandTestZk(&error);
    // A failed ASSERT ends SetUp and the test, and error carries the reason the shared ZooKeeper
    // could not be had.
    ASSERT_NE(zk_, nullptr) << error;
    // The binary looks for the cluster under the default parent.
    fake_ = FakeHBase::Start(zk_->quorum(), "/hbase", &error);
    ASSERT_NE(fake_, nullptr) << error;
    // cf is the family the row writes and safe mode cases use; f2 only gives t1 a second family.
    fake_->AddTable("t1", {"cf", "f2"});
  }

  RunResult Cli(const std::string& line, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-url", fmt::format("hbase://127.0.0.1:{}", zk_->port()), "-username", "alice"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-execute", line});
    return RunCli(args);
  }

  // Keeps the log's order and drops other methods; tests call ClearLog before the command so a
  // count covers that command alone.
  std::vector<FakeCall> Calls(const std::string& method) const {
    std::vector<FakeCall> out;
    for (const FakeCall& c : fake_->Log()) {
      if (c.method == method) out.push_back(c);
    }
    return out;
  }

  ZooKeeperServer* zk_ = nullptr;
  std::unique_ptr<FakeHBase> fake_;
};

TEST_F(HBaseCommandsE2E, RowWritesRoundTrip) {
  RunResult put = Cli("put 't1','r1','cf:a','x', 100");
  EXPECT_EQ(put.exit_code, 0) << put.err;
  EXPECT_TRUE(std::regex_match(put.out, kAffected)) << put.out;
  EXPECT_EQ(put.err, "");

  // json: the summary goes to standard error, nothing to standard output.
  RunResult json = Cli("put 't1','r1','cf:b','y', 200", {"-format", "json"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.out, "");
  EXPECT_TRUE(std::regex_match(json.err, kAffected)) << json.err;
  // Cells renders each cell as family:qualifier@timestamp=value, so this shows both puts stored
  // with the timestamps given on their lines.
  EXPECT_EQ(fake_->Cells("t1", "r1"), (std::vector<std::string>{"cf:a@100=x", "cf:b@200=y"}));

  RunResult get = Cli("get 't1','r1'");
  EXPECT_EQ(get.exit_code, 0);
  EXPECT_NE(get.out.find("timestamp=100, value=x"), std::string::npos) << get.out;
  EXPECT_NE(get.out.find("timestamp=200, value=y"), std::string::npos) << get.out;

  // With timestamp 100 only that version of cf:a goes, which leaves cf:b@200 as the one cell of
  // the row.
  RunResult del = Cli("delete 't1','r1','cf:a', 100");
  EXPECT_EQ(del.exit_code, 0) << del.err;
  EXPECT_TRUE(std::regex_match(del.out, kAffected)) << del.out;
  EXPECT_EQ(fake_->Cells("t1", "r1"), std::vector<std::string>{"cf:b@200=y"});

  RunResult all = Cli("deleteall 't1','r1'", {"-format", "json"});
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_TRUE(fake_->Cells("t1", "r1").empty());

  RunResult scan = Cli("scan 't1'");
  EXPECT_EQ(scan.exit_code, 0);
  EXPECT_NE(scan.out.find("0 row(s) in "), std::string::npos) << scan.out;

  // 'cfa' has no colon, so the command refuses it with a nonzero exit and this exact text on
  // standard error.
  RunResult bad = Cli("put 't1','r1','cfa','v'");
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_EQ(bad.err, "ERR: put: column must be 'family:qualifier'\n");
}

TEST_F(HBaseCommandsE2E, DescribeAndAlter) {
  RunResult create = Cli("create 't2', {NAME => 'cf', VERSIONS => 3}");
  ASSERT_EQ(create.exit_code, 0) << create.err;

  RunResult describe = Cli("describe 't2'");
  EXPECT_EQ(describe.exit_code, 0) << describe.err;
  EXPECT_NE(describe.out.find("COLUMN FAMILIES DESCRIPTION"), std::string::npos) << describe.out;
  // create sends the eleven family attributes, so describe shows them all.
  EXPECT_NE(describe.out.find("| t2    | {NAME => 'cf', BLOCKCACHE => 'true', BLOCKSIZE => '65536', BLOOMFILTER => 'ROW', "
                              "COMPRESSION => 'NONE', DATA_BLOCK_ENCODING => 'FAST_DIFF', IN_MEMORY => 'false', "
                              "KEEP_DELETED_CELLS => 'false', MIN_VERSIONS => '0', REPLICATION_SCOPE => '0', "
                              "TTL => '2147483647', VERSIONS => '3'} |\n"),
            std::string::npos)
      << describe.out;
  EXPECT_TRUE(std::regex_search(describe.out, std::regex(R"(\n1 row\(s\) in \d+\.\d{4} seconds\n$)"))) << describe.out;

  RunResult json = Cli("describe 't2'", {"-format", "json"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_NE(json.out.find("\"COLUMN_FAMILY\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"VERSIONS\""), std::string::npos) << json.out;
  EXPECT_TRUE(std::regex_match(json.err, std::regex(R"(1 row\(s\) in \d+\.\d{4} seconds\n)"))) << json.err;

  fake_->ClearLog();
  // One ModifyTable must carry both families: cf first with VERSIONS raised to 5, then the new f3.
  RunResult alter = Cli("alter 't2', {NAME => 'cf', VERSIONS => 5}, 'f3'");
  EXPECT_EQ(alter.exit_code, 0) << alter.err;
  EXPECT_TRUE(std::regex_match(alter.out, kAffected)) << alter.out;
  ASSERT_EQ(Calls("ModifyTable").size(), 1u);
  pb::ModifyTableRequest req;
  ASSERT_TRUE(req.ParseFromString(Calls("ModifyTable")[0].request));
  ASSERT_EQ(req.table_schema().column_families_size(), 2);
  std::string versions;
  // Attributes are name and value pairs, so VERSIONS is found by scanning them; versions stays
  // empty if it is absent.
  for (const auto& a : req.table_schema().column_families(0).attributes()) {
    if (a.first() == "VERSIONS") versions = a.second();
  }
  EXPECT_EQ(versions, "5");
  EXPECT_EQ(req.table_schema().column_families(1).name(), "f3");

  fake_->ClearLog();
  RunResult drop_family = Cli("alter 't2', NAME => 'f3', METHOD => 'delete'");
  EXPECT_EQ(drop_family.exit_code, 0) << drop_family.err;
  // at(0) throws on an empty list, which gtest reports as a failure, instead of reading past the
  // end when no ModifyTable was sent.
  ASSERT_TRUE(req.ParseFromString(Calls("ModifyTable").at(0).request));
  EXPECT_EQ(req.table_schema().column_families_size(), 1);

  RunResult nothing = Cli("alter 't2'");
  // An empty alter exits 2 while a missing table exits 3, so the exit codes tell a refused command
  // line from a refusal by the cluster.
  EXPECT_EQ(nothing.exit_code, 2);
  EXPECT_EQ(nothing.err, "ERR: alter: nothing to alter\n");

  RunResult missing = Cli("describe 'nosuch'");
  EXPECT_EQ(missing.exit_code, 3);
  EXPECT_EQ(missing.err, "ERR: describe: table \"nosuch\" does not exist\n");
}

TEST_F(HBaseCommandsE2E, TruncateKeepsOrDropsTheSplits) {
  // The split point m gives t3 two regions, starting at "" and at "m"; RegionStarts later counts 2
  // when the splits are kept and 1 when they are dropped.
  fake_->AddTable("t3", {"cf"}, {"m"});
  fake_->PutCell("t3", "a", "cf", "q", 1, "v");
  RunResult enabled = Cli("truncate 't3'");
  // The master refuses an enabled table; that is the command's outcome.
  EXPECT_EQ(enabled.exit_code, 3);
  EXPECT_EQ(enabled.out, "");
  EXPECT_EQ(enabled.err, "ERR: org.apache.hadoop.hbase.TableNotDisabledException: t3\n");
  RunResult enabled_json = Cli("truncate 't3'", {"-format", "json"});
  EXPECT_EQ(enabled_json.exit_code, 3);
  EXPECT_NE(enabled_json.err.find("TableNotDisabledException"), std::string::npos) << enabled_json.err;
  EXPECT_EQ(enabled_json.err.find("rows affected"), std::string::npos);

  // truncate_preserve runs first because a plain truncate leaves one region, after which a
  // preserving truncate would also show one. The table is disabled before each run since an
  // enabled table is refused, as shown above.
  for (const auto& [line, preserve] : {std::pair{"truncate_preserve 't3'", true}, std::pair{"truncate 't3'", false}}) {
    ASSERT_EQ(Cli("disable 't3'").exit_code, 0);
    fake_->ClearLog();
    RunResult r = Cli(line);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, kAffected)) << r.out;
    ASSERT_EQ(Calls("truncateTable").size(), 1u);
    pb::TruncateTableRequest req;
    ASSERT_TRUE(req.ParseFromString(Calls("truncateTable")[0].request));
    EXPECT_TRUE(req.has_preservesplits());
    EXPECT_EQ(req.preservesplits(), preserve);
    EXPECT_EQ(fake_->RegionStarts("t3").size(), preserve ? 2u : 1u);
  }
  // The cell put in row a before the loop is gone after the truncations.
  EXPECT_TRUE(fake_->Cells("t3", "a").empty());
}

TEST_F(HBaseCommandsE2E, Namespaces) {
  RunResult create = Cli("create_namespace 'ns1', {'hbase.x' => '10'}");
  EXPECT_EQ(create.exit_code, 0) << create.err;
  EXPECT_TRUE(std::regex_match(create.out, kAffected)) << create.out;

  RunResult list = Cli("list_namespace", {"-format", "json"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_NE(list.out.find("\"ns1\""), std::string::npos) << list.out;
  EXPECT_EQ(list.err, "");  // no summary after list_namespace

  fake_->AddTable("ns1:t", {"cf"});
  RunResult busy = Cli("drop_namespace 'ns1'");
  EXPECT_EQ(busy.exit_code, 3);
  EXPECT_EQ(busy.err,
            "ERR: org.apache.hadoop.hbase.constraint.ConstraintException: Only empty namespaces can be removed. "
            "Namespace ns1 has 1 tables\n");

  RunResult drop = Cli("drop_namespace 'default:x'");
  EXPECT_EQ(drop.exit_code, 3);
  EXPECT_EQ(drop.err, "ERR: org.apache.hadoop.hbase.NamespaceNotFoundException: default:x\n");
}

TEST_F(HBaseCommandsE2E, ProcedureThatStaysRunningThenFails) {
  // The fake answers three polls with running and then reports the failure, so the command polls 3
  // + 1 = 4 times before it exits 3.
  fake_->SetProcedureRunningPolls(3);
  fake_->FailProcedure("CreateNamespace", "org.apache.hadoop.hbase.NamespaceExistException", "slow");
  RunResult r = Cli("create_namespace 'slow'");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERR: org.apache.hadoop.hbase.NamespaceExistException: slow\n");
  EXPECT_EQ(Calls("getProcedureResult").size(), 4u);
}

// Every case below changes data or schema; safe mode has to refuse it before any mutation reaches
// the cluster.
TEST_F(HBaseCommandsE2E, SafeModeRefusesBeforeSending) {
  fake_->PutCell("t1", "r1", "cf", "a", 1, "v");
  struct Case {
    std::string line, word;
  };
  // The word in each message is the command in upper case, for example truncate_preserve gives
  // TRUNCATE_PRESERVE.
  const Case cases[] = {{"delete 't1','r1','cf:a'", "DELETE"},     {"deleteall 't1','r1'", "DELETEALL"},
                        {"truncate 't1'", "TRUNCATE"},             {"truncate_preserve 't1'", "TRUNCATE_PRESERVE"},
                        {"alter 't1', 'f3'", "ALTER"},             {"drop_namespace 'ns1'", "DROP_NAMESPACE"}};
  for (const Case& c : cases) {
    fake_->ClearLog();
    RunResult r = Cli(c.line, {"-safe-mode"});
    EXPECT_NE(r.exit_code, 0) << c.line;
    EXPECT_EQ(r.err, fmt::format("ERR: Operation [{}] is forbidden by --safe-mode\n", c.word)) << c.line;
    // Only GetTableNames and Scan, which read, may appear in the log of a refused command.
    for (const FakeCall& call : fake_->Log()) {
      EXPECT_TRUE(call.method == "GetTableNames" || call.method == "Scan") << c.line << " sent " << call.method;
    }
    EXPECT_TRUE(Calls("Mutate").empty());
  }
  // The cell put at the start is unchanged after all six refused cases.
  EXPECT_EQ(fake_->Cells("t1", "r1"), std::vector<std::string>{"cf:a@1=v"});
  // A parse error still comes first; put is not destructive.
  RunResult parse = Cli("truncate", {"-safe-mode"});
  EXPECT_EQ(parse.err, "ERR: truncate: missing arguments, expected 'table'\n");
  // put is not refused in safe mode and still writes.
  RunResult put = Cli("put 't1','r2','cf:a','w'", {"-safe-mode"});
  EXPECT_EQ(put.exit_code, 0) << put.err;
}

}  // namespace
}  // namespace kestrom::testing
