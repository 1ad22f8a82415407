/*
 * Builds Avatica connections. Connect parses the data-source text, creates an HTTP client (passing
 * the connector's Client transport), generates a connection id, assembles the connection
 * properties and opens the Conn on the server. The driver's entry points only create a Connector,
 * so a malformed text fails at the first Connect rather than when the connector is made.
 */
#include "avatica/driver.h"

#include "avatica/conn.h"
#include "avatica/dsn.h"
#include "avatica/http_client.h"

namespace kestrom::avatica {

Result<std::unique_ptr<sql::DriverConn>> Connector::Connect(const Context& ctx) {
  Result<Config> cfg = ParseDSN(dsn_);
  if (!cfg) return Fail("unable to open connection: " + cfg.error().Text());
  Result<std::unique_ptr<HTTPClient>> http = NewHTTPClient(cfg->endpoint, Client, *cfg);
  if (!http) return Fail("unable to create HTTP client: " + http.error().Text());
  Result<std::string> id = NewConnectionId();
  if (!id) return Fail(id.error());
  // Defaults go in first, Info overwrites them, then the text's credentials win: Info {"user":"u"}
  // with username "v" in the text sends user "v".
  std::map<std::string, std::string> info = {{"AutoCommit", "true"}, {"Consistency", "8"}};
  for (const auto& [k, v] : Info) info[k] = v;
  if (!cfg->username.empty()) info["user"] = cfg->username;
  if (!cfg->password.empty()) info["password"] = cfg->password;
  if (!cfg->schema.empty()) info["schema"] = cfg->schema;
  auto conn = std::make_unique<Conn>(std::move(*id), std::move(*cfg), std::move(*http));
  // On failure the Conn is destroyed here, as the only owner, before the error returns.
  if (Status s = conn->Open(ctx, info); !s) return Fail(s.error());
  return std::unique_ptr<sql::DriverConn>(std::move(conn));
}

std::unique_ptr<Connector> NewConnector(const std::string& dsn) { return std::make_unique<Connector>(dsn); }

Result<std::unique_ptr<sql::Connector>> Driver::OpenConnector(const std::string& dsn) {
  return std::unique_ptr<sql::Connector>(NewConnector(dsn));
}

Result<std::unique_ptr<sql::Connector>> Driver::OpenConnectorWithProperties(const std::string& dsn,
                                                                            const sql::ConnProperties& properties) {
  std::unique_ptr<Connector> connector = NewConnector(dsn);
  connector->Info = properties;
  return std::unique_ptr<sql::Connector>(std::move(connector));
}

Result<std::unique_ptr<sql::DriverConn>> Driver::Open(const std::string& dsn) {
  // The temporary Connector lives until the end of this full expression, so Connect can read its
  // dsn_ throughout.
  return NewConnector(dsn)->Connect(Context::Background());
}

void RegisterAvaticaDriver() { sql::RegisterDriver("avatica", std::make_shared<Driver>()); }

}  // namespace kestrom::avatica
