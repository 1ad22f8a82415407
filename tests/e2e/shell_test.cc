// End-to-end checks of the command shell without a server: the gathering
// rules of the command loop, the shell commands, the refusals and the exit
// codes, over piped standard input, -execute and a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace kestrom::testing {
namespace {

const std::string kNotConnected =
    "ERR: use \"connect\" command first, eg: [connect jdbcUrl username password]\n";
const std::string kRefusal =
    "ERR: \"kestrom-cli\" is not an executable SQL or command.\n\t Use help to list all commands.\n";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t Count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++n;
  return n;
}

struct PipedCase {
  std::string name;
  std::vector<std::string> args;
  std::string input;
  std::string out;
  std::string err;
};
void PrintTo(const PipedCase& c, std::ostream* os) { *os << c.name; }

class PipedLoop : public ::testing::TestWithParam<PipedCase> {};

// A piped run reports each failure and goes on; it ends with exit code 0.
TEST_P(PipedLoop, GathersAndReports) {
  const PipedCase& c = GetParam();
  RunResult r = RunCli(c.args, RunOptions{.stdin_text = c.input});
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shell, PipedLoop,
    ::testing::Values(
        PipedCase{"statement_needs_semicolon", {}, "select 1\n;\n", "", kNotConnected},
        // Comments alone at the end are no statement.
        PipedCase{"comment_lines_at_the_end", {}, "select 1;\n-- the end\n/* done */\n# really\n", "",
                  kNotConnected},
        // The refusal goes to the info stream: standard output.
        PipedCase{"shell_command_runs_without_semicolon", {}, "format jsonl\n",
                  "Unknown format \"jsonl\". Please use json, csv, column, vertical or horizontal.\n", ""},
        PipedCase{"refusal_then_loop_goes_on", {}, "kestrom-cli -x;\nselect 1;\n", "", kRefusal + kNotConnected},
        PipedCase{"bang_runs_first_piece_at_once", {}, "!kestrom-cli\n", "", kRefusal},
        PipedCase{"bang_keeps_the_rest_pending", {}, "!kestrom-cli; select 2\n;\n", "", kRefusal + kNotConnected},
        PipedCase{"two_statements_one_text", {}, "select 1; select 2;\n", "", kNotConnected},
        PipedCase{"split_command_runs_each_piece", {"-splitCommand"}, "select 1; select 2;\n", "",
                  kNotConnected + kNotConnected},
        PipedCase{"json_error_records", {"-format", "json"}, "select 1;\nkestrom-cli;\n", "",
                  "{\"kind\":\"misc\",\"error_no\":0,\"sql_state\":\"\",\"message\":\"use \\\"connect\\\" command "
                  "first, eg: [connect jdbcUrl username password]\",\"exit_code\":1}\n"
                  "{\"kind\":\"misc\",\"error_no\":0,\"sql_state\":\"\",\"message\":\"\\\"kestrom-cli\\\" is not an "
                  "executable SQL or command.\\n\\t Use help to list all commands.\",\"exit_code\":1}\n"},
        PipedCase{"quit_ends_the_loop", {}, "exit\nselect 1;\n", "", ""},
        PipedCase{"exit_twice_split", {"-splitCommand"}, "exit;exit;\nselect 1;\n", "", ""},
        PipedCase{"use_without_name", {}, "use\n", "", "ERR: Could not parse database name from \"use \".\n\n"},
        PipedCase{"tables_without_connection", {}, "tables;\n", "", kNotConnected},
        PipedCase{"history_in_piped_run_writes_nothing", {}, "history\n", "", ""},
        PipedCase{"blank_lines_do_nothing", {}, "\n   \n\n", "", ""}),
    [](const auto& info) { return info.param.name; });

// A statement still pending at the end of piped input did not run: the run
// says so and fails (a usage error), whatever went before it.
TEST(Shell, EndOfInputReportsAPendingStatement) {
  const std::string kNoSemicolon = "has no closing \";\" and did not run\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  const Case cases[] = {
      {{}, "select 1\n", "ERR: end of input: the statement begun on line 1 " + kNoSemicolon},
      {{}, "\n\nselect\n1\n-- no end\n", "ERR: end of input: the statement begun on line 3 " + kNoSemicolon},
      {{}, "select 1;\nselect 'abc;\n",
       kNotConnected + "ERR: end of input: the statement begun on line 2 ends inside a quoted text and did not run\n"},
      {{"-splitCommand"}, "select 1; select 2",
       kNotConnected + "ERR: end of input: the statement begun on line 1 " + kNoSemicolon},
      {{"-format", "json"}, "select 1\n",
       "{\"kind\":\"usage\",\"error_no\":0,\"sql_state\":\"\",\"message\":\"end of input: the statement "
       "begun on line 1 has no closing \\\";\\\" and did not run\",\"exit_code\":2}\n"},
  };
  for (const Case& c : cases) {
    RunResult r = RunCli(c.args, RunOptions{.stdin_text = c.input});
    EXPECT_EQ(r.out, "") << c.input;
    EXPECT_EQ(r.err, c.err) << c.input;
    EXPECT_EQ(r.exit_code, 2) << c.input;
  }
}

TEST(Shell, FormatAndPrecisionRefusalsGoToTheInfoStream) {
  RunResult text = RunCli({}, RunOptions{.stdin_text = std::string("format jsonl\nprecision\nprecision MS\n")});
  EXPECT_EQ(text.out,
            "Unknown format \"jsonl\". Please use json, csv, column, vertical or horizontal.\n"
            "Unknown precision \"\". Please use rfc3339, h, m, s, ms, u or ns.\n");
  EXPECT_EQ(text.err, "");

  RunResult json = RunCli({"-format", "json"}, RunOptions{.stdin_text = std::string("format jsonl\n")});
  EXPECT_EQ(json.out, "");
  EXPECT_EQ(json.err, "Unknown format \"jsonl\". Please use json, csv, column, vertical or horizontal.\n");

  // A -precision outside the list is reported when the run begins.
  RunResult start = RunCli({"-precision", "weeks"}, RunOptions{.stdin_text = std::string("")});
  EXPECT_EQ(start.out, "Unknown precision \"weeks\". Please use rfc3339, h, m, s, ms, u or ns.\n");
}

TEST(Shell, HelpAlwaysGoesToStandardOutput) {
  RunResult r = RunCli({"-format", "json"}, RunOptions{.stdin_text = std::string("help me please\n")});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Usage:\n        List of all client commands:\n", 0), 0u);
  EXPECT_TRUE(r.out.ends_with("        exit/quit/ctrl+d      quits the kestrom-cli\n"));
  EXPECT_NE(r.out.find("        connect <url>         connect to server\n"
                       "                              e.g. connect "),
            std::string::npos);
}

TEST(Shell, SettingsTableWithGreenBorders) {
  RunResult r = RunCli({"-format", "csv", "-database", "db1"}, RunOptions{.stdin_text = std::string("settings\n")});
  const std::string g = "\x1b[32m", z = "\x1b[0m";
  auto line = [&](int w1, int w2) {
    std::string s = g + "+" + z;
    for (int i = 0; i < w1; ++i) s += g + "-" + z;
    s += g + "+" + z;
    for (int i = 0; i < w2; ++i) s += g + "-" + z;
    return s + g + "+" + z + "\n";
  };
  auto row = [&](const std::string& a, const std::string& b) {
    return g + "|" + z + " " + a + " " + g + "|" + z + " " + b + " " + g + "|" + z + "\n";
  };
  EXPECT_EQ(r.out, line(10, 7) + row("SETTING ", "VALUE") + line(10, 7) + row("URL     ", "     ") +
                       row("Format  ", "csv  ") + row("Database", "db1  ") + line(10, 7));
}

TEST(Shell, ExecuteFailuresSetTheExitCode) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string err;
    int code;
  };
  const Case cases[] = {
      {{"-execute", "select 1"}, {}, kNotConnected, 1},
      {{"-execute", "kestrom-cli"}, {}, kRefusal, 1},
      {{"-execute", "help"}, {}, "", 0},
      // The first failure ends a split run; the rest does not run.
      {{"-splitCommand", "-execute", "kestrom-cli;select 1;help"}, {}, kRefusal, 1},
      {{"-execute", "-"}, std::string("kestrom-cli\n\n\n"), kRefusal, 1},
      // "-" with empty input leaves nothing to run: a piped run over nothing.
      {{"-execute", "-"}, std::string(""), "", 0},
      {{"-execute", "source /nonexistent/file.sql"}, {}, "ERR: open /nonexistent/file.sql: no such file or directory\n",
       4},
  };
  for (const Case& c : cases) {
    RunResult r = RunCli(c.args, RunOptions{.stdin_text = c.input});
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_EQ(r.exit_code, c.code) << c.args.back();
  }
}

TEST(Shell, SourceRunsAFileAndGoesOnAfterFailures) {
  TempDir dir;
  const std::string file = dir.path() + "/a.sql";
  std::ofstream(file) << "kestrom-cli;\nformat jsonl\nselect\n1;\nselect 2\n";
  // The file's last statement has no ";": it does not run, and the source
  // command fails naming the file; the loop goes on.
  RunResult r = RunCli({}, RunOptions{.stdin_text = "source '" + file + "'\nkestrom-cli;\n", .cwd = dir.path()});
  EXPECT_EQ(r.err, kRefusal + kNotConnected + "ERR: source \"" + file +
                       "\": end of input: the statement begun on line 5 has no closing \";\" and did not run\n" +
                       kRefusal);
  EXPECT_EQ(r.exit_code, 0);
  RunResult once = RunCli({"-execute", "source '" + file + "'"}, RunOptions{.cwd = dir.path()});
  EXPECT_EQ(once.exit_code, 2) << once.err;
  EXPECT_EQ(r.out, "Unknown format \"jsonl\". Please use json, csv, column, vertical or horizontal.\n");

  // Unquoted a.sql is cut into "a" and ".sql": nothing happens.
  RunResult unquoted = RunCli({}, RunOptions{.stdin_text = std::string("source a.sql\n"), .cwd = dir.path()});
  EXPECT_EQ(unquoted.err, "");
  RunResult dotted = RunCli({}, RunOptions{.stdin_text = std::string("source ./a.sql\n"), .cwd = dir.path()});
  EXPECT_EQ(dotted.err, kRefusal + kNotConnected + "ERR: source \"./a.sql\": end of input: the statement begun on line 5 "
                                                  "has no closing \";\" and did not run\n");
}

// A file that sources itself stops at the nesting bound with one error;
// every level goes on with the rest of its file, and the shell after it.
TEST(Shell, SelfSourcingFileStopsAtTheNestingBound) {
  TempDir dir;
  const std::string file = dir.path() + "/self.sql";
  std::ofstream(file) << "precision level\nsource '" + file + "'\nformat after\n";
  RunResult r = RunCli({}, RunOptions{.stdin_text = "source '" + file + "'\nformat done\n"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, "ERR: source \"" + file + "\": more than 16 nested source commands\n");
  EXPECT_EQ(Count(r.out, "Unknown precision \"level\""), 16u) << r.out;
  EXPECT_EQ(Count(r.out, "Unknown format \"after\""), 16u) << r.out;
  EXPECT_TRUE(r.out.ends_with("Unknown format \"done\". Please use json, csv, column, vertical or horizontal.\n"))
      << r.out;

  // A one-shot run goes on the same way.
  RunResult once = RunCli({"-execute", "source '" + file + "'"});
  EXPECT_EQ(once.err, r.err);
  EXPECT_EQ(Count(once.out, "Unknown format \"after\""), 16u);
}

// ---- A person at a terminal ----

TEST(Console, PromptsAndGatheringAndEndOfInput) {
  TempDir home;
  PtyRun run = RunCliPty({}, {"select 1\n", ";\n", "use  \"my db\"\n", "\x04"}, RunOptions{.env = {{"HOME", home.path()}}});
  EXPECT_EQ(run.exit_code, 0) << run.screen;
  EXPECT_NE(run.screen.find("kestrom-cli version: unknown"), std::string::npos);
  EXPECT_NE(run.screen.find("Kestrom:default> "), std::string::npos);
  EXPECT_NE(run.screen.find("    > "), std::string::npos);
  EXPECT_NE(run.screen.find("ERR: use \"connect\" command first"), std::string::npos);
  // Without a server the use statement fails, but the name is taken.
  EXPECT_NE(run.screen.find("ERR: Failed to use database my db\r\nuse \"connect\" command first"), std::string::npos)
      << run.screen;
  EXPECT_NE(run.screen.find("Kestrom:my db> "), std::string::npos);
}

TEST(Console, HistoryFileIsPrivateAndHoldsNoPassword) {
  TempDir home;
  PtyRun run = RunCliPty({},
                         {"connect jdbc:kestrom:tsdb:url=http://127.0.0.1:1;x=y alice s3cr;et\n", "select 1;\n",
                          "history\n", "exit\n"},
                         RunOptions{.env = {{"HOME", home.path()}}});
  EXPECT_EQ(run.exit_code, 0) << run.screen;
  const std::string path = home.path() + "/.kestrom_cli_history";
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  const std::string history = ReadFile(path);
  EXPECT_EQ(history.find("s3cr"), std::string::npos) << history;
  EXPECT_NE(history.find("connect jdbc:kestrom:tsdb:url=http://127.0.0.1:1;x=y alice"), std::string::npos) << history;
  EXPECT_NE(history.find("select 1;\n"), std::string::npos);
  EXPECT_TRUE(history.ends_with("exit\nexit \n") || history.ends_with("exit \n") || history.ends_with("exit\n"))
      << history;
  // The history command shows the same entries on the terminal: the
  // connect entry ends after the user name. (The typed line itself may
  // show more than once: text typed ahead is echoed by the terminal and
  // then drawn by the editor.)
  EXPECT_NE(run.screen.find("x=y alice\r\n"), std::string::npos) << run.screen;

  // The next start reads it back.
  PtyRun again = RunCliPty({}, {"history\n", "exit\n"}, RunOptions{.env = {{"HOME", home.path()}}});
  EXPECT_NE(again.screen.find("select 1;"), std::string::npos);
}

TEST(Console, GatheredTextsNeverCarryAPasswordIntoHistory) {
  TempDir home;
  // The rest of a "!connect" line after a ";" inside the password stays
  // pending; a connect typed under a pending statement joins it. (MySQL
  // addresses: on that road a statement waits for its ";".)
  PtyRun run = RunCliPty({},
                         {"!connect 127.0.0.1:1 alice Zq7;Wx9\n", "select 1;\n", "select 2\n",
                          "connect 127.0.0.1:1 bob Kp4secret;\n", "exit\n"},
                         RunOptions{.env = {{"HOME", home.path()}}});
  EXPECT_EQ(run.exit_code, 0) << run.screen;
  const std::string history = ReadFile(home.path() + "/.kestrom_cli_history");
  for (const char* secret : {"Zq7", "Wx9", "Kp4secret"}) {
    EXPECT_EQ(history.find(secret), std::string::npos) << secret << " in:\n" << history;
  }
  EXPECT_NE(history.find("select 2 connect 127.0.0.1:1 bob"), std::string::npos) << history;
}

TEST(Console, NoHomeMeansNoHistoryFileAndNoMessage) {
  TempDir cwd;
  PtyRun run = RunCliPty({}, {"exit\n"}, RunOptions{.env = {{"HOME", ""}, {"USERPROFILE", ""}}, .cwd = cwd.path()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.screen.find("history"), std::string::npos) << run.screen;
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

TEST(Console, QuietIsRefusedAtAConsole) {
  PtyRun run = RunCliPty({"-quiet"}, {});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.screen.find("error: --quiet requires -execute or stdin SQL (not valid in interactive mode)"),
            std::string::npos);
}

}  // namespace
}  // namespace kestrom::testing
