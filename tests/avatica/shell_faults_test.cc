// The built binary on the Avatica road against a hostile server: a reply
// lost after the statement ran, safe-mode bypasses, huge and endless
// replies, a server that never answers, replies that are no Avatica
// reply, error replies without a message and text that is not UTF-8.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "peers/avatica/avatica_server.h"
#include "peers/avatica/drop_proxy.h"
#include "support/run_binary.h"

namespace kestrom::testing {
namespace {

// Reaches the binary only through the KESTROM_PASSWORD environment variable in Run, never as a
// command-line argument.
constexpr char kPassword[] = "s3cret-pw";
// Default engine prefix; Run builds the address as prefix + ":url=" + server URL, so the
// time-series engine is used unless a test names another.
constexpr char kTsdb[] = "jdbc:kestrom:tsdb";

// Each test gets a fresh server on its own SQLite file, where t2 holds the single row 1 and big
// holds 1 to 2500. Counts such as "select count(*) from t2" therefore start at 1, and the tests
// check for exactly that.
class ShellAvaticaFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<AvaticaServer>(AvaticaServerOptions{}, dir_.path() + "/db.sqlite");
    server_->Sql(
        "CREATE TABLE t2 (id INTEGER); INSERT INTO t2 VALUES (1);"
        "CREATE TABLE big (id INTEGER);"
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2500) INSERT INTO big SELECT x FROM n;");
  }

  // Arguments go in the order -url, -username u, then the test's own. The timeout bounds the
  // child's whole run; the hang cases pass a smaller one so that a stuck binary cannot hold up the
  // suite.
  RunResult Run(const std::string& url, std::vector<std::string> args, std::optional<std::string> input = {},
                const std::string& engine = kTsdb, int timeout_seconds = 60) {
    std::vector<std::string> full = {"-url", engine + std::string(":url=") + url, "-username", "u"};
    full.insert(full.end(), args.begin(), args.end());
    return RunCli(full, RunOptions{.env = {{"KESTROM_PASSWORD", kPassword}},
                                   .stdin_text = std::move(input),
                                   .timeout_seconds = timeout_seconds});
  }
  // Talks straight to the fixture's server with the time-series engine and the 60-second limit.
  RunResult Run(std::vector<std::string> args, std::optional<std::string> input = {}) {
    return Run(server_->url(), std::move(args), std::move(input));
  }

  // The statements the server was asked to run whose text holds `part`.
  int Statements(const std::string& part) const {
    int n = 0;
    for (const LoggedRequest& r : server_->Requests()) {
      // The bool adds 0 or 1. Only PrepareAndExecuteRequest bodies count, so opens, fetches and
      // closes that mention the text are ignored.
      n += r.name == "PrepareAndExecuteRequest" && r.wrapped.find(part) != std::string::npos;
    }
    return n;
  }

  TempDir dir_;
  std::unique_ptr<AvaticaServer> server_;
};

TEST_F(ShellAvaticaFaults, AStatementWhoseReplyIsLostRunsOnce) {
  // The proxy forwards the insert to the server and then cuts the connection before the reply
  // comes back. The statement has run, but the shell never sees an answer.
  DropProxy proxy(server_->port());
  proxy.DropAfterForwarding([](const std::string& name, const std::string& wrapped) {
    return name == "PrepareAndExecuteRequest" && wrapped.find("insert into t2") != std::string::npos;
  });
  RunResult r = Run(proxy.url(), {"-execute", "insert into t2 values (2)"});
  // The server ran it once; the shell neither sent it again nor reconnected
  // to run it once more, and says that it does not know the outcome.
  EXPECT_EQ(Statements("insert into t2"), 1);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("the connection was lost after the request was sent"), std::string::npos) << r.err;
  // Going to the server directly shows the row landed exactly once: a count of 1, where a resend
  // would give 2 and a lost insert 0.
  RunResult count = Run({"-format", "csv", "-csvNoHeader", "-execute", "select count(*) from t2 where id = 2"});
  EXPECT_EQ(count.out, "1\n") << count.err;
}

TEST_F(ShellAvaticaFaults, SafeModeRefusesMaterializedListsAndInvisibleMarks) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string file = dir_.path() + "/bom.sql";
  // Binary mode writes the mark and statement bytes exactly as given, so the file starts with the
  // mark.
  std::ofstream(file, std::ios::binary) << bom << "drop table t2;\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string refused;
  };
  const std::vector<Case> cases = {
      {"materialized", {"-execute", "with a as materialized (select 1) delete from t2"}, {}, "DELETE"},
      {"not materialized", {"-execute", "with a as not materialized (select 1) delete from t2"}, {}, "DELETE"},
      {"byte-order mark", {"-execute", bom + "drop table t2"}, {}, "DROP"},
      {"byte-order mark from standard input", {"-execute", "-"}, bom + "drop table t2", "DROP"},
      {"byte-order mark in a sourced file", {"-execute", "source " + file}, {}, "DROP"},
      {"zero-width space", {"-execute", "\xE2\x80\x8B" "delete from t2"}, {}, "DELETE"},
  };
  for (const Case& c : cases) {
    // Clearing the log for each case lets Statements("t2") prove that the refused statement never
    // reached the server.
    server_->ClearRequests();
    std::vector<std::string> args = {"-safe-mode"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(std::move(args), c.input);
    EXPECT_NE(r.err.find("Operation [" + c.refused + "] is forbidden by --safe-mode"), std::string::npos)
        << c.name << "\n" << r.err;
    EXPECT_EQ(Statements("t2"), 0) << c.name;
  }
  // t2 still holds its one row, so none of the six cases deleted or dropped anything.
  RunResult count = Run({"-format", "csv", "-csvNoHeader", "-execute", "select count(*) from t2"});
  EXPECT_EQ(count.out, "1\n") << count.err;
}

TEST_F(ShellAvaticaFaults, HugeAndEndlessRepliesFailAsServerErrors) {
  struct Case {
    std::string name;
    ScriptedFault fault;
    std::string path;  // a management endpoint; empty: the fetch of a query
    std::string command;
  };
  const std::vector<Case> cases = {
      {"a fetch announcing 2 GiB", ScriptedFault::kHugeBody, "", "select id from big"},
      {"an endless fetch", ScriptedFault::kEndlessBody, "", "select id from big"},
      {"a version announcing 2 GiB", ScriptedFault::kHugeBody, "/api/version", "ping"},
      {"an endless version", ScriptedFault::kEndlessBody, "/api/version", "ping"},
      {"endless statistics", ScriptedFault::kEndlessBody, "/api/stats_tables_all", "stats"},
  };
  for (const Case& c : cases) {
#if defined(__SANITIZE_THREAD__)
    // Reading 256 MiB costs gigabytes of shadow memory under
    // ThreadSanitizer; the other builds check the endless replies.
    if (c.fault == ScriptedFault::kEndlessBody) continue;
#endif
    // Query cases put the fault on the fetch. The ping and stats commands read management paths,
    // so their fault is streamed from that HTTP path instead.
    if (c.path.empty()) {
      server_->Inject("FetchRequest", c.fault);
    } else {
      server_->StreamManagementReply(c.path, c.fault);
    }
    const auto start = std::chrono::steady_clock::now();
    // The harness limit is 30 seconds. The check below wants under 20, so the binary itself must
    // give up on the reply rather than be killed.
    RunResult r = Run(server_->url(), {"-format", "csv", "-execute", c.command}, {}, kTsdb, 30);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    // A reply that is too big counts as the server's error, with the same exit code 3 as a SQL
    // failure.
    EXPECT_EQ(r.exit_code, 3) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find("the reply is larger than"), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_LT(seconds, 20) << c.name;
    // Puts back an ordinary 200 reply on the path, so a later case sees only its own fault.
    if (!c.path.empty()) server_->SetManagementReply(c.path, 200, "{}");
  }
  // No child came near the sizes announced.
  rusage usage{};
  // RUSAGE_CHILDREN reports the peak of the largest waited-for child, in KiB as the message says.
  // 1024 * 1024 KiB is a 1 GiB ceiling, well under the 2 GiB announced.
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 1024L * 1024) << "peak resident set of a child, KiB";
}

TEST_F(ShellAvaticaFaults, OpeningAConnectionEndsWithTheConnectTimeOut) {
  // The server accepts the connections and never answers their opening.
  server_->Inject("OpenConnectionRequest", ScriptedFault::kStall, 1000);
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"without the check", {"-skipCheckConnect", "-connectTimeout", "1s", "-execute", "select 1"}},
      {"with the check", {"-connectTimeout", "1s", "-execute", "select 1"}},
      {"the columns command", {"-skipCheckConnect", "-connectTimeout", "1s", "-execute", "columns t2"}},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    RunResult r = Run(server_->url(), c.args, {}, kTsdb, 40);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    // A connect time-out exits with 5, apart from the 3 that server errors give.
    EXPECT_EQ(r.exit_code, 5) << c.name << "\n" << r.err;
    // With a 1s connect time-out, 15 seconds leaves room for process start-up. It would still
    // catch a binary that waits on the stalled open until the 40-second harness limit.
    EXPECT_LT(seconds, 15) << c.name;
    EXPECT_NE(r.err.find("deadline exceeded"), std::string::npos) << c.name << "\n" << r.err;
  }
  // Lets the stalled requests go before the fixture destroys the server.
  server_->Release();
}

TEST_F(ShellAvaticaFaults, AConnectTimeOutOfZeroIsTheDefault) {
  // A zero connect time-out means the default, not an instant failure, so an ordinary query still
  // succeeds.
  RunResult r = Run({"-connectTimeout", "0", "-format", "csv", "-csvNoHeader", "-execute", "select count(*) from t2"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
}

TEST_F(ShellAvaticaFaults, AnErrorReplyWithoutAMessageShowsItsFirstException) {
  // The count 2 matches the two runs below, text then JSON.
  server_->FailStatements("select 42", 2, ScriptedFault::kErrorNoMessage);
  RunResult text = Run({"-execute", "select 42"});
  EXPECT_EQ(text.exit_code, 3);
  // With no message, the first exception's text stands in. Error number 0 and an empty SQL state
  // are printed as they are, in the usual ERROR layout.
  EXPECT_EQ(text.err, "ERROR 0 (): java.lang.IllegalStateException: no message\n");
  RunResult json = Run({"-format", "json", "-execute", "select 42"});
  EXPECT_EQ(json.err,
            "{\"kind\":\"server\",\"error_no\":0,\"sql_state\":\"\",\"message\":\"java.lang.IllegalStateException: "
            "no message\",\"exit_code\":3}\n");
}

TEST_F(ShellAvaticaFaults, PagesInPlaceOfRepliesNameTheirStatus) {
  struct Case {
    ScriptedFault fault;
    std::string status;
  };
  for (const Case& c : {Case{ScriptedFault::kForbidden, "403 Forbidden"}, Case{ScriptedFault::kNotFound, "404 Not Found"},
                        Case{ScriptedFault::kUnavailable, "503 Service Unavailable"}}) {
    // A count of 1000 leaves the page in place of every statement reply, whatever the shell
    // retries.
    server_->Inject("PrepareAndExecuteRequest", c.fault, 1000);
    RunResult r = Run({"-skipCheckConnect", "-execute", "select 1"});
    // A page that is not an Avatica reply still exits as a server error, and its HTTP status is
    // named in the message.
    EXPECT_EQ(r.exit_code, 3) << c.status << "\n" << r.err;
    EXPECT_NE(r.err.find("(the server answered HTTP " + c.status + ")"), std::string::npos) << c.status << "\n"
                                                                                            << r.err;
    // A fresh server for the next case, without the faults left queued.
    server_ = std::make_unique<AvaticaServer>(AvaticaServerOptions{}, dir_.path() + "/db.sqlite");
  }
}

TEST_F(ShellAvaticaFaults, TextThatIsNotUtf8IsShownAsBytes) {
  // CAST stores the blob's bytes as text. Those bytes are not valid UTF-8, so the column carries
  // them unchanged.
  server_->Sql("CREATE TABLE u (v VARCHAR(10)); INSERT INTO u VALUES (CAST(x'636166e9' AS TEXT));");
  RunResult hex = Run({"-format", "csv", "-execute", "select v from u"});
  EXPECT_EQ(hex.exit_code, 0) << hex.err;
  // By default such text is printed as the 0x-prefixed hex of its bytes, matching how BLOBs
  // appear.
  EXPECT_EQ(hex.out, "v\n0x636166e9\n");
  // Standard error holds the program's own lines only.
  EXPECT_EQ(hex.err, "") << hex.err;
  RunResult raw = Run({"-format", "csv", "-bytesOutputAsString", "-execute", "select v from u"});
  // With -bytesOutputAsString the raw bytes are written unchanged, invalid sequence and all, still
  // with nothing on standard error.
  EXPECT_EQ(raw.out, "v\ncaf\xe9\n");
  EXPECT_EQ(raw.err, "");
}

}  // namespace
}  // namespace kestrom::testing
