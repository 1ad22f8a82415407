// The shell at a real terminal (tmux) against the private MariaDB server.
//
// Ctrl+C: while a statement runs, the terminal is in its normal mode, so
// the key raises SIGINT, the statement is cancelled and the shell prompts
// again; at the prompt of a statement spread over several lines, it
// abandons the whole statement.
//
// The line editor: Tab with table names that differ in case, a long
// completion listing, a stop and "fg", terminals that take no cursor
// sequences, shrinking windows and lines taller than the screen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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
    // Ctrl+C only once the continuation prompt is up: sent earlier, it would
    // reach the shell as a signal between prompts.
    ASSERT_TRUE(s.WaitFor([&](const std::string& screen) {
      const size_t more = screen.rfind("    > ");
      return more != std::string::npos && more > screen.rfind(first);
    })) << s.Screen();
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

constexpr char kDb[] = "terminal_ed";
constexpr char kPrompt[] = "Kestrom:terminal_ed> ";  // 21 cells

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The child of `parent`, found through /proc; 0 when there is none.
int ChildOf(int parent) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) return std::stoi(name);
  }
  return 0;
}

// The terminal's line discipline as stty shows it: canonical input, echo
// and signal keys all off, as the editor sets them while a prompt waits.
bool RawMode(const std::string& tty) {
  const int fd = ::open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct termios t {};
  const bool ok = ::tcgetattr(fd, &t) == 0;
  ::close(fd);
  return ok && (t.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

bool Eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + TmuxSession::Wait();
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class TerminalEditor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    MariaDbServer* s = SharedMariaDb();
    ASSERT_NE(s, nullptr) << SharedMariaDbError();
    // Two tables whose names differ from the keyword "order" and from each
    // other in case, and enough others for the completion listing to ask
    // first.
    std::string sql = "DROP DATABASE IF EXISTS terminal_ed; CREATE DATABASE terminal_ed; USE terminal_ed;"
                      "CREATE TABLE Orders (id INT); CREATE TABLE orders_archive (id INT);";
    for (int i = 0; i < 40; ++i) sql += "CREATE TABLE filler_" + std::to_string(i) + " (id INT);";
    auto done = s->RunRootSql(sql);
    ASSERT_TRUE(done) << done.error().Text();
  }

  static MariaDbServer& server() { return *SharedMariaDb(); }

  std::vector<std::string> CliArgs(std::vector<std::string> extra = {}) const {
    std::vector<std::string> argv = {CliBinary(), "-url", "127.0.0.1:" + std::to_string(server().port()),
                                     "-username", server().user(), "-database", kDb};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }
  std::map<std::string, std::string> Env(std::map<std::string, std::string> extra = {}) const {
    extra["HOME"] = home_.path();
    extra["KESTROM_PASSWORD"] = server().password();
    return extra;
  }
  // The shell in a `width` x `height` window, at its first prompt.
  std::unique_ptr<TmuxSession> Start(int width, int height, std::vector<std::string> extra = {}) {
    auto s = std::make_unique<TmuxSession>(width, height, CliArgs(std::move(extra)), Env());
    EXPECT_TRUE(s->WaitForText(kPrompt)) << s->Screen();
    return s;
  }

  TempDir home_;
};

// Tab with the candidates "order", "Orders" and "orders_archive" keeps the
// typed word (their common prefix is empty); the second Tab lists them.
// Then the listing of every word asks first, and Esc, Ctrl+C, q and Ctrl+D
// each answer "n".
TEST_F(TerminalEditor, TabKeepsTheWordAndTheLongListingQuestionLetsGo) {
  auto s = Start(100, 40);
  // The table names arrive from a background fetch: wait until Tab
  // completes one of them.
  s->Literal("orders_a");
  const auto completed = [](const std::string& screen) {
    std::string want(kPrompt);
    want += "orders_archive";
    return screen.find(want) != std::string::npos;
  };
  ASSERT_TRUE(Eventually([&] {
    s->Keys({"Tab"});
    for (int i = 0; i < 10; ++i) {
      if (completed(s->Screen())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  })) << s->Screen();
  s->Keys({"C-u"});
  s->Literal("select * from ord");
  s->Keys({"Tab", "Tab"});
  EXPECT_TRUE(s->WaitForText("order Orders orders_archive \n" + std::string(kPrompt) + "select * from ord\n"))
      << s->Screen();

  for (const char* answer : {"Escape", "C-c", "q", "C-d"}) {
    SCOPED_TRACE(answer);
    s->Keys({"C-l", "C-u"});
    s->Literal("select * from ");
    s->Keys({"Tab", "Tab"});
    ASSERT_TRUE(s->WaitForText("possibilities? (y or n) ")) << s->Screen();
    s->Keys({answer});
    s->Literal("1");
    EXPECT_TRUE(s->WaitForText("possibilities? (y or n) \n" + std::string(kPrompt) + "select * from 1\n"))
        << s->Screen();
  }
  s->Keys({"C-u"});
  s->Literal("exit");
  s->Keys({"Enter"});
  EXPECT_TRUE(s->WaitForExit()) << s->Screen();
}

// A stop from outside while the prompt waits, then "fg" in the shell that
// started it: the prompt mode is back (canonical input, echo and signal
// keys off) and the prompt and line are drawn again, so arrow keys edit
// what the screen shows.
TEST_F(TerminalEditor, StopAndFgBringTheEditorBack) {
  std::vector<std::string> shell = {"/bin/bash", "--norc", "--noprofile", "-i"};
  TmuxSession s(100, 20, shell, Env({{"PS1", "$ "}}));
  ASSERT_TRUE(s.WaitForText("$ ")) << s.Screen();
  std::string command;
  for (const std::string& a : CliArgs({"-fast"})) command += "'" + a + "' ";
  s.Literal(command);
  s.Keys({"Enter"});
  ASSERT_TRUE(s.WaitForText(kPrompt)) << s.Screen();
  const std::string tty = s.Format("#{pane_tty}");
  const int pid = ChildOf(std::stoi(s.Format("#{pane_pid}")));
  ASSERT_GT(pid, 0);
  s.Literal("ab");
  ASSERT_TRUE(s.WaitForText(std::string(kPrompt) + "ab")) << s.Screen();
  ASSERT_TRUE(Eventually([&] { return RawMode(tty); }));

  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(s.WaitForText("Stopped")) << s.Screen();
  s.Literal("fg");
  s.Keys({"Enter"});
  EXPECT_TRUE(s.WaitFor([](const std::string& screen) {
    return screen.rfind(std::string(kPrompt) + "ab\n") > screen.find("Stopped");
  })) << s.Screen();
  EXPECT_TRUE(Eventually([&] { return RawMode(tty); }));
  s.Keys({"Left"});
  s.Literal("X");
  EXPECT_TRUE(s.WaitForText(std::string(kPrompt) + "aXb\n")) << s.Screen();
  s.Keys({"C-e", "C-u"});
  s.Literal("select 'back' as state;");
  s.Keys({"Enter"});
  EXPECT_TRUE(s.WaitForText("| back  |")) << s.Screen();
  EXPECT_EQ(s.Screen().find("^[[D"), std::string::npos) << s.Screen();
}

// A terminal named "dumb", or none named at all, takes no cursor
// sequences: the prompts read plain lines and no escape byte is written.
TEST_F(TerminalEditor, DumbOrUnnamedTerminalGetsNoEscapeSequences) {
  for (const std::string term : {"dumb", ""}) {
    SCOPED_TRACE("TERM=" + term);
    // The shell waits for one line first, so that recording starts before
    // the program writes anything.
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     std::string(term.empty() ? "unset TERM; " : "") + "read x; exec \"$0\" \"$@\""};
    for (const std::string& a : CliArgs({"-fast"})) argv.push_back(a);
    TmuxSession s(100, 20, argv, Env({{"TERM", term.empty() ? "screen" : term}}));
    const std::string record = home_.path() + "/output-" + (term.empty() ? "unnamed" : term);
    s.RecordOutput(record);
    s.Keys({"Enter"});
    ASSERT_TRUE(s.WaitForText(kPrompt)) << s.Screen();
    s.Literal("select 'plain' as t");
    s.Keys({"Tab", "Enter"});
    ASSERT_TRUE(s.WaitForText("    > ")) << s.Screen();
    s.Literal(";");
    s.Keys({"Enter"});
    EXPECT_TRUE(s.WaitForText("| plain |")) << s.Screen();
    EXPECT_TRUE(s.WaitFor([](const std::string& screen) {
      return screen.rfind(kPrompt) > screen.find("| plain |");
    })) << s.Screen();
    s.Literal("exit");
    s.Keys({"Enter"});
    EXPECT_TRUE(s.WaitForExit()) << s.Screen();
    // The recording trails the screen a little.
    std::string written;
    EXPECT_TRUE(Eventually([&] {
      written = ReadFile(record);
      const size_t result = written.find("| plain |");
      return result != std::string::npos && written.find(kPrompt, result) != std::string::npos;
    })) << written;
    EXPECT_EQ(written.find('\x1b'), std::string::npos) << written;
  }
}

// A line wrapped over several rows, then the window shrunk twice: the
// terminal re-wraps the old rows, and the editor clears all they take
// before drawing again, so one prompt and one copy of the line remain.
TEST_F(TerminalEditor, ShrinkingTheWindowLeavesOnePromptLineGroup) {
  auto s = Start(100, 30, {"-fast"});
  const std::string text = "select '" + std::string(240, 'x') + "'";  // 21 + 249 cells: three rows
  std::string drawn = kPrompt + text;
  // The prompt and line as drawn `width` cells wide, and the cursor's
  // place at the end of the line, counted from the prompt's row.
  const auto rows_at = [&](size_t width) {
    std::string rows;
    for (size_t at = 0; at < drawn.size(); at += width) rows += drawn.substr(at, width) + "\n";
    return rows;
  };
  const auto prompt_row = [](const std::string& screen) {
    return static_cast<int>(std::count(screen.begin(), screen.begin() + screen.find(kPrompt), '\n'));
  };
  s->Literal(text);
  ASSERT_TRUE(s->WaitForText(rows_at(100))) << s->Screen();
  for (size_t width : {80, 50}) {
    s->Resize(static_cast<int>(width), 30);
    // A key typed after the resize shows once the editor has drawn again
    // (the terminal's own re-wrap alone looks the same).
    const std::string key = std::to_string(width);
    s->Literal(key);
    drawn += key;
    ASSERT_TRUE(s->WaitForText(rows_at(width))) << width << "\n" << s->Screen();
    const std::string screen = s->Screen();
    EXPECT_EQ(Count(screen, kPrompt), 1u) << screen;
    EXPECT_EQ(Count(screen, "x"), 240u) << screen;
    EXPECT_EQ(Count(screen, "select"), 1u) << screen;
    const std::string cursor = std::to_string(drawn.size() % width) + "," +
                               std::to_string(prompt_row(screen) + static_cast<int>(drawn.size() / width));
    EXPECT_TRUE(s->WaitForCursor(cursor)) << s->Cursor() << "\n" << screen;
  }
  s->Keys({"C-a"});
  EXPECT_TRUE(s->WaitForCursor("21," + std::to_string(prompt_row(s->Screen())))) << s->Cursor() << "\n" << s->Screen();
}

// A line taller than the screen: the editor draws the rows that fit, with
// the cursor on them, so keys neither push copies into the scrollback nor
// move above the top of the screen.
TEST_F(TerminalEditor, LineTallerThanTheScreen) {
  auto s = Start(100, 12, {"-fast"});
  const std::string text = "select '" + std::string(5000, 'y') + "'";  // 21 + 5009 cells: 51 rows
  s->Literal(text);
  // The last 12 rows: the cursor after the text on the bottom row.
  ASSERT_TRUE(s->WaitForCursor("30,11")) << s->Cursor() << "\n" << s->Screen();
  const int scrolled = s->ScrolledRows();
  s->Keys({"Left"});
  EXPECT_TRUE(s->WaitForCursor("29,11")) << s->Cursor();
  s->Keys({"BSpace"});
  EXPECT_TRUE(s->WaitForCursor("28,11")) << s->Cursor();
  EXPECT_TRUE(s->WaitForText(std::string(100, 'y') + "\n" + std::string(28, 'y') + "'\n")) << s->Screen();
  EXPECT_EQ(s->ScrolledRows(), scrolled);
  // The start of the line: the prompt on the top row, the cursor after it.
  s->Keys({"Home"});
  EXPECT_TRUE(s->WaitForCursor("21,0")) << s->Cursor() << "\n" << s->Screen();
  EXPECT_EQ(s->Screen().rfind(std::string(kPrompt) + "select 'yyy", 0), 0u) << s->Screen();
  s->Keys({"End"});
  EXPECT_TRUE(s->WaitForCursor("29,11")) << s->Cursor() << "\n" << s->Screen();
  EXPECT_EQ(s->ScrolledRows(), scrolled);
}

}  // namespace
}  // namespace kestrom::testing
