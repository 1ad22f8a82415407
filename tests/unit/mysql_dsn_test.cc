/*
 * Checks ParseDsn against a table of accepted DSNs, comparing every parsed field, and a table of
 * rejected ones, comparing the exact error text. A cross product of awkward passwords and broken
 * templates then requires that no error message contain any part of the password. A last test
 * covers PathUnescape. Each case is parsed independently, and a failure message names the DSN.
 */
#include "mysql/dsn.h"

#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestrom::mysql {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Attrs = std::vector<std::pair<std::string, std::string>>;

struct Good {
  std::string dsn;
  std::string user, password, host;
  int port;
  std::string addr, db;
  // Defaults let short cases leave out liveness, timeout and attributes: liveness on, no timeout,
  // no attributes.
  bool liveness = true;
  Duration timeout{0};
  Attrs attrs = {};
};

TEST(MySQLDsn, Parses) {
  // The credential split is traced in the second case: the last @ ends the credentials and the
  // first colon splits them, giving user u and password p@ss:w/o(r)d?x. A bare ::1 gains brackets
  // in addr and the default port. The last checkConnLiveness wins. In connectionAttributes the
  // decoded list is split on commas, an empty entry is skipped, and each entry is split at its
  // first colon, so mode:ci:x gives ci:x. There a plus turns into a space, while in the database
  // name it stays a plus.
  const Good cases[] = {
      {"kestrom:pw@tcp(127.0.0.1:3306)/db?checkConnLiveness=true&timeout=30s", "kestrom", "pw", "127.0.0.1", 3306,
       "127.0.0.1:3306", "db", true, seconds(30)},
      // The last "@" ends the credentials, the first ":" splits them.
      {"u:p@ss:w/o(r)d?x@tcp(h:1)/db", "u", "p@ss:w/o(r)d?x", "h", 1, "h:1", "db"},
      {"u:a)/b@tcp(h:1)/d", "u", "a)/b", "h", 1, "h:1", "d"},
      // A password cannot smuggle parameters in.
      {"u:a?timeout=1s&x=y@tcp(h:1)/d?timeout=2s", "u", "a?timeout=1s&x=y", "h", 1, "h:1", "d", true, seconds(2)},
      {"u:@tcp(h:1)/d", "u", "", "h", 1, "h:1", "d"},
      {"u@tcp(h:1)/d", "u", "", "h", 1, "h:1", "d"},
      {"tcp(h:1)/d", "", "", "h", 1, "h:1", "d"},
      {"/d", "", "", "127.0.0.1", 3306, "127.0.0.1:3306", "d"},
      {"u:p@/d", "u", "p", "127.0.0.1", 3306, "127.0.0.1:3306", "d"},
      {"u:p@tcp/d", "u", "p", "127.0.0.1", 3306, "127.0.0.1:3306", "d"},
      {"u:p@tcp(h)/d", "u", "p", "h", 3306, "h:3306", "d"},
      {"u:p@tcp(:4000)/d", "u", "p", "127.0.0.1", 4000, "127.0.0.1:4000", "d"},
      {"u:p@tcp([::1]:3307)/d", "u", "p", "::1", 3307, "[::1]:3307", "d"},
      {"u:p@tcp([::1])/d", "u", "p", "::1", 3306, "[::1]:3306", "d"},
      {"u:p@tcp(::1)/d", "u", "p", "::1", 3306, "[::1]:3306", "d"},
      {"u:p@tcp(h:65535)/", "u", "p", "h", 65535, "h:65535", ""},
      // The database name is percent-decoded; "+" stays.
      {"u:p@tcp(h:1)/we%3Fird%2Fna%25me", "u", "p", "h", 1, "h:1", "we?ird/na%me"},
      {"u:p@tcp(h:1)/a+b", "u", "p", "h", 1, "h:1", "a+b"},
      {"u:p@tcp(h:1)/a%3Fbogus%3D1", "u", "p", "h", 1, "h:1", "a?bogus=1"},
      {"u:p@tcp(h:1)/default?timeout=0", "u", "p", "h", 1, "h:1", "default", true, Duration(0)},
      {"u:p@tcp(h:1)/d?timeout=1.5s&checkConnLiveness=false&", "u", "p", "h", 1, "h:1", "d", false,
       milliseconds(1500)},
      {"u:p@tcp(h:1)/d?checkConnLiveness=0&checkConnLiveness=True", "u", "p", "h", 1, "h:1", "d", true},
      {"u:p@tcp(h:1)/d?connectionAttributes=program%3Akestrom%2Cmode%3Aci%3Ax%2C%2Cblank%3A", "u", "p", "h", 1,
       "h:1", "d", true, Duration(0), Attrs{{"program", "kestrom"}, {"mode", "ci:x"}, {"blank", ""}}},
      {"u:p@tcp(h:1)/d?connectionAttributes=a+b%3Ac", "u", "p", "h", 1, "h:1", "d", true, Duration(0),
       Attrs{{"a b", "c"}}},
  };
  for (const Good& c : cases) {
    auto cfg = ParseDsn(c.dsn);
    ASSERT_TRUE(cfg.has_value()) << c.dsn << ": " << cfg.error().Text();
    EXPECT_EQ(cfg->user, c.user) << c.dsn;
    EXPECT_EQ(cfg->password, c.password) << c.dsn;
    EXPECT_EQ(cfg->host, c.host) << c.dsn;
    EXPECT_EQ(cfg->port, c.port) << c.dsn;
    EXPECT_EQ(cfg->addr, c.addr) << c.dsn;
    EXPECT_EQ(cfg->db, c.db) << c.dsn;
    EXPECT_EQ(cfg->check_conn_liveness, c.liveness) << c.dsn;
    EXPECT_EQ(cfg->timeout, c.timeout) << c.dsn;
    EXPECT_EQ(cfg->connection_attributes, c.attrs) << c.dsn;
  }
}

TEST(MySQLDsn, Refuses) {
  // Texts are compared exactly. Unknown parameters are all named, in the order they appear.
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid DSN: missing the slash separating the database name"},
      {"u:pw@tcp(h:1)", "invalid DSN: missing the slash separating the database name"},
      {"u:pw@tcp(h:1/d", "invalid DSN: network address not terminated (missing closing brace)"},
      {"u:pw@tcp(h:1)x/d", "invalid DSN: did you forget to escape a param value?"},
      {"u:pw@unix(/tmp/sock)/d", "invalid DSN: only the network tcp is supported"},
      {"u:pw@udp(h:1)/d", "invalid DSN: only the network tcp is supported"},
      {"u:pw@tcp(h:0)/d", "invalid DSN: invalid port in network address"},
      {"u:pw@tcp(h:65536)/d", "invalid DSN: invalid port in network address"},
      {"u:pw@tcp(h:x)/d", "invalid DSN: invalid port in network address"},
      {"u:pw@tcp(h:)/d", "invalid DSN: invalid port in network address"},
      {"u:pw@tcp(h:+1)/d", "invalid DSN: invalid port in network address"},
      {"u:pw@tcp([::1)/d", "invalid DSN: missing \"]\" in network address"},
      {"u:pw@tcp([::1]x)/d", "invalid DSN: unexpected text after \"]\" in network address"},
      {"/d?bogus=1", "invalid DSN: unknown parameter \"bogus\""},
      {"/d?parseTime=true", "invalid DSN: unknown parameter \"parseTime\""},
      {"/d?a=1&timeout=1s&b", "invalid DSN: unknown parameters \"a\", \"b\""},
      {"/d?checkConnLiveness=yes", "invalid bool value: yes"},
      {"/d?checkConnLiveness", "invalid bool value: "},
      {"/d?timeout=abc", "time: invalid duration \"abc\""},
      {"/d?timeout=5", "time: missing unit in duration \"5\""},
      {"/d?timeout=-1s", "invalid DSN: negative timeout \"-1s\""},
      {"/d%zz", "invalid dbname \"d%zz\": invalid URL escape \"%zz\""},
      {"/d%", "invalid dbname \"d%\": invalid URL escape \"%\""},
      {"/d%4", "invalid dbname \"d%4\": invalid URL escape \"%4\""},
      {"/d?connectionAttributes=%zz", "invalid connectionAttributes value: invalid URL escape \"%zz\""},
      {"/d?connectionAttributes=a%3Ab%2Cnovalue",
       "invalid connectionAttributes value: entry \"novalue\" has no \":\""},
  };
  for (const auto& [dsn, want] : cases) {
    auto cfg = ParseDsn(dsn);
    ASSERT_FALSE(cfg.has_value()) << dsn;
    EXPECT_EQ(cfg.error().Text(), want) << dsn;
  }
}

// The shell writes the password unescaped; whatever else is wrong with the
// text, no error may show it (or any piece of it).
TEST(MySQLDsn, ErrorsNeverShowThePassword) {
  // The passwords contain @, colons, parentheses, slashes, stray escapes and parameter text, so
  // they collide with the DSN syntax that the templates break.
  const std::string passwords[] = {"S3cr3tPw", "S3cr3t@:/()?%zz=&x", "S3cr3t)/(", "S3cr3t/%zz?bogus=1",
                                   "S3cr3t?timeout=abc", "S3cr3t@tcp(h:0)"};
  const char* templates[] = {
      "u:{}@tcp(h:1)/d?timeout=abc",
      "u:{}@tcp(h:1)/d?bogus=1",
      "u:{}@tcp(h:1)/d%zz?timeout=30s",
      "u:{}@tcp(h:0)/d?timeout=30s",
      "u:{}@tcp(h:1/d?timeout=30s",
      "u:{}@tcp(h:1)x/d",
      "u:{}@unix(h)/d",
      "u:{}@tcp(h:1)",
      "u:{}",
      "u:{}@tcp(h:1)/d?checkConnLiveness=maybe",
      "u:{}@tcp(h:1)/d?connectionAttributes=oops",
      "u:{}@tcp([h)/d",
  };
  for (const std::string& pw : passwords) {
    for (const char* t : templates) {
      // The template is not a compile-time constant, so fmt::runtime is needed to format it.
      std::string dsn = fmt::format(fmt::runtime(t), pw);
      auto cfg = ParseDsn(dsn);
      ASSERT_FALSE(cfg.has_value()) << dsn;
      // S3cr3t is common to all the passwords, so even a partial echo of one in an error is
      // caught.
      EXPECT_EQ(cfg.error().Text().find("S3cr3t"), std::string::npos) << dsn << " -> " << cfg.error().Text();
    }
  }
}

TEST(MySQLDsn, PathUnescape) {
  // Lowercase hex is accepted, + is kept, and %00 yields a NUL byte. The expected string is
  // therefore built with an explicit length of 8, because a plain literal would end at the NUL.
  EXPECT_EQ(PathUnescape("a%2Fb%2fc+d%00").value(), std::string("a/b/c+d\0", 8));
  EXPECT_EQ(PathUnescape("%zz").error().Text(), "invalid URL escape \"%zz\"");
  EXPECT_EQ(PathUnescape("x%a").error().Text(), "invalid URL escape \"%a\"");
}

}  // namespace
}  // namespace kestrom::mysql
