// The "avatica" driver of the SQL access layer.
//
//   RegisterAvaticaDriver();                       // once, at start
//   auto db = sql::DB::Open("avatica", "http://127.0.0.1:8765/?frameMaxSize=1000");
//
// or, with extra connection properties:
//
//   auto c = avatica::NewConnector(dsn);
//   c->Info["user"] = "u";
//   auto db = sql::DB::OpenDB(std::move(c));
//
// Every connection parses the data-source text afresh (dsn.h) and has its
// own HTTP client, unless the connector's Client is set. It opens with the
// connection properties "AutoCommit" = "true", "Consistency" = "8", the
// entries of Info, then "user", "password" and "schema" from the text
// (each when not empty; a later entry replaces an earlier one).
//
// Failures of Connect: "unable to open connection: <dsn error>", "unable
// to create HTTP client: <cause>", "error generating connection id:
// <cause>", or the server's reply (a ResponseError).
#ifndef KESTROM_AVATICA_DRIVER_H_
#define KESTROM_AVATICA_DRIVER_H_

#include <map>
#include <memory>
#include <string>

#include "avatica/http_transport.h"
#include "sql/driver.h"

namespace kestrom::avatica {

class Connector final : public sql::Connector {
 public:
  explicit Connector(std::string dsn) : dsn_(std::move(dsn)) {}
  Result<std::unique_ptr<sql::DriverConn>> Connect(const Context& ctx) override;

  // Extra connection properties; fill before handing the connector over.
  std::map<std::string, std::string> Info;
  // A transport to use instead of the driver's own (shared by every
  // connection of this connector); null for the driver's own.
  std::shared_ptr<HttpTransport> Client;

  const std::string& dsn() const { return dsn_; }

 private:
  const std::string dsn_;
};

std::unique_ptr<Connector> NewConnector(const std::string& dsn);

class Driver final : public sql::Driver {
 public:
  // Never fails: the text is parsed by each Connect.
  Result<std::unique_ptr<sql::Connector>> OpenConnector(const std::string& dsn) override;
  // The properties become the connector's Info.
  Result<std::unique_ptr<sql::Connector>> OpenConnectorWithProperties(const std::string& dsn,
                                                                      const sql::ConnProperties& properties) override;
  // Opens one connection with a Context that is never cancelled.
  Result<std::unique_ptr<sql::DriverConn>> Open(const std::string& dsn);
};

// Registers Driver under "avatica". Later calls change nothing.
void RegisterAvaticaDriver();

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_DRIVER_H_
