// HBase cells at a real terminal (tmux), against a private ZooKeeper and
// the fake HBase cluster: a value that would clear the screen and set the
// window title is shown as text in the get and scan views; piped, the
// same view keeps the bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers/hbase/fake_hbase.h"
#include "peers/shared_zookeeper.h"
#include "support/run_binary.h"
#include "support/tmux_session.h"

namespace kestrom::testing {
namespace {

TEST(HBaseTerminal, EscapeSequencesInCellsAreShownNotObeyed) {
  std::string error;
  ZooKeeperServer* zk = SharedZooKeeper(&error);
  ASSERT_NE(zk, nullptr) << error;
  std::unique_ptr<FakeHBase> fake = FakeHBase::Start(zk->quorum(), "/hbase", &error);
  ASSERT_NE(fake, nullptr) << error;
  const std::string evil = "x\x1b[2J\x1b]0;pwned\x07y";
  fake->AddTable("t1", {"cf"}, {});
  fake->PutCell("t1", "r1", "cf", "a", 5, evil);
  const std::vector<std::string> args = {"-url", fmt::format("hbase://127.0.0.1:{}", zk->port()), "-username",
                                         "alice", "-connectTimeout", "5s"};

  TempDir home;
  std::vector<std::string> argv = {CliBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  TmuxSession s(120, 24, argv, {{"HOME", home.path()}});
  ASSERT_TRUE(s.WaitForText("Kestrom:default> ")) << s.Screen();
  s.Literal("get 't1','r1'");
  s.Keys({"Enter"});
  ASSERT_TRUE(s.WaitForText("1 row(s)")) << s.Screen();
  EXPECT_NE(s.Screen().find("| cf:a   | timestamp=5, value=x\\x1B[2J\\x1B]0;pwned\\x07y |"), std::string::npos)
      << s.Screen();
  s.Literal("scan 't1'");
  s.Keys({"Enter"});
  ASSERT_TRUE(s.WaitFor([](const std::string& screen) { return screen.find("COLUMN+CELL") != std::string::npos; }))
      << s.Screen();
  EXPECT_NE(s.Screen().find("column=cf:a, timestamp=5, value=x\\x1B[2J\\x1B]0;pwned\\x07y"), std::string::npos)
      << s.Screen();
  // Nothing cleared the screen or set the title.
  EXPECT_NE(s.Screen().find("Kestrom:default> get 't1','r1'"), std::string::npos) << s.Screen();
  EXPECT_EQ(s.Title().find("pwned"), std::string::npos) << s.Title();
  s.Literal("exit");
  s.Keys({"Enter"});
  EXPECT_TRUE(s.WaitForExit()) << s.Screen();

  // Piped, the view is exact to the byte.
  std::vector<std::string> once = args;
  once.insert(once.end(), {"-execute", "get 't1','r1'"});
  RunResult piped = RunCli(once);
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_NE(piped.out.find("value=" + evil + " |"), std::string::npos) << piped.out;
}

}  // namespace
}  // namespace kestrom::testing
