/*
 * Connects the "mysql" driver to the access layer: each DSN is parsed once into a Config, which
 * every Connect of its connector hands to OpenConn.
 */
#include "mysql/mysql_driver.h"

#include "mysql/mysql_conn.h"

namespace kestrom::mysql {

Result<std::unique_ptr<sql::DriverConn>> MySQLConnector::Connect(const Context& ctx) {
  return OpenConn(ctx, cfg_);
}

Result<std::unique_ptr<sql::Connector>> MySQLDriver::OpenConnector(const std::string& dsn) {
  auto cfg = ParseDsn(dsn);
  if (!cfg) return Fail(cfg.error());
  return std::unique_ptr<sql::Connector>(std::make_unique<MySQLConnector>(std::move(*cfg)));
}

void RegisterMySQLDriver() { sql::RegisterDriver("mysql", std::make_shared<MySQLDriver>()); }

}  // namespace kestrom::mysql
