// The JSON formats against the test Avatica server when a result cannot be
// written whole: values JSON has no form for, and rows lost midway when
// the connection goes away between two frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "peers/avatica/avatica_server.h"
#include "support/run_binary.h"

namespace kestrom::testing {
namespace {

class ShellAvaticaOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<AvaticaServer>(AvaticaServerOptions{}, dir_.path() + "/db.sqlite");
    server_->Sql(
        "CREATE TABLE f (id INTEGER, x DOUBLE);"
        "INSERT INTO f VALUES (1, 1.5), (2, 9e999), (3, -9e999);"
        "CREATE TABLE big (id INTEGER);"
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2500) "
        "INSERT INTO big SELECT x FROM n;");
  }

  RunResult Run(std::vector<std::string> args) {
    std::vector<std::string> full = {"-url", "jdbc:other:url=" + server_->url(), "-username", "u"};
    full.insert(full.end(), args.begin(), args.end());
    return RunCli(full, RunOptions{.env = {{"KESTROM_PASSWORD", "pw"}}});
  }

  TempDir dir_;
  std::unique_ptr<AvaticaServer> server_;
};

size_t Lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

TEST_F(ShellAvaticaOutput, InfiniteFloatsFailBothJSONFormats) {
  const std::string record =
      R"({"kind":"misc","error_no":0,"sql_state":"","message":"Unable to parse json: json: unsupported value: +Inf","exit_code":1})"
      "\n";
  // json: no object at all, the failure on standard error.
  RunResult json = Run({"-format", "json", "-execute", "select id, x from f order by id"});
  EXPECT_EQ(json.exit_code, 1) << json.err;
  EXPECT_EQ(json.out, "");
  EXPECT_EQ(json.err, record);
  // jsonl: the row before stays; the one that cannot be written is not
  // turned into a NULL.
  RunResult jsonl = Run({"-format", "jsonl", "-execute", "select id, x from f order by id"});
  EXPECT_EQ(jsonl.exit_code, 1) << jsonl.err;
  EXPECT_EQ(jsonl.out, "{\"id\":1,\"x\":1.5}\n");
  EXPECT_EQ(jsonl.err, record);
  // The text formats have a form for them.
  RunResult csv = Run({"-format", "csv", "-execute", "select id, x from f order by id"});
  EXPECT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_EQ(csv.out, "id,x\n1,1.5\n2,+Inf\n3,-Inf\n");
}

TEST_F(ShellAvaticaOutput, RowsLostMidwayAreNoResult) {
  // The server answers the first fetch and then closes the connection, so
  // the next fetch would need a new one: the rest of the rows are lost.
  for (const std::string format : {"json", "jsonl", "csv"}) {
    SCOPED_TRACE(format);
    server_->Inject("FetchRequest", ScriptedFault::kAnswerThenClose, 1);
    RunResult r = Run({"-format", format, "-execute", "select id from big order by id"});
    EXPECT_NE(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("connection lost"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("new http connect"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("rows in set"), std::string::npos) << r.err;
    if (format == "json") {
      // No object that could pass for the whole result.
      EXPECT_EQ(r.out, "");
    } else {
      // The streams keep what was read before; never the whole result.
      EXPECT_GT(Lines(r.out), 0u);
      EXPECT_LT(Lines(r.out), 2500u);
      EXPECT_TRUE(r.out.empty() || r.out.back() == '\n');
    }
  }
}

TEST_F(ShellAvaticaOutput, AFetchDroppedUnansweredPrintsNoJSONObject) {
  server_->Inject("FetchRequest", ScriptedFault::kDropConnection, 1);
  RunResult r = Run({"-format", "json", "-execute", "select id from big order by id"});
  EXPECT_NE(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("new http connect"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kestrom::testing
