// The CSV import under faults: a server that forgets its connections, a
// proxy that drops a connection after forwarding a batch, and imports that
// end early. Each row lands once, and the report says what was written.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "avatica/import_fixture.h"
#include "avatica/requests.pb.h"
#include "peers/avatica/drop_proxy.h"

namespace kestrom::testing {
namespace {

namespace wire = ::kestrom::avatica::wire;

// The figures of an "import incomplete: W of R rows written, D dropped"
// report; -1 each when there is none.
struct Figures {
  int written = -1, read = -1, dropped = -1;
};
Figures Reported(const std::string& err) {
  Figures f;
  RE2::PartialMatch(err, R"(import incomplete: (\d+) of (\d+) rows written, (\d+) dropped)", &f.written, &f.read,
                    &f.dropped);
  return f;
}

class CsvImportFaults : public CsvImport {
 protected:
  void SetUp() override {
    CsvImport::SetUp();
    server_->Sql("create table t (id bigint, name varchar(20));");
  }
  int Rows() { return std::stoi(Select("select count(*) from t")); }
  int DistinctRows() { return std::stoi(Select("select count(distinct id) from t")); }
};

TEST_F(CsvImportFaults, TheServerForgettingItsConnectionsWritesEachRowOnce) {
  // The server answers a batch and forgets every connection right after:
  // the close of that unit's statement fails, but its rows are written.
  struct Case {
    std::string concurrent;
    int forget_after;
  };
  for (const Case& c : {Case{"4", 1}, Case{"1", 2}}) {
    server_->Sql("delete from t;");
    server_->ForgetConnectionsAfterBatches(c.forget_after);
    RunResult r = Import(Numbered(4500), "t", {"-batch", "2000", "-concurrent", c.concurrent});
    EXPECT_EQ(Rows(), 4500) << c.concurrent << "\n" << r.out << r.err;
    EXPECT_EQ(DistinctRows(), 4500) << c.concurrent;
    EXPECT_EQ(r.exit_code, 0) << c.concurrent << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("close failed after the rows were written: close: "), std::string::npos)
        << c.concurrent << "\n" << r.out;
  }
}

TEST_F(CsvImportFaults, ABatchWhoseReplyIsLostIsNotSentAgain) {
  DropProxy proxy(server_->port());
  struct Case {
    std::string name;
    int dropped_rows;  // the batch dropped after forwarding: by its size
    std::string where;  // the report of where its rows stand
  };
  const Case cases[] = {
      {"a dispatched unit", 2000, R"(rows (1-2000 at lines 2-2001|2001-4000 at lines 2002-4001))"},
      {"the last unit", 500, R"(rows 4001-4500 at lines 4002-4501)"},
  };
  for (const Case& c : cases) {
    server_->Sql("delete from t;");
    server_->ClearRequests();
    const int size = c.dropped_rows;
    proxy.DropAfterForwarding([size](const std::string& name, const std::string& wrapped) {
      wire::ExecuteBatchRequest batch;
      return name == "ExecuteBatchRequest" && batch.ParseFromString(wrapped) && batch.updates_size() == size;
    });
    std::vector<std::string> args = {"-url",   "jdbc:kestrom:tsdb:url=" + proxy.url(), "-input", Numbered(4500),
                                     "-table", "t", "-format", "csv", "-batch", "2000", "-concurrent", "2"};
    RunResult r = RunCli(args, RunOptions{.timeout_seconds = 60});
    // The server wrote the batch once; nobody sent it again.
    EXPECT_EQ(Rows(), 4500) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(DistinctRows(), 4500) << c.name;
    EXPECT_EQ(BatchSizes().size(), 3u) << c.name;
    // The run fails and names the unit whose outcome it cannot know.
    EXPECT_NE(r.exit_code, 0) << c.name << "\n" << r.err;
    const std::string report = "import incomplete: " + std::to_string(4500 - size) +
                               " of 4500 rows written, 0 dropped, " + std::to_string(size) +
                               " of unknown outcome, as the replies to their batches were lost (";
    EXPECT_NE(r.err.find(report), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_TRUE(RE2::PartialMatch(r.err, c.where)) << c.name << "\n" << r.err;
    if (size == 2000) {
      EXPECT_NE(r.out.find("insert failed: close: error executing http request: "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("the connection was lost after the request was sent"), std::string::npos) << r.out;
    }
  }
}

TEST_F(CsvImportFaults, TheReportMatchesTheTableInEveryWayAnImportEnds) {
  std::string bad_line = "id,name\n";
  for (int i = 1; i <= 4501; ++i) bad_line += std::to_string(i) + ",n\n";
  bad_line += "4502,n,extra\n";  // line 4503
  std::string bad_value = "id,name\n";
  for (int i = 1; i <= 2500; ++i) bad_value += (i == 2500 ? std::string("x") : std::to_string(i)) + ",n\n";
  struct Case {
    std::string name, csv;
    int batch_faults;  // ExecuteBatchRequests refused
    std::vector<std::string> extra;
    Figures want;
    int exit_code;
    std::string cause;  // the end of the report
  };
  const std::vector<Case> cases = {
      {"every batch refused", "", 7, {"-concurrent", "1"}, {0, 4500, 4500}, 3,
       ": insert failed: close: An error was encountered while processing your request: Table 'nope' does not exist"},
      {"dispatched units refused, the last one written", "", 6, {"-concurrent", "1"}, {500, 4500, 4000}, 1,
       " (2 of 3 units dropped)"},
      {"a CSV error after two units", bad_line, 0, {}, {4000, 4501, 501}, 1,
       ": record on line 4503: wrong number of fields"},
      {"a field that does not convert", bad_value, 0, {}, {2000, 2499, 499}, 1, ": parsing \"x\": invalid syntax"},
  };
  for (const Case& c : cases) {
    server_->Sql("delete from t;");
    if (c.batch_faults > 0) server_->Inject("ExecuteBatchRequest", ScriptedFault::kErrorResponse, c.batch_faults);
    std::vector<std::string> extra = {"-batch", "2000"};
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    RunResult r = Import(c.csv.empty() ? Numbered(4500) : WriteFile("c.csv", c.csv), "t", extra);
    const Figures got = Reported(r.err);
    EXPECT_EQ(got.written, c.want.written) << c.name << "\n" << r.err;
    EXPECT_EQ(got.read, c.want.read) << c.name;
    EXPECT_EQ(got.dropped, c.want.dropped) << c.name;
    EXPECT_EQ(got.written, Rows()) << c.name;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.err;
    EXPECT_TRUE(r.err.ends_with(c.cause + "\n")) << c.name << "\n" << r.err;
  }
}

TEST_F(CsvImportFaults, AByteOrderMarkIsNoPartOfTheFirstName) {
  RunResult r = Import(WriteFile("bom.csv", "\xEF\xBB\xBFid,name\n7,seven\n"), "t");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Select("select id, name from t"), "7|seven");
  ASSERT_FALSE(PreparedTexts().empty());
  EXPECT_EQ(PreparedTexts()[0], "insert into `t`(`id`,`name`) values(?,?)");
}

}  // namespace
}  // namespace kestrom::testing
