// What reaches the output, with the built binary against the private
// MariaDB server: a full device as standard output or -output file in every
// format, a reader that closes the pipe early, and a tab inside a csv cell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "base/csv_reader.h"
#include "peers/shared_mariadb.h"
#include "support/run_binary.h"

namespace kestrom::testing {
namespace {

constexpr char kDb[] = "shell_output";
const char* const kFormats[] = {"table", "column", "vertical", "csv", "json", "jsonl"};

class ShellMySQLOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    MariaDbServer* s = SharedMariaDb();
    ASSERT_NE(s, nullptr) << SharedMariaDbError();
    auto done = s->RunRootSql(
        "DROP DATABASE IF EXISTS shell_output; CREATE DATABASE shell_output; USE shell_output;"
        "CREATE TABLE t (id INT, name VARCHAR(20));"
        "INSERT INTO t VALUES (1, 'a'), (2, 'b');");
    ASSERT_TRUE(done) << done.error().Text();
  }

  static RunResult Run(std::vector<std::string> args, RunOptions options = {}) {
    MariaDbServer& server = *SharedMariaDb();
    std::vector<std::string> full = {"-url", "127.0.0.1:" + std::to_string(server.port()), "-username",
                                     server.user(), "-database", kDb};
    full.insert(full.end(), args.begin(), args.end());
    options.env["KESTROM_PASSWORD"] = server.password();
    return RunCli(full, options);
  }
};

// The report of a failed write to `destination` in `format`.
std::string WriteFailure(const std::string& format, const std::string& destination) {
  const std::string message = "write " + destination + ": no space left on device";
  if (format == "json" || format == "jsonl") {
    return R"({"kind":"misc","error_no":0,"sql_state":"","message":")" + message + R"(","exit_code":4})" "\n";
  }
  return "ERR: " + message + "\n";
}

TEST_F(ShellMySQLOutput, AFullDeviceFailsTheExportInEveryFormat) {
  TempDir dir;
  for (const std::string format : kFormats) {
    SCOPED_TRACE(format);
    // Standard output on the full device.
    RunResult piped = Run({"-format", format, "-execute", "select id, name from t order by id"},
                          RunOptions{.stdout_path = "/dev/full"});
    EXPECT_EQ(piped.exit_code, 4) << piped.err;
    EXPECT_EQ(piped.err, WriteFailure(format, "standard output"));
    // The -output file on it: nothing after the failure claims success.
    RunResult file = Run({"-format", format, "-output", "/dev/full", "-execute", "select id, name from t order by id"},
                         RunOptions{.stdout_path = dir.path() + "/stdout"});
    EXPECT_EQ(file.exit_code, 4) << file.err;
    EXPECT_EQ(file.err, WriteFailure(format, "/dev/full"));
  }
}

TEST_F(ShellMySQLOutput, ASummaryThatCannotBeWrittenIsNoSuccess) {
  // Standard output holds nothing but the summary of a statement without
  // rows; it is written last, as the run ends.
  RunResult r = Run({"-execute", "set @a = 1"}, RunOptions{.stdout_path = "/dev/full"});
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_EQ(r.err, "ERR: write standard output: no space left on device\n");
}

TEST_F(ShellMySQLOutput, AReaderThatLeavesEndsTheRunQuietly) {
  // Like "| head -c 100": far more rows than a pipe holds. The run stops
  // at the first write that finds no reader, says nothing, and does not
  // claim success.
  for (const std::string format : {"csv", "table", "json"}) {
    SCOPED_TRACE(format);
    RunResult r = Run({"-format", format, "-execute", "select seq from seq_1_to_300000"},
                      RunOptions{.timeout_seconds = 30, .close_stdout_after = 100});
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ShellMySQLOutput, ATabInsideACsvCellStaysInItsField) {
  RunResult r = Run({"-format", "csv", "-execute", "select concat('a', char(9 using utf8mb4), 'b') as x, 'c,d' as y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "x,y\na\tb,\"c,d\"\n");
  // Read back, every record has the header's two fields.
  StringByteReader in(r.out);
  CsvReader reader(in);
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  while (true) {
    Result<bool> more = reader.Read(record);
    ASSERT_TRUE(more) << more.error().Text();
    if (!*more) break;
    records.push_back(record);
  }
  EXPECT_EQ(records, (std::vector<std::vector<std::string>>{{"x", "y"}, {"a\tb", "c,d"}}));
}

}  // namespace
}  // namespace kestrom::testing
