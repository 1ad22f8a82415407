// The built binary's metadata and server commands against the test Avatica
// server: "tables", "metadata", "columns" (the same table name in two
// schemas, names holding "_"), "ping"/"version", "stats" and "exists", and
// the time-series engine's management endpoints (401, other statuses,
// redirects, malformed JSON).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "peers/avatica/avatica_server.h"
#include "support/run_binary.h"

namespace kestrom::testing {
namespace {

// Runs the built CLI binary against a test Avatica server and checks its metadata and management
// commands by their exit codes, standard output, standard error and the server's request log.
// SetUp seeds the server through Start; each fixture test then goes through Run (via Table or
// Tsdb), which passes the password only in the KESTROM_PASSWORD environment variable and checks
// that neither output stream ever shows it. Some tests script management replies or inject faults
// before a run, then use Count or Requests to see what reached the server. kPassword is shared by
// the fixture and by the standalone Basic-auth test.
constexpr char kPassword[] = "s3cret-pw";

// Rewrites every "(<digits> ms)" timing to "(N ms)", so "250 rows in set (37 ms)" compares equal
// to a fixed expectation.
std::string Normalize(std::string s) {
  RE2::GlobalReplace(&s, R"(\(\d+ ms\))", "(N ms)");
  return s;
}

class ShellMetaAvatica : public ::testing::Test {
 protected:
  void SetUp() override { Start(AvaticaServerOptions{}); }

  // The schemas are added before the SQL because the CREATE TABLE statements qualify names with
  // them. T1 exists in both S1 and S2, and S1 holds T_1 beside TX1 and b_c beside bxc, so reading
  // "_" as a LIKE wildcard would return extra rows. The unqualified t1 and t2 land in the default
  // schema, which the outputs show as "kestrom".
  void Start(AvaticaServerOptions options) {
    server_ = std::make_unique<AvaticaServer>(std::move(options), dir_.path() + "/db.sqlite");
    server_->AddSchema("S1");
    server_->AddSchema("S2");
    server_->Sql(
        "CREATE TABLE S1.T1 (a INT, b_c VARCHAR(10), bxc INT); CREATE TABLE S1.TX1 (z INT);"
        "CREATE TABLE S1.T_1 (u INT); CREATE TABLE S2.T1 (other DOUBLE);"
        "CREATE TABLE t1 (id INT); CREATE TABLE t2 (id INT);");
  }

  // The fixed "-url" and "-username" pair comes first and the caller's arguments follow, so a
  // caller's "-execute" sits last. The URL is the engine prefix, then ":url=", then the server's
  // URL; input, when given, is piped to standard input.
  RunResult Run(const std::string& engine, std::vector<std::string> args, std::optional<std::string> input = {},
                const std::string& password = kPassword) {
    std::vector<std::string> full = {"-url", engine + ":url=" + server_->url(), "-username", "u"};
    full.insert(full.end(), args.begin(), args.end());
    RunResult r = RunCli(full, RunOptions{.env = {{"KESTROM_PASSWORD", password}}, .stdin_text = std::move(input)});
    EXPECT_EQ(r.out.find(password), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(password), std::string::npos) << r.err;
    return r;
  }
  RunResult Tsdb(std::vector<std::string> args, std::optional<std::string> input = {},
                 const std::string& password = kPassword) {
    return Run("jdbc:kestrom:tsdb", std::move(args), std::move(input), password);
  }
  // Unlike Tsdb, this always uses kPassword.
  RunResult Table(std::vector<std::string> args, std::optional<std::string> input = {}) {
    return Run("jdbc:kestrom:table", std::move(args), std::move(input));
  }

  // Counts logged requests whose name matches exactly, such as "GET /api/version". The log is
  // never cleared here, so the count covers every run in the test so far.
  int Count(const std::string& name) const {
    int n = 0;
    for (const auto& r : server_->Requests()) n += r.name == name;
    return n;
  }

  // Declared before server_, so it is built first and destroyed after it, keeping the directory
  // holding the server's database alive for the server's whole life.
  TempDir dir_;
  std::unique_ptr<AvaticaServer> server_;
};

// Every csv "columns" run prints this header, even when no row matches.
constexpr char kColumnsHeader[] = "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,TYPE_NAME,ORDINAL_POSITION\n";

TEST_F(ShellMetaAvatica, ColumnsListExactlyTheNamedTable) {
  struct Case {
    std::vector<std::string> args;
    std::string command;
    std::string out;
  };
  // Each case holds arguments to put first, the command, and the rows expected after the header.
  // "S1.T1 b_c" shows the dotted schema.table form with a column name; with "-database" a bare
  // table name is looked up in that schema. "T%" matching nothing shows "%" is no wildcard either.
  const std::vector<Case> cases = {
      // The same table name in two schemas; "_" in a real name is no wildcard.
      {{}, "columns S1 T1", "kestrom,S1,T1,a,INTEGER,1\nkestrom,S1,T1,b_c,VARCHAR,2\nkestrom,S1,T1,bxc,INTEGER,3\n"},
      {{}, "columns S1.T1 b_c", "kestrom,S1,T1,b_c,VARCHAR,2\n"},
      {{}, "columns S2 T1", "kestrom,S2,T1,other,DOUBLE,1\n"},
      {{}, "columns S1 T_1", "kestrom,S1,T_1,u,INTEGER,1\n"},
      {{"-database", "S2"}, "columns T1", "kestrom,S2,T1,other,DOUBLE,1\n"},
      {{"-database", "S1"}, "columns TX1", "kestrom,S1,TX1,z,INTEGER,1\n"},
      // No such table: the header alone.
      {{}, "columns S2 TX1", ""},
      {{}, "columns S1 T%", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-format", "csv", "-execute", c.command};
    // Inserted at the front so "-database" comes before "-execute".
    args.insert(args.begin(), c.args.begin(), c.args.end());
    RunResult r = Table(args);
    EXPECT_EQ(r.exit_code, 0) << c.command << ": " << r.err;
    EXPECT_EQ(r.out, kColumnsHeader + c.out) << c.command;
    EXPECT_EQ(r.err, "") << c.command;
  }
  // Each command opened its own connection and closed it.
  EXPECT_TRUE(server_->OpenConnectionIds().empty());
}

TEST_F(ShellMetaAvatica, ColumnsTextsAndOutputRules) {
  // Without a table name the command prints the "!desc" usage line on standard output and still
  // exits 0.
  RunResult usage = Table({"-execute", "columns"});
  EXPECT_EQ(usage.exit_code, 0);
  EXPECT_EQ(usage.out, "Usage: !desc <table name>\n");

  RunResult table = Table({"-execute", "columns S2 T1"});
  EXPECT_EQ(table.exit_code, 0) << table.err;
  // The default format is a boxed table, with no row-count line after it.
  EXPECT_EQ(table.out,
            "+-----------+-------------+------------+-------------+-----------+------------------+\n"
            "| TABLE_CAT | TABLE_SCHEM | TABLE_NAME | COLUMN_NAME | TYPE_NAME | ORDINAL_POSITION |\n"
            "+-----------+-------------+------------+-------------+-----------+------------------+\n"
            "| kestrom   | S2          | T1         | other       | DOUBLE    | 1                |\n"
            "+-----------+-------------+------------+-------------+-----------+------------------+\n");

  // -output, -field and -max-rows apply to the Avatica listing.
  const std::string file = dir_.path() + "/cols.csv";
  // With "-output" nothing goes to standard output. The file gets only the COLUMN_NAME field, cut
  // to 2 of T1's three columns, and the cut is reported on standard error.
  RunResult to_file = Table({"-format", "csv", "-output", file, "-field", "COLUMN_NAME", "-max-rows", "2",
                             "-execute", "columns S1 T1"});
  EXPECT_EQ(to_file.exit_code, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(to_file.err, "kestrom-cli: result truncated_at=2\n");
  std::ifstream in(file);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "COLUMN_NAME\na\nb_c\n");

  // "columns tables" lists the tables.
  RunResult tables = Table({"-format", "csv", "-execute", "columns TABLES"});
  // The uppercase "TABLES" argument lists only the default schema's t1 and t2, not the tables in
  // S1 or S2.
  EXPECT_EQ(tables.out, "Tables_in_kestrom\nt1\nt2\n");

  // A server refusal is reported as the server's error.
  server_->Inject("ColumnsRequest", ScriptedFault::kErrorResponse);
  RunResult refused = Table({"-execute", "columns S1 T1"});
  // A server error response gives exit code 3, and the message printed is the one in the injected
  // response, not one built from the table asked for.
  EXPECT_EQ(refused.exit_code, 3);
  EXPECT_EQ(refused.err, "ERROR 1146 (42S02): Table 'nope' does not exist\n");
  // A metadata client that cannot connect.
  server_->Inject("OpenConnectionRequest", ScriptedFault::kEmptyBody, 100);
  // "-skipCheckConnect" lets the shell start despite the failing open, so the failure comes from
  // the metadata client and carries its prefix.
  RunResult unopened = Table({"-skipCheckConnect", "-execute", "columns S1 T1"});
  EXPECT_NE(unopened.exit_code, 0);
  EXPECT_EQ(unopened.err.rfind("ERR: new meta client: get connection failed: ", 0), 0u) << unopened.err;
}

TEST_F(ShellMetaAvatica, TablesAndMetadata) {
  std::string create;
  // Creates m1003 through m1250, that is 248 tables, which with t1 and t2 makes the 250 rows
  // expected below.
  for (int i = 3; i <= 250; ++i) create += fmt::format("CREATE TABLE m{} (k INT);", 1000 + i);
  server_->Sql(create);

  // 250 tables in json: three objects of 100, 100 and 50 rows; the summary
  // on standard error.
  RunResult json = Table({"-format", "json", "-execute", "tables"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  // One JSON object per line, so three line ends mean three objects; each begins with the column
  // list.
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 3) << json.out;
  EXPECT_EQ(json.out.rfind("{\"columns\":[\"Tables_in_kestrom\"]", 0), 0u) << json.out;
  EXPECT_EQ(Normalize(json.err), "250 rows in set (N ms)\n");

  RunResult csv = Table({"-format", "csv", "-csvNoHeader", "-execute", "metadata getTables"});
  EXPECT_EQ(csv.err, "");
  // Names come sorted, so m1250 is the last "m" name before t1 and t2.
  EXPECT_TRUE(csv.out.ends_with("m1250\nt1\nt2\n")) << csv.out;

  RunResult schemas = Table({"-execute", "metadata getSchemas"});
  // Unlike the "columns" table, this listing ends with a row-count line on standard output.
  EXPECT_EQ(Normalize(schemas.out),
            "+--------------------+\n| Database           |\n+--------------------+\n"
            "| information_schema |\n| kestrom            |\n+--------------------+\n2 rows in set (N ms)\n");

  // Piped text, where the uppercase keyword is reported with the whole statement, without the ";".
  RunResult unknown = Table({}, "METADATA getTables;\n");
  EXPECT_EQ(unknown.out, "Unknown metadata method \"METADATA getTables\".\n");
  // (Piped, a ";" after the open double quote would not end the statement.)
  RunResult quoted = Table({"-execute", "metadata   get\"Tables\\"});
  // Runs of spaces after the keyword are dropped, and a double quote or backslash in the name is
  // escaped with a backslash in the message.
  EXPECT_EQ(quoted.out, "Unknown metadata method \"get\\\"Tables\\\\\".\n");

  // horizontal switches to the column format for what follows.
  server_->Sql("INSERT INTO t1 VALUES (7);");
  RunResult horizontal = Table({}, "metadata horizontal;\nselect id from t1;\n");
  // The column format: the header, a dash line as wide as the header, the rows, then the summary.
  EXPECT_EQ(Normalize(horizontal.out), "id\n--\n7\n1 rows in set (N ms)\n");

  // -max-rows counts per listing; -output plays no part.
  RunResult cut = Table({"-format", "csv", "-csvNoHeader", "-max-rows", "2", "-output", dir_.path() + "/x",
                         "-execute", "tables"});
  // The first two names in sorted order, printed on standard output even though "-output" names a
  // file.
  EXPECT_EQ(cut.out, "m1003\nm1004\n");
  EXPECT_EQ(cut.err, "kestrom-cli: result truncated_at=2\n");
}

TEST_F(ShellMetaAvatica, VersionOnEveryAvaticaEngine) {
  // The tsdb engine reads the server version from the management endpoint, with exactly one GET.
  RunResult tsdb = Tsdb({"-execute", "version"});
  EXPECT_EQ(tsdb.exit_code, 0) << tsdb.err;
  EXPECT_EQ(tsdb.out, std::string("kestrom-cli version: unknown\nkestrom-server version: ") + kTestServerVersion +
                          "\n");
  EXPECT_EQ(Count("GET /api/version"), 1);

  // The body as it is: a final line end leaves an empty line.
  server_->SetManagementReply("/api/version", 200, "3.3.0\n");
  // "ping" prints the same as "version"; with "-format json" both lines go to standard error, and
  // the body's own line end plus the added one leaves an empty line.
  RunResult newline = Tsdb({"-format", "json", "-execute", "ping"});
  EXPECT_EQ(newline.out, "");
  EXPECT_EQ(newline.err, "kestrom-cli version: unknown\nkestrom-server version: 3.3.0\n\n");

  // The table engine and a plain "jdbc:other" URL print the same server version text, and neither
  // uses the scripted management reply.
  RunResult table = Table({"-execute", "ping"});
  EXPECT_EQ(table.out, "kestrom-cli version: unknown\nkestrom-server version: 2.9.6-test|Kestrom test server|sqlite\n");
  RunResult plain = Run("jdbc:other", {"-execute", "version"});
  EXPECT_EQ(plain.out, table.out);
}

TEST_F(ShellMetaAvatica, ManagementFailuresAreFailures) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  // 401 maps to the authentication message and any other status to one naming the code; the body
  // plays no part.
  const std::vector<Case> cases = {
      {401, "", "error authentication failed."},
      {404, "no such page", "error unexpected http status: 404"},
      {500, "boom", "error unexpected http status: 500"},
  };
  for (const Case& c : cases) {
    server_->SetManagementReply("/api/version", c.status, c.body);
    RunResult r = Tsdb({"-execute", "version"});
    EXPECT_EQ(r.exit_code, 1) << c.status;
    EXPECT_EQ(r.out, "") << c.status;
    // Written at once, then reported by the caller.
    EXPECT_EQ(r.err, c.message + "\nERR: " + c.message + "\n") << c.status;

    // Each endpoint has its own scripted reply, so both are set for every case.
    server_->SetManagementReply("/api/stats_tables_all", c.status, c.body);
    RunResult s = Tsdb({"-execute", "stats"});
    EXPECT_EQ(s.exit_code, 1) << c.status;
    EXPECT_EQ(s.out, "") << c.status;
    EXPECT_EQ(s.err, "ERR: " + c.message + "\n") << c.status;
  }
}

TEST_F(ShellMetaAvatica, RedirectIsNotFollowed) {
  TempDir other_dir;
  // A second server only as redirect target, so its request log shows whether the redirect was
  // followed.
  AvaticaServer other(AvaticaServerOptions{}, other_dir.path() + "/db.sqlite");
  for (const std::string path : {"/api/version", "/api/stats_tables_all"}) {
    // Both endpoints answer 302 with a Location pointing at the matching path on the second
    // server.
    server_->SetManagementReply(path, 302, "", {{"Location", other.url() + path}});
  }
  RunResult ping = Tsdb({"-execute", "version"});
  EXPECT_EQ(ping.exit_code, 1);
  EXPECT_EQ(ping.out, "");
  EXPECT_NE(ping.err.find("error unexpected http status: 302"), std::string::npos) << ping.err;
  RunResult stats = Tsdb({"-execute", "stats"});
  EXPECT_EQ(stats.exit_code, 1);
  EXPECT_NE(stats.err.find("error unexpected http status: 302"), std::string::npos) << stats.err;
  // Nothing, and no credentials least of all, reached the second host.
  EXPECT_TRUE(other.Requests().empty());
}

// A server with Basic authentication needs its own options, so this test builds its arguments
// without the fixture's Run.
TEST(ShellMetaAvaticaLogin, ManagementEndpointsCarryBasicCredentials) {
  TempDir dir;
  AvaticaServerOptions o;
  o.auth = AvaticaServerOptions::Auth::kBasic;
  o.user = "u";
  o.password = kPassword;
  AvaticaServer server(o, dir.path() + "/db.sqlite");
  // One node "n1" with table "t" in its "default" database.
  server.SetManagementReply("/api/stats_tables_all", 200, R"({"n1": {"default": {"t": {"valuesWritten": 3}}}})");
  const std::vector<std::string> base = {"-url", "jdbc:kestrom:tsdb:url=" + server.url(), "-username", "u",
                                         "-format", "csv"};
  auto run = [&](const std::string& password, const std::string& command) {
    std::vector<std::string> args = base;
    args.push_back("-execute");
    args.push_back(command);
    return RunCli(args, RunOptions{.env = {{"KESTROM_PASSWORD", password}}});
  };
  RunResult ok = run(kPassword, "version");
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_TRUE(ok.out.ends_with(std::string("kestrom-server version: ") + kTestServerVersion + "\n")) << ok.out;
  RunResult stats = run(kPassword, "stats");
  EXPECT_EQ(stats.out, "table,valuesWritten\nt,3\n");
  // The metadata client of "columns" logs in the same way.
  server.Sql("CREATE TABLE t (v INT);");
  RunResult columns = run(kPassword, "columns kestrom.t");
  EXPECT_EQ(columns.exit_code, 0) << columns.err;
  EXPECT_EQ(columns.out, std::string(kColumnsHeader) + "kestrom,kestrom,t,v,INTEGER,1\n");
  // Only the "version" and "stats" runs send GET requests, one each, which makes 2; each must
  // carry a Basic header. The "columns" run's requests are not counted here.
  int gets = 0;
  for (const LoggedRequest& r : server.Requests()) {
    if (r.name.rfind("GET ", 0) != 0) continue;
    ++gets;
    EXPECT_EQ(r.authorization.rfind("Basic ", 0), 0u) << r.name;
  }
  EXPECT_EQ(gets, 2);

  // A wrong password: once from the command, once from the report. The
  // shell still starts, since the time-series engine's check connection
  // fails first; -skipCheckConnect lets the command run.
  std::vector<std::string> args = base;
  for (const char* a : {"-skipCheckConnect", "-execute", "version"}) args.push_back(a);
  RunResult wrong = RunCli(args, RunOptions{.env = {{"KESTROM_PASSWORD", "wrong-pw"}}});
  EXPECT_NE(wrong.exit_code, 0);
  // The message appears twice, as in the fixture's failure cases.
  EXPECT_NE(wrong.err.find("error authentication failed.\nERR: error authentication failed.\n"), std::string::npos)
      << wrong.err;
  // The wrong password is never echoed.
  EXPECT_EQ(wrong.err.find("wrong-pw"), std::string::npos);
}

TEST_F(ShellMetaAvatica, StatsMergeNodesAndFilter) {
  // Values for the same table are added across nodes: t2 is 5 from node-a plus 7 from node-b,
  // which is 12. A null node and non-numeric fields such as "other" add nothing.
  server_->SetManagementReply("/api/stats_tables_all", 200,
                              R"({"node-a": {"default": {"t2": {"valuesWritten": 5, "other": "x"},
                                                         "t1": {"valuesWritten": 1}},
                                             "db1": {"x": {"valuesWritten": 9}}},
                                  "node-b": {"default": {"t2": {"valuesWritten": 7}, "t3": {"valuesWritten": 2}},
                                             "db2": {"y": {"valuesWritten": 4}}},
                                  "node-c": null})");
  struct Case {
    std::vector<std::string> args;
    std::string command, out;
  };
  // Without "-database" only each node's "default" database counts. "stats t2" without "table"
  // ignores its argument and lists all tables, and rows come sorted by table name.
  const std::vector<Case> cases = {
      {{}, "stats", "table,valuesWritten\nt1,1\nt2,12\nt3,2\n"},
      {{}, "stats table t2", "table,valuesWritten\nt2,12\n"},
      {{}, "stats t2", "table,valuesWritten\nt1,1\nt2,12\nt3,2\n"},
      {{}, "stats table nope", "table,valuesWritten\n"},
      {{"-database", "db1"}, "stats", "table,valuesWritten\nx,9\n"},
      {{"-database", "db2"}, "stats", "table,valuesWritten\ny,4\n"},
      {{"-database", "db3"}, "stats", "table,valuesWritten\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    for (const std::string& a : {std::string("-format"), std::string("csv"), std::string("-execute"), c.command}) {
      args.push_back(a);
    }
    RunResult r = Tsdb(args);
    EXPECT_EQ(r.exit_code, 0) << c.command << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.command;
    EXPECT_EQ(r.err, "") << c.command;
  }
  RunResult table = Tsdb({"-execute", "stats"});
  EXPECT_EQ(table.out,
            "+-------+---------------+\n| table | valuesWritten |\n+-------+---------------+\n"
            "| t1    | 1             |\n| t2    | 12            |\n| t3    | 2             |\n"
            "+-------+---------------+\n");

  // No node at all: nothing.
  server_->SetManagementReply("/api/stats_tables_all", 200, "{}");
  // With no node, nothing is printed, not even the header.
  RunResult none = Tsdb({"-execute", "stats"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "");

  // Malformed JSON and the wrong shape are failures.
  for (const std::string body :
       {"{\"n\": {\"default\": ", "[1, 2]", "{\"n\": {\"default\": {\"t\": {\"valuesWritten\": \"many\"}}}}"}) {
    server_->SetManagementReply("/api/stats_tables_all", 200, body);
    RunResult bad = Tsdb({"-execute", "stats"});
    EXPECT_EQ(bad.exit_code, 1) << body;
    EXPECT_EQ(bad.out, "") << body;
    EXPECT_EQ(bad.err.rfind("ERR: invalid stats answer: ", 0), 0u) << bad.err;
  }

  // Only the time-series engine has the statistics.
  RunResult other = Table({"-execute", "stats"});
  EXPECT_EQ(other.err, "ERR: This command is only supported by TSDB Avatica\n");
  // 12 GETs: 7 cases, the table-format run, the empty reply and 3 bad bodies. The table engine's
  // refusal sends none.
  EXPECT_EQ(Count("GET /api/stats_tables_all"), 12);
}

TEST_F(ShellMetaAvatica, Exists) {
  // The lookup is by exact name in the default schema, so T1 is not found there. "exists t1"
  // without "table" looks up an empty name.
  RunResult r = Table({}, "exists table t1\nexists table T1\nexists t1\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Table t1 does exist\nTable T1 does not exist\nTable  does not exist\n");
  // With json format the answer goes to standard error.
  RunResult json = Tsdb({"-format", "json", "-execute", "exists table t2"});
  EXPECT_EQ(json.out, "");
  EXPECT_EQ(json.err, "Table t2 does exist\n");
}

}  // namespace
}  // namespace kestrom::testing
