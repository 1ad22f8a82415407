// Escape sequences from the server at a real terminal (tmux), on the MySQL
// road: a cell and an error message that would clear the screen and set
// the window title are shown as text instead.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "peers/shared_mariadb.h"
#include "support/run_binary.h"
#include "support/tmux_session.h"

namespace kestrom::testing {
namespace {

TEST(TerminalMySQLOutput, EscapeSequencesAreShownNotObeyed) {
  MariaDbServer* server = SharedMariaDb();
  ASSERT_NE(server, nullptr) << SharedMariaDbError();
  TempDir home;
  TmuxSession s(120, 30,
                {CliBinary(), "-url", "127.0.0.1:" + std::to_string(server->port()), "-username", server->user(),
                 "-database", "kestrom_test", "-fast"},
                {{"HOME", home.path()}, {"KESTROM_PASSWORD", server->password()}});
  ASSERT_TRUE(s.WaitForText("Kestrom:kestrom_test> ")) << s.Screen();
  // The escape character comes from the server: typed, it would be a key.
  s.Literal(
      "select concat('a', char(27 using utf8mb4), '[2J', char(27 using utf8mb4), ']0;pwned', "
      "char(7 using utf8mb4), 'b') as x;");
  s.Keys({"Enter"});
  ASSERT_TRUE(s.WaitForText("1 rows in set")) << s.Screen();
  const std::string screen = s.Screen();
  EXPECT_NE(screen.find("| a\\x1B[2J\\x1B]0;pwned\\x07b |"), std::string::npos) << screen;
  // The screen was not cleared: the statement typed is still on it.
  EXPECT_NE(screen.find("Kestrom:kestrom_test> select concat("), std::string::npos) << screen;
  EXPECT_EQ(s.Title().find("pwned"), std::string::npos) << s.Title();

  // An error report that carries them: the statement, from a sourced
  // file, is part of the message.
  const std::string script = home.path() + "/evil.sql";
  std::ofstream(script) << "signal sqlstate '45000' set message_text = 'x\x1b[2Jy';\n";
  s.Literal("source " + script);
  s.Keys({"Enter"});
  EXPECT_TRUE(s.WaitForText("message_text = 'x\\x1B[2Jy'] failed")) << s.Screen();
  EXPECT_NE(s.Screen().find("Kestrom:kestrom_test> select concat("), std::string::npos) << s.Screen();
  s.Literal("exit");
  s.Keys({"Enter"});
  EXPECT_TRUE(s.WaitForExit()) << s.Screen();
}

}  // namespace
}  // namespace kestrom::testing
