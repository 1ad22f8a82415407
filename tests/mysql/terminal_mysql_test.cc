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
  s.Literal("select sleep(10);");
  s.Keys({"Enter"});
  ASSERT_TRUE(s.WaitForText("select sleep(10);\n")) << s.Screen();
  // Ctrl+C only once the server runs the statement.
  bool running = false;
  for (int i = 0; i < 600 && !running; ++i) {
    auto n = server->RunRootSql(
        "SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE 'select sleep(10)%'");
    running = n && n->find('1') == 0;
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(running);
  s.Keys({"C-c"});
  EXPECT_TRUE(s.WaitForText("context canceled")) << s.Screen();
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

}  // namespace
}  // namespace kestrom::testing
