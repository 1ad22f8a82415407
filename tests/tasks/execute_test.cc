// Statement execution on a fake driver: what reaches the server and what
// the shell prints.
#include <gtest/gtest.h>

#include "cli/cli.h"
#include "sql/db.h"
#include "support/fake_sql_driver.h"

namespace kestrom::cli {
namespace {

using sql::fake::FakeConnector;
using sql::fake::FakeState;

class ExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::make_shared<FakeState>();
    state->tables["SHOW WARNINGS"] = {{"Level", "Code", "Message"},
                                      {"VARCHAR", "BIGINT", "VARCHAR"},
                                      {{std::string("Warning"), int64_t{1265}, std::string("Data truncated")},
                                       {std::string("Note"), int64_t{1003}, std::string("second")}}};
    state->tables["select 1"] = {{"1"}, {"BIGINT"}, {{int64_t{1}}}};
    c->setDB(sql::DB::OpenDB(std::make_unique<FakeConnector>(state)));
    c->setSqlWarningAvailable(true);
    c->mutableConfig().Format = "csv";
  }

  // The connection ("c1", "c2", ...) that ran the first event holding `text`.
  std::string ConnectionOf(const std::string& text) {
    std::lock_guard lock(state->mu);
    for (const std::string& e : state->events) {
      if (e.find(text) != std::string::npos) return e.substr(0, e.find(' '));
    }
    return "";
  }

  StringWriter out, err;
  std::unique_ptr<CommandLine> c = CommandLine::New("1.0", false, ProcessStreams{&out, &err});
  std::shared_ptr<FakeState> state;
};

TEST_F(ExecuteTest, WarningsAreReadOnTheSessionThatRanTheStatement) {
  // Another task holds a connection while the statement runs.
  auto busy = c->currentDB()->Query(Context::Background(), "select 1");
  ASSERT_TRUE(busy);
  ASSERT_TRUE(c->Execute(Context::Background(), "insert into t values (1)", false));
  (void)(*busy)->Close();

  const std::string ran = ConnectionOf("insert into t values (1)");
  ASSERT_FALSE(ran.empty());
  EXPECT_EQ(ConnectionOf("SHOW WARNINGS"), ran);
  std::string text = out.str();
  EXPECT_NE(text.find(" row affected ("), std::string::npos);
  EXPECT_NE(text.find(" ms), 2 warnings\nWARNINGS: (1265)Data truncated\n          (1003)second\n"),
            std::string::npos)
      << text;
}

TEST_F(ExecuteTest, QuietStatementsAskForNoWarnings) {
  ASSERT_TRUE(c->Execute(Context::Background(), "use `x`", true));
  EXPECT_EQ(ConnectionOf("SHOW WARNINGS"), "");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace kestrom::cli
