// What happens when the output cannot take the result: a sink that fails
// (a full disk, a closed pipe) in every format, through the writers, the
// result printer and a streamed statement; the process streams and the
// -output file on a device that is always full.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/writer.h"
#include "cli/cli.h"
#include "cli/exitcode.h"
#include "cli/hbase/hbase_views.h"
#include "cli/output/output.h"
#include "cli/output/result_printer.h"
#include "sql/db.h"
#include "support/fake_sql_driver.h"

namespace kestrom::cli {
namespace {

// Takes `room` bytes, then fails every write as a full disk does.
class FullSink final : public Writer {
 public:
  explicit FullSink(size_t room) : room_(room) {}
  Status Write(std::string_view data) override {
    if (failed_) ++writes_after_failure_;
    if (data.size() > room_) {
      failed_ = true;
      got_.append(data.substr(0, room_));
      room_ = 0;
      return Fail(PathErr("write", "the sink", ENOSPC));
    }
    room_ -= data.size();
    got_.append(data);
    return {};
  }
  const std::string& got() const { return got_; }
  int writes_after_failure() const { return writes_after_failure_; }

 private:
  size_t room_;
  std::string got_;
  bool failed_ = false;
  int writes_after_failure_ = 0;
};

constexpr char kFull[] = "write the sink: no space left on device";

// `n` rows of an id and a text long enough that a few hundred rows pass
// the 64 KiB the streaming writers gather before they write.
QueryResult Rows(size_t n) {
  QueryResult r;
  r.Columns = {"id", "name"};
  r.ColumnTypes = {"BIGINT", "VARCHAR"};
  for (size_t i = 0; i < n; ++i) {
    r.Rows.push_back({Cell(static_cast<int64_t>(i)), Cell(std::string(200, 'a' + static_cast<char>(i % 26)))});
  }
  return r;
}

using WriterFn = Status (*)(const Config&, const QueryResult&, Writer&);
Status Csv(const Config& c, const QueryResult& r, Writer& w) { return writeCSV(c, r, w, true); }

struct WriterCase {
  const char* name;
  WriterFn write;
};

TEST(OutputFailureTest, EveryWriterReportsTheSinkFailure) {
  const WriterCase writers[] = {{"table", writeTable}, {"column", writeColumns}, {"vertical", writeVertical},
                                {"csv", Csv},          {"json", writeJSON},      {"jsonl", writeJSONL}};
  // Full from the start, after some bytes, and after more than one piece.
  for (size_t room : {size_t{0}, size_t{100}, size_t{200000}}) {
    for (const WriterCase& w : writers) {
      SCOPED_TRACE(std::string(w.name) + " room=" + std::to_string(room));
      Config config;
      config.Format = w.name;
      FullSink sink(room);
      Status st = w.write(config, Rows(3000), sink);
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), kFull);
      EXPECT_TRUE(isIOError(st.error()));
      EXPECT_EQ(ClassifyExitCode(st.error()), kExitIO);
    }
  }
}

TEST(OutputFailureTest, HBaseViewsReportTheSinkFailure) {
  QueryResult scan;
  scan.Columns = {"row_key", "column_family", "qualifier", "timestamp", "value"};
  scan.Rows = {{Cell(std::string("r1")), Cell(std::string("cf")), Cell(std::string("a")), Cell(std::string("1")),
                Cell(std::string("v"))}};
  Config config;
  config.Engine = EngineType::EngineHBase;
  config.Format = "table";
  for (const char* view : {"get", "scan", ""}) {
    SCOPED_TRACE(view);
    scan.HBaseView = view;
    FullSink sink(10);
    Status st = writeHBaseView(config, scan, sink);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), kFull);
  }
}

// A shell whose standard output is a sink that fails.
struct FailingShell {
  explicit FailingShell(const std::string& format, size_t room = 0) : out(room) {
    c = CommandLine::New("1.0", false, ProcessStreams{&out, &err});
    c->mutableConfig().Format = format;
  }
  FullSink out;
  StringWriter err;
  std::unique_ptr<CommandLine> c;
};

TEST(OutputFailureTest, AWholeResultFailsWithTheSink) {
  for (const char* format : {"table", "column", "vertical", "csv", "json", "jsonl"}) {
    SCOPED_TRACE(format);
    FailingShell sh(format);
    QueryResult r = Rows(2);
    Status st = sh.c->FormatQueryResult(r);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), kFull);
  }
}

TEST(OutputFailureTest, AnHBaseReadPrintsNoSummaryAfterAFailedWrite) {
  // The summary would claim the rows were shown.
  for (const char* format : {"table", "json"}) {
    SCOPED_TRACE(format);
    FailingShell sh(format);
    QueryResult r = Rows(2);
    r.HBaseView = "scan";
    bool summary = false;
    Status st = sh.c->printResult(r, [&](const QueryResult&) { summary = true; });
    ASSERT_FALSE(st);
    EXPECT_FALSE(summary);
  }
}

class StreamedFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::make_shared<sql::fake::FakeState>();
    state->log = false;
    sql::fake::Table t{{"id"}, {"BIGINT"}, {}};
    for (int i = 0; i < 2500; ++i) t.rows.push_back({int64_t{i}});
    state->tables["select big"] = t;
  }
  std::shared_ptr<sql::fake::FakeState> state;
};

TEST_F(StreamedFailureTest, AStatementFailsWithTheSinkAndPrintsNoSummary) {
  for (const char* format : {"table", "column", "vertical", "csv", "json", "jsonl"}) {
    SCOPED_TRACE(format);
    FailingShell sh(format, 100);
    sh.c->setDB(sql::DB::OpenDB(std::make_unique<sql::fake::FakeConnector>(state)));
    Status st = sh.c->ExecuteQuery(Context::Background(), "select big");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), kFull);
    EXPECT_EQ(sh.err.str().find("rows in set"), std::string::npos) << sh.err.str();
    // One failed write ends the result: nothing more is tried.
    EXPECT_EQ(sh.out.writes_after_failure(), 0);
  }
}

TEST_F(StreamedFailureTest, ACallbackThatCanTakeNoMoreEndsTheReading) {
  StringWriter out, err;
  std::unique_ptr<CommandLine> c = CommandLine::New("1.0", false, ProcessStreams{&out, &err});
  c->setDB(sql::DB::OpenDB(std::make_unique<sql::fake::FakeConnector>(state)));
  int batches = 0;
  QueryOutcome outcome = c->ExecuteQueryResultCallback(Context::Background(), "select big", 1000,
                                                       [&](QueryResult&) { return ++batches < 2; });
  EXPECT_FALSE(outcome.err);
  EXPECT_EQ(batches, 2);
  EXPECT_EQ(outcome.rows, 2000);
}

// ---- The process streams and the -output file on /dev/full.

int OpenFull() { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }

TEST(FdWriterTest, AFullDeviceFailsNamingTheStream) {
  const int fd = OpenFull();
  ASSERT_GE(fd, 0);
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered);
    FdWriter w(fd, "standard output", buffered);
    Status st = w.Write("data\n");
    if (buffered) {
      ASSERT_TRUE(st);  // held until the flush
      st = w.Flush();
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "write standard output: no space left on device");
    EXPECT_EQ(ClassifyExitCode(st.error()), kExitIO);
    EXPECT_TRUE(w.Flush());  // the data went with the failure
  }
  ::close(fd);
}

TEST(FdWriterTest, AFailedFlushForThePeerIsKeptForTheNextFlush) {
  // Standard error flushes standard output before it writes; the failure
  // of that flush must not be lost, or the data it dropped would pass for
  // written at the next flush.
  const int fd = OpenFull();
  ASSERT_GE(fd, 0);
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devnull, 0);
  FdWriter out(fd, "standard output", true);
  FdWriter err(devnull, "standard error", false);
  err.SetPeer(&out);
  ASSERT_TRUE(out.Write("rows\n"));
  EXPECT_TRUE(err.Write("a notice\n"));
  Status st = out.Flush();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "write standard output: no space left on device");
  EXPECT_TRUE(out.Flush());
  ::close(fd);
  ::close(devnull);
}

TEST(FdWriterTest, AClosedPipeIsABrokenPipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  // A write to a pipe without a reader raises SIGPIPE unless it is ignored.
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  FdWriter w(fds[1], "standard output", false);
  Status st = w.Write("x");
  ::sigaction(SIGPIPE, &before, nullptr);
  ::close(fds[1]);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "write standard output: broken pipe");
  EXPECT_TRUE(isBrokenPipe(st.error()));
  EXPECT_EQ(ClassifyExitCode(st.error()), kExitIO);
}

TEST(FileWriterTest, AFullDeviceFailsNamingTheFile) {
  auto file = FileWriter::Create("/dev/full");
  ASSERT_TRUE(file) << file.error().Text();
  EXPECT_TRUE((*file)->Write("data\n"));  // held until the flush
  Status st = (*file)->Close();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "write /dev/full: no space left on device");
}

TEST(OutputFailureTest, TheOutputFileOnAFullDeviceFailsTheResult) {
  for (const char* format : {"table", "column", "vertical", "csv", "json", "jsonl"}) {
    SCOPED_TRACE(format);
    StringWriter out, err;
    std::unique_ptr<CommandLine> c = CommandLine::New("1.0", false, ProcessStreams{&out, &err});
    c->mutableConfig().Format = format;
    c->mutableConfig().Output = "/dev/full";
    QueryResult r = Rows(2);
    Status st = c->FormatQueryResult(r);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "write /dev/full: no space left on device");
    EXPECT_EQ(out.str(), "");
  }
}

// ---- The report of a failed write.

TEST(OutputFailureTest, TheReportNamesTheDestinationAndABrokenPipeHasNone) {
  struct ReportCase {
    const char* format;
    Error err;
    std::string want;
  };
  const Error full = PathErr("write", "standard output", ENOSPC);
  const Error pipe = PathErr("write", "standard output", EPIPE);
  const ReportCase cases[] = {
      {"table", full, "ERR: write standard output: no space left on device\n"},
      {"json", full,
       R"({"kind":"misc","error_no":0,"sql_state":"","message":"write standard output: no space left on device","exit_code":4})"
       "\n"},
      {"table", pipe, ""},
      {"jsonl", pipe, ""},
  };
  for (const ReportCase& tc : cases) {
    SCOPED_TRACE(tc.want);
    StringWriter out, err;
    std::unique_ptr<CommandLine> c = CommandLine::New("1.0", false, ProcessStreams{&out, &err});
    c->mutableConfig().Format = tc.format;
    c->HandleErrorIfNecessary(tc.err);
    EXPECT_EQ(err.str(), tc.want);
    EXPECT_EQ(ClassifyExitCode(tc.err), kExitIO);
  }
}

}  // namespace
}  // namespace kestrom::cli
