#include "base/address_secrets.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrom {
namespace {

struct SecretCase {
  std::string name;
  std::string text;
  std::string want;    // HideAddressSecrets
  std::string secret;  // must not survive; empty when there is none
};
void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.name; }

class HideAddressSecretsTest : public ::testing::TestWithParam<SecretCase> {};

TEST_P(HideAddressSecretsTest, LeavesOutEverySecretByte) {
  const SecretCase& c = GetParam();
  const std::string got = HideAddressSecrets(c.text);
  EXPECT_EQ(got, c.want);
  if (!c.secret.empty()) {
    EXPECT_EQ(got.find(c.secret), std::string::npos) << got;
  }
  // The spans cover exactly the bytes that were left out.
  size_t hidden = 0;
  size_t last_end = 0;
  for (const TextSpan& s : FindAddressSecrets(c.text)) {
    EXPECT_LT(s.begin, s.end);
    EXPECT_GE(s.begin, last_end);
    hidden += s.end - s.begin;
    last_end = s.end;
  }
  EXPECT_EQ(c.text.size() - hidden, got.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, HideAddressSecretsTest,
    ::testing::Values(
        // Addresses without a secret stay as they are.
        SecretCase{"MySQLHostPort", "127.0.0.1:3306", "127.0.0.1:3306", ""},
        SecretCase{"MySQLAttributes", "mysql://h:3306?program_name=report&a=1", "mysql://h:3306?program_name=report&a=1",
                   ""},
        SecretCase{"Tsdb", "jdbc:kestrom:tsdb:url=http://h:8242", "jdbc:kestrom:tsdb:url=http://h:8242", ""},
        SecretCase{"UserWithoutPassword", "http://token@h:1", "http://token@h:1", ""},
        SecretCase{"AtInTheQuery", "jdbc:kestrom:tsdb:url=http://h:1?principal=u@EXAMPLE.COM&keytab=/k",
                   "jdbc:kestrom:tsdb:url=http://h:1?principal=u@EXAMPLE.COM&keytab=/k", ""},
        SecretCase{"EmptyPasswordValue", "http://h?password=", "http://h?password=", ""},
        SecretCase{"EmptyUserInfoPassword", "http://u:@h", "http://u:@h", ""},
        SecretCase{"Empty", "", "", ""},

        // The password parameter of the issue and its kin.
        SecretCase{"TsdbQueryPassword", "jdbc:kestrom:tsdb:url=http://127.0.0.1:1?password=QpSecret9",
                   "jdbc:kestrom:tsdb:url=http://127.0.0.1:1?password=", "QpSecret9"},
        SecretCase{"AvaticaPassword", "jdbc:kestrom:tsdb:url=http://h:1?authentication=BASIC&avaticaUser=u&avaticaPassword=QpSecret9",
                   "jdbc:kestrom:tsdb:url=http://h:1?authentication=BASIC&avaticaUser=u&avaticaPassword=", "QpSecret9"},
        SecretCase{"AnyCaseAndKin", "h:3306?PASSWD=s3cret", "h:3306?PASSWD=", "s3cret"},
        SecretCase{"Pwd", "h:3306?a=1&pwd=s3cret", "h:3306?a=1&pwd=", "s3cret"},
        SecretCase{"EscapedName", "http://h?pass%77ord=s3cret", "http://h?pass%77ord=", "s3cret"},
        SecretCase{"AfterSemicolon", "jdbc:kestrom:tsdb:url=http://h:1;password=s3cret", "jdbc:kestrom:tsdb:url=http://h:1;password=",
                   "s3cret"},
        // A typed password may hold "&" or ";": nothing after it is shown.
        SecretCase{"AmpersandInPassword", "http://h?password=s3&cret=1&x=2", "http://h?password=", "cret"},
        SecretCase{"SemicolonInPassword", "jdbc:kestrom:tsdb:url=http://h?password=s3;cret", "jdbc:kestrom:tsdb:url=http://h?password=",
                   "cret"},
        // The diagnostic forms of before: every later parameter goes too.
        SecretCase{"DataSourceText", "http://h?password=a&x=1&avaticaPassword=b&passwordx=c", "http://h?password=", "b"},
        SecretCase{"NoQuery", "no-query", "no-query", ""},

        // User information.
        SecretCase{"UserInfo", "jdbc:kestrom:tsdb:url=http://u:QpSecret9@127.0.0.1:1",
                   "jdbc:kestrom:tsdb:url=http://u:@127.0.0.1:1", "QpSecret9"},
        SecretCase{"UserInfoWithAtAndSlash", "http://bob:s3@c/ret@h:1/p", "http://bob:@h:1/p", "ret"},
        SecretCase{"UserInfoWithColon", "http://bob:s3:cret@h:1", "http://bob:@h:1", "cret"},
        SecretCase{"UserInfoWithoutSlashes", "bob:s3cret@h:3306", "bob:@h:3306", "s3cret"},
        SecretCase{"UserInfoAfterUrlWithoutScheme", "jdbc:kestrom:tsdb:url=bob:s3cret@h:1",
                   "jdbc:kestrom:tsdb:url=bob:@h:1", "s3cret"},
        SecretCase{"MySQLSchemeUserInfo", "mysql://bob:s3cret@h:3306?a=1", "mysql://bob:@h:3306?a=1", "s3cret"},
        SecretCase{"HBaseUserInfo", "hbase://bob:s3cret@zk:2181", "hbase://bob:@zk:2181", "s3cret"},
        SecretCase{"DriverDataSource", "bob:s3@cret@tcp(h:3306)/db?timeout=30s", "bob:@tcp(h:3306)/db?timeout=30s",
                   "cret"},
        SecretCase{"BothKinds", "http://u:one1@h:1/p?a=1&password=two2&b=3", "http://u:@h:1/p?a=1&password=", "two2"},
        SecretCase{"Overlapping", "http://u:a;password=b@h", "http://u:", "b@h"}),
    [](const auto& info) { return info.param.name; });

TEST(HideAddressSecretsTest, BothSecretsOfOneAddressGo) {
  const std::string got = HideAddressSecrets("http://u:one1@h:1/p?a=1&password=two2&b=3");
  EXPECT_EQ(got.find("one1"), std::string::npos);
  EXPECT_EQ(got.find("two2"), std::string::npos);
}

TEST(IsPasswordParameterName, Names) {
  for (const char* yes : {"password", "avaticaPassword", "PASSWORD", "passwd", "db_pwd", "pass%77ord", "Pass%57ord"}) {
    EXPECT_TRUE(IsPasswordParameterName(yes)) << yes;
  }
  for (const char* no : {"user", "avaticaUser", "pass", "principal", "%zz", ""}) {
    EXPECT_FALSE(IsPasswordParameterName(no)) << no;
  }
}

}  // namespace
}  // namespace kestrom
