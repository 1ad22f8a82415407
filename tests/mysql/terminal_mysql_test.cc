// Ctrl+C at a real terminal (tmux) while a statement runs on the private
// MariaDB server: the terminal is in its normal mode between prompts, so
// the key raises SIGINT, the statement is cancelled and the shell prompts
// again.
#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace kestrom::testing
