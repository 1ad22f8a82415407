// The MySQL road: SQL over the MySQL client protocol (MySQL and MariaDB
// servers), through the "mysql" driver of the SQL access layer.
#ifndef KESTROM_CLI_ROADS_MYSQL_ROAD_H_
#define KESTROM_CLI_ROADS_MYSQL_ROAD_H_

#include <memory>
#include <string>

#include "base/error.h"
#include "cli/config.h"
#include "cli/roads/road.h"

namespace kestrom::cli {

const Road& MySQLRoad();

// The data-source text of the "mysql" driver for the settings:
// "user:password@tcp(host:port)/database?checkConnLiveness=true&timeout=30s"
// with "&connectionAttributes=" when the address has attributes. The
// database name is percent-escaped where it could end the name early.
std::string MySQLDataSource(const Config& config);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_ROADS_MYSQL_ROAD_H_
