/*
 * Tests how errors map to process exit codes and how CommandLine reports a failed command.
 * ClassifyTest runs a table of errors through ClassifyExitCode, and exitCodeToKind names the
 * codes. ReportTest drives HandleErrorIfNecessary on a CommandLine that writes into string
 * writers, checking the JSON and text reports and which stream each one goes to. ServerReply
 * builds the server error record that several of these tests share.
 */
#include "cli/exitcode.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "avatica/errors/response_error.h"
#include "base/context.h"
#include "base/writer.h"
#include "cli/cli.h"

namespace kestrom::cli {
namespace {

// Builds a server error record with the given code, SQL state and message, and turns it into an
// Error through MakeResponseError.
Error ServerReply(uint32_t code, std::string state, std::string message) {
  avatica::ResponseError re;
  re.ErrorCode = code;
  re.SqlState = std::move(state);
  re.ErrorMessage = std::move(message);
  return avatica::MakeResponseError(std::move(re));
}

struct ClassifyCase {
  std::string name;
  Error err;
  int code;
};
// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }

class ClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyTest, ExitCode) { EXPECT_EQ(ClassifyExitCode(GetParam().err), GetParam().code); }

// Codes seen here are 0 for no error, 1 for anything else, 2 for usage, 3 for server or
// connection, 4 for file or permission, and 5 for timeout. Precedence follows from the cases: a
// usage marker beats timeout text, timeout text beats a file error, and a server record beats any
// words in its message. Text matches ignore case, and a bare sql without a colon stays 1.
INSTANTIATE_TEST_SUITE_P(
    Rules, ClassifyTest,
    ::testing::Values(
        ClassifyCase{"none", Error(), 0},
        ClassifyCase{"plain", Error::New("something odd"), 1},
        ClassifyCase{"usage", MakeUsageError(Error::New("bad field")), 2},
        ClassifyCase{"usage_around_timeout", MakeUsageError(Error::New("i/o timeout")), 2},
        ClassifyCase{"usage_deep", Error::Wrap(MakeUsageError(Error::New("x")), "ctx"), 2},
        ClassifyCase{"deadline_sentinel", Error::Wrap(ContextDeadlineExceeded(), "connection check failed"), 5},
        ClassifyCase{"timeout_text", Error::New("read: i/o TIMEOUT"), 5},
        ClassifyCase{"deadline_text", Error::New("DEADLINE EXCEEDED while waiting"), 5},
        ClassifyCase{"errno_timeout", SyscallErr("connect", ETIMEDOUT), 5},
        ClassifyCase{"net_timeout_flag",
                     Error(std::make_shared<NetError>("dial", "tcp", "127.0.0.1:1", Error::New("slow"), true)), 5},
        ClassifyCase{"timeout_and_file", Error::Wrap(PathErr("open", "/x", ENOENT), "timeout"), 5},
        // The server's own reply exits as its error record says, whatever
        // words its message holds.
        ClassifyCase{"server_error_with_timeout_text", ServerReply(1, "HY000", "query timeout"), 3},
        ClassifyCase{"wrapped_server_error_with_file_text",
                     Error::Wrap(ServerReply(2, "HY000", "no such file or directory"), "execute: [x] failed"), 3},
        ClassifyCase{"server_error_plain_text", ServerReply(1, "", "Table not found"), 3},
        ClassifyCase{"path_error", Error::Wrap(PathErr("open", "/nope/out.csv", EACCES), "open output"), 4},
        ClassifyCase{"errno_not_found", ErrnoErr(ENOENT), 4},
        ClassifyCase{"errno_permission", SyscallErr("mkdir", EPERM), 4},
        ClassifyCase{"no_such_file_text", Error::New("stat x: No Such File Or Directory"), 4},
        ClassifyCase{"refused_any_case", Error::New("dial tcp: Connection REFUSED"), 3},
        ClassifyCase{"reset", Error::New("read: connection reset by peer"), 3},
        ClassifyCase{"broken_pipe", Error::New("write: broken pipe"), 3},
        ClassifyCase{"forbidden", Error::New("Operation [DROP] is forbidden by --safe-mode"), 3},
        ClassifyCase{"sql_exception", Error::New("SQLException: bad"), 3},
        ClassifyCase{"sql_error", Error::New("sql: error in statement"), 3},
        ClassifyCase{"sql_alone", Error::New("sql went wrong"), 1},
        ClassifyCase{"avatica", Error::New("avatica: protocol"), 3},
        ClassifyCase{"bad_connection", Error::New("driver: bad connection"), 3},
        ClassifyCase{"server_marker", MakeServerError(Error::New("table not found")), 3},
        ClassifyCase{"response_error", ServerReply(1064, "42000", "syntax"), 3}),
    [](const auto& info) { return info.param.name; });

// Codes 3 and 5 share the kind server; every other code tried here except 2 is misc.
TEST(ExitCodeToKind, Names) {
  EXPECT_EQ(exitCodeToKind(2), "usage");
  EXPECT_EQ(exitCodeToKind(3), "server");
  EXPECT_EQ(exitCodeToKind(5), "server");
  for (int code : {0, 1, 4, 9}) EXPECT_EQ(exitCodeToKind(code), "misc");
}

// Each test gets a new CommandLine whose standard output and error are the out and err string
// writers.
class ReportTest : public ::testing::Test {
 protected:
  StringWriter out, err;
  std::unique_ptr<CommandLine> c = CommandLine::New("1.0", false, ProcessStreams{&out, &err});
};

TEST_F(ReportTest, ServerErrorUnderJSON) {
  c->mutableConfig().Format = "json";
  c->HandleErrorIfNecessary(Error::Wrap(ServerReply(1064, "42000", "near <x> & y"), "execute: [select] failed"));
  EXPECT_EQ(err.str(),
            "{\"kind\":\"server\",\"error_no\":1064,\"sql_state\":\"42000\",\"message\":\"near \\u003cx\\u003e "
            "\\u0026 y\",\"exit_code\":3}\n");
  EXPECT_EQ(out.str(), "");
}

TEST_F(ReportTest, ServerErrorAsText) {
  c->mutableConfig().Format = "table";
  // The text form for a server record is ERROR code (state): message, without the wrap text.
  c->HandleErrorIfNecessary(Error::Wrap(ServerReply(1064, "42000", "bad syntax"), "execute: [x] failed"));
  EXPECT_EQ(err.str(), "ERROR 1064 (42000): bad syntax\n");
}

TEST_F(ReportTest, ServerErrorBehindMarkerIsNotTheRootCause) {
  // The root cause walk stops at markers, so the text form is used.
  c->mutableConfig().Format = "table";
  // The record's Text joins its fixed sentence and the message, and the plain report puts ERR: in
  // front of it.
  c->HandleErrorIfNecessary(MakeServerError(ServerReply(1, "X", "m")));
  EXPECT_EQ(err.str(), "ERR: An error was encountered while processing your request: m\n");
}

TEST_F(ReportTest, UsageErrorUnderJSONL) {
  c->mutableConfig().Format = "jsonl";
  // Errors that are not server errors report error_no 0 and an empty sql_state, and quotes in the
  // message are escaped.
  c->HandleErrorIfNecessary(MakeUsageError(Error::New("field \"x\" not found")));
  EXPECT_EQ(err.str(),
            "{\"kind\":\"usage\",\"error_no\":0,\"sql_state\":\"\",\"message\":\"field \\\"x\\\" not found\","
            "\"exit_code\":2}\n");
}

TEST_F(ReportTest, TimeoutIsKindServerWithCode5) {
  c->mutableConfig().Format = "json";
  // Unlike a server record, the message here is the whole wrapped chain, and a timeout keeps kind
  // server with exit code 5.
  c->HandleErrorIfNecessary(Error::Wrap(ContextDeadlineExceeded(), "connection check failed"));
  EXPECT_EQ(err.str(),
            "{\"kind\":\"server\",\"error_no\":0,\"sql_state\":\"\",\"message\":\"connection check failed: context "
            "deadline exceeded\",\"exit_code\":5}\n");
}

TEST_F(ReportTest, CapitalJSONIsNotAJSONFormat) {
  // Format names match exactly, so JSON in capitals gets the plain text report and info output
  // stays on stdout.
  c->mutableConfig().Format = "JSON";
  c->HandleErrorIfNecessary(Error::New("boom"));
  EXPECT_EQ(err.str(), "ERR: boom\n");
  EXPECT_EQ(&c->infoWriter(), &out);
}

TEST_F(ReportTest, NoErrorWritesNothing) {
  c->HandleErrorIfNecessary(Error());
  EXPECT_EQ(err.str(), "");
}

TEST_F(ReportTest, WritersFollowFormatAndOverrides) {
  StringWriter mine;
  c->mutableConfig().Format = "jsonl";
  // A JSON-style format moves info output to stderr, and setStderr then redirects it to the given
  // writer.
  EXPECT_EQ(&c->infoWriter(), &err);
  c->setStderr(&mine);
  EXPECT_EQ(&c->infoWriter(), &mine);
  // The error report always goes to the process's standard error.
  c->HandleErrorIfNecessary(Error::New("x"));
  EXPECT_EQ(mine.str(), "");
  EXPECT_NE(err.str(), "");
}

// With no message and no exceptions the text is the fixed sentence alone. With exceptions it adds
// a colon, a newline and only the first exception. A set message wins over exceptions and follows
// a colon and a space.
TEST(ResponseErrorText, MessageOrFirstException) {
  avatica::ResponseError re;
  EXPECT_EQ(re.Text(), "An error was encountered while processing your request");
  re.Exceptions = {"java.lang.Oops\n\tat x", "second"};
  EXPECT_EQ(re.Text(), "An error was encountered while processing your request:\njava.lang.Oops\n\tat x");
  re.ErrorMessage = "msg";
  EXPECT_EQ(re.Text(), "An error was encountered while processing your request: msg");
}

}  // namespace
}  // namespace kestrom::cli
