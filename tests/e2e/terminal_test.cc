// The line editor on a real terminal: tmux runs the built binary, the keys
// go in through send-keys, and the screen and the cursor are read back.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/run_binary.h"
#include "support/tmux_session.h"

namespace kestrom::testing {
namespace {

constexpr char kPrompt[] = "Kestrom:default> ";  // 17 cells

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Terminal : public ::testing::Test {
 protected:
  std::unique_ptr<TmuxSession> Start(int width, int height = 12, std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {CliBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto s = std::make_unique<TmuxSession>(width, height, argv, std::map<std::string, std::string>{{"HOME", home_.path()}});
    EXPECT_TRUE(s->WaitForText(kPrompt)) << s->Screen();
    return s;
  }
  std::string HistoryFile() const { return ReadFile(home_.path() + "/.kestrom_cli_history"); }
  void WriteHistory(const std::string& text) const {
    std::ofstream(home_.path() + "/.kestrom_cli_history", std::ios::binary) << text;
  }

  TempDir home_;
};

// Below the prompt plus 10 cells the terminal reads plain lines: Tab is
// just a character there; from that width on the editor completes it.
TEST_F(Terminal, WidthThreshold) {
  auto narrow = Start(26);
  narrow->Literal("hel");
  narrow->Keys({"Tab", "Enter"});
  EXPECT_TRUE(narrow->WaitForText("    > ")) << narrow->Screen();
  EXPECT_EQ(narrow->Screen().find("Usage:"), std::string::npos);

  auto wide = Start(27);
  wide->Literal("hel");
  wide->Keys({"Tab"});
  EXPECT_TRUE(wide->WaitForText(std::string(kPrompt) + "help")) << wide->Screen();
  wide->Keys({"Enter"});
  EXPECT_TRUE(wide->WaitForText("quits the kestrom-cli")) << wide->Screen();
}

// A line that ends exactly at the right margin puts the cursor at the start
// of the next row, not on the last cell of the full one.
TEST_F(Terminal, ExactRowEnd) {
  auto s = Start(30);
  s->Literal("select 12345;");  // 17 + 13 = 30 cells
  EXPECT_TRUE(s->WaitForCursor("0,2")) << s->Cursor() << "\n" << s->Screen();
  s->Keys({"BSpace"});
  EXPECT_TRUE(s->WaitForCursor("29,1")) << s->Cursor();
  s->Literal(";x");
  EXPECT_TRUE(s->WaitForCursor("1,2")) << s->Cursor();
  EXPECT_TRUE(s->WaitForText(std::string(kPrompt) + "select 12345;\nx")) << s->Screen();
}

TEST_F(Terminal, PrefixNavigation) {
  WriteHistory("SELECT 1\nshow tables\nselect 2\n");
  auto s = Start(60);
  s->Literal("sel");
  s->Keys({"Up"});
  EXPECT_TRUE(s->WaitForText(std::string(kPrompt) + "select 2")) << s->Screen();
  s->Keys({"Up"});
  EXPECT_TRUE(s->WaitForText(std::string(kPrompt) + "SELECT 1")) << s->Screen();
  s->Keys({"Down", "Down"});
  EXPECT_TRUE(s->WaitFor([](const std::string& screen) {
    return screen.find(std::string(kPrompt) + "sel\n") != std::string::npos;
  })) << s->Screen();
}

TEST_F(Terminal, ReverseSearchAndCtrlG) {
  WriteHistory("select 1\nshow tables\n");
  auto s = Start(60);
  s->Literal("typed");
  s->Keys({"C-r"});
  s->Literal("tab");
  EXPECT_TRUE(s->WaitForText("(reverse-i-search)`tab': show tables")) << s->Screen();
  EXPECT_TRUE(s->WaitForCursor("30,1")) << s->Cursor();  // on the "t" of "tables"
  s->Keys({"C-g"});
  EXPECT_TRUE(s->WaitForText(std::string(kPrompt) + "typed")) << s->Screen();
  EXPECT_EQ(s->Screen().find("reverse-i-search"), std::string::npos) << s->Screen();
}

TEST_F(Terminal, CompletionListing) {
  auto s = Start(80);
  s->Literal("de");
  s->Keys({"Tab"});
  s->Keys({"Tab"});
  EXPECT_TRUE(s->WaitForText("delete delete from describe table desc \n" + std::string(kPrompt) + "de"))
      << s->Screen();
  s->Literal("sc");
  s->Keys({"Tab"});
  s->Keys({"Tab"});
  EXPECT_TRUE(s->WaitForText("describe table desc \n" + std::string(kPrompt) + "desc")) << s->Screen();
}

// On the HBase road, inside the brace of a column family, the attribute
// names join the candidates: Tab keeps the typed word, the second Tab
// lists them all below it.
TEST_F(Terminal, HBaseBraceTabKeepsTheTypedWord) {
  auto s = Start(100, 12, {"-url", "hbase://127.0.0.1:1", "-username", "alice", "-skipCheckConnect"});
  const std::string typed = "create 't', {NAME => 'f', VER";
  s->Literal(typed);
  s->Keys({"Tab", "Tab"});
  EXPECT_TRUE(s->WaitForText("DATA_BLOCK_ENCODING \n" + std::string(kPrompt) + typed + "\n")) << s->Screen();
  EXPECT_NE(s->Screen().find("VERSIONS"), std::string::npos) << s->Screen();
}

TEST_F(Terminal, KillAndYank) {
  auto s = Start(60);
  s->Literal("one two three");
  s->Keys({"C-w", "C-w"});
  EXPECT_TRUE(s->WaitFor([](const std::string& screen) {
    return screen.find(std::string(kPrompt) + "one \n") != std::string::npos;
  })) << s->Screen();
  s->Keys({"C-a", "C-k"});
  s->Keys({"C-y"});
  EXPECT_TRUE(s->WaitForText(std::string(kPrompt) + "one")) << s->Screen();
  s->Keys({"M-y"});  // the older kill, "two three", in its place
  EXPECT_TRUE(s->WaitForText(std::string(kPrompt) + "two three")) << s->Screen();
}

TEST_F(Terminal, CtrlCClearsTheLineAndCtrlDExits) {
  auto s = Start(60);
  s->Literal("abc");
  s->Keys({"C-c"});
  EXPECT_TRUE(s->WaitForText(std::string(kPrompt) + "abc^C\n" + kPrompt)) << s->Screen();
  s->Keys({"C-d"});
  EXPECT_TRUE(s->WaitForExit()) << s->Screen();
  const std::string history = HistoryFile();
  EXPECT_TRUE(history.ends_with("exit\n")) << history;
  EXPECT_EQ(history.find("abc"), std::string::npos) << history;
}

TEST_F(Terminal, StatementOverTwoLines) {
  auto s = Start(80);
  s->Literal("select 1");
  s->Keys({"Enter"});
  EXPECT_TRUE(s->WaitForText("\n    > ")) << s->Screen();
  s->Literal(";");
  s->Keys({"Enter"});
  EXPECT_TRUE(s->WaitForText("ERR: use \"connect\" command first")) << s->Screen();
  s->Literal("exit");
  s->Keys({"Enter"});
  EXPECT_TRUE(s->WaitForExit()) << s->Screen();
  EXPECT_NE(HistoryFile().find("select 1\n;\nselect 1 ;\n"), std::string::npos) << HistoryFile();
}

TEST_F(Terminal, ConnectIsRedactedInTheHistoryFile) {
  auto s = Start(120);
  s->Literal("connect jdbc:kestrom:tsdb:url=http://127.0.0.1:1 alice s3cr3t-pw");
  s->Keys({"Enter"});
  EXPECT_TRUE(s->WaitForText("ERR")) << s->Screen();
  s->Keys({"Up"});
  EXPECT_TRUE(s->WaitForText(std::string(kPrompt) + "connect jdbc:kestrom:tsdb:url=http://127.0.0.1:1 alice\n"))
      << s->Screen();
  s->Keys({"C-u"});
  s->Literal("exit");
  s->Keys({"Enter"});
  EXPECT_TRUE(s->WaitForExit()) << s->Screen();
  const std::string history = HistoryFile();
  EXPECT_EQ(history.find("s3cr3t"), std::string::npos) << history;
  EXPECT_NE(history.find("connect jdbc:kestrom:tsdb:url=http://127.0.0.1:1 alice\n"), std::string::npos) << history;
}

// After a resize the line is drawn again at the new width, once.
TEST_F(Terminal, ResizeWhileEditing) {
  auto s = Start(40);
  const std::string text(50, 'x');
  s->Literal(text);  // 67 cells: rows 1 and 2
  EXPECT_TRUE(s->WaitForCursor("27,2")) << s->Cursor();
  s->Resize(60, 12);
  EXPECT_TRUE(s->WaitForCursor("7,2")) << s->Cursor() << "\n" << s->Screen();
  EXPECT_TRUE(s->WaitForText(std::string(kPrompt) + std::string(43, 'x') + "\n" + std::string(7, 'x') + "\n"))
      << s->Screen();
  s->Keys({"C-a"});
  EXPECT_TRUE(s->WaitForCursor("17,1")) << s->Cursor();
}

// A history file holding a line the reader refuses loses nothing.
TEST_F(Terminal, UnreadableHistoryLinesSurvive) {
  const std::string big(5000, 'b');
  WriteHistory("a\n" + big + "\nb\nc\n");
  auto s = Start(60);
  s->Literal("help");
  s->Keys({"Enter"});
  EXPECT_TRUE(s->WaitForText("quits the kestrom-cli")) << s->Screen();
  s->Literal("exit");
  s->Keys({"Enter"});
  EXPECT_TRUE(s->WaitForExit()) << s->Screen();
  EXPECT_EQ(HistoryFile(), "a\n" + big + "\nb\nc\nhelp\nhelp \nexit\nexit \n");
}

// A database name with control characters cannot end the shell.
TEST_F(Terminal, ControlCharactersInTheDatabaseNameAreShown) {
  std::vector<std::string> argv = {CliBinary(), "-database", "d\x1b" "b"};
  TmuxSession s(60, 12, argv, {{"HOME", home_.path()}});
  EXPECT_TRUE(s.WaitForText("Kestrom:d^[b> ")) << s.Screen();
  s.Literal("exit");
  s.Keys({"Enter"});
  EXPECT_TRUE(s.WaitForExit()) << s.Screen();
}

}  // namespace
}  // namespace kestrom::testing
