// Streamed statements in the "json" format: the rows arrive in batches, and
// the one object printed at the end is the one a whole result gives.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/number_format.h"
#include "cli/cli.h"
#include "sql/db.h"
#include "support/fake_sql_driver.h"

namespace kestrom::cli {
namespace {

using sql::fake::FakeConnector;
using sql::fake::FakeState;

// 2500 rows: three batches of a streamed statement.
constexpr int kRows = 2500;

sql::fake::Table BigTable() {
  sql::fake::Table t{{"id", "name", "amount"}, {"BIGINT", "VARCHAR", "DOUBLE"}, {}};
  for (int i = 0; i < kRows; ++i) {
    t.rows.push_back({int64_t{i}, sql::Bytes{"name-" + std::to_string(i) + "\t<&>"}, i * 1.25});
  }
  return t;
}

// What FormatQueryResult prints for the same rows held whole.
std::string WholeJSON(const sql::fake::Table& t, size_t rows, bool pretty) {
  StringWriter out, err;
  std::unique_ptr<CommandLine> c = CommandLine::New("1.0", false, ProcessStreams{&out, &err});
  c->mutableConfig().Format = "json";
  c->mutableConfig().Pretty = pretty;
  QueryResult r;
  r.Columns = t.columns;
  r.ColumnTypes = t.types;
  r.Rows.assign(t.rows.begin(), t.rows.begin() + static_cast<long>(rows));
  EXPECT_TRUE(c->FormatQueryResult(r).has_value());
  return out.str();
}

class StreamedJSONTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::make_shared<FakeState>();
    state->log = false;
    state->tables["select big"] = BigTable();
    state->tables["select none"] = {{"id"}, {"BIGINT"}, {}};
    c->setDB(sql::DB::OpenDB(std::make_unique<FakeConnector>(state)));
    c->mutableConfig().Format = "json";
  }

  StringWriter out, err;
  std::unique_ptr<CommandLine> c = CommandLine::New("1.0", false, ProcessStreams{&out, &err});
  std::shared_ptr<FakeState> state;
};

TEST_F(StreamedJSONTest, BatchesMakeTheSameObjectAsAWholeResult) {
  for (bool pretty : {false, true}) {
    SCOPED_TRACE(pretty ? "pretty" : "compact");
    out.Clear();
    err.Clear();
    c->mutableConfig().Pretty = pretty;
    ASSERT_TRUE(c->ExecuteQuery(Context::Background(), "select big").has_value());
    EXPECT_EQ(out.str(), WholeJSON(state->tables["select big"], kRows, pretty));
    EXPECT_NE(err.str().find("2500 rows in set"), std::string::npos) << err.str();
  }
}

TEST_F(StreamedJSONTest, CompactObjectLaysOutEveryRow) {
  // The rows of the compact object, built here by hand: each row's cells
  // joined by ",", the rows joined by "," across batches and across the
  // pieces the text is held in.
  std::string want = R"({"columns":["id","name","amount"],"columnTyps":["BIGINT","VARCHAR","DOUBLE"],"rows":[)";
  for (int i = 0; i < kRows; ++i) {
    if (i > 0) want += ',';
    want += fmt::format(R"([{},"name-{}\t\u003c\u0026\u003e",)", i, i);
    AppendFloatJSON(want, i * 1.25);
    want += ']';
  }
  want += "]}\n";
  ASSERT_TRUE(c->ExecuteQuery(Context::Background(), "select big").has_value());
  EXPECT_EQ(out.str(), want);
}

TEST_F(StreamedJSONTest, MaxRowsCutsTheObject) {
  c->mutableConfig().MaxRows = 1500;
  ASSERT_TRUE(c->ExecuteQuery(Context::Background(), "select big").has_value());
  EXPECT_EQ(out.str(), WholeJSON(state->tables["select big"], 1500, false));
  EXPECT_NE(err.str().find("truncated_at=1500"), std::string::npos) << err.str();
}

TEST_F(StreamedJSONTest, ANotANumberInALaterBatchFailsTheStatement) {
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
    out.Clear();
    err.Clear();
    state->tables["select big"].rows[2100][2] = bad;
    Status st = c->ExecuteQuery(Context::Background(), "select big");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), std::string("Unable to parse json: json: unsupported value: ") +
                                     (std::isnan(bad) ? "NaN" : "-Inf"));
    // Nothing that could pass for a result, and no summary.
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str().find("rows in set"), std::string::npos) << err.str();
  }
}

TEST_F(StreamedJSONTest, NoRowsPrintNothing) {
  ASSERT_TRUE(c->ExecuteQuery(Context::Background(), "select none").has_value());
  EXPECT_EQ(out.str(), "");
}

TEST_F(StreamedJSONTest, AFailedReadPrintsNoObject) {
  // The rows read before the failure would make a well-formed object that
  // reads as the whole result: none is printed.
  state->next_error = Error::New("lost the server");
  state->next_error_at = 1200;
  Status st = c->ExecuteQuery(Context::Background(), "select big");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "lost the server");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
}

TEST_F(StreamedJSONTest, TheStreamingFormatsKeepTheRowsReadBeforeAFailure) {
  // jsonl and csv are streams: the lines of the rows read stay.
  for (const char* format : {"jsonl", "csv"}) {
    SCOPED_TRACE(format);
    out.Clear();
    c->mutableConfig().Format = format;
    state->next_error = Error::New("lost the server");
    state->next_error_at = 1200;
    EXPECT_FALSE(c->ExecuteQuery(Context::Background(), "select big"));
    const std::string text = out.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), format == std::string("csv") ? 1201 : 1200);
  }
}

}  // namespace
}  // namespace kestrom::cli
