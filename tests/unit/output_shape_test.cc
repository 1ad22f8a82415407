// The shapes of FormatQueryResult's output: -field, -quiet, -max-rows
// (also across the batches of one streamed statement), -output files, and
// the HBase row summary after a get or scan batch.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/writer.h"
#include "cli/cli.h"
#include "cli/output/output.h"
#include "unit/output_fixture.h"

namespace kestrom::cli {
namespace {

// ---- FormatQueryResult: -field, -quiet, -max-rows, -output.

struct ShapeCase {
  const char* name;
  const char* format;
  std::string field;
  bool quiet;
  int64_t max_rows;
  QueryResult result;
  std::string out;
  std::string err;
  bool usage_error;
};

TEST(OutputShapeTest, FieldQuietMaxRows) {
  const QueryResult three = MakeResult({"id", "name"}, {"BIGINT"}, {{I(1), S("a")}, {I(2), N()}, {I(3), S("c")}});
  const std::vector<ShapeCase> cases = {
      {"field", "csv", "name", false, 0, three, "name\na\n\\N\nc\n", "", false},
      {"field_json_type", "json", "name", false, 0, three,
       R"({"columns":["name"],"columnTyps":[""],"rows":[["a"],[null],["c"]]})" "\n", "", false},
      {"field_case", "csv", "ID", false, 0, three, "",
       "kestrom-cli: field \"ID\" not found; available columns: id, name\n", true},
      {"field_quiet", "table", "name", true, 0, three, "a\n\\N\nc\n", "", false},
      {"field_before_quiet", "table", "nope", true, 0, three, "",
       "kestrom-cli: field \"nope\" not found; available columns: id, name\n", true},
      {"quiet_two_columns", "table", "", true, 0, three, "",
       "kestrom-cli: --quiet requires a single-column result, got 2 columns: id, name\n", true},
      {"quiet_three_columns_no_rows", "csv", "", true, 0, MakeResult({"a", "b", "c"}, {}, {}), "",
       "kestrom-cli: --quiet requires a single-column result, got 3 columns: a, b, c\n", true},
      {"quiet_max_rows", "table", "id", true, 2, three, "1\n2\n", "kestrom-cli: result truncated_at=2\n", false},
      {"quiet_max_rows_exact", "table", "id", true, 3, three, "1\n2\n3\n", "", false},
      {"max_rows_csv", "csv", "", false, 2, three, "id,name\n1,a\n2,\\N\n", "kestrom-cli: result truncated_at=2\n",
       false},
      {"max_rows_exact", "csv", "", false, 3, three, "id,name\n1,a\n2,\\N\n3,c\n", "", false},
      {"max_rows_negative", "csv", "", false, -1, three, "id,name\n1,a\n2,\\N\n3,c\n", "", false},
      {"max_rows_table", "table", "", false, 1, three,
       "+----+------+\n| id | name |\n+----+------+\n| 1  | a    |\n+----+------+\n",
       "kestrom-cli: result truncated_at=1\n", false},
      {"max_rows_jsonl", "jsonl", "", false, 1, three, R"({"id":1,"name":"a"})" "\n",
       "kestrom-cli: result truncated_at=1\n", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Shell sh(tc.format);
    sh.c->mutableConfig().Field = tc.field;
    sh.c->mutableConfig().Quiet = tc.quiet;
    sh.c->mutableConfig().MaxRows = tc.max_rows;
    // A budget left over from an earlier statement does not count.
    sh.c->rowBudget().emitted = 1000;
    sh.c->rowBudget().truncated = true;
    QueryResult r = tc.result;
    Status st = sh.c->FormatQueryResult(r);
    EXPECT_EQ(sh.out.str(), tc.out);
    EXPECT_EQ(sh.err.str(), tc.err);
    if (tc.usage_error) {
      ASSERT_FALSE(st.has_value());
      EXPECT_NE(st.error().Find<UsageError>(), nullptr);
      EXPECT_EQ("kestrom-cli: " + st.error().Text() + "\n", tc.err);
    } else {
      EXPECT_TRUE(st.has_value()) << st.error().Text();
    }
  }
}

struct FileCase {
  const char* format;
  std::string field;
  bool quiet;
  std::string want;  // the file's content
  bool refused;
};

TEST(OutputFileTest, OutputFile) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::vector<FileCase> cases = {
      {"table", "", false, "+----+------+\n| id | name |\n+----+------+\n| 1  | a    |\n+----+------+\n", false},
      {"csv", "", false, "id,name\n1,a\n", false},
      {"json", "", false,
       R"({"columns":["id","name"],"columnTyps":["BIGINT","VARCHAR"],"rows":[[1,"a"]]})" "\n", false},
      {"csv", "name", true, "a\n", false},
      // Refusals leave the file created (or truncated) and empty.
      {"table", "Name", false, "", true},
      {"table", "", true, "", true},
  };
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (size_t i = 0; i < cases.size(); ++i) {
    const FileCase& tc = cases[i];
    SCOPED_TRACE(i);
    const std::string path = dir.File("existing" + std::to_string(i));
    std::ofstream(path) << "old content that is longer than the new one, to be truncated away\n";
    Shell sh(tc.format);
    sh.c->mutableConfig().Output = path;
    sh.c->mutableConfig().Field = tc.field;
    sh.c->mutableConfig().Quiet = tc.quiet;
    QueryResult r = IdName();
    Status st = sh.c->FormatQueryResult(r);
    EXPECT_EQ(st.has_value(), !tc.refused);
    EXPECT_EQ(ReadFile(path), tc.want);
    EXPECT_EQ(sh.out.str(), "");
    EXPECT_EQ(sh.err.str().empty(), !tc.refused);

    // A new file gets 0666 as the umask allows.
    const std::string fresh = dir.File("fresh" + std::to_string(i));
    sh.c->mutableConfig().Output = fresh;
    r = IdName();
    (void)sh.c->FormatQueryResult(r);
    struct stat info;
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(ReadFile(fresh), tc.want);
  }
}

TEST(OutputFileTest, CannotCreate) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  Shell sh("table");
  sh.c->mutableConfig().Output = dir.File("missing/out.txt");
  sh.c->mutableConfig().Field = "nope";  // the file comes first
  QueryResult r = IdName();
  Status st = sh.c->FormatQueryResult(r);
  ASSERT_FALSE(st.has_value());
  const Error root = st.error().RootCause();
  EXPECT_FALSE(root.Text().empty());
  EXPECT_EQ(st.error().Text(), "create file failed: " + root.Text());
  EXPECT_EQ(sh.out.str(), "");
  EXPECT_EQ(sh.err.str(), "");
}

// ---- The -max-rows budget across the batches of one streamed statement.

struct BudgetCase {
  const char* name;
  const char* format;
  int64_t max_rows;
  std::vector<size_t> batches;  // sizes
  std::vector<size_t> kept;     // rows printed of each batch
  std::vector<bool> truncated;  // the flag after each batch
  std::string want;
};

TEST(OutputBudgetTest, BatchesOfOneStatement) {
  const std::vector<BudgetCase> cases = {
      // Later batches print nothing at all, not even a header.
      {"5_of_3x1000_table", "table", 5, {1000, 1000, 1000}, {5, 0, 0}, {true, true, true},
       "+---+\n| n |\n+---+\n| 0 |\n| 1 |\n| 2 |\n| 3 |\n| 4 |\n+---+\n"},
      {"5_of_3x1000_csv", "csv", 5, {1000, 1000, 1000}, {5, 0, 0}, {true, true, true}, CsvNumbers(5)},
      {"cut_in_second", "csv", 1500, {1000, 1000, 1000}, {1000, 500, 0}, {false, true, true}, CsvNumbers(1500)},
      // Used up exactly by the first batch: the dropped batch counts as a
      // cut, so the caller's truncation notice still appears.
      {"used_up_exactly", "csv", 1000, {1000, 500}, {1000, 0}, {false, true}, CsvNumbers(1000)},
      {"no_budget", "csv", 0, {1000, 1000}, {1000, 1000}, {false, false}, CsvNumbers(2000)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Shell sh(tc.format);
    sh.c->mutableConfig().MaxRows = tc.max_rows;
    size_t first = 0;
    for (size_t b = 0; b < tc.batches.size(); ++b) {
      QueryResult batch = Numbers(tc.batches[b], static_cast<int64_t>(first));
      first += tc.batches[b];
      EXPECT_TRUE(sh.c->FormatResponse(batch, sh.out, b == 0));
      // A printed batch is cut in place; a dropped one (0) may keep its rows.
      if (tc.kept[b] > 0) {
        EXPECT_EQ(batch.Rows.size(), tc.kept[b]) << b;
      }
      EXPECT_EQ(sh.c->rowBudget().truncated, tc.truncated[b]) << b;
    }
    EXPECT_EQ(sh.out.str(), tc.want);
    if (tc.max_rows > 0) {
      EXPECT_EQ(sh.c->rowBudget().emitted, std::min<int64_t>(tc.max_rows, static_cast<int64_t>(first)));
    }
    EXPECT_EQ(sh.err.str(), "");  // the notice is the streaming caller's
  }
}

// ---- The HBase row summary after a get or scan batch.

TEST(OutputHBaseTest, ScanSummaryFollowsEveryFormat) {
  // The "%d row(s)" summary after a "scan" or "get" batch, in any format,
  // also after the unknown-format line.
  // Three cell rows of two row keys; no HBase command has run, so the
  // summary carries no elapsed time.
  QueryResult scan = MakeResult({"row", "family", "qualifier", "timestamp", "value"}, {},
                                {{S("r1"), S("cf"), S("a"), S("1"), S("x")},
                                 {S("r1"), S("cf"), S("b"), S("1"), S("y")},
                                 {S("r2"), S("cf"), S("a"), S("1"), S("z")}});
  scan.HBaseView = "scan";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"x", "Unknown output format \"x\".\n2 row(s)\n"},
      {"csv", "row,family,qualifier,timestamp,value\nr1,cf,a,1,x\nr1,cf,b,1,y\nr2,cf,a,1,z\n2 row(s)\n"},
  };
  for (const auto& [format, want] : cases) {
    SCOPED_TRACE(format);
    Shell sh(format);
    sh.c->mutableConfig().Engine = E::EngineHBase;
    QueryResult batch = scan;
    EXPECT_TRUE(sh.c->FormatResponse(batch, sh.out, true));
    EXPECT_EQ(sh.out.str(), want);
  }
}

}  // namespace
}  // namespace kestrom::cli
