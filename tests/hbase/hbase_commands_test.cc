// The row writes, describe and alter, truncate and the namespace commands,
// parsed and executed against real clients, a private ZooKeeper and the
// fake HBase cluster; what they sent is read back from the cluster's
// request log and what they wrote with the data client.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cli/hbase/hbase_describe.h"
#include "cli/hbase/hbase_master_calls.h"
#include "hbase/errors.h"
#include "hbase/master.pb.h"
#include "hbase_command_fixture.h"

namespace kestrom::cli {
namespace {

using namespace std::chrono_literals;
using testing::FakeCall;
using testing::FakeHBase;
namespace pb = ::hbase::pb;

// The atomic counter gives each test its own parent, /cmd-0, /cmd-1 and so on, so fakes of
// different tests do not share znodes on the shared ZooKeeper. t1 has the split point m, giving
// two regions.
class HBaseCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    zk_ = testing::CommandTestZk(&error);
    ASSERT_NE(zk_, nullptr) << error;
    static std::atomic<int> counter{0};
    const std::string parent = fmt::format("/cmd-{}", counter++);
    fake_ = FakeHBase::Start(zk_->quorum(), parent, &error);
    ASSERT_NE(fake_, nullptr) << error;
    fake_->AddTable("t1", {"cf", "f2"}, {"m"});
    // ZnodeParent has to match the fake's parent for the clients to find it; the short retry pause
    // of 5 ms up to 40 ms keeps the procedure polls quick.
    const std::vector<hbase::Option> opts = {hbase::EffectiveUser("tester"), hbase::ZnodeParent(parent),
                                             hbase::RetryPause(5ms, 40ms), hbase::ZooKeeperTimeout(10s)};
    shell_.client = hbase::NewClient(zk_->quorum(), opts);
    shell_.admin = hbase::NewAdminClient(zk_->quorum(), opts);
  }

  // Parses and executes one command line after the word.
  Status Run(HBaseCommandFactory factory, std::string_view args, const Context& ctx = Context::Background()) {
    // A new command is built over shell_ for each call, and a Parse failure returns its status
    // without Execute being called.
    auto cmd = factory(shell_);
    if (Status st = cmd->Parse(args); !st) return st;
    return cmd->Execute(ctx);
  }

  std::vector<FakeCall> Calls(const std::string& method) const {
    std::vector<FakeCall> out;
    for (const FakeCall& c : fake_->Log()) {
      if (c.method == method) out.push_back(c);
    }
    return out;
  }

  // Always reads table t1.
  std::vector<std::string> Cells(const std::string& row) { return fake_->Cells("t1", row); }

  testing::ZooKeeperServer* zk_ = nullptr;
  std::unique_ptr<FakeHBase> fake_;
  testing::RecordingShell shell_;
};

TEST_F(HBaseCommandsTest, PutDeleteAndDeleteAllRoundTrip) {
  ASSERT_TRUE(Run(NewHBasePutCommand, "'t1','r1','cf:a','x', 100"));
  ASSERT_TRUE(Run(NewHBasePutCommand, "'t1','r1','cf:a','y', 200"));
  // Only the first colon splits: family cf, qualifier a:b.
  ASSERT_TRUE(Run(NewHBasePutCommand, "'t1','r1','cf:a:b','v', 100"));
  // An empty qualifier and an empty value are both accepted and stored.
  ASSERT_TRUE(Run(NewHBasePutCommand, "'t1','r1','cf:','', 100"));
  ASSERT_TRUE(Run(NewHBasePutCommand, "'t1','z1','f2:q','late'"));
  // One summary per successful put, five in all.
  EXPECT_EQ(shell_.summaries, std::vector<std::string>(5, "0 rows affected"));

  // Read back with the data client: the timestamps as given, the empty
  // value present, the server's time where none was given.
  auto row = shell_.client->Get(Context::Background(), hbase::Get{.table = "t1", .row = "r1", .max_versions = 5});
  ASSERT_TRUE(row) << row.error().Text();
  std::vector<std::string> got;
  for (const hbase::Cell& c : row->cells) got.push_back(fmt::format("{}:{}@{}={}", c.family, c.qualifier, c.timestamp, c.value));
  EXPECT_EQ(got, (std::vector<std::string>{"cf:@100=", "cf:a@200=y", "cf:a@100=x", "cf:a:b@100=v"}));
  auto late = shell_.client->Get(Context::Background(), hbase::Get{.table = "t1", .row = "z1"});
  ASSERT_TRUE(late);
  ASSERT_EQ(late->cells.size(), 1u);
  // A value above 10^12 shows that the server stamped its own clock time rather than leaving 0 or
  // a small number.
  EXPECT_GT(late->cells[0].timestamp, 1000000000000u);

  // delete without a timestamp takes the newest version, with one exactly that.
  ASSERT_TRUE(Run(NewHBaseDeleteCommand, "'t1','r1','cf:a'"));
  EXPECT_EQ(Cells("r1"), (std::vector<std::string>{"cf:@100=", "cf:a@100=x", "cf:a:b@100=v"}));
  ASSERT_TRUE(Run(NewHBasePutCommand, "'t1','r1','cf:a','w', 300"));
  // After w is put at 300, a delete at 100 removes only x@100 and leaves w@300.
  ASSERT_TRUE(Run(NewHBaseDeleteCommand, "'t1','r1','cf:a', 100"));
  EXPECT_EQ(Cells("r1"), (std::vector<std::string>{"cf:@100=", "cf:a@300=w", "cf:a:b@100=v"}));

  // deleteall of a column up to a timestamp, of a family, of the row.
  ASSERT_TRUE(Run(NewHBasePutCommand, "'t1','r1','cf:a','u', 50"));
  // deleteall up to 100 removes u@50; w@300 is newer than 100 and stays.
  ASSERT_TRUE(Run(NewHBaseDeleteAllCommand, "'t1','r1','cf:a', 100"));
  EXPECT_EQ(Cells("r1"), (std::vector<std::string>{"cf:@100=", "cf:a@300=w", "cf:a:b@100=v"}));
  ASSERT_TRUE(Run(NewHBasePutCommand, "'t1','r1','f2:k','kept', 10"));
  // Deleting family cf removes cf:, cf:a and cf:a:b together, while f2:k in the other family is
  // kept.
  ASSERT_TRUE(Run(NewHBaseDeleteAllCommand, "'t1','r1','cf'"));
  EXPECT_EQ(Cells("r1"), (std::vector<std::string>{"f2:k@10=kept"}));
  ASSERT_TRUE(Run(NewHBaseDeleteAllCommand, "'t1','r1'"));
  EXPECT_TRUE(Cells("r1").empty());

  // A missing family is the server's error, unchanged, and no summary.
  shell_.summaries.clear();
  // The class is read from the server's error as it came, and a failed put adds no summary.
  Status st = Run(NewHBasePutCommand, "'t1','r1','nope:a','v'");
  ASSERT_FALSE(st);
  EXPECT_EQ(hbase::ExceptionClass(st.error()), "org.apache.hadoop.hbase.regionserver.NoSuchColumnFamilyException");
  EXPECT_TRUE(shell_.summaries.empty());
}

TEST_F(HBaseCommandsTest, DescribeAfterCreateWithAttributes) {
  // ClearLog after the create, so the one GetTableDescriptors below belongs to describe.
  ASSERT_TRUE(shell_.admin->CreateTable(Context::Background(), "t2",
                                        {{"cf", {{"VERSIONS", "3"}, {"TTL", "60"}}}, {"g", {}}}));
  fake_->ClearLog();
  // 'default:t2' is split at the colon into namespace default and qualifier t2 in the request.
  ASSERT_TRUE(Run(NewHBaseDescribeCommand, "'default:t2'"));
  ASSERT_EQ(Calls("GetTableDescriptors").size(), 1u);
  pb::GetTableDescriptorsRequest req;
  ASSERT_TRUE(req.ParseFromString(Calls("GetTableDescriptors")[0].request));
  EXPECT_EQ(req.table_names(0).namespace_(), "default");
  EXPECT_EQ(req.table_names(0).qualifier(), "t2");

  ASSERT_EQ(shell_.printed.size(), 1u);
  const QueryResult& r = shell_.printed[0];
  EXPECT_EQ(r.HBaseView, "describe");
  ASSERT_NE(r.hbaseDescribeSchema, nullptr);
  // The family attributes are listed in name order, TTL before VERSIONS, and a family without
  // attributes shows only its NAME.
  EXPECT_EQ(hbaseDescribeViewRows(*r.hbaseDescribeSchema),
            (std::vector<std::pair<std::string, std::string>>{{"t2", "{NAME => 'cf', TTL => '60', VERSIONS => '3'}"},
                                                               {"t2", "{NAME => 'g'}"}}));
  EXPECT_EQ(r.Rows.size(), 5u);  // the TABLE row, cf with its two attributes, g
  // The summary counts families, 2, not the 5 printed rows.
  EXPECT_EQ(shell_.summaries, std::vector<std::string>{"2 row(s)"});

  Status missing = Run(NewHBaseDescribeCommand, "'nosuch'");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "describe: table \"nosuch\" does not exist");
  // The text names the command and table, yet the server's error is still found in the error
  // chain.
  EXPECT_NE(missing.error().Find<ServerError>(), nullptr);

  // A table of another namespace is asked for in that namespace.
  fake_->AddTable("ns1:t1", {"n"});
  fake_->ClearLog();
  shell_.printed.clear();
  ASSERT_TRUE(Run(NewHBaseDescribeCommand, "'ns1:t1'"));
  ASSERT_TRUE(req.ParseFromString(Calls("GetTableDescriptors").at(0).request));
  EXPECT_EQ(req.table_names(0).namespace_(), "ns1");
  EXPECT_EQ(req.table_names(0).qualifier(), "t1");
  EXPECT_EQ(hbaseDescribeViewRows(*shell_.printed.at(0).hbaseDescribeSchema),
            (std::vector<std::pair<std::string, std::string>>{{"ns1:t1", "{NAME => 'n'}"}}));
}

TEST_F(HBaseCommandsTest, AlterSendsTheWholeChangedSchema) {
  ASSERT_TRUE(shell_.admin->CreateTable(Context::Background(), "t3", {{"cf", {{"VERSIONS", "1"}, {"TTL", "9"}}}, {"f2", {}}}));
  fake_->ClearLog();
  // The request holds the whole merged schema: cf keeps TTL 9 with VERSIONS 5, f2 is unchanged, f3
  // is new, and MAX_FILESIZE becomes a table attribute.
  ASSERT_TRUE(Run(NewHBaseAlterCommand, "'t3', {NAME => 'cf', VERSIONS => 5}, 'f3', MAX_FILESIZE => '134217728'"));
  ASSERT_EQ(Calls("ModifyTable").size(), 1u);
  pb::ModifyTableRequest req;
  ASSERT_TRUE(req.ParseFromString(Calls("ModifyTable")[0].request));
  EXPECT_EQ(req.table_name().namespace_(), "default");
  EXPECT_EQ(req.table_name().qualifier(), "t3");
  EXPECT_EQ(hbaseSchemaFromProto(req.table_schema()),
            (HBaseTableSchema{"default", "t3", {{"MAX_FILESIZE", "134217728"}},
                              {{"cf", {{"TTL", "9"}, {"VERSIONS", "5"}}, {}}, {"f2", {}, {}}, {"f3", {}, {}}}, {}}));
  // The procedure was waited for.
  EXPECT_GE(Calls("getProcedureResult").size(), 1u);
  EXPECT_EQ(shell_.summaries, std::vector<std::string>{"0 rows affected"});

  // NAME and METHOD => 'delete' at the top level delete that family.
  fake_->ClearLog();
  // The table attribute left is MAX_FILESIZE from the previous alter, which shows the whole stored
  // schema is sent again.
  ASSERT_TRUE(Run(NewHBaseAlterCommand, "'t3', NAME => 'f2', METHOD => 'delete'"));
  ASSERT_TRUE(req.ParseFromString(Calls("ModifyTable").at(0).request));
  std::vector<std::string> families;
  for (const auto& cf : req.table_schema().column_families()) families.push_back(cf.name());
  EXPECT_EQ(families, (std::vector<std::string>{"cf", "f3"}));
  EXPECT_EQ(req.table_schema().attributes_size(), 1);  // no NAME attribute

  // describe reads the new schema.
  shell_.printed.clear();
  ASSERT_TRUE(Run(NewHBaseDescribeCommand, "'t3'"));
  // Two families remain, cf and f3.
  EXPECT_EQ(shell_.printed.at(0).hbaseDescribeSchema->column_families.size(), 2u);

  // Refused changes send nothing.
  for (const auto& [args, error] : std::vector<std::pair<std::string, std::string>>{
           {"'t3', 'delete' => 'nosuch'", "alter: column family \"nosuch\" does not exist"},
           {"'t3', {NAME => 'cf', METHOD => 'delete'}, {NAME => 'f3', METHOD => 'delete'}",
            "alter: cannot delete column family \"f3\": a table must have at least one column family"},
           {"'nosuch', 'f'", "alter: table \"nosuch\" does not exist"}}) {
    fake_->ClearLog();
    Status st = Run(NewHBaseAlterCommand, args);
    ASSERT_FALSE(st) << args;
    EXPECT_EQ(st.error().Text(), error);
    EXPECT_TRUE(Calls("ModifyTable").empty()) << args;
  }
}

TEST_F(HBaseCommandsTest, TruncateAndTruncatePreserve) {
  struct Case {
    HBaseCommandFactory factory;
    const char* args;
    bool preserve;
    std::vector<std::string> regions;
  };
  // Preserve runs first and keeps the regions "" and "m"; the plain truncate then leaves only "".
  // The extra 'x' argument is accepted.
  for (const Case& c : {Case{NewHBaseTruncatePreserveCommand, "'default:t1'", true, {"", "m"}},
                        Case{NewHBaseTruncateCommand, "'t1', 'x'", false, {""}}}) {
    // The table is disabled here through the admin client because the command neither disables nor
    // enables it.
    ASSERT_TRUE(shell_.admin->DisableTable(Context::Background(), hbase::TableName::Default("t1")));
    // The cell is put again on each pass, so the emptiness check shows what that pass's truncate
    // did.
    fake_->PutCell("t1", "a", "cf", "q", 1, "v");
    fake_->ClearLog();
    shell_.summaries.clear();
    ASSERT_TRUE(Run(c.factory, c.args)) << c.args;
    const auto sent = Calls("truncateTable");
    ASSERT_EQ(sent.size(), 1u);
    pb::TruncateTableRequest req;
    ASSERT_TRUE(req.ParseFromString(sent[0].request));
    EXPECT_EQ(req.tablename().namespace_(), "default");
    EXPECT_EQ(req.tablename().qualifier(), "t1");
    EXPECT_TRUE(req.has_preservesplits());
    EXPECT_EQ(req.preservesplits(), c.preserve);
    // Neither disabled before nor enabled after by the command.
    EXPECT_TRUE(Calls("DisableTable").empty());
    EXPECT_TRUE(Calls("EnableTable").empty());
    EXPECT_EQ(fake_->RegionStarts("t1"), c.regions);
    EXPECT_TRUE(fake_->Cells("t1", "a").empty());
    EXPECT_EQ(shell_.summaries, std::vector<std::string>{"0 rows affected"});
  }

  // The table is enabled now: the master refuses, and that is the outcome.
  shell_.summaries.clear();
  // After the loop t1 is enabled again, so the truncate is refused and the error text comes back
  // without a prefix.
  Status st = Run(NewHBaseTruncateCommand, "'t1'");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "org.apache.hadoop.hbase.TableNotDisabledException: t1");
  EXPECT_TRUE(shell_.summaries.empty());

  // Another namespace goes out as such.
  fake_->ClearLog();
  // ns1:t1 does not exist, yet the request is still sent with namespace ns1, and the cluster's
  // TableNotFoundException is the result.
  Status ns = Run(NewHBaseTruncateCommand, "'ns1:t1'");
  ASSERT_FALSE(ns);
  EXPECT_EQ(ns.error().Text(), "org.apache.hadoop.hbase.TableNotFoundException: ns1:t1");
  pb::TruncateTableRequest req;
  ASSERT_TRUE(req.ParseFromString(Calls("truncateTable").at(0).request));
  EXPECT_EQ(req.tablename().namespace_(), "ns1");
  EXPECT_EQ(req.tablename().qualifier(), "t1");
}

TEST_F(HBaseCommandsTest, Namespaces) {
  ASSERT_TRUE(Run(NewHBaseCreateNamespaceCommand, "'ns1'"));
  // The dictionaries are merged and later keys win, so A ends as 2. A quoted key keeps its quotes,
  // giving "'a.b'", while bare A and B stay bare.
  ASSERT_TRUE(Run(NewHBaseCreateNamespaceCommand, "'ns2', {A => 1}, {A => 2, B => 'x', 'a.b' => '10'}"));
  const auto creates = Calls("CreateNamespace");
  ASSERT_EQ(creates.size(), 2u);
  pb::CreateNamespaceRequest first, second;
  ASSERT_TRUE(first.ParseFromString(creates[0].request));
  ASSERT_TRUE(second.ParseFromString(creates[1].request));
  EXPECT_EQ(first.namespacedescriptor().name(), "ns1");
  EXPECT_EQ(first.namespacedescriptor().configuration_size(), 0);
  std::map<std::string, std::string> config;
  for (const auto& p : second.namespacedescriptor().configuration()) config[p.name()] = p.value();
  EXPECT_EQ(config, (std::map<std::string, std::string>{{"'a.b'", "10"}, {"A", "2"}, {"B", "x"}}));
  EXPECT_EQ(shell_.summaries, std::vector<std::string>(2, "0 rows affected"));

  // An empty dictionary is accepted as the argument.
  ASSERT_TRUE(Run(NewHBaseListNamespaceCommand, "{}"));
  ASSERT_EQ(shell_.printed.size(), 1u);
  const QueryResult& list = shell_.printed[0];
  EXPECT_EQ(list.Columns, std::vector<std::string>{"NAMESPACE"});
  EXPECT_EQ(list.HBaseView, "");
  std::vector<std::string> names;
  for (const Row& r : list.Rows) names.push_back(std::get<std::string>(r.at(0)));
  // The built-in default and hbase are listed with the two created namespaces, in name order.
  EXPECT_EQ(names, (std::vector<std::string>{"default", "hbase", "ns1", "ns2"}));
  EXPECT_EQ(shell_.summaries.size(), 2u);  // list prints no summary
  pb::ListNamespaceDescriptorsRequest empty;
  // The request has no fields set, so it serializes to zero bytes.
  ASSERT_TRUE(empty.ParseFromString(Calls("ListNamespaceDescriptors").at(0).request));
  EXPECT_EQ(Calls("ListNamespaceDescriptors").at(0).request, "");

  // FORCE => true is accepted, and ns1 is gone from the cluster.
  ASSERT_TRUE(Run(NewHBaseDropNamespaceCommand, "'ns1', {FORCE => true}"));
  EXPECT_EQ(fake_->Namespaces(), (std::vector<std::string>{"default", "hbase", "ns2"}));

  // Refusals of the master come back with their class and message.
  fake_->AddTable("ns2:t", {"cf"});
  shell_.summaries.clear();
  const std::pair<std::string, std::string> refused[] = {
      {"'ns2'", "org.apache.hadoop.hbase.constraint.ConstraintException: Only empty namespaces can be removed. "
                "Namespace ns2 has 1 tables"},
      {"'default'", "org.apache.hadoop.hbase.constraint.ConstraintException: Reserved namespace default cannot be "
                    "removed."},
      {"'nosuch'", "org.apache.hadoop.hbase.NamespaceNotFoundException: nosuch"},
  };
  for (const auto& [args, error] : refused) {
    Status st = Run(NewHBaseDropNamespaceCommand, args);
    ASSERT_FALSE(st) << args;
    EXPECT_EQ(st.error().Text(), error);
  }
  // Creating an existing namespace fails with the master's class and name, and no failure in this
  // block added a summary.
  Status again = Run(NewHBaseCreateNamespaceCommand, "'ns2'");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "org.apache.hadoop.hbase.NamespaceExistException: ns2");
  EXPECT_TRUE(shell_.summaries.empty());
}

TEST_F(HBaseCommandsTest, ProcedureThatStaysRunningThenFails) {
  // Four running answers and then the failure give 4 + 1 = 5 polls.
  fake_->SetProcedureRunningPolls(4);
  fake_->FailProcedure("ModifyTable", "org.apache.hadoop.hbase.DoNotRetryIOException", "region server aborted");
  Status st = Run(NewHBaseAlterCommand, "'t1', 'f3'");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "org.apache.hadoop.hbase.DoNotRetryIOException: region server aborted");
  EXPECT_EQ(Calls("getProcedureResult").size(), 5u);
  EXPECT_TRUE(shell_.summaries.empty());

  // Success after a long run.
  ASSERT_TRUE(Run(NewHBaseCreateNamespaceCommand, "'slow'"));
  EXPECT_EQ(Calls("getProcedureResult").size(), 10u);
}

TEST_F(HBaseCommandsTest, CancellingEndsTheProcedureWait) {
  // With 1 << 30 running answers the procedure in practice never ends, so only cancelling can stop
  // the wait.
  fake_->SetProcedureRunningPolls(1 << 30);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // The thread waits until the first getProcedureResult is logged, so the cancel reaches the poll
  // loop and not the CreateNamespace request.
  std::thread canceller([&, cancel = cancel] {
    // Cancel once the wait has begun.
    while (fake_->Log().empty() || Calls("getProcedureResult").empty()) std::this_thread::sleep_for(5ms);
    cancel();
  });
  Status st = Run(NewHBaseCreateNamespaceCommand, "'never'", ctx);
  // Join before the ASSERT: an ASSERT failure returns at once, and a joinable std::thread that is
  // destroyed calls std::terminate.
  canceller.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ContextCanceled())) << st.error().Text();
  EXPECT_TRUE(shell_.summaries.empty());
}

}  // namespace
}  // namespace kestrom::cli
