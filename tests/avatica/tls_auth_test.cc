// HTTPS and SPNEGO against the test Avatica server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "avatica/conn.h"
#include "avatica/driver.h"
#include "peers/avatica/avatica_server.h"
#include "peers/avatica/mit_kdc.h"
#include "support/run_binary.h"

namespace kestrom::avatica {
namespace {

using testing::AvaticaServer;
using testing::AvaticaServerOptions;
using testing::TempDir;

// Builds a connector from the DSN and connects with a background context. It returns the error
// instead of asserting, so tests can inspect failures.
Result<std::unique_ptr<sql::DriverConn>> Connect(const std::string& dsn) {
  return NewConnector(dsn)->Connect(Context::Background());
}

// With a self-signed certificate, the default check refuses the connection;
// "insecureSkipVerify=true" in the query turns the check off.
TEST(AvaticaTlsTest, VerifiesCertificatesUnlessTold) {
  TempDir dir;
  AvaticaServerOptions o;
  ASSERT_TRUE(testing::UseSelfSignedCertificate(dir.path(), o));
  AvaticaServer server(o, dir.path() + "/db.sqlite");
  ASSERT_EQ(server.url().rfind("https://", 0), 0u);
  Result<std::unique_ptr<sql::DriverConn>> refused = Connect(server.url() + "/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text().rfind("error executing http request: ", 0), 0u) << refused.error().Text();
  // The refusal happens before any request reaches the server's log.
  EXPECT_TRUE(server.Requests().empty());
  Result<std::unique_ptr<sql::DriverConn>> ok = Connect(server.url() + "/?insecureSkipVerify=true");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_TRUE((*ok)->Exec(Context::Background(), "select 1", {}));
  EXPECT_TRUE((*ok)->Close());
}

class AvaticaSpnegoTest : public ::testing::Test {
 protected:
  // The KDC must run before the server is built, since the server takes its service keytab. If the
  // KDC cannot start, the test is skipped with the reason.
  void SetUp() override {
    kdc_ = std::make_unique<testing::MitKdc>(dir_.path());
    std::string why;
    if (!kdc_->Start(&why)) GTEST_SKIP() << "no KDC: " << why;
    AvaticaServerOptions o;
    o.auth = AvaticaServerOptions::Auth::kSpnego;
    o.keytab = kdc_->service_keytab();
    server_ = std::make_unique<AvaticaServer>(o, dir_.path() + "/db.sqlite");
  }

  TempDir dir_;
  std::unique_ptr<testing::MitKdc> kdc_;
  std::unique_ptr<AvaticaServer> server_;
};

TEST_F(AvaticaSpnegoTest, KeytabLogin) {
  // Logs in as the client principal with the KDC's client keytab and krb5 configuration.
  const std::string dsn = server_->url() + "/?authentication=SPNEGO&principal=client@KESTROM.TEST&keytab=" +
                          kdc_->client_keytab() + "&krb5Conf=" + kdc_->krb5_conf();
  Result<std::unique_ptr<sql::DriverConn>> c = Connect(dsn);
  ASSERT_TRUE(c) << c.error().Text();
  ASSERT_TRUE((*c)->Exec(Context::Background(), "select 1", {}));
  // A fresh Negotiate token on every request.
  std::vector<std::string> tokens;
  for (const auto& r : server_->Requests()) {
    EXPECT_EQ(r.authorization.rfind("Negotiate ", 0), 0u);
    tokens.push_back(r.authorization);
  }
  // At least the connection's requests and the exec's are logged, and the first two tokens must
  // differ.
  ASSERT_GE(tokens.size(), 2u);
  EXPECT_NE(tokens[0], tokens[1]);
}

TEST_F(AvaticaSpnegoTest, CredentialCache) {
  std::string why;
  // Kinit returns the credential cache path; an empty path means failure, with the reason in why.
  const std::string cache = kdc_->Kinit(&why);
  ASSERT_FALSE(cache.empty()) << why;
  Result<std::unique_ptr<sql::DriverConn>> c =
      Connect(server_->url() + "/?authentication=SPNEGO&krb5CredentialCache=" + cache);
  ASSERT_TRUE(c) << c.error().Text();
}

TEST_F(AvaticaSpnegoTest, FailedLoginStopsTheConnection) {
  // The principal is unknown, so the Kerberos login fails while the HTTP client is built, before
  // any request is sent.
  const std::string dsn = server_->url() + "/?authentication=SPNEGO&principal=nobody@KESTROM.TEST&keytab=" +
                          kdc_->client_keytab() + "&krb5Conf=" + kdc_->krb5_conf();
  Result<std::unique_ptr<sql::DriverConn>> c = Connect(dsn);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text().rfind("unable to create HTTP client: can't add kerberos authentication to http client: "
                                   "error performing kerberos login with keytab: ",
                                   0),
            0u)
      << c.error().Text();
  EXPECT_TRUE(server_->Requests().empty());
  // A keytab path that does not exist fails with a read error instead.
  Result<std::unique_ptr<sql::DriverConn>> missing =
      Connect(server_->url() + "/?authentication=SPNEGO&principal=client@KESTROM.TEST&keytab=/nonexistent&krb5Conf=" +
              kdc_->krb5_conf());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("error reading kerberos keytab: "), std::string::npos);
}

}  // namespace
}  // namespace kestrom::avatica
