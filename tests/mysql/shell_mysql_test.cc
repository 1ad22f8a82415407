// The built binary against a private MariaDB server: formats, limits, safe
// mode, field and quiet output, summaries, connections, use, and an
// interrupt at a terminal.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "peers/shared_mariadb.h"
#include "support/run_binary.h"

namespace kestrom::testing {
namespace {

// Every Run passes this name as -database. TableExists and the setup SQL spell the same schema
// name out literally, so all three must agree.
constexpr char kDb[] = "shell_e2e";

// The fixture shares one MariaDB server and one database across all its tests. The database is
// rebuilt only once per suite, so rows that one test inserts into scratch or victim_rows are still
// there for later tests.
class ShellMySQL : public ::testing::Test {
 protected:
  // Builds the data once. t holds a plain row, a row of NULLs and a name with a comma, with byte
  // strings 0x00ff and 0x41. big takes 2500 ids from MariaDB's seq_1_to_2500 sequence table.
  // victim is the target for safe mode, scratch takes inserts, and `we``ird` creates a database
  // named we`ird.
  static void SetUpTestSuite() {
    MariaDbServer* s = SharedMariaDb();
    // In a static setup a failed ASSERT only returns early. The streamed SharedMariaDbError text
    // explains why no server came up.
    ASSERT_NE(s, nullptr) << SharedMariaDbError();
    // All statements run as root in one call. The DROP comes first so that a rerun starts from the
    // same three rows in t.
    auto done = s->RunRootSql(
        "DROP DATABASE IF EXISTS shell_e2e; CREATE DATABASE shell_e2e; USE shell_e2e;"
        "CREATE TABLE t (id INT, name VARCHAR(20), b VARBINARY(4));"
        "INSERT INTO t VALUES (1, 'a', 0x00ff), (2, NULL, NULL), (3, 'c,d', 0x41);"
        "CREATE TABLE big (id INT);"
        "INSERT INTO big SELECT seq FROM seq_1_to_2500;"
        "CREATE TABLE victim (id INT);"
        "CREATE TABLE scratch (id INT);"
        "CREATE DATABASE IF NOT EXISTS `we``ird`;");
    ASSERT_TRUE(done) << done.error().Text();
  }

  // Dereferences without a check. It relies on SetUpTestSuite having asserted that SharedMariaDb
  // is non-null.
  static MariaDbServer& server() { return *SharedMariaDb(); }

  // Runs the binary connected to the test database; the password travels
  // in the environment only.
  static RunResult Run(std::vector<std::string> args, std::optional<std::string> input = {},
                       const std::string& password = "") {
    // The connection flags come first and the test's own arguments are appended after them, so
    // every run reaches the test database.
    std::vector<std::string> full = {"-url", "127.0.0.1:" + std::to_string(server().port()), "-username",
                                     server().user(), "-database", kDb};
    full.insert(full.end(), args.begin(), args.end());
    // An empty password argument selects the server's real password. FailedConnections passes
    // "wrong-password" to provoke a denial, and stdin_text stays unset when no input is given.
    RunOptions options{.env = {{"KESTROM_PASSWORD", password.empty() ? server().password() : password}},
                       .stdin_text = std::move(input)};
    // Every call through Run also checks both streams for the real password. This is how
    // DebugLinesHoldNoPassword and every other test get that check for free.
    RunResult r = RunCli(full, options);
    // No password ever shows in any output.
    EXPECT_EQ(r.out.find(server().password()), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(server().password()), std::string::npos) << r.err;
    return r;
  }

  // COUNT(*) for one schema and one table name is 0 or 1, and any '1' in the output counts as
  // present. For example, "1\n" gives true and "0\n" gives false. A failed RunRootSql also gives
  // false.
  static bool TableExists(const std::string& name) {
    auto out = server().RunRootSql("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema='shell_e2e' "
                                   "AND table_name='" + name + "'");
    return out && out->find('1') != std::string::npos;
  }
};

// Strips trailing newlines and spaces so that RunRootSql's "3\n" compares equal to "3".
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

// Elapsed times vary; the tests compare them as "N".
std::string Normalize(std::string s) {
  // Rewrites every "(<digits> ms)", so "3 rows in set (17 ms)" becomes "3 rows in set (N ms)".
  // Outputs compared without Normalize must print the literal time.
  RE2::GlobalReplace(&s, R"(\(\d+ ms\))", "(N ms)");
  return s;
}

// The expected standard output and standard error for one format, both after Normalize.
struct FormatCase {
  std::string format;
  std::string out;
  std::string err;
};
// gtest prints only the format name for a failing parameter, not the long expected outputs.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.format; }

// Inherits Run and the suite setup from ShellMySQL, so the parameterized cases see the same data.
class ShellMySQLFormats : public ShellMySQL, public ::testing::WithParamInterface<FormatCase> {};

// One query over all three columns of t in each format. b exercises byte strings shown as 0x hex,
// and row 2 exercises NULL.
TEST_P(ShellMySQLFormats, ExactOutput) {
  const FormatCase& c = GetParam();
  RunResult r = Run({"-format", c.format, "-execute", "select id, name, b from t order by id"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Normalize(r.out), c.out);
  EXPECT_EQ(Normalize(r.err), c.err);
}

// The name generator makes each format its own test name. Text formats end standard output with
// the summary, csv prints none, and json and jsonl move the summary to standard error so that
// standard output holds only data.
INSTANTIATE_TEST_SUITE_P(
    All, ShellMySQLFormats,
    ::testing::Values(
        FormatCase{"table",
                   "+----+------+--------+\n"
                   "| id | name | b      |\n"
                   "+----+------+--------+\n"
                   "| 1  | a    | 0x00ff |\n"
                   "| 2  | \\N   | \\N     |\n"
                   "| 3  | c,d  | 0x41   |\n"
                   "+----+------+--------+\n"
                   "3 rows in set (N ms)\n",
                   ""},
        FormatCase{"column", "id name b\n-- ---- -\n1  a    0x00ff\n2  \\N   \\N\n3  c,d  0x41\n3 rows in set (N ms)\n",
                   ""},
        FormatCase{"vertical",
                   "********************* 1. row *********************\nid:   1\nname: a\nb:    0x00ff\n\n"
                   "********************* 2. row *********************\nid:   2\nname: \\N\nb:    \\N\n\n"
                   "********************* 3. row *********************\nid:   3\nname: c,d\nb:    0x41\n\n"
                   "3 rows in set (N ms)\n",
                   ""},
        FormatCase{"csv", "id,name,b\n1,a,0x00ff\n2,\\N,\\N\n3,\"c,d\",0x41\n", ""},
        FormatCase{"json",
                   "{\"columns\":[\"id\",\"name\",\"b\"],\"columnTyps\":[\"INT\",\"VARCHAR\",\"VARBINARY\"],"
                   "\"rows\":[[1,\"a\",\"0x00ff\"],[2,null,null],[3,\"c,d\",\"0x41\"]]}\n",
                   "3 rows in set (N ms)\n"},
        FormatCase{"jsonl",
                   "{\"id\":1,\"name\":\"a\",\"b\":\"0x00ff\"}\n{\"id\":2,\"name\":null,\"b\":null}\n"
                   "{\"id\":3,\"name\":\"c,d\",\"b\":\"0x41\"}\n",
                   "3 rows in set (N ms)\n"}),
    [](const auto& info) { return info.param.format; });

// -max-rows cuts the written rows and reports the cut on standard error. -auto-limit adds a LIMIT
// only to a query that has none.
TEST_F(ShellMySQL, MaxRowsAndAutoLimitNotices) {
  // With -csvNoHeader the output is exactly the first ten ids, and the notice names the cut point.
  RunResult cut = Run({"-format", "csv", "-csvNoHeader", "-max-rows", "10", "-execute", "select id from big"});
  EXPECT_EQ(cut.exit_code, 0);
  EXPECT_EQ(cut.out, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
  EXPECT_EQ(cut.err, "kestrom-cli: result truncated_at=10\n");

  // The summary still counts the rows read.
  RunResult counted = Run({"-format", "json", "-max-rows", "10", "-execute", "select id from big"});
  // The rows stop at 10, but the summary counts all 2500 rows read from the server.
  EXPECT_EQ(Normalize(counted.err), "kestrom-cli: result truncated_at=10\n2500 rows in set (N ms)\n");

  // Budget used up exactly by the first batch: the notice is not lost.
  RunResult exact = Run({"-format", "csv", "-max-rows", "1000", "-execute", "select id from big"});
  // The newline count is 1001: one header line plus 1000 rows.
  EXPECT_EQ(exact.err, "kestrom-cli: result truncated_at=1000\n");
  EXPECT_EQ(std::count(exact.out.begin(), exact.out.end(), '\n'), 1001);

  // With no LIMIT in the query, LIMIT 3 is appended and a notice tells so. The header and three
  // ids follow.
  RunResult limited = Run({"-format", "csv", "-auto-limit", "3", "-execute", "select id from big order by id"});
  EXPECT_EQ(limited.out, "id\n1\n2\n3\n");
  EXPECT_EQ(limited.err, "kestrom-cli: auto-limit applied, LIMIT 3 injected\n");

  // The query's own LIMIT 1 wins, and no notice is printed.
  RunResult own = Run({"-format", "csv", "-auto-limit", "3", "-execute", "select id from big order by id limit 1"});
  EXPECT_EQ(own.out, "id\n1\n");
  EXPECT_EQ(own.err, "");

  // A trailing line comment does not swallow the LIMIT.
  RunResult commented =
      Run({"-format", "csv", "-auto-limit", "2", "-execute", "select id from big order by id -- first ones"});
  // With "-- first ones" at the end, appending LIMIT 2 after the comment would leave it commented
  // out. Two rows prove it was not.
  EXPECT_EQ(commented.out, "id\n1\n2\n");
  // The same holds for a # comment.
  RunResult hashed = Run({"-format", "csv", "-auto-limit", "2", "-execute", "select id from big order by id # x"});
  EXPECT_EQ(hashed.out, "id\n1\n2\n");
}

// Each entry spells a destructive statement differently: inside comments, inside MariaDB
// executable comments, after other whitespace or a multibyte prefix, or behind a CTE. Each must
// exit 3 with the safe-mode message.
TEST_F(ShellMySQL, SafeModeRefusesEveryBypass) {
  const std::vector<std::string> attempts = {
      "drop table victim",
      "DROP/**/TABLE victim",
      "/*!50000 DROP TABLE victim */",
      "/*!DROP TABLE victim*/",
      "/*M!100000 DROP TABLE victim */",
      "# a comment\nDROP TABLE victim",
      "-- a comment\ndrop table victim",
      "\vDROP TABLE victim",
      "\fdrop table victim",
      "truncate table victim",
      "delete from victim",
      "with a as materialized (select 1) delete from victim",
      "with a as not materialized (select 1) delete from victim",
      "\xEF\xBB\xBF" "drop table victim",
      "\xE2\x80\x8B" "drop table victim",
  };
  // The ASSERT below ends the loop at the first attempt that dropped victim, since every later
  // attempt would then pass or fail for the wrong reason.
  for (const std::string& sql : attempts) {
    RunResult r = Run({"-safe-mode", "-execute", sql});
    EXPECT_EQ(r.exit_code, 3) << sql << "\n" << r.err;
    EXPECT_NE(r.err.find("is forbidden by --safe-mode"), std::string::npos) << sql << "\n" << r.err;
    // The server is asked directly, so a refusal message printed after the table was already
    // dropped still fails.
    ASSERT_TRUE(TableExists("victim")) << "dropped by: " << sql;
  }
  // From the environment as well, and in the JSON error record.
  RunResult json = RunCli({"-url", "127.0.0.1:" + std::to_string(server().port()), "-username", server().user(),
                           "-database", kDb, "-format", "json", "-execute", "drop table victim"},
                          RunOptions{.env = {{"KESTROM_PASSWORD", server().password()}, {"KESTROM_SAFE_MODE", "true"}}});
  // The run goes through RunCli directly so that safe mode comes from KESTROM_SAFE_MODE instead of
  // the flag. The refusal is a record of kind "server" with error_no 0 and an empty sql_state,
  // while the exit code is still 3.
  EXPECT_EQ(json.exit_code, 3);
  EXPECT_EQ(json.err,
            "{\"kind\":\"server\",\"error_no\":0,\"sql_state\":\"\",\"message\":\"Operation [DROP] is forbidden by "
            "--safe-mode\",\"exit_code\":3}\n");
  // Even after all the attempts above, victim is still present.
  EXPECT_TRUE(TableExists("victim"));
}

// Statements whose real content the shell cannot check: dynamic SQL,
// compound statements, and CREATE OR REPLACE of a table or a database.
TEST_F(ShellMySQL, SafeModeRefusesUncheckedStatements) {
  // CREATE OR REPLACE resets victim_rows to exactly three rows on each run of the test.
  // victim_db.keep gives kept() a table to find.
  auto made = server().RunRootSql(
      "USE shell_e2e; CREATE OR REPLACE TABLE victim_rows (id INT); INSERT INTO victim_rows VALUES (1), (2), (3);"
      "CREATE DATABASE IF NOT EXISTS victim_db; CREATE TABLE IF NOT EXISTS victim_db.keep (id INT);");
  ASSERT_TRUE(made) << made.error().Text();
  // Returns the trimmed count, or "missing: " plus the error, so that a failing ASSERT_EQ shows
  // why the count is gone.
  auto rows = [&] {
    auto out = server().RunRootSql("SELECT COUNT(*) FROM shell_e2e.victim_rows");
    return out ? std::string(TrimRight(*out)) : "missing: " + out.error().Text();
  };
  // True while victim_db still holds a table; a dropped or replaced database leaves it empty.
  auto kept = [&] {
    auto out = server().RunRootSql("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema='victim_db'");
    return out && out->find('1') != std::string::npos;
  };
  // args is the whole command line, refused is the name the refusal must carry, and out is the
  // standard output expected from statements that ran before the refusal. Both default to empty.
  struct Attempt {
    std::vector<std::string> args{};
    std::string refused{};  // what the refusal names
    std::string out{};      // what ran before the refusal
  };
  // Wraps one SQL string as a safe-mode -execute run. The SQL is the last argument, which the loop
  // reads back with args.back().
  auto execute = [](const std::string& sql) { return std::vector<std::string>{"-safe-mode", "-execute", sql}; };
  // The two -splitCommand entries send two statements. In the Oracle-mode entry the SET runs first
  // and prints "0 row affected" before the block is refused.
  const std::vector<Attempt> attempts = {
      {execute("execute immediate 'drop table victim_rows'"), "EXECUTE IMMEDIATE"},
      {execute("execute immediate concat('de','lete from victim_rows')"), "EXECUTE IMMEDIATE"},
      {execute("prepare s from 'delete from victim_rows'"), "PREPARE"},
      {execute("execute s"), "EXECUTE"},
      {{"-safe-mode", "-splitCommand", "-execute", "prepare s from 'delete from victim_rows'; execute s"}, "PREPARE"},
      {execute("begin not atomic delete from victim_rows; end"), "BEGIN NOT ATOMIC"},
      {execute("/*!50000 begin not atomic */ delete from victim_rows; end"), "BEGIN NOT ATOMIC"},
      {execute("if 1=1 then delete from victim_rows; end if"), "IF"},
      {execute("lbl: begin not atomic delete from victim_rows; end"), "BEGIN NOT ATOMIC"},
      {execute("while (select count(*) from victim_rows) > 0 do delete from victim_rows; end while"), "WHILE"},
      {execute("loop delete from victim_rows; signal sqlstate '45000'; end loop"), "LOOP"},
      {execute("repeat delete from victim_rows; until 1 end repeat"), "REPEAT"},
      {execute("case when 1 then delete from victim_rows; end case"), "CASE"},
      {execute("for i in 1..1 do delete from victim_rows; end for"), "FOR"},
      {execute("create or replace table victim_rows (y int)"), "CREATE OR REPLACE TABLE"},
      {execute("CREATE OR REPLACE DATABASE victim_db"), "CREATE OR REPLACE DATABASE"},
      // MariaDB's Oracle mode reads a bare BEGIN ... END as a block.
      {{"-safe-mode", "-splitCommand", "-execute", "set sql_mode=oracle; begin delete from victim_rows; end"},
       "BEGIN ... END", "0 row affected (N ms)\n"},
  };
  // For the -splitCommand entries, sql is the whole semicolon-joined text.
  for (const Attempt& a : attempts) {
    const std::string& sql = a.args.back();
    RunResult r = Run(a.args);
    EXPECT_EQ(r.exit_code, 3) << sql << "\n" << r.err;
    EXPECT_EQ(Normalize(r.out), a.out) << sql;
    EXPECT_NE(r.err.find("Operation [" + a.refused + "] is forbidden by --safe-mode"), std::string::npos)
        << sql << "\n" << r.err;
    // The row count and the database are checked after every attempt, so a statement that ran
    // despite a refusal message still fails the test.
    ASSERT_EQ(rows(), "3") << "rows lost by: " << sql;
    ASSERT_TRUE(kept()) << "database dropped by: " << sql;
  }

  // Piped, on one session: both halves of the pair are refused, and the
  // run goes on.
  RunResult piped = Run({"-safe-mode"}, std::string("prepare s from 'delete from victim_rows';\nexecute s;\n"));
  // With statements piped in and no -execute, both refusals land on standard error and nothing
  // reaches standard output.
  EXPECT_EQ(piped.out, "");
  EXPECT_NE(piped.err.find("Operation [PREPARE] is forbidden"), std::string::npos) << piped.err;
  EXPECT_NE(piped.err.find("Operation [EXECUTE] is forbidden"), std::string::npos) << piped.err;
  EXPECT_EQ(rows(), "3");

  // What the rules leave allowed still runs under safe mode.
  for (const char* sql : {"update victim_rows set id = id", "replace into victim_rows values (4)", "begin",
                          "select if(1=1, 'a', 'b')", "select case when 1 then 'x' end"}) {
    // Each of these must exit 0 under safe mode, including a bare "begin" and IF or CASE used as
    // expressions inside a SELECT.
    RunResult r = Run({"-safe-mode", "-execute", sql});
    EXPECT_EQ(r.exit_code, 0) << sql << "\n" << r.err;
  }
  // The count is 4 because the REPLACE added the row 4 and the UPDATE left the count as it was.
  EXPECT_EQ(rows(), "4");
}

// The secret is given as the typed input of a pseudo-terminal run with type_when_echo_off set. The
// screen must show the query result but never the secret.
TEST_F(ShellMySQL, PasswordTypedAtATerminalIsNotShown) {
  const std::string secret = server().password();
  PtyRun run = RunCliPty({"-url", "127.0.0.1:" + std::to_string(server().port()), "-username", server().user(),
                          "-database", kDb, "-password-stdin", "-execute", "select 6 * 7 as answer"},
                         {secret + "\n"}, RunOptions{.type_when_echo_off = true});
  EXPECT_EQ(run.exit_code, 0) << run.screen;
  // The value is padded to the width of the six-letter header "answer".
  EXPECT_NE(run.screen.find("| 42     |"), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find(secret), std::string::npos) << run.screen;
  EXPECT_TRUE(run.echo_after);
}

// While a query runs, the argument list that the process list shows no
// longer holds the password given with -password.
TEST_F(ShellMySQL, PasswordLeavesTheProcessList) {
  // The child is started by hand with fork and execve so that its pid is known and /proc can be
  // read while the query still runs.
  const std::string secret = server().password();
  const std::string marker = "select sleep(3) as hide_marker";
  std::vector<std::string> args = {CliBinary(), "-url", "127.0.0.1:" + std::to_string(server().port()), "-username",
                                   server().user(), "-password", secret, "-database", kDb, "-execute", marker};
  // The argv pointers point into the strings in args, which must stay unchanged until execve
  // copies them.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment holds only HOME, so KESTROM_PASSWORD is absent and the password arrives
  // through -password alone.
  char home[] = "HOME=/nonexistent-home";
  char* envp[] = {home, nullptr};
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child points its standard streams at /dev/null and replaces itself. _exit(127) runs only
  // if execve fails, and it skips the handlers the test process set up.
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  // Once the statement runs on the server, the options were read.
  bool running = false;
  // Polls up to 600 times at 20 ms, about 12 seconds, until the marker query shows in the server's
  // process list. sleep(3) keeps the child alive long enough to read its command line after that.
  for (int i = 0; i < 600 && !running; ++i) {
    auto out = server().RunRootSql("SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE '" + marker +
                                   "%'");
    running = out && out->find('1') != std::string::npos;
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // /proc/<pid>/cmdline holds the arguments separated by NUL bytes. It is read before waitpid
  // reaps the child.
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  const std::string cmdline(std::istreambuf_iterator<char>(in), {});
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(running);
  EXPECT_EQ(cmdline.find(secret), std::string::npos) << cmdline;
  // The -password argument must still be there, with the same length, made only of 'x'. For a
  // secret "abc" the bytes are "-password\0xxx\0". The explicit lengths keep the NULs that a plain
  // literal would cut off.
  EXPECT_NE(cmdline.find(std::string("-password\0", 10) + std::string(secret.size(), 'x') + std::string("\0", 1)),
            std::string::npos);
  EXPECT_NE(cmdline.find(marker), std::string::npos);
  // The run itself must have succeeded, and the sleep must have been allowed to finish.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// -field keeps one column, and csv quoting still applies to it, as with "c,d" being quoted.
TEST_F(ShellMySQL, FieldAndQuiet) {
  RunResult field = Run({"-format", "csv", "-field", "name", "-execute", "select id, name from t order by id"});
  EXPECT_EQ(field.out, "name\na\n\\N\n\"c,d\"\n");

  // Column names match case-sensitively, so "Name" fails with exit 2. The message appears twice:
  // once as a prefixed notice and once as the ERR line.
  RunResult missing = Run({"-field", "Name", "-execute", "select id, name from t"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err,
            "kestrom-cli: field \"Name\" not found; available columns: id, name\n"
            "ERR: field \"Name\" not found; available columns: id, name\n");
  EXPECT_EQ(missing.out, "");

  // Standard output holds the values alone; the summary goes to standard
  // error, in the default format and in any other.
  for (std::vector<std::string> format : {std::vector<std::string>{}, {"-format", "table"}, {"-format", "csv"}}) {
    // format is either empty or a "-format" pair, so format[1] below is the format's name.
    std::vector<std::string> args = format;
    args.insert(args.end(), {"-quiet", "-execute", "select name from t order by id"});
    RunResult quiet = Run(args);
    EXPECT_EQ(quiet.exit_code, 0);
    // The values are written bare, so "c,d" stays unquoted even in csv.
    EXPECT_EQ(quiet.out, "a\n\\N\nc,d\n");
    // The summary goes to standard error for the default format and for table, and csv prints none
    // at all.
    EXPECT_EQ(Normalize(quiet.err), format.empty() || format[1] == "table" ? "3 rows in set (N ms)\n" : "");
  }
  // A statement without rows under -quiet sends its affected-rows summary to standard error and
  // leaves standard output empty.
  RunResult affected = Run({"-quiet", "-execute", "insert into scratch values (7)"});
  EXPECT_EQ(affected.out, "");
  EXPECT_EQ(Normalize(affected.err), "1 row affected (N ms)\n");

  // Two columns with -quiet is a usage error with exit 2. Under jsonl the second report is a JSON
  // record of kind "usage".
  RunResult wide = Run({"-quiet", "-format", "jsonl", "-execute", "select id, name from t"});
  EXPECT_EQ(wide.exit_code, 2);
  EXPECT_EQ(wide.err,
            "kestrom-cli: --quiet requires a single-column result, got 2 columns: id, name\n"
            "{\"kind\":\"usage\",\"error_no\":0,\"sql_state\":\"\",\"message\":\"--quiet requires a single-column "
            "result, got 2 columns: id, name\",\"exit_code\":2}\n");
}

// A server error in the JSON record carries the server's own number,
// state and message; the text report stays as it was.
TEST_F(ShellMySQL, ServerErrorRecords) {
  // A syntax error carries the server's 1064 and 42000 in the record, with exit 3 and nothing on
  // standard output.
  RunResult syntax = Run({"-format", "json", "-execute", "select * form t"});
  EXPECT_EQ(syntax.exit_code, 3);
  EXPECT_EQ(syntax.out, "");
  EXPECT_EQ(syntax.err,
            "{\"kind\":\"server\",\"error_no\":1064,\"sql_state\":\"42000\",\"message\":\"You have an error in "
            "your SQL syntax; check the manual that corresponds to your MariaDB server version for the right syntax "
            "to use near 'form t' at line 1\",\"exit_code\":3}\n");

  // jsonl reports errors in the same single-record form as json.
  RunResult missing = Run({"-format", "jsonl", "-execute", "insert into no_such_table values (1)"});
  EXPECT_EQ(missing.exit_code, 3);
  EXPECT_EQ(missing.err,
            "{\"kind\":\"server\",\"error_no\":1146,\"sql_state\":\"42S02\",\"message\":\"Table "
            "'shell_e2e.no_such_table' doesn't exist\",\"exit_code\":3}\n");

  // The text format keeps the "ERR: query: Error N (STATE): message" line.
  RunResult text = Run({"-execute", "select * from no_such_table"});
  EXPECT_EQ(text.exit_code, 3);
  EXPECT_EQ(text.err, "ERR: query: Error 1146 (42S02): Table 'shell_e2e.no_such_table' doesn't exist\n");
}

// Affected-row summaries, empty results in every format, grid splitting for a long result, and
// one-line json.
TEST_F(ShellMySQL, SummariesEmptyResultsAndGrids) {
  RunResult update = Run({"-execute", "insert into scratch values (1), (2)"});
  EXPECT_EQ(update.exit_code, 0) << update.err;
  // "row" stays singular even for two rows.
  EXPECT_EQ(Normalize(update.out), "2 row affected (N ms)\n");

  // For an empty result, text formats print the summary on standard output, json and jsonl on
  // standard error, and csv prints nothing. Without Normalize, the time must print as 0 ms.
  for (const char* format : {"table", "column", "vertical", "csv", "json", "jsonl"}) {
    RunResult empty = Run({"-format", format, "-execute", "select * from t where id < 0"});
    EXPECT_EQ(empty.exit_code, 0);
    const bool info_on_err = std::string(format) == "json" || std::string(format) == "jsonl";
    const std::string summary = std::string(format) == "csv" ? "" : "0 rows in set (0 ms)\n";
    EXPECT_EQ(empty.out, info_on_err ? "" : summary) << format;
    EXPECT_EQ(empty.err, info_on_err ? summary : "") << format;
  }

  // The default output of 2500 rows comes as several grids. The header is four characters wide
  // because ids reach 2500, and it is counted by searching again from one past each hit.
  RunResult grids = Run({"-execute", "select id from big"});
  size_t headers = 0;
  for (size_t pos = grids.out.find("| id   |"); pos != std::string::npos; pos = grids.out.find("| id   |", pos + 1)) {
    ++headers;
  }
  EXPECT_EQ(headers, 3u);
  EXPECT_TRUE(Normalize(grids.out).ends_with("+------+\n2500 rows in set (N ms)\n"));

  // json writes the whole result as one line even when the rows arrive in several parts.
  RunResult json = Run({"-format", "json", "-execute", "select id from big"});
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1);
  EXPECT_TRUE(json.out.ends_with("[2499],[2500]]}\n"));
}

// The debug lines name the connect target and the query text. Run's own checks prove the password
// is in neither stream.
TEST_F(ShellMySQL, DebugLinesHoldNoPassword) {
  // Run() checks every output for the password.
  RunResult r = Run({"-debug", "-execute", "select 1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("[debug]connect to '"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[debug]execute query select 1"), std::string::npos) << r.err;
}

// VARBINARY prints as 0x hex by default, and -bytesOutputAsString writes the raw bytes.
TEST_F(ShellMySQL, ByteStrings) {
  RunResult hex = Run({"-format", "csv", "-csvNoHeader", "-execute", "select b from t where id = 1"});
  EXPECT_EQ(hex.out, "0x00ff\n");
  RunResult raw =
      Run({"-format", "csv", "-csvNoHeader", "-bytesOutputAsString", "-execute", "select b from t where id = 1"});
  // The expected value is built with an explicit length of 3 so that its leading NUL byte is kept.
  EXPECT_EQ(raw.out, std::string("\x00\xff\n", 3));
  // A cast to CHAR is text, so it prints as "A" rather than 0x41.
  RunResult text = Run({"-format", "csv", "-csvNoHeader", "-execute", "select cast(0x41 as char)"});
  EXPECT_EQ(text.out, "A\n");
}

// Nothing listens on port 1, so the connect check fails with exit 3. rfind(..., 0) == 0 is a
// prefix test.
TEST_F(ShellMySQL, FailedConnections) {
  RunResult refused = RunCli({"-url", "127.0.0.1:1", "-username", "u", "-execute", "select 1"},
                             RunOptions{.env = {{"KESTROM_PASSWORD", "pw"}}});
  EXPECT_EQ(refused.exit_code, 3);
  EXPECT_EQ(refused.err.rfind("ERR: Failed to connect to 127.0.0.1:1 connection check failed: ", 0), 0u) << refused.err;
  EXPECT_NE(refused.err.find("connection refused"), std::string::npos);
  EXPECT_TRUE(refused.err.ends_with("\nPlease check your connection settings.\n"));

  // The start-up failure carries its cause as text only, and that text
  // names no server-side words: a general failure.
  RunResult denied = Run({"-execute", "select 1"}, {}, "wrong-password");
  // A wrong password gives exit 1, unlike the refused connect above. The server's 1045 text is
  // still shown, and the wrong password is not.
  EXPECT_EQ(denied.exit_code, 1) << denied.err;
  EXPECT_NE(denied.err.find("Error 1045 (28000): Access denied"), std::string::npos) << denied.err;
  EXPECT_EQ(denied.err.find("wrong-password"), std::string::npos);

  // The same unreachable address without KESTROM_PASSWORD reports the missing credentials instead
  // of a refusal, with exit 1.
  RunResult no_password = RunCli({"-url", "127.0.0.1:1", "-username", "u", "-execute", "select 1"});
  EXPECT_EQ(no_password.err,
            "ERR: Failed to connect to 127.0.0.1:1 username and password cannot be null\n"
            "Please check your connection settings.\n");
  EXPECT_EQ(no_password.exit_code, 1);

  // A failed statement keeps the server's own error: exit code 3.
  RunResult syntax = Run({"-execute", "selec 1"});
  // A failed statement exits 3, like the server errors above.
  EXPECT_EQ(syntax.exit_code, 3);
  RunResult missing_table = Run({"-execute", "select * from no_such_table"});
  EXPECT_EQ(missing_table.exit_code, 3) << missing_table.err;
  EXPECT_NE(missing_table.err.find("Error 1146 (42S02)"), std::string::npos);

  // An -output path that cannot be created exits 4, the same code as a failed write.
  RunResult output = Run({"-output", "/nonexistent/dir/out.csv", "-execute", "select 1"});
  EXPECT_EQ(output.exit_code, 4);
  EXPECT_EQ(output.err, "ERR: create file failed: open /nonexistent/dir/out.csv: no such file or directory\n");
}

// A double-quoted name containing a backtick selects we`ird. Each use prints "Using database", and
// a later select database() confirms the switch.
TEST_F(ShellMySQL, UseSwitchesDatabaseWithAnyName) {
  RunResult r = Run({"-format", "csv", "-csvNoHeader"},
                    std::string("use \"we`ird\"\nselect database();\nuse kestrom_test\nselect database();\n"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Using database we`ird\nwe`ird\nUsing database kestrom_test\nkestrom_test\n");
  EXPECT_EQ(r.err, "");

  // Every later session is in the new database, also while the name
  // fetch that use starts holds a connection of its own.
  std::string input, want;
  // Even steps switch to kestrom_test and odd steps to shell_e2e. Each step adds one "Using
  // database" line and two database() answers to the expected output.
  for (int i = 0; i < 5; ++i) {
    const std::string db = i % 2 == 0 ? "kestrom_test" : "shell_e2e";
    input += "use " + db + "\nselect database();\nselect database();\n";
    want += "Using database " + db + "\n" + db + "\n" + db + "\n";
  }
  RunResult many = Run({"-format", "csv", "-csvNoHeader"}, input);
  EXPECT_EQ(many.out, want);

  // The error shows that the name is sent backtick-quoted in a USE statement, followed by the
  // server's 1049.
  RunResult bad = Run({}, std::string("use no_such_db\nselect 1;\n"));
  EXPECT_NE(bad.err.find("ERR: Failed to use database no_such_db\nexecute: [use `no_such_db`] failed: Error 1049"),
            std::string::npos)
      << bad.err;
}

// Name fetches run beside the command flow: a connect that rewrites the
// settings while a fetch runs, and uses in a row that each start one, must
// neither race (the ThreadSanitizer build reports it) nor lose the run.
TEST_F(ShellMySQL, NameFetchesBesideConnectAndUse) {
  // One use, a connect, five uses, another connect, and a count. The six uses give six "Using
  // database" lines, and the count prints as 2500 padded to the eight-letter header count(*).
  const std::string addr = "127.0.0.1:" + std::to_string(server().port());
  std::string input = "use shell_e2e;\nconnect " + addr + ";\n";
  for (int i = 0; i < 5; ++i) input += "use shell_e2e;\n";
  input += "connect " + addr + ";\nselect count(*) from big;\n";
  RunResult r = Run({}, input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The ThreadSanitizer check only matters in that build; the empty-stream check below covers
  // every build.
  EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err, "");
  std::string expected;
  for (int i = 0; i < 6; ++i) expected += "Using database shell_e2e\n";
  EXPECT_TRUE(r.out.starts_with(expected)) << r.out;
  EXPECT_NE(r.out.find("| 2500     |"), std::string::npos) << r.out;
}

// The same race with the fetch ahead: commands that touch no connection
// stand between the use and the connect, so that the fetch reads the cell
// settings before the connect rewrites the address, and nothing but the
// fetch's own snapshot keeps the two apart.
TEST_F(ShellMySQL, NameFetchAheadOfConnect) {
  // The 300 help commands touch no connection and only give the fetch time to start before the
  // connect.
  const std::string addr = "127.0.0.1:" + std::to_string(server().port());
  std::string input = "use shell_e2e;\n";
  for (int i = 0; i < 300; ++i) input += "help\n";
  input += "connect " + addr + ";\nselect count(*) from big;\n";
  RunResult r = Run({}, input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err, "");
  // Only the single use prints a "Using database" line before the help text.
  EXPECT_TRUE(r.out.starts_with("Using database shell_e2e\n")) << r.out.substr(0, 200);
  EXPECT_NE(r.out.find("| 2500     |"), std::string::npos);
}

// exists is case-sensitive, so "T" is reported as missing. Without the word table, the name in the
// message is empty.
TEST_F(ShellMySQL, ServerCommands) {
  RunResult exists = Run({}, std::string("exists table t\nexists table T\nexists t\n"));
  EXPECT_EQ(exists.out, "Table t does exist\nTable T does not exist\nTable  does not exist\n");
  EXPECT_EQ(exists.err, "");

  // Under json the answer goes to standard error and standard output stays empty.
  RunResult json = Run({"-format", "json", "-execute", "exists table big"});
  EXPECT_EQ(json.out, "");
  EXPECT_EQ(json.err, "Table big does exist\n");

  // stats is refused with an ERR line on standard error.
  RunResult stats = Run({"-execute", "stats"});
  EXPECT_EQ(stats.err, "ERR: This command is only supported by TSDB Avatica\n");

  // MariaDB answers "select @@version" with one column, not three: the
  // failure is written, then reported.
  RunResult ping = Run({"-execute", "version"});
  // The scan error is printed twice, as described above, and nothing reaches standard output.
  EXPECT_EQ(ping.err,
            "sql: expected 1 destination arguments in Scan, not 3\n"
            "ERR: sql: expected 1 destination arguments in Scan, not 3\n");
  EXPECT_EQ(ping.out, "");
}

// Byte 0x03 is the terminal's interrupt character. It must cancel sleep(20) well under 15 seconds,
// and the same session then answers select 42 and exits 0.
TEST_F(ShellMySQL, InterruptCancelsTheRunningQuery) {
  const auto start = std::chrono::steady_clock::now();
  PtyRun run = RunCliPty({"-url", "127.0.0.1:" + std::to_string(server().port()), "-username", server().user(),
                          "-database", kDb, "-fast"},
                         {"select sleep(20);\n", "\x03", "select 42;\n", "exit\n"},
                         RunOptions{.env = {{"KESTROM_PASSWORD", server().password()}}}, 1000);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.exit_code, 0) << run.screen;
  EXPECT_LT(elapsed, std::chrono::seconds(15)) << run.screen;
  EXPECT_NE(run.screen.find("context canceled"), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("| 42 |"), std::string::npos) << run.screen;
}

// The file holds a slow statement followed by a fast one, and the interrupt is sent while source
// runs the slow one.
TEST_F(ShellMySQL, InterruptInsideSourceCancelsOnlyTheRunningStatement) {
  TempDir dir;
  const std::string file = dir.path() + "/slow.sql";
  std::ofstream(file) << "select sleep(20);\nselect 43;\n";
  PtyRun run = RunCliPty({"-url", "127.0.0.1:" + std::to_string(server().port()), "-username", server().user(),
                          "-database", kDb, "-fast"},
                         {"source '" + file + "'\n", "\x03", "exit\n"},
                         RunOptions{.env = {{"KESTROM_PASSWORD", server().password()}}}, 1000);
  // Cancelling one statement of the file still lets the run end with exit 0.
  EXPECT_EQ(run.exit_code, 0) << run.screen;
  EXPECT_NE(run.screen.find("context canceled"), std::string::npos) << run.screen;
  // The next statement of the file still runs.
  EXPECT_NE(run.screen.find("| 43 |"), std::string::npos) << run.screen;
}

}  // namespace
}  // namespace kestrom::testing
