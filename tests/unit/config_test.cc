#include "cli/config.h"

#include <gtest/gtest.h>

#include "base/writer.h"

namespace kestrom::cli {
namespace {

struct AddrCase {
  std::string name{};
  std::string address{};
  EngineType engine{};
  std::string error{};  // empty: success
  // Expected parsed fields.
  std::string scheme_host{};  // Avatica: "scheme://host"
  std::string host_port{};    // MySQL and HBase: "host:port"
  std::string attrs{};        // MySQL attributes
};
void PrintTo(const AddrCase& c, std::ostream* os) { *os << c.name; }

class ParseAddrTest : public ::testing::TestWithParam<AddrCase> {};

TEST_P(ParseAddrTest, RecognisesForm) {
  const AddrCase& c = GetParam();
  Config config;
  Status st = config.ParseAddr(c.address);
  EXPECT_EQ(config.RawAddress, c.address);
  EXPECT_EQ(config.Engine, c.engine);
  if (!c.error.empty()) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.error);
    EXPECT_TRUE(config.EmptyAddr());
    return;
  }
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_FALSE(config.EmptyAddr());
  if (isAvatica(c.engine)) {
    EXPECT_EQ(config.AvaticaUrl->scheme + "://" + config.AvaticaUrl->host, c.scheme_host);
  } else if (isHBase(c.engine)) {
    EXPECT_EQ(config.HBaseAddr->String(), c.host_port);
  } else {
    EXPECT_EQ(config.MySQLUrl->String(), c.host_port);
    EXPECT_EQ(config.MySQLUrl->ConnAttr, c.attrs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseAddrTest,
    ::testing::Values(
        AddrCase{"tsdb", "jdbc:kestrom:tsdb:url=http://host:8242", EngineType::EngineTSDB, "", "http://host:8242"},
        AddrCase{"tsdb_trailing_params", "jdbc:kestrom:tsdb:url=http://host:8242;user=x;p=y", EngineType::EngineTSDB, "",
                 "http://host:8242"},
        AddrCase{"tsdb_capitals_is_plain_avatica", "JDBC:KESTROM:TSDB:url=http://host:8242", EngineType::EngineAvatica,
                 "", "http://host:8242"},
        AddrCase{"table_no_scheme", "jdbc:kestrom:table:url=//h:30060", EngineType::EngineTable, "", "http://h:30060"},
        AddrCase{"table_https", "jdbc:kestrom:table:url=https://h:443/path?x=1", EngineType::EngineTable, "",
                 "https://h:443"},
        AddrCase{"other_prefix", "jdbc:avatica:remote:url=http://h:8765", EngineType::EngineAvatica, "", "http://h:8765"},
        AddrCase{"last_url_marker_wins", "a:url=b:url=http://h:1", EngineType::EngineAvatica, "", "http://h:1"},
        AddrCase{"avatica_bad_url", "jdbc:kestrom:table:url=http://a b", EngineType::EngineTable,
                 "parse \"http://a b\": invalid character \" \" in host name"},
        AddrCase{"hbase", "hbase://zk1:2181", EngineType::EngineHBase, "", "", "zk1:2181"},
        AddrCase{"hbase_capitals", "HBASE://ZK1:2181", EngineType::EngineHBase, "", "", "ZK1:2181"},
        AddrCase{"hbase_query_ignored", "hbase://zk1:2181?x=1", EngineType::EngineHBase, "", "", "zk1:2181"},
        AddrCase{"hbase_path_refused", "hbase://zk1:2181/hbase", EngineType::EngineMySQL,
                 "invalid address: hbase://zk1:2181/hbase"},
        AddrCase{"hbase_port_too_large", "hbase://zk1:99999999999999999999", EngineType::EngineHBase,
                 "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
        AddrCase{"mysql_plain", "host:3306", EngineType::EngineMySQL, "", "", "host:3306"},
        AddrCase{"mysql_prefix", "mysql://host:3306", EngineType::EngineMySQL, "", "", "host:3306"},
        AddrCase{"mysql_attrs", "mysql://host:3306?a=1&b=2", EngineType::EngineMySQL, "", "", "host:3306", "a:1,b:2"},
        AddrCase{"mysql_attr_escapes", "host:1?app=my+tool&x=%2F", EngineType::EngineMySQL, "", "", "host:1",
                 "app:my tool,x:/"},
        AddrCase{"mysql_repeated_name_first_value", "host:1?a=1&a=2", EngineType::EngineMySQL, "", "", "host:1", "a:1"},
        AddrCase{"mysql_attr_without_value", "mysql://host:3306?a", EngineType::EngineMySQL,
                 "empty connection attribute value for a"},
        AddrCase{"mysql_attr_semicolon", "host:1?a=1;b=2", EngineType::EngineMySQL,
                 "invalid semicolon separator in query"},
        AddrCase{"mysql_bare_question_mark", "host:3306?", EngineType::EngineMySQL, "invalid address: host:3306?"},
        AddrCase{"mysql_prefix_upper_refused", "MYSQL://host:3306", EngineType::EngineMySQL,
                 "invalid address: MYSQL://host:3306"},
        AddrCase{"no_port", "host", EngineType::EngineMySQL, "invalid address: host"},
        AddrCase{"empty", "", EngineType::EngineMySQL, "invalid address: "}),
    [](const auto& info) { return info.param.name; });

TEST(ParseAddr, FailureKeepsEarlierParsedAddress) {
  Config config;
  ASSERT_TRUE(config.ParseAddr("hbase://zk:2181"));
  ASSERT_FALSE(config.ParseAddr("hbase://zk:99999999999999999999"));
  EXPECT_EQ(config.Engine, EngineType::EngineHBase);
  EXPECT_FALSE(config.EmptyAddr());
  EXPECT_EQ(config.HBaseAddr->String(), "zk:2181");

  // A later MySQL parse leaves the HBase address in place.
  ASSERT_TRUE(config.ParseAddr("h:1"));
  EXPECT_TRUE(config.HBaseAddr.has_value());
}

TEST(ParseAddr, NewConfigHasNoAddress) {
  Config config;
  EXPECT_EQ(config.Engine, EngineType::EngineMySQL);
  EXPECT_TRUE(config.EmptyAddr());
}

struct DsnCase {
  std::string name;
  std::string address;
  std::string user, password;
  bool skip_tls;
  std::string dsn;
  std::string diagnostic;
};
void PrintTo(const DsnCase& c, std::ostream* os) { *os << c.name; }

class ConnectAddrTest : public ::testing::TestWithParam<DsnCase> {};

TEST_P(ConnectAddrTest, BuildsDataSourceText) {
  const DsnCase& c = GetParam();
  Config config;
  ASSERT_TRUE(config.ParseAddr(c.address));
  config.Username = c.user;
  config.Password = c.password;
  config.SkipTlsVerify = c.skip_tls;
  EXPECT_EQ(config.ConnectAddr(), c.dsn);
  EXPECT_EQ(config.ConnectAddrDiagnostic(), c.diagnostic);
}

INSTANTIATE_TEST_SUITE_P(
    Engines, ConnectAddrTest,
    ::testing::Values(
        DsnCase{"tsdb_no_creds", "jdbc:kestrom:tsdb:url=http://h:8242/x?y=1", "", "", false,
                "http://h:8242/api/v2/avatica?batching=true&frameMaxSize=1000",
                "http://h:8242/api/v2/avatica?batching=true&frameMaxSize=1000"},
        DsnCase{"tsdb_creds", "jdbc:kestrom:tsdb:url=https://h:1", "u", "p&w", false,
                "https://h:1/api/v2/avatica?batching=true&frameMaxSize=1000&authentication=BASIC&avaticaUser=u"
                "&avaticaPassword=p%26w&username=u&password=p%26w",
                "https://h:1/api/v2/avatica?batching=true&frameMaxSize=1000&authentication=BASIC&avaticaUser=u"
                "&avaticaPassword=&username=u&password="},
        DsnCase{"table_creds_escaped", "jdbc:kestrom:table:url=http://h:2", "a user", "x&y", false,
                "http://h:2?batching=true&frameMaxSize=1000&username=a+user&password=x%26y",
                "http://h:2?batching=true&frameMaxSize=1000&username=a+user&password="},
        DsnCase{"table_empty_password_no_creds", "jdbc:kestrom:table:url=http://h:2", "u", "", false,
                "http://h:2?batching=true&frameMaxSize=1000", "http://h:2?batching=true&frameMaxSize=1000"},
        DsnCase{"avatica_skip_tls_last", "x:url=https://h:3", "u", "p", true,
                "https://h:3?batching=true&frameMaxSize=1000&username=u&password=p&insecureSkipVerify=true",
                "https://h:3?batching=true&frameMaxSize=1000&username=u&password=&insecureSkipVerify=true"},
        DsnCase{"mysql_as_typed", "mysql://h:3306?a=1", "u", "p", true, "mysql://h:3306?a=1", "mysql://h:3306?a=1"},
        DsnCase{"hbase_empty", "hbase://zk:2181", "u", "p", true, "", ""}),
    [](const auto& info) { return info.param.name; });

TEST(ConnectAddr, DebugLineNeverShowsThePassword) {
  Config config;
  ASSERT_TRUE(config.ParseAddr("jdbc:kestrom:tsdb:url=http://h:8242"));
  config.Username = "u";
  config.Password = "hunter2";
  config.Debug = true;
  StringWriter out;
  std::string dsn = config.ConnectAddr(&out);
  EXPECT_NE(dsn.find("hunter2"), std::string::npos);
  EXPECT_EQ(out.str(),
            "[debug]url: http://h:8242/api/v2/avatica?batching=true&frameMaxSize=1000&authentication=BASIC"
            "&avaticaUser=u&avaticaPassword=&username=u&password=\n");
}

// The MySQL road shows the address as typed in its diagnostic form, with
// the passwords left out by the one rule of base/address_secrets.h.
TEST(ConnectAddr, MySQLDiagnosticFormHidesPasswords) {
  Config config;
  ASSERT_TRUE(config.ParseAddr("mysql://h:3306?a=1&password=s3cret&b=2"));
  EXPECT_EQ(config.ConnectAddr(), "mysql://h:3306?a=1&password=s3cret&b=2");
  EXPECT_EQ(config.ConnectAddrDiagnostic(), "mysql://h:3306?a=1&password=");
}

struct ShownAddrCase {
  std::string name;
  std::string address;
  std::string error;  // empty: the address parses
  std::string shown;  // DisplayAddr
  std::string secret = "QpSecret9";
};
void PrintTo(const ShownAddrCase& c, std::ostream* os) { *os << c.name; }

class AddressWithPasswordTest : public ::testing::TestWithParam<ShownAddrCase> {};

// Neither the parse error nor the address as shown holds the password,
// while RawAddress keeps the text as typed (the road needs it).
TEST_P(AddressWithPasswordTest, ErrorsAndDisplayHideIt) {
  const ShownAddrCase& c = GetParam();
  Config config;
  Status st = config.ParseAddr(c.address);
  if (c.error.empty()) {
    EXPECT_TRUE(st) << st.error().Text();
  } else {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.error);
    EXPECT_EQ(st.error().Text().find(c.secret), std::string::npos);
  }
  EXPECT_EQ(config.RawAddress, c.address);
  EXPECT_EQ(config.DisplayAddr(), c.shown);
  EXPECT_EQ(c.shown.find(c.secret), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AddressWithPasswordTest,
    ::testing::Values(
        ShownAddrCase{"TsdbQuery", "jdbc:kestrom:tsdb:url=http://127.0.0.1:1?password=QpSecret9", "",
                      "jdbc:kestrom:tsdb:url=http://127.0.0.1:1?password="},
        ShownAddrCase{"TsdbUserInfo", "jdbc:kestrom:tsdb:url=http://u:QpSecret9@127.0.0.1:1", "",
                      "jdbc:kestrom:tsdb:url=http://u:@127.0.0.1:1"},
        ShownAddrCase{"AvaticaPassword", "x:url=http://h:1?avaticaPassword=QpSecret9&authentication=BASIC", "",
                      "x:url=http://h:1?avaticaPassword="},
        ShownAddrCase{"MySQLAttribute", "mysql://h:3306?password=QpSecret9", "", "mysql://h:3306?password="},
        ShownAddrCase{"NoPassword", "h:3306", "", "h:3306"},
        // No form takes user information before a MySQL host.
        ShownAddrCase{"MySQLUserInfo", "u:QpSecret9@h:3306", "invalid address: u:@h:3306", "u:@h:3306"},
        // The URL reader fails outside the password: its own error, on the
        // text without the password.
        ShownAddrCase{"BadHostBesidePassword", "jdbc:kestrom:tsdb:url=http://h x?password=QpSecret9",
                      "parse \"http://h x?password=\": invalid character \" \" in host name",
                      "jdbc:kestrom:tsdb:url=http://h x?password="},
        // The reader fails inside the password ("/" ends the authority, so
        // the reader would show a piece of it as a port).
        ShownAddrCase{"SlashInPassword", "jdbc:kestrom:tsdb:url=http://u:pa/ss@h:1",
                      "parse \"jdbc:kestrom:tsdb:url=http://u:@h:1\": the password cannot be read",
                      "jdbc:kestrom:tsdb:url=http://u:@h:1", "pa/ss"},
        ShownAddrCase{"BadEscapeInPassword", "mysql://h:3306?password=a%zz",
                      "parse \"mysql://h:3306?password=\": the password cannot be read", "mysql://h:3306?password=",
                      "%zz"},
        ShownAddrCase{"BadEscapeBesidePassword", "mysql://h:3306?a=%zz&password=QpSecret9",
                      "invalid URL escape \"%zz\"", "mysql://h:3306?a=%zz&password="}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kestrom::cli
