#include "quillet/history_redact.h"

#include <string>

#include <gtest/gtest.h>

namespace kestrom::quillet {
namespace {

struct RedactCase {
  std::string name;
  std::string text;
  std::string want;
  std::string secret;  // must not survive; empty when there is none
};

class RedactHistoryEntryTest : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactHistoryEntryTest, Redacts) {
  const RedactCase& c = GetParam();
  const std::string got = RedactHistoryEntry(c.text);
  EXPECT_EQ(got, c.want);
  if (!c.secret.empty()) {
    EXPECT_EQ(got.find(c.secret), std::string::npos) << got;
  }
}

const std::string kTsdb = "jdbc:kestrom:tsdb:url=http://h:8242";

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
                   "connect mysql://h:3306?charset=utf8 u", ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestrom::quillet
