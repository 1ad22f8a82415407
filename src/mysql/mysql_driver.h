// The "mysql" driver of the SQL access layer.
//
// OpenConnector parses the data-source text (mysql/dsn.h) and refuses it
// with the parser's error; the connector then opens connections
// (mysql/mysql_conn.h) for that configuration. Driver and connector are
// thread-safe.
#ifndef KESTROM_MYSQL_MYSQL_DRIVER_H_
#define KESTROM_MYSQL_MYSQL_DRIVER_H_

#include <memory>
#include <string>

#include "mysql/dsn.h"
#include "sql/driver.h"

namespace kestrom::mysql {

class MySQLConnector final : public sql::Connector {
 public:
  explicit MySQLConnector(Config cfg) : cfg_(std::move(cfg)) {}
  Result<std::unique_ptr<sql::DriverConn>> Connect(const Context& ctx) override;
  const Config& config() const { return cfg_; }

 private:
  const Config cfg_;
};

class MySQLDriver final : public sql::Driver {
 public:
  Result<std::unique_ptr<sql::Connector>> OpenConnector(const std::string& dsn) override;
};

// Registers MySQLDriver under the name "mysql". The program calls it once at
// start; later calls change nothing.
void RegisterMySQLDriver();

}  // namespace kestrom::mysql

#endif  // KESTROM_MYSQL_MYSQL_DRIVER_H_
