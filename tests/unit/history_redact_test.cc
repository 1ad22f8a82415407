/*
 * Checks RedactHistoryEntry, which turns a typed entry into the text stored in history, against a
 * table of inputs and exact expected outputs. For a connect entry, the password word and
 * everything after the user name are dropped. Passwords inside the connection address are emptied.
 * In SQL statements, password literals are replaced by <secret>. Each table row may also name a
 * fragment that must not appear anywhere in the output. A second test passes the text gathered
 * from earlier lines of a multi-line statement, so that the current line is judged in that
 * context.
 */
#include "quillet/history_redact.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrom::quillet {
namespace {

// One table row. Its name becomes the gtest case name through the lambda at the end of the
// instantiation, so it must stay a plain identifier with no blanks.
struct RedactCase {
  std::string name;
  // The raw entry as typed, including blanks, quotes and bytes that are not valid UTF-8.
  std::string text;
  // The complete expected output, compared for exact equality, so blank collapsing and dropped
  // separators show up here too.
  std::string want;
  std::string secret;  // must not survive; empty when there is none
};
// gtest finds this overload by argument lookup when it prints a parameter, so failure messages
// show only the case name instead of the full strings.
void PrintTo(const RedactCase& c, std::ostream* os) { *os << c.name; }

class RedactHistoryEntryTest : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactHistoryEntryTest, Redacts) {
  const RedactCase& c = GetParam();
  // The single-argument call: the entry is read with no earlier lines before it.
  const std::string got = RedactHistoryEntry(c.text);
  EXPECT_EQ(got, c.want);
  // The guard is needed because find of an empty string returns 0, not npos, so rows with no
  // secret would always fail this check.
  if (!c.secret.empty()) {
    // This runs even when the output already differs from want. A table mistake that leaves the
    // secret in want is then still caught, and the streamed output shows what came back.
    EXPECT_EQ(got.find(c.secret), std::string::npos) << got;
  }
}

// An address word that holds ":" and "=" and stays whole. The table shows that a password
// parameter loses everything from its "=" to the end of the address word. For example,
// ";avaticaPassword=s3;cret&x=1" becomes ";avaticaPassword=", and "?PASSWORD=s3cret&a=1" becomes
// "?PASSWORD=". In user info, the text from ":" to the last "@" goes: "bob:s3@cret@h:1" becomes
// "bob:@h:1".
const std::string kTsdb = "jdbc:kestrom:tsdb:url=http://h:8242";

// In a connect entry, the kept words are joined with single blanks and trimmed, so "   connect \t
// a   u    s3cret  " becomes "connect a u". Text before the connect part keeps its ";" but loses
// the blank after it: "select 1; connect a u s3cret" becomes "select 1;connect a u". A ";" right
// after the word is split off, so "connect;a u s3cret" becomes "connect ;a u". Only the first
// connect part counts; the text after it is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, RedactHistoryEntryTest,
    ::testing::Values(
        // Texts without a connect part come back as they are.
        RedactCase{"Statement", "select 1;", "select 1;", ""},
        RedactCase{"Empty", "", "", ""},
        RedactCase{"ShellCommand", "use db ", "use db ", ""},
        RedactCase{"ConnectInsideAWord", "connections a b c", "connections a b c", ""},
        RedactCase{"ConnectNotFirst", "select 'connect a u p'", "select 'connect a u p'", ""},

        RedactCase{"Plain", "connect " + kTsdb + " root s3cret", "connect " + kTsdb + " root", "s3cret"},
        RedactCase{"Upper", "CONNECT " + kTsdb + " root s3cret", "CONNECT " + kTsdb + " root", "s3cret"},
        RedactCase{"Mixed", "CoNnEcT a u s3cret", "CoNnEcT a u", "s3cret"},
        RedactCase{"Bang", "!connect a u s3cret", "!connect a u", "s3cret"},
        RedactCase{"BangUpper", "!CONNECT a u s3cret", "!CONNECT a u", "s3cret"},
        RedactCase{"BangBlank", "! connect a u s3cret", "! connect a u", "s3cret"},
        RedactCase{"TwoBangs", "!!connect a u s3cret", "!!connect a u", "s3cret"},
        RedactCase{"LeadingAndInnerBlanks", "   connect \t a   u    s3cret  ", "connect a u", "s3cret"},
        RedactCase{"TrailingSemicolon", "connect a u s3cret;", "connect a u", "s3cret"},
        RedactCase{"AddressOnly", "connect a", "connect a", ""},
        RedactCase{"AddressAndUser", "connect a u ", "connect a u", ""},
        RedactCase{"WordAlone", "connect", "connect", ""},

        // The address may hold ";": everything after the user name goes.
        RedactCase{"SemicolonInAddress", "connect jdbc:kestrom:tsdb:url=http://h:1;x=y user secret",
                   "connect jdbc:kestrom:tsdb:url=http://h:1;x=y user", "secret"},
        RedactCase{"SemicolonInPassword", "connect a u pa;ss", "connect a u", "ss"},
        RedactCase{"SemicolonsInPasswordAndEnd", "connect a u ;pa;ss;", "connect a u", "pa"},
        RedactCase{"QuotedPasswordWithBlank", "connect a u 'my s3cret'", "connect a u", "s3cret"},
        RedactCase{"DoubleQuotedWithSemicolon", "connect a u \"x;s3cret y\"", "connect a u", "s3cret"},
        RedactCase{"StatementAfterIsDropped", "connect a u s3cret; select 1;", "connect a u", "s3cret"},
        RedactCase{"SemicolonRightAfterWord", "connect;a u s3cret", "connect ;a u", "s3cret"},

        // Parts before the connect part and their ";" stay as they are.
        RedactCase{"AfterStatement", "select 1; connect a u s3cret", "select 1;connect a u", "s3cret"},
        RedactCase{"BetweenStatements", "select 1;connect a u s3cret; select 2;", "select 1;connect a u",
                   "s3cret"},
        RedactCase{"FirstConnectWins", "connect a u s3cret;connect b v 0ther", "connect a u", "0ther"},

        // Unicode white space and control characters separate words too.
        RedactCase{"NoBreakSpace", "connect a u\u00a0s3cret", "connect a u", "s3cret"},
        RedactCase{"IdeographicSpace", "connect\u3000a\u3000u\u3000s3cret", "connect a u", "s3cret"},
        RedactCase{"ControlCharacter", "connect a u\x1fs3cret", "connect a u", "s3cret"},
        RedactCase{"InvalidUtf8KeptInWords", "connect a\xff u s3cret", "connect a\xff u", "s3cret"},

        // Secrets inside the address.
        RedactCase{"UserInfoPassword", "connect http://bob:s3cret@h:1 bob x", "connect http://bob:@h:1 bob",
                   "s3cret"},
        RedactCase{"UserInfoPasswordWithAt", "connect http://bob:s3@cret@h:1 bob", "connect http://bob:@h:1 bob",
                   "s3"},
        RedactCase{"AvaticaPasswordParameter",
                   "connect " + kTsdb + ";avaticaPassword=s3;cret&x=1 root pw",
                   "connect " + kTsdb + ";avaticaPassword= root", "s3"},
        RedactCase{"QueryPasswordAnyCase", "connect h:3306?PASSWORD=s3cret&a=1 u p",
                   "connect h:3306?PASSWORD= u", "s3cret"},
        RedactCase{"PwdParameter", "connect h:3306?a=1&pwd=s3cret u", "connect h:3306?a=1&pwd= u", "s3cret"},
        RedactCase{"NoPasswordParameterUnchanged", "connect mysql://h:3306?charset=utf8 u p",
                   "connect mysql://h:3306?charset=utf8 u", ""},

        // Passwords of SQL statements: the literal becomes "<secret>", the
        // statement stays as typed around it.
        RedactCase{"CreateUser", "create user bob identified by 'S3cret';", "create user bob identified by <secret>;",
                   "S3cret"},
        RedactCase{"CreateUserAtHost", "CREATE USER 'bob'@'%' IDENTIFIED BY 'S3cret'",
                   "CREATE USER 'bob'@'%' IDENTIFIED BY <secret>", "S3cret"},
        RedactCase{"AlterUserDoubleQuotes", "Alter User bob Identified By \"S3cret\"",
                   "Alter User bob Identified By <secret>", "S3cret"},
        RedactCase{"Grant", "grant all on db.* to bob identified by 'S3cret' with grant option;",
                   "grant all on db.* to bob identified by <secret> with grant option;", "S3cret"},
        RedactCase{"SetPasswordFunction", "set password for bob = password('S3cret');",
                   "set password for bob = password(<secret>);", "S3cret"},
        RedactCase{"SetPasswordLiteral", "SET PASSWORD = 'S3cret'", "SET PASSWORD = <secret>", "S3cret"},
        RedactCase{"SetPasswordForUserAtHost", "set password for 'bob'@'localhost' = '*S3cret'",
                   "set password for 'bob'@'localhost' = <secret>", "S3cret"},
        RedactCase{"OldPassword", "set password = old_password('S3cret')", "set password = old_password(<secret>)",
                   "S3cret"},
        RedactCase{"PasswordOfAnExpression", "select password(concat('S3', 'cret')), 1",
                   "select password(<secret>), 1", "S3"},
        RedactCase{"IdentifiedWithBy", "alter user bob identified with mysql_native_password by 'S3cret'",
                   "alter user bob identified with mysql_native_password by <secret>", "S3cret"},
        RedactCase{"IdentifiedWithAs", "create user bob identified with 'caching_sha2_password' as '$A$005$S3cret'",
                   "create user bob identified with 'caching_sha2_password' as <secret>", "S3cret"},
        RedactCase{"IdentifiedByPassword", "create user bob identified by password '*S3cretHash'",
                   "create user bob identified by password <secret>", "S3cret"},
        RedactCase{"ViaUsingPassword", "create user bob identified via ed25519 using password('S3cret')",
                   "create user bob identified via ed25519 using password(<secret>)", "S3cret"},
        RedactCase{"ViaChain", "alter user bob identified via a using 'S3cret' or b using 'S3cret2' or unix_socket",
                   "alter user bob identified via a using <secret> or b using <secret> or unix_socket", "S3cret"},
        RedactCase{"ReplaceCurrent", "alter user bob identified by 'new' replace 'S3cret'",
                   "alter user bob identified by <secret> replace <secret>", "S3cret"},
        RedactCase{"MasterPassword", "change master to master_host='h', master_password='S3cret'",
                   "change master to master_host='h', master_password=<secret>", "S3cret"},
        RedactCase{"UpdatePasswordColumn", "update users set password = 'S3cret' where id = 1",
                   "update users set password = <secret> where id = 1", "S3cret"},
        // Quotes and escapes inside the literal: every reading of the text
        // loses the whole secret.
        RedactCase{"BackslashQuote", "create user bob identified by 'S3\\'Zq7'", "create user bob identified by <secret>",
                   "Zq7"},
        RedactCase{"DoubledQuote", "create user bob identified by 'S3''Zq7' password expire",
                   "create user bob identified by <secret> password expire", "Zq7"},
        RedactCase{"AdjacentLiterals", "create user bob identified by 'S3' \"Zq7\"", "create user bob identified by <secret>",
                   "Zq7"},
        RedactCase{"Introducer", "create user bob identified by _utf8mb4'S3cret'", "create user bob identified by <secret>",
                   "S3cret"},
        RedactCase{"SemicolonInLiteral", "create user bob identified by 'a;S3cret'",
                   "create user bob identified by <secret>", "S3cret"},
        RedactCase{"ConnectInsideLiteral", "create user bob identified by 'a;connect b c S3cret'",
                   "create user bob identified by <secret>", "S3cret"},
        RedactCase{"CommentBetween", "create user bob identified /* by */ by -- x\n 'S3cret'",
                   "create user bob identified /* by */ by -- x\n <secret>", "S3cret"},
        RedactCase{"ExecutableComment", "create user bob /*!50700 identified by 'S3cret' */",
                   "create user bob /*!50700 identified by <secret> */", "S3cret"},
        RedactCase{"OpenLiteral", "create user bob identified by 'S3cr", "create user bob identified by <secret>", "S3cr"},
        RedactCase{"SeveralStatements",
                   "select 1; create user a identified by 'S3cret'; create user b identified by 'S3cret2'",
                   "select 1; create user a identified by <secret>; create user b identified by <secret>", "S3cret"},
        RedactCase{"BeforeAConnect", "set password = 'S3cret'; connect a u p", "set password = <secret>;connect a u",
                   "S3cret"},
        // Look-alikes stay.
        RedactCase{"QuotedKeywords", "select 'identified by' as x, 'x' from t order by 'x'",
                   "select 'identified by' as x, 'x' from t order by 'x'", ""},
        RedactCase{"PasswordColumn", "select password from users where name = 'bob'",
                   "select password from users where name = 'bob'", ""},
        RedactCase{"ReplaceFunction", "select replace(name, 'a', 'b') from t", "select replace(name, 'a', 'b') from t",
                   ""},
        RedactCase{"IdentifiedByRandom", "create user bob identified by random password",
                   "create user bob identified by random password", ""}),
    [](const auto& info) { return info.param.name; });

// A line of a statement typed over several lines is read together with
// the text gathered before it.
TEST(RedactHistoryEntryTest, LineReadWithTheStatementItContinues) {
  // gathered is the text of earlier lines and line is the current one. want is the redacted
  // current line alone, never including the gathered text.
  struct Case {
    std::string gathered, line, want;
  };
  // "identified by " in gathered makes the literal that opens the line a password, so it gives
  // "<secret>;". A literal left open in gathered, as in 'S3 followed by cret', is redacted up to
  // its closing quote. The last row shows that a line starting with connect is still cut after the
  // user name, even though gathered leaves a quote open.
  for (const Case& c : std::vector<Case>{
           {"create user bob identified by ", "'S3cret';", "<secret>;"},
           {"create user bob identified ", "by 'S3cret' password expire;", "by <secret> password expire;"},
           {"create user bob identified by 'S3 ", "cret';", "<secret>;"},
           {"set password = password( ", "'S3cret');", "<secret>);"},
           {"select 1 ", "from t;", "from t;"},
           {"", "create user bob identified by 'S3cret';", "create user bob identified by <secret>;"},
           {"select 'a ", "connect x u S3cret", "connect x u"},
       }) {
    // On failure, both parts are printed with "|" between them, so it is clear where the line
    // split fell.
    EXPECT_EQ(RedactHistoryEntry(c.line, c.gathered), c.want) << c.gathered << "|" << c.line;
  }
}

}  // namespace
}  // namespace kestrom::quillet
