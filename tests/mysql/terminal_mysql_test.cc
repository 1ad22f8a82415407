// Ctrl+C at a real terminal (tmux) against the private MariaDB server:
// while a statement runs, the terminal is in its normal mode, so the key
// raises SIGINT, the statement is cancelled and the shell prompts again; at
// the prompt of a statement spread over several lines, it abandons the
// whole statement.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "peers/shared_mariadb.h"
#include "support/run_binary.h"
#include "support/tmux_session.h"

namespace kestrom::testing {
namespace {

TEST(TerminalMySQL, CtrlCCancelsARunningStatement) {
  MariaDbServer* server = SharedMariaDb();
  ASSERT_NE(server, nullptr) << SharedMariaDbError();
  TempDir home;
  TmuxSession s(100, 20,
                {CliBinary(), "-url", "127.0.0.1:" + std::to_string(server->port()), "-username", server->user(),
                 "-database", "kestrom_test", "-fast"},
                {{"HOME", home.path()}, {"KESTROM_PASSWORD", server->password()}});
  ASSERT_TRUE(s.WaitForText("Kestrom:kestrom_test> ")) << s.Screen();
  s.Literal("select sleep(20);");
  s.Keys({"Enter"});
  ASSERT_TRUE(s.WaitForText("select sleep(20);\n")) << s.Screen();
  // Ctrl+C only once the server runs the statement.
  auto running = [&] {
    auto n = server->RunRootSql(
        "SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE 'select sleep(20)%'");
    return n && n->find('1') == 0;
  };
  bool started = false;
  for (int i = 0; i < 600 && !started; ++i) {
    started = running();
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(started);
  s.Keys({"C-c"});
  const auto interrupted = std::chrono::steady_clock::now();
  EXPECT_TRUE(s.WaitForText("context canceled")) << s.Screen();
  // The server's work stops with the shell's.
  bool still = true;
  while (still && std::chrono::steady_clock::now() - interrupted < std::chrono::seconds(2)) {
    still = running();
    if (still) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(still) << "the server still runs the statement 2 s after Ctrl+C";
  EXPECT_TRUE(s.WaitFor([](const std::string& screen) {
    return screen.rfind("Kestrom:kestrom_test> ") > screen.find("context canceled");
  })) << s.Screen();
  s.Literal("select 42;");
  s.Keys({"Enter"});
  EXPECT_TRUE(s.WaitForText("| 42 |")) << s.Screen();
  s.Literal("exit");
  s.Keys({"Enter"});
  EXPECT_TRUE(s.WaitForExit()) << s.Screen();
  EXPECT_EQ(s.Screen().find(server->password()), std::string::npos);
}

TEST(TerminalMySQL, CtrlCAbandonsAStatementSpreadOverLines) {
  MariaDbServer* server = SharedMariaDb();
  ASSERT_NE(server, nullptr) << SharedMariaDbError();
  auto made = server->RunRootSql(
      "DROP DATABASE IF EXISTS ctrlc_e2e; CREATE DATABASE ctrlc_e2e;"
      "CREATE TABLE ctrlc_e2e.t2 (id INT); INSERT INTO ctrlc_e2e.t2 VALUES (1), (2);");
  ASSERT_TRUE(made) << made.error().Text();
  TempDir home;
  TmuxSession s(100, 30,
                {CliBinary(), "-url", "127.0.0.1:" + std::to_string(server->port()), "-username", server->user(),
                 "-database", "ctrlc_e2e", "-fast"},
                {{"HOME", home.path()}, {"KESTROM_PASSWORD", server->password()}});
  const std::string fresh = "Kestrom:ctrlc_e2e> ";
  ASSERT_TRUE(s.WaitForText(fresh)) << s.Screen();
  // The prompt after Ctrl+C is the fresh one, below the "^C".
  auto abandoned = [&](const std::string& screen) {
    const size_t c = screen.rfind("^C");
    return c != std::string::npos && screen.rfind(fresh) > c;
  };
  for (const std::string& first : {std::string("select 'abandoned' as oops"), std::string("delete from t2")}) {
    s.Literal(first);
    s.Keys({"Enter"});
    ASSERT_TRUE(s.WaitFor([&](const std::string& screen) { return screen.rfind("    > ") > screen.rfind(first); }))
        << s.Screen();
    s.Keys({"C-c"});
    ASSERT_TRUE(s.WaitFor(abandoned)) << s.Screen();
  }
  // A ";" now ends nothing that was typed before.
  s.Literal(";");
  s.Keys({"Enter"});
  s.Literal("select count(*) as n, 'after' as m from t2;");
  s.Keys({"Enter"});
  ASSERT_TRUE(s.WaitForText("| 2 | after |")) << s.Screen();
  EXPECT_EQ(s.Screen().find("oops"), s.Screen().rfind("oops")) << s.Screen();  // typed once, never a result
  auto rows = server->RunRootSql("SELECT COUNT(*) FROM ctrlc_e2e.t2");
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, "2\n");
  s.Literal("exit");
  s.Keys({"Enter"});
  ASSERT_TRUE(s.WaitForExit()) << s.Screen();
  // History holds the lines as entered, never the abandoned statements.
  std::ifstream in(home.path() + "/.kestrom_cli_history");
  const std::string history(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(history.find("delete from t2 ;"), std::string::npos) << history;
  EXPECT_EQ(history.find("delete from t2 select"), std::string::npos) << history;
  EXPECT_EQ(history.find("oops delete"), std::string::npos) << history;
}

// At a real terminal: a password given to the server in an SQL statement
// runs as typed (the user logs in with it) but never reaches the history
// file, also when the literal stands on a line of its own.
TEST(TerminalMySQL, HistoryKeepsNoPasswordOfAStatement) {
  MariaDbServer* server = SharedMariaDb();
  ASSERT_NE(server, nullptr) << SharedMariaDbError();
  (void)server->RunRootSql("DROP USER IF EXISTS 'hist_u1'@'%', 'hist_u2'@'%'");
  TempDir home;
  const std::string url = "127.0.0.1:" + std::to_string(server->port());
  {
    TmuxSession s(120, 30,
                  {CliBinary(), "-url", url, "-username", server->user(), "-database", "kestrom_test", "-fast"},
                  {{"HOME", home.path()}, {"KESTROM_PASSWORD", server->password()}});
    ASSERT_TRUE(s.WaitForText("Kestrom:kestrom_test> ")) << s.Screen();
    s.Literal("create user 'hist_u1'@'%' identified by 'S3cret-one';");
    s.Keys({"Enter"});
    ASSERT_TRUE(s.WaitForText("0 row affected")) << s.Screen();
    // The literal on a line of its own, after a line that ends the clause.
    s.Literal("create user 'hist_u2'@'%' identified by");
    s.Keys({"Enter"});
    ASSERT_TRUE(s.WaitForText("    > ")) << s.Screen();
    s.Literal("'S3cret-two';");
    s.Keys({"Enter"});
    ASSERT_TRUE(s.WaitFor([](const std::string& screen) {
      size_t first = screen.find("0 row affected");
      return first != std::string::npos && screen.find("0 row affected", first + 1) != std::string::npos;
    })) << s.Screen();
    s.Literal("exit");
    s.Keys({"Enter"});
    EXPECT_TRUE(s.WaitForExit()) << s.Screen();
  }
  std::ifstream in(home.path() + "/.kestrom_cli_history");
  const std::string history(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(history.find("S3cret"), std::string::npos) << history;
  EXPECT_NE(history.find("create user 'hist_u1'@'%' identified by <secret>;"), std::string::npos) << history;
  EXPECT_NE(history.find("create user 'hist_u2'@'%' identified by <secret>;"), std::string::npos) << history;

  // The statements ran unchanged: each user logs in with its password.
  ASSERT_TRUE(server->RunRootSql("GRANT SELECT ON kestrom_test.* TO 'hist_u1'@'%', 'hist_u2'@'%'"));
  for (const auto& [user, password] : {std::pair{"hist_u1", "S3cret-one"}, std::pair{"hist_u2", "S3cret-two"}}) {
    RunResult r = RunCli({"-url", url, "-username", user, "-database", "kestrom_test", "-format", "csv", "-execute",
                          "select current_user() as u"},
                         RunOptions{.env = {{"KESTROM_PASSWORD", password}}});
    EXPECT_EQ(r.exit_code, 0) << user << ": " << r.err;
    EXPECT_EQ(r.out, std::string("u\n") + user + "@%\n") << user;
  }
  (void)server->RunRootSql("DROP USER IF EXISTS 'hist_u1'@'%', 'hist_u2'@'%'");
}

}  // namespace
}  // namespace kestrom::testing
