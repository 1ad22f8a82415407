// The argument rules of the row writes, alter, truncate and the namespace
// commands, the master call objects' requests, and the answers a command
// refuses (wrong response type, no clients), without any server.
#include <gtest/gtest.h>

#include "base/writer.h"
#include "cli/hbase/hbase_commands.h"
#include "cli/hbase/hbase_master_calls.h"
#include "hbase/admin.h"

namespace kestrom::cli {
namespace {

// A shell with no clients, or with the admin client a test gives it.
class BareShell final : public HBaseShell {
 public:
  // A default Config, so commands read settings without any setup.
  const Config& settings() const override { return config_; }
  // No data client is ever given, so the row commands always reach the not-connected path.
  hbase::Client* dataClient() override { return nullptr; }
  // Returns the public admin field, which is null unless a test sets it.
  hbase::AdminClient* adminClient() override { return admin; }
  // Counts the results instead of formatting them, so a test can check that nothing was shown.
  Status FormatQueryResult(QueryResult&) override {
    ++printed;
    return {};
  }
  // Info and error output share one buffer, and no test reads it.
  Writer& infoWriter() override { return info_; }
  Writer& errorWriter() override { return info_; }
  // Both summary kinds bump one counter; it stays 0 when a command fails before finishing.
  void emitHBaseRowsSummary(int64_t) override { ++summaries; }
  void emitHBaseAffectedSummary() override { ++summaries; }

  hbase::AdminClient* admin = nullptr;
  int printed = 0, summaries = 0;

 private:
  Config config_;
  StringWriter info_;
};

// Answers every raw call with one message of the wrong type.
class WrongAnswerAdmin final : public hbase::AdminClient {
 public:
  // The typed admin calls succeed without doing anything; only SendRPC matters to these tests.
  Status CreateTable(const Context&, const std::string&, const hbase::FamilyMap&) override { return {}; }
  Status EnableTable(const Context&, const hbase::TableName&) override { return {}; }
  Status DisableTable(const Context&, const hbase::TableName&) override { return {}; }
  Status DeleteTable(const Context&, const hbase::TableName&) override { return {}; }
  Result<std::vector<hbase::TableName>> ListTableNames(const Context&, const std::string&) override {
    return std::vector<hbase::TableName>{};
  }
  // Records each raw call's name, then answers with IsMasterRunningResponse. No command here asks
  // for that type, so each command's response type check is the path under test.
  Result<hbase::MessagePtr> SendRPC(hbase::MasterCall& call) override {
    methods.emplace_back(call.Name());
    return hbase::MessagePtr(std::make_shared<::hbase::pb::IsMasterRunningResponse>());
  }
  Status WaitProcedure(const Context&, uint64_t, std::string_view) override { return {}; }
  void Close() override {}
  std::vector<std::string> methods;
};

using Factory = std::unique_ptr<HBaseCommand> (*)(HBaseShell&);

// One Parse case: the factory, the argument text after the command word, and the exact expected
// error.
struct ParseCase {
  Factory factory;
  std::string args;
  std::string error;  // empty: parses
};

// Put takes four arguments, then an optional options hash (an empty {} is allowed) and a
// timestamp. The writes and get refuse any option. Option names are matched case-sensitively and
// by raw text, so limit and 'LIMIT' are unknown. Options in a second hash are checked too, and
// count adds INTERVAL to scan's list.
TEST(HBaseCommandParse, ArgumentRules) {
  const ParseCase cases[] = {
      {NewHBasePutCommand, "'t1','r1','cf:a'", "put: missing arguments, expected 'table','rowkey','family:qualifier','value'"},
      {NewHBasePutCommand, "'t1','r1','cfa','v'", "put: column must be 'family:qualifier'"},
      {NewHBasePutCommand, "'t1','r1',':a','v'", "put: family must not be empty"},
      {NewHBasePutCommand, "'t1','r1','cf:a','v', 5, 6", "put: too many arguments"},
      {NewHBasePutCommand, "'t1','r1','cf:a','v', '5'", "put: timestamp must be an integer"},
      {NewHBasePutCommand, "'t1','r1','cf:a','v', -5", "put: timestamp must be non-negative"},
      {NewHBasePutCommand, "'t1','r1','cf:a','v', {}, 5", ""},
      // The writes take no options.
      {NewHBasePutCommand, "'t1','r1','cf:a','v', {TTL => 1}, 5", R"(put: unknown option "TTL"; put takes no options)"},
      {NewHBaseDeleteCommand, "'t1','r1','cf:a', {TS => 1}", R"(delete: unknown option "TS"; delete takes no options)"},
      {NewHBaseDeleteAllCommand, "'t1','r1', {X => 1}", R"(deleteall: unknown option "X"; deleteall takes no options)"},
      {NewHBasePutCommand, "'t1','r1','cf:a','v', {X}", R"(invalid hash entry: missing => in "X")"},
      // Text after a closing quote is no part of the value.
      {NewHBasePutCommand, "'t1','g2','cf:a','x' 'y'",
       R"(unexpected text after the closing quote at position 5 of "'x' 'y'")"},
      {NewHBasePutCommand, "'t1','g2','cf:a','v'\nscan 't1'",
       R"(unexpected text after the closing quote at position 5 of "'v'\nscan 't1'")"},
      {NewHBaseGetCommand, "'t1','r1', {COLUMN => 'cf:q'}", R"(get: unknown option "COLUMN"; get takes no options)"},
      {NewHBaseScanCommand, "'t1', {limit => 10}",
       R"(scan: unknown option "limit"; known options: LIMIT, FILTER, STARTROW, STOPROW)"},
      {NewHBaseScanCommand, "'t1', {ROWPREFIXFILTER => 'r'}",
       R"(scan: unknown option "ROWPREFIXFILTER"; known options: LIMIT, FILTER, STARTROW, STOPROW)"},
      {NewHBaseScanCommand, "'t1', {'LIMIT' => 1}",
       R"(scan: unknown option "'LIMIT'"; known options: LIMIT, FILTER, STARTROW, STOPROW)"},
      {NewHBaseScanCommand, "'t1', {LIMIT => 1}, {COLUMNS => 'cf'}",
       R"(scan: unknown option "COLUMNS"; known options: LIMIT, FILTER, STARTROW, STOPROW)"},
      {NewHBaseScanCommand, "'t1', {LIMIT => 1, FILTER => 'KeyOnlyFilter()', STARTROW => 'a', STOPROW => 'b'}", ""},
      {NewHBaseCountCommand, "'t1', {INTERVAL => 1000, LIMIT => 1}", ""},
      {NewHBaseCountCommand, "'t1', {CACHE => 10}",
       R"(count: unknown option "CACHE"; known options: LIMIT, FILTER, STARTROW, STOPROW, INTERVAL)"},
      {NewHBaseAlterCommand, "'t1', METHOD => 'f1'", "alter: METHOD must come with NAME => 'family'"},
      {NewHBasePutCommand, "'t1','r1','cf:','', 7", ""},
      {NewHBaseDeleteCommand, "'t1','r1'", "delete: missing arguments, expected 'table','rowkey','family:qualifier'"},
      {NewHBaseDeleteCommand, "'t1','r1','cf'", "delete: column must be 'family:qualifier'"},
      {NewHBaseDeleteCommand, "'t1','r1',':q'", "delete: family must not be empty"},
      {NewHBaseDeleteCommand, "'t1','r1','cf:a', 1, 2", "delete: too many arguments"},
      {NewHBaseDeleteAllCommand, "'t1'", "deleteall: missing arguments, expected 'table','rowkey'"},
      {NewHBaseDeleteAllCommand, "'t1','r1',''", "deleteall: column must not be empty"},
      {NewHBaseDeleteAllCommand, "'t1','r1',':a'", "deleteall: family must not be empty"},
      {NewHBaseDeleteAllCommand, "'t1','r1','cf:a', 100, 3", "deleteall: too many arguments"},
      {NewHBaseDeleteAllCommand, "'t1','r1','cf', 'x'", "deleteall: timestamp must be an integer"},
      {NewHBaseDeleteAllCommand, "'t1','r1'", ""},
      {NewHBaseAlterCommand, "", "alter: missing arguments, expected 'table'"},
      {NewHBaseAlterCommand, "'t1'", "alter: nothing to alter"},
      {NewHBaseAlterCommand, "'t1', NAME => 'f1', METHOD => 'delete'", ""},
      {NewHBaseAlterCommand, "'t1', {NAME => 'f1'", "unterminated hash literal"},
      {NewHBaseTruncateCommand, "", "truncate: missing arguments, expected 'table'"},
      {NewHBaseTruncatePreserveCommand, "'t1', 'x'", ""},
      {NewHBaseCreateNamespaceCommand, "", "create_namespace: missing arguments, expected 'namespace'"},
      {NewHBaseCreateNamespaceCommand, "'ns1', 'x'", "create_namespace: too many arguments"},
      {NewHBaseListNamespaceCommand, "'x'", "list_namespace: too many arguments, expected none"},
      {NewHBaseListNamespaceCommand, "{}", ""},
      {NewHBaseDropNamespaceCommand, "", "drop_namespace: missing arguments, expected 'namespace'"},
      {NewHBaseDropNamespaceCommand, "'ns1', 'ns2'", "drop_namespace: too many arguments"},
      {NewHBaseDropNamespaceCommand, "'ns1', {FORCE => true}", ""},
  };
  // Each case gets a fresh shell and command, so nothing parsed by one case reaches the next.
  for (const ParseCase& c : cases) {
    BareShell shell;
    auto cmd = c.factory(shell);
    Status st = cmd->Parse(c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << cmd->Name() << " " << c.args << ": " << st.error().Text();
    } else {
      ASSERT_FALSE(st) << cmd->Name() << " " << c.args;
      EXPECT_EQ(st.error().Text(), c.error) << c.args;
    }
  }
}

// Alter's missing-table and nothing-to-alter errors carry a UsageError. The create_namespace arity
// error does not, so Find returns null there.
TEST(HBaseCommandParse, AlterUsageErrorsAreMarked) {
  BareShell shell;
  for (const char* args : {"", "'t1'"}) {
    Status st = NewHBaseAlterCommand(shell)->Parse(args);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Find<UsageError>(), nullptr) << args;
  }
  Status st = NewHBaseCreateNamespaceCommand(shell)->Parse("'ns', 'x'");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Find<UsageError>(), nullptr);
}

// Every command here parses, then Execute fails with the same not-connected text before any
// summary is counted.
TEST(HBaseCommandParse, WithoutClientsNothingRuns) {
  const std::pair<Factory, const char*> cases[] = {
      {NewHBasePutCommand, "'t1','r1','cf:a','v'"}, {NewHBaseDeleteCommand, "'t1','r1','cf:a'"},
      {NewHBaseDeleteAllCommand, "'t1','r1'"},      {NewHBaseDescribeCommand, "'t1'"},
      {NewHBaseAlterCommand, "'t1', 'f2'"},         {NewHBaseTruncateCommand, "'t1'"},
      {NewHBaseCreateNamespaceCommand, "'ns'"},      {NewHBaseListNamespaceCommand, ""},
      {NewHBaseDropNamespaceCommand, "'ns'"},
  };
  for (const auto& [factory, args] : cases) {
    BareShell shell;
    auto cmd = factory(shell);
    ASSERT_TRUE(cmd->Parse(args)) << args;
    Status st = cmd->Execute(Context::Background());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "hbase is not connected") << cmd->Name();
    EXPECT_EQ(shell.summaries, 0);
  }
  // With the admin field left null, each sender helper refuses with a message naming the feature
  // it serves.
  BareShell shell;
  EXPECT_EQ(hbaseSendRPCSender(shell).error().Text(),
            "hbase describe is not available: admin client does not expose SendRPC");
  EXPECT_EQ(hbaseNamespaceSender(shell).error().Text(),
            "hbase namespace commands are not available: admin client does not expose SendRPC");
}

// The refusal names the full protobuf type of the answer it received, and nothing is printed or
// summarized.
TEST(HBaseCommandParse, AnswerOfAnotherTypeIsRefused) {
  const std::tuple<Factory, const char*, const char*> cases[] = {
      {NewHBaseDescribeCommand, "'t1'", "describe: unexpected response type hbase.pb.IsMasterRunningResponse"},
      {NewHBaseAlterCommand, "'t1', 'f2'", "alter: unexpected response type hbase.pb.IsMasterRunningResponse"},
      {NewHBaseListNamespaceCommand, "", "list_namespace: unexpected response type hbase.pb.IsMasterRunningResponse"},
  };
  for (const auto& [factory, args, error] : cases) {
    WrongAnswerAdmin admin;
    BareShell shell;
    shell.admin = &admin;
    auto cmd = factory(shell);
    ASSERT_TRUE(cmd->Parse(args));
    Status st = cmd->Execute(Context::Background());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), error);
    // Exactly one recorded call shows that each command stops at the first bad answer instead of
    // sending another request.
    EXPECT_EQ(admin.methods.size(), 1u) << "alter sends no ModifyTable after a bad answer";
    EXPECT_EQ(shell.printed + shell.summaries, 0);
  }
}

// Builds the master call objects without sending them and checks their method names and request
// fields. The descriptor call carries one table name in the "default" namespace, has no row key or
// table, and creates a response of the matching type.
TEST(HBaseMasterCalls, RequestsCarryTheirFields) {
  const Context ctx = Context::Background();
  auto get = newGetTableDescriptorsCall(ctx, hbase::TableName::Default("t1"));
  EXPECT_EQ(get->Name(), "GetTableDescriptors");
  ASSERT_EQ(get->request().table_names_size(), 1);
  EXPECT_EQ(get->request().table_names(0).namespace_(), "default");
  EXPECT_EQ(get->request().table_names(0).qualifier(), "t1");
  EXPECT_TRUE(get->Key().empty());
  EXPECT_TRUE(get->Table().empty());
  EXPECT_NE(dynamic_cast<::hbase::pb::GetTableDescriptorsResponse*>(get->NewResponse().get()), nullptr);

  // preservesplits is set even when false, so has_preservesplits holds for both values, and no
  // nonce is set.
  for (bool preserve : {false, true}) {
    auto t = newTruncateTableCall(ctx, hbase::TableName::Default("t1"), preserve);
    EXPECT_EQ(t->Name(), "truncateTable");
    EXPECT_TRUE(t->request().has_preservesplits());
    EXPECT_EQ(t->request().preservesplits(), preserve);
    EXPECT_FALSE(t->request().has_nonce());
  }

  // Turning a schema into the ModifyTable request and back gives an equal schema, so no field is
  // lost either way.
  HBaseTableSchema schema{"default", "t1", {{"MAX_FILESIZE", "1"}}, {{"cf", {{"VERSIONS", "5"}}, {}}}, {}};
  auto m = newModifyTableCall(ctx, hbase::TableName::Default("t1"), schema);
  EXPECT_EQ(m->Name(), "ModifyTable");
  EXPECT_EQ(hbaseSchemaFromProto(m->request().table_schema()), schema);

  // The namespace name is passed through as given, even with a colon. nullopt adds no
  // configuration entries, and a map adds one entry per key.
  auto bare = newCreateNamespaceCall(ctx, "default:x", std::nullopt);
  EXPECT_EQ(bare->request().namespacedescriptor().name(), "default:x");
  EXPECT_EQ(bare->request().namespacedescriptor().configuration_size(), 0);
  auto cfg = newCreateNamespaceCall(ctx, "ns", std::map<std::string, std::string>{{"A", "2"}});
  ASSERT_EQ(cfg->request().namespacedescriptor().configuration_size(), 1);
  EXPECT_EQ(cfg->request().namespacedescriptor().configuration(0).value(), "2");

  EXPECT_EQ(newDeleteNamespaceCall(ctx, "ns")->request().namespacename(), "ns");
  // The list request has no fields set, so it serializes to zero bytes.
  auto list = newListNamespaceDescriptorsCall(ctx);
  EXPECT_EQ(list->Name(), "ListNamespaceDescriptors");
  EXPECT_EQ(list->request().ByteSizeLong(), 0u);
}

}  // namespace
}  // namespace kestrom::cli
