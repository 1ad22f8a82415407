// Prepared statements of the MySQL driver (binary protocol). Internal to
// the driver.
#ifndef KESTROM_MYSQL_STATEMENT_H_
#define KESTROM_MYSQL_STATEMENT_H_

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "mysql/session.h"
#include "sql/driver.h"

namespace kestrom::mysql {

// Prepares `query` on the session `s`. The statement and its rows share the
// session, so it outlives them; the statement closes with the last of them.
Result<std::unique_ptr<sql::DriverStmt>> PrepareStmt(const std::shared_ptr<Session>& s, const Context& ctx,
                                                     const std::string& query);

}  // namespace kestrom::mysql

#endif  // KESTROM_MYSQL_STATEMENT_H_
