// Rows of a plain query (text protocol, streamed) and the empty rows of a
// statement that returned no result set. Internal to the driver.
#ifndef KESTROM_MYSQL_TEXT_ROWS_H_
#define KESTROM_MYSQL_TEXT_ROWS_H_

#include <mysql.h>

#include <memory>

#include "base/context.h"
#include "mysql/session.h"
#include "sql/driver.h"

namespace kestrom::mysql {

// Streams `res`, the result of the query just sent on `s`, one row at a
// time; the rows keep `watch` running until they end or close, and count as
// the session's open rows meanwhile.
std::unique_ptr<sql::DriverRows> NewTextRows(std::shared_ptr<Session> s, MYSQL_RES* res, Watch watch, Context ctx);

// Rows with no columns that end at once.
std::unique_ptr<sql::DriverRows> NewEmptyRows();

}  // namespace kestrom::mysql

#endif  // KESTROM_MYSQL_TEXT_ROWS_H_
