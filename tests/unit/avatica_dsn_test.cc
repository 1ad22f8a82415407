/*
 * Tests ParseDSN, which turns a connection URL into a Config. The endpoint is the URL without its
 * query or user information, and the schema is the last path segment. Query values are parsed into
 * typed fields, with defaults for those left out. Authentication settings are checked against each
 * other. Failures come back as exact error texts, checked character for character, and passwords
 * are removed from parse errors.
 */
#include "avatica/dsn.h"

#include <gtest/gtest.h>

namespace kestrom::avatica {
namespace {

TEST(AvaticaDsnTest, ShellMainConnectionText) {
  // The path "/api/v2/avatica" stays in the endpoint, and its last segment "avatica" becomes the
  // schema.
  Result<Config> cfg = ParseDSN("http://127.0.0.1:8765/api/v2/avatica?batching=true&frameMaxSize=1000");
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->endpoint, "http://127.0.0.1:8765/api/v2/avatica");
  EXPECT_EQ(cfg->schema, "avatica");
  EXPECT_TRUE(cfg->batching);
  EXPECT_EQ(cfg->frame_max_size, 1000);
  // Fields with no query value keep their defaults: -1 for maxRowsTotal, no authentication,
  // isolation 0.
  EXPECT_EQ(cfg->max_rows_total, -1);
  EXPECT_EQ(cfg->authentication, Authentication::kNone);
  EXPECT_EQ(cfg->username, "");
  EXPECT_EQ(cfg->transaction_isolation, 0u);
  EXPECT_FALSE(cfg->insecure_skip_verify);
}

TEST(AvaticaDsnTest, Defaults) {
  // With no path the schema is empty, and with no query frameMaxSize stays -1 and location is
  // "UTC".
  Result<Config> cfg = ParseDSN("https://db.example:443");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->endpoint, "https://db.example:443");
  EXPECT_EQ(cfg->schema, "");
  EXPECT_EQ(cfg->frame_max_size, -1);
  EXPECT_EQ(cfg->location_name, "UTC");
  // A trailing slash leaves an empty last segment, so the schema is empty here too.
  Result<Config> slash = ParseDSN("http://h/path/");
  ASSERT_TRUE(slash);
  EXPECT_EQ(slash->schema, "");
}

TEST(AvaticaDsnTest, ValuesRead) {
  // The values are read at face value: a negative maxRowsTotal is kept, and %40 in the password is
  // percent-decoded to '@'.
  Result<Config> cfg = ParseDSN(
      "http://h/s?maxRowsTotal=-5&frameMaxSize=4294967297&location=Asia/Shanghai&transactionIsolation=8"
      "&username=u&password=p%40ss&insecureSkipVerify=true&avaticaUser=x&principal=y");
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->max_rows_total, -5);
  // 4294967297 is 2^32 + 1; keeping the low 32 bits gives 1.
  EXPECT_EQ(cfg->frame_max_size, 1);  // the low 32 bits
  Result<Config> wrapped = ParseDSN("http://h?frameMaxSize=2147483648");
  ASSERT_TRUE(wrapped);
  // 2147483648 is 2^31, which wraps to INT32_MIN in a signed 32-bit field.
  EXPECT_EQ(wrapped->frame_max_size, INT32_MIN);
  EXPECT_EQ(cfg->location_name, "Asia/Shanghai");
  EXPECT_EQ(cfg->transaction_isolation, 8u);
  EXPECT_EQ(cfg->username, "u");
  EXPECT_EQ(cfg->password, "p@ss");
  EXPECT_TRUE(cfg->insecure_skip_verify);
  // Without "authentication" the credentials of the HTTP layer are ignored.
  EXPECT_EQ(cfg->avatica_user, "");
  EXPECT_EQ(cfg->principal.username, "");
}

TEST(AvaticaDsnTest, FlagsNeedExactlyTrue) {
  // Only the exact lower-case "true" turns a flag on. "TRUE", "1" and "yes" give false without an
  // error.
  for (const char* v : {"TRUE", "1", "yes"}) {
    Result<Config> cfg = ParseDSN(std::string("http://h?batching=") + v + "&insecureSkipVerify=" + v);
    ASSERT_TRUE(cfg);
    EXPECT_FALSE(cfg->batching) << v;
    EXPECT_FALSE(cfg->insecure_skip_verify) << v;
  }
}

TEST(AvaticaDsnTest, UserInformationIsNoCredential) {
  // The user information "alice:secret" is removed from the endpoint and is not taken as username
  // or password.
  Result<Config> cfg = ParseDSN("http://alice:secret@h:1/x");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->endpoint, "http://h:1/x");
  EXPECT_EQ(cfg->username, "");
  EXPECT_EQ(cfg->password, "");
}

TEST(AvaticaDsnTest, Authentication) {
  // The authentication name is matched without regard to case: "basic" and "SPNEGO" here, and
  // "Digest" among the failures, all get past the name check.
  Result<Config> basic = ParseDSN("http://h?authentication=basic&avaticaUser=u&avaticaPassword=p");
  ASSERT_TRUE(basic);
  EXPECT_EQ(basic->authentication, Authentication::kBasic);
  EXPECT_EQ(basic->avatica_user, "u");
  EXPECT_EQ(basic->avatica_password, "p");
  Result<Config> spnego = ParseDSN("http://h?authentication=SPNEGO&principal=HTTP/x@R.EX&keytab=/k&krb5Conf=/c");
  ASSERT_TRUE(spnego);
  // The principal is split at '@': "HTTP/x" becomes the username and "R.EX" the realm.
  EXPECT_EQ(spnego->principal.username, "HTTP/x");
  EXPECT_EQ(spnego->principal.realm, "R.EX");
  EXPECT_EQ(spnego->keytab, "/k");
  EXPECT_EQ(spnego->krb5_conf, "/c");
  // A credential cache on its own is enough for SPNEGO, with no principal, keytab or krb5Conf.
  Result<Config> cache = ParseDSN("http://h?authentication=SPNEGO&krb5CredentialCache=/tmp/cc");
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->krb5_credential_cache, "/tmp/cc");
}

TEST(AvaticaDsnTest, Failures) {
  // Texts compared character for character, so they must stay exactly as the parser writes them.
  const std::string ambiguous =
      "ambigious configuration for SPNEGO authentication: use either principal, keytab and krb5Conf or "
      "krb5TicketCache";
  const std::string required =
      "when using SPNEGO authentication with a principal and keytab, the principal, keytab and krb5Conf parameters "
      "are required";
  const std::string invalid_principal =
      "the principal should be in the format primary/instance@realm where instance is optional";
  struct Case {
    std::string dsn;
    std::string error;
  } cases[] = {
      {"http://h?maxRowsTotal=x", "invalid value for maxRowsTotal: strconv.ParseInt: parsing \"x\": invalid syntax"},
      {"http://h?frameMaxSize=1.5", "invalid value for frameMaxSize: strconv.ParseInt: parsing \"1.5\": invalid syntax"},
      {"http://h?location=Nowhere/Town", "invalid value for location: unknown time zone Nowhere/Town"},
      {"http://h?location=../../etc/passwd", "invalid value for location: unknown time zone ../../etc/passwd"},
      {"http://h?transactionIsolation=3", "transactionIsolation must be 0, 1, 2, 4 or 8, 3 given"},
      {"http://h?transactionIsolation=-1", "transactionIsolation must be 0, 1, 2, 4 or 8, -1 given"},
      {"http://h?transactionIsolation=word",
       "invalid value for transactionIsolation: strconv.ParseInt: parsing \"word\": invalid syntax"},
      {"http://h?authentication=NTLM", "authentication must be either BASIC, DIGEST or SPNEGO"},
      {"http://h?authentication=basic&avaticaUser=u", "authentication is set to basic, but avaticaPassword is empty"},
      {"http://h?authentication=Digest&avaticaPassword=p", "authentication is set to Digest, but avaticaUser is empty"},
      {"http://h?authentication=SPNEGO",
       "when using SPNEGO authetication, you must provide the principal, keytab and krb5Conf parameters or a "
       "krb5TicketCache parameter"},
      {"http://h?authentication=SPNEGO&principal=a@R&keytab=/k&krb5CredentialCache=/c", required},
      {"http://h?authentication=SPNEGO&principal=a@R&keytab=/k&krb5Conf=/c&krb5CredentialCache=/cc", ambiguous},
      {"http://h?authentication=SPNEGO&principal=a@R@S&keytab=/k&krb5Conf=/c",
       "invalid kerberos principal (a@R@S): " + invalid_principal},
      {"http://h?authentication=SPNEGO&principal=a&keytab=/k&krb5Conf=/c",
       "invalid kerberos principal (a): " + invalid_principal},
      {"relative/path", "unable to parse DSN: parse \"relative/path\": invalid URI for request"},
      // With several bad values the first in reading order is reported,
      // whatever their order in the text.
      {"http://h?frameMaxSize=y&maxRowsTotal=x",
       "invalid value for maxRowsTotal: strconv.ParseInt: parsing \"x\": invalid syntax"},
      {"http://h?transactionIsolation=3&location=Nowhere/Town",
       "invalid value for location: unknown time zone Nowhere/Town"},
      {"http://h?authentication=NTLM&transactionIsolation=3", "transactionIsolation must be 0, 1, 2, 4 or 8, 3 given"},
  };
  for (const Case& c : cases) {
    Result<Config> cfg = ParseDSN(c.dsn);
    ASSERT_FALSE(cfg) << c.dsn;
    EXPECT_EQ(cfg.error().Text(), c.error) << c.dsn;
  }
}

TEST(AvaticaDsnTest, ParseErrorsHoldNoPassword) {
  // The three failures are a non-numeric port with a password in the user information and in the
  // query, one with avaticaPassword, and a space in the host.
  for (const char* dsn : {"http://u:topsecret@h:x/?password=topsecret", "http://h:x/?avaticaPassword=topsecret",
                          "http://h x/?password=topsecret"}) {
    Result<Config> cfg = ParseDSN(dsn);
    ASSERT_FALSE(cfg) << dsn;
    EXPECT_EQ(cfg.error().Text().find("topsecret"), std::string::npos) << cfg.error().Text();
    EXPECT_NE(cfg.error().Text().find("unable to parse DSN: "), std::string::npos);
  }
  // The address keeps its shape; everything after the first password goes.
  Result<Config> bad_port = ParseDSN("http://u:pw@h:x/p?a=1&password=pw&avaticaPassword=pw&b=2");
  ASSERT_FALSE(bad_port);
  EXPECT_EQ(bad_port.error().Text(), "unable to parse DSN: parse \"http://u:@h:x/p?a=1&password=\": invalid port \":x\" after host");
}

}  // namespace
}  // namespace kestrom::avatica
