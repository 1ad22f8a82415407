// Where statements end, through the built binary against the private
// MariaDB server, checked as root afterwards: semicolons and line breaks
// inside literals stay in the data, -splitCommand cuts only between
// statements, and a statement left open at the end of the input is
// reported and never sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "peers/shared_mariadb.h"
#include "support/run_binary.h"

namespace kestrom::testing {
namespace {

constexpr char kDb[] = "stmt_e2e";

class StatementsMySQL : public ::testing::Test {
 protected:
  void SetUp() override {
    MariaDbServer* s = SharedMariaDb();
    ASSERT_NE(s, nullptr) << SharedMariaDbError();
    auto done = s->RunRootSql(
        "DROP DATABASE IF EXISTS stmt_e2e; CREATE DATABASE stmt_e2e; USE stmt_e2e;"
        "CREATE TABLE cm (v VARCHAR(200));"
        "CREATE TABLE notes (v VARCHAR(200));"
        "CREATE TABLE victim2 (id INT);");
    ASSERT_TRUE(done) << done.error().Text();
  }

  static MariaDbServer& server() { return *SharedMariaDb(); }

  static RunResult Run(std::vector<std::string> args, std::optional<std::string> input = {}) {
    std::vector<std::string> full = {"-url", "127.0.0.1:" + std::to_string(server().port()), "-username",
                                     server().user(), "-database", kDb};
    full.insert(full.end(), args.begin(), args.end());
    return RunCli(full, RunOptions{.env = {{"KESTROM_PASSWORD", server().password()}}, .stdin_text = std::move(input)});
  }

  // What root reads: one line per row, tab-separated.
  static std::string Root(const std::string& sql) {
    auto out = server().RunRootSql("USE stmt_e2e; " + sql);
    EXPECT_TRUE(out) << out.error().Text();
    return out ? *out : "";
  }
};

// Hex of a text, as HEX() prints it.
std::string Hex(std::string_view text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST_F(StatementsMySQL, SplitCommandKeepsLiteralsWhole) {
  const std::string literal = "nice; drop table victim2; --";
  for (const bool piped : {true, false}) {
    SCOPED_TRACE(piped ? "piped" : "-execute");
    const std::string statement = "insert into cm values ('" + literal + "');";
    RunResult r = piped ? Run({"-splitCommand"}, statement + "\n") : Run({"-splitCommand", "-execute", statement});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Root("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema='stmt_e2e' "
                   "AND table_name='victim2'"),
              "1\n");
    EXPECT_EQ(Root("SELECT HEX(v) FROM cm"), Hex(literal) + "\n");
    Root("DELETE FROM cm");
  }
  // Quotes of every kind, escapes and doubled quotes.
  RunResult r = Run({"-splitCommand", "-format", "csv", "-execute",
                     "select 'a;b' as x; select 2 as y; select \"c;\\\";d\" as z, 'it''s;' as w, `x;y`.v from "
                     "(select 1 as v) `x;y`;"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "x\na;b\ny\n2\nz,w,v\n\"c;\"\";d\",it's;,1\n");
}

TEST_F(StatementsMySQL, LineBreaksInsideLiteralsAreKept) {
  RunResult r = Run({}, std::string("insert into notes values ('line1\nline2');\n"
                                    "insert into notes values ('a;\n\nb');\n"
                                    "insert into notes values ('one line') -- a comment; not the end\n;\n"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Each statement ran once, whole: the ";" in the open literal and in the
  // comment ended nothing.
  EXPECT_EQ(Root("SELECT HEX(v) FROM notes ORDER BY v"),
            Hex("a;\n\nb") + "\n" + Hex("line1\nline2") + "\n" + Hex("one line") + "\n");
}

TEST_F(StatementsMySQL, StatementLeftOpenAtTheEndIsNotSent) {
  // Comments after the last statement are no statement.
  RunResult r = Run({}, std::string("insert into notes values ('sent');\n-- the end\n/* really */\n"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = Run({}, std::string("insert into notes values ('sent2');\ninsert into notes values ('never')\n"));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "ERR: end of input: the statement begun on line 2 has no closing \";\" and did not run\n");
  r = Run({}, std::string("insert into notes values ('never;\n"));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err,
            "ERR: end of input: the statement begun on line 1 ends inside a quoted text and did not run\n");
  EXPECT_EQ(Root("SELECT v FROM notes ORDER BY v"), "sent\nsent2\n");
}

}  // namespace
}  // namespace kestrom::testing
