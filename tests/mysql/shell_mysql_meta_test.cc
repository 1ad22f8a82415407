// The built binary's metadata commands against a private MariaDB server:
// "tables", "metadata" and "columns" (DESCRIBE and INFORMATION_SCHEMA),
// with names that hold quotes, back quotes and "_", and names that try to
// change the statement.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "peers/shared_mariadb.h"
#include "support/run_binary.h"

namespace kestrom::testing {
namespace {

// Fixture whose tests share one MariaDB server and one set of databases; every call to Run starts
// the built binary connected to the shell_meta database.
class ShellMySQLMeta : public ::testing::Test {
 protected:
  // Runs once for the whole suite and recreates both databases, so tables left by an earlier run
  // cannot change the listings. a_b and axb differ only where "_" would match any character in a
  // LIKE pattern; the doubled back quote makes the table name b`q; shell_meta2.a_b reuses a name
  // with a different column.
  static void SetUpTestSuite() {
    MariaDbServer* s = SharedMariaDb();
    ASSERT_NE(s, nullptr) << SharedMariaDbError();
    auto done = s->RunRootSql(
        "DROP DATABASE IF EXISTS shell_meta; CREATE DATABASE shell_meta;"
        "DROP DATABASE IF EXISTS shell_meta2; CREATE DATABASE shell_meta2;"
        "CREATE TABLE shell_meta.a_b (x INT, y_z INT); CREATE TABLE shell_meta.axb (w INT);"
        "CREATE TABLE shell_meta.`q'uote` (z INT); CREATE TABLE shell_meta.`b``q` (k INT);"
        "CREATE TABLE shell_meta2.a_b (other VARCHAR(5));");
    ASSERT_TRUE(done) << done.error().Text();
  }

  static MariaDbServer& server() { return *SharedMariaDb(); }

  // Puts the fixed connection flags before `args`, so each test passes only its own flags. The
  // password travels through KESTROM_PASSWORD rather than the argument list, and both output
  // streams are checked never to show it. `input`, when given, becomes the binary's stdin.
  static RunResult Run(std::vector<std::string> args, std::optional<std::string> input = {}) {
    std::vector<std::string> full = {"-url", "127.0.0.1:" + std::to_string(server().port()), "-username",
                                     server().user(), "-database", "shell_meta"};
    full.insert(full.end(), args.begin(), args.end());
    RunResult r = RunCli(full, RunOptions{.env = {{"KESTROM_PASSWORD", server().password()}},
                                          .stdin_text = std::move(input)});
    EXPECT_EQ(r.out.find(server().password()), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(server().password()), std::string::npos) << r.err;
    return r;
  }
};

// Timings vary from run to run, so each "(<digits> ms)" becomes "(N ms)"; for example "4 rows in
// set (12 ms)" becomes "4 rows in set (N ms)".
std::string Normalize(std::string s) {
  RE2::GlobalReplace(&s, R"(\(\d+ ms\))", "(N ms)");
  return s;
}

// Names come out as stored, with the quote and back quote unescaped, and in the same order in the
// grid, CSV and JSON forms.
TEST_F(ShellMySQLMeta, TablesAndMetadata) {
  RunResult tables = Run({"-execute", "tables"});
  EXPECT_EQ(tables.exit_code, 0) << tables.err;
  EXPECT_EQ(Normalize(tables.out),
            "+----------------------+\n"
            "| Tables_in_shell_meta |\n"
            "+----------------------+\n"
            "| a_b                  |\n"
            "| axb                  |\n"
            "| b`q                  |\n"
            "| q'uote               |\n"
            "+----------------------+\n"
            "4 rows in set (N ms)\n");

  RunResult csv = Run({"-format", "csv", "-execute", "metadata getTables"});
  EXPECT_EQ(csv.out, "Tables_in_shell_meta\na_b\naxb\nb`q\nq'uote\n");
  EXPECT_EQ(csv.err, "");

  // The two schemas must appear next to each other and neither may be the first line, since other
  // schemas are listed as well and the header is turned off.
  RunResult schemas = Run({"-format", "csv", "-csvNoHeader", "-execute", "metadata getSchemas"});
  EXPECT_NE(schemas.out.find("\nshell_meta\nshell_meta2\n"), std::string::npos) << schemas.out;

  RunResult json = Run({"-format", "json", "-execute", "tables"});
  EXPECT_EQ(json.out,
            "{\"columns\":[\"Tables_in_shell_meta\"],\"columnTyps\":[\"VARCHAR\"],"
            "\"rows\":[[\"a_b\"],[\"axb\"],[\"b`q\"],[\"q'uote\"]]}\n");
  // With JSON output the row summary goes to stderr, keeping stdout to the JSON document alone.
  EXPECT_EQ(Normalize(json.err), "4 rows in set (N ms)\n");

  RunResult unknown = Run({"-execute", "metadata getColumns"});
  EXPECT_EQ(unknown.exit_code, 0);
  // An unknown metadata method is reported on stdout and still exits 0.
  EXPECT_EQ(unknown.out, "Unknown metadata method \"getColumns\".\n");
}

TEST_F(ShellMySQLMeta, ColumnsByRoadOfTheNames) {
  struct Case {
    std::string command, out;
  };
  // In the DESCRIBE rows a NULL default is written as \N. An empty expected output means no header
  // and no rows: the quoted names and "a%b" are matched literally, so they find no table.
  const std::vector<Case> cases = {
      // The current database: DESCRIBE.
      {"columns a_b", "Field,Type,Null,Key,Default,Extra\nx,int(11),YES,,\\N,\ny_z,int(11),YES,,\\N,\n"},
      {"columns \"b`q\"", "Field,Type,Null,Key,Default,Extra\nk,int(11),YES,,\\N,\n"},
      // Another database, or one column: INFORMATION_SCHEMA, where "_" is a
      // plain character.
      {"columns shell_meta2 a_b", "COLUMN_NAME,DATA_TYPE\nother,varchar\n"},
      {"columns shell_meta2.a_b", "COLUMN_NAME,DATA_TYPE\nother,varchar\n"},
      {"columns shell_meta a_b y_z", "COLUMN_NAME,DATA_TYPE\ny_z,int\n"},
      {"columns shell_meta \"q'uote\" z", "COLUMN_NAME,DATA_TYPE\nz,int\n"},
      {"columns shell_meta2 \"q'uote\"", ""},
      // Names that try to widen the statement match nothing.
      {"columns shell_meta2 \"x' or '1'='1\"", ""},
      {"columns shell_meta2 \"a_b\\' or 1=1 -- \" x", ""},
      {"columns shell_meta2 a%b", ""},
  };
  for (const Case& c : cases) {
    RunResult r = Run({"-format", "csv", "-execute", c.command});
    EXPECT_EQ(r.exit_code, 0) << c.command << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.command;
    EXPECT_EQ(r.err, "") << c.command;
  }
  // A back quote cannot end the identifier of DESCRIBE.
  RunResult describe = Run({"-execute", "columns \"a_b`; drop table axb; -- \""});
  EXPECT_EQ(describe.exit_code, 3);
  EXPECT_NE(describe.err.find("'a_b`; drop table axb; -- '"), std::string::npos)
      << describe.err;
  auto still = server().RunRootSql("SELECT COUNT(*) FROM information_schema.tables WHERE table_name = 'axb'");
  ASSERT_TRUE(still);
  EXPECT_NE(still->find('1'), std::string::npos) << *still;

  // The INFORMATION_SCHEMA listing as a grid, with its summary.
  RunResult table = Run({"-execute", "columns shell_meta2 a_b"});
  EXPECT_EQ(Normalize(table.out),
            "+-------------+-----------+\n| COLUMN_NAME | DATA_TYPE |\n+-------------+-----------+\n"
            "| other       | varchar   |\n+-------------+-----------+\n1 rows in set (N ms)\n");
}

TEST_F(ShellMySQLMeta, ColumnsRefusalsAndLimits) {
  RunResult usage = Run({"-execute", "columns"});
  EXPECT_EQ(usage.exit_code, 0);
  // Without a table name the usage text goes to stdout and the exit code stays 0.
  EXPECT_EQ(usage.out, "Usage: !desc <table name>\n");

  RunResult empty = Run({"-execute", "columns a b c d"});
  EXPECT_EQ(empty.exit_code, 1);
  // The expected text matches what the binary prints character for character.
  EXPECT_EQ(empty.err, "ERR: table name cannot be emtpy\n");

  // A NUL byte cannot be quoted: refused before anything is sent.
  RunResult nul = Run({"-execute", "-"}, std::string("columns shell_meta \"a\0b\"", 24));
  EXPECT_EQ(nul.exit_code, 2) << nul.err;
  EXPECT_NE(nul.err.find("cannot be quoted"), std::string::npos) << nul.err;

  // The auto-limit reaches the INFORMATION_SCHEMA query, not DESCRIBE or
  // the table list.
  RunResult limited = Run({"-format", "csv", "-auto-limit", "1", "-execute", "columns shell_meta a_b x"});
  // With a limit of 1, only the first column, x, of shell_meta.a_b is listed, and a notice goes to
  // stderr.
  EXPECT_EQ(limited.out, "COLUMN_NAME,DATA_TYPE\nx,int\n");
  EXPECT_EQ(limited.err, "kestrom-cli: auto-limit applied, LIMIT 1 injected\n");
  for (const std::string command : {"columns a_b", "tables"}) {
    RunResult plain = Run({"-format", "csv", "-auto-limit", "1", "-execute", command});
    EXPECT_EQ(plain.err, "") << command;
  }
  RunResult cut = Run({"-format", "csv", "-max-rows", "1", "-execute", "tables"});
  // A cap of 1 row keeps only a_b, and the cut is reported on stderr.
  EXPECT_EQ(cut.out, "Tables_in_shell_meta\na_b\n");
  EXPECT_EQ(cut.err, "kestrom-cli: result truncated_at=1\n");
}

}  // namespace
}  // namespace kestrom::testing
