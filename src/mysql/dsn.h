// The data-source text of the MySQL driver.
//
//   [user[:password]@][tcp[(host:port)]]/dbname[?name=value&...]
//
// The text is split the way the common Go MySQL driver splits it, so that a
// password may hold any byte ("@", "/", ":", "(", ")", "?" included) without
// escaping: the last "/" ends the address part; within that part the last
// "@" ends the credentials, whose first ":" splits user and password. The
// database name runs from that "/" to the first "?" and is percent-decoded
// (so "?", "/" and "%" in a name are written "%3F", "%2F" and "%25").
//
// Parameters: checkConnLiveness (bool: 1, true, TRUE, True, 0, false,
// FALSE, False), timeout (a duration text such as "30s"; 0 means no limit)
// and connectionAttributes (query-escaped "name:value,name2:value2"). Any
// other parameter is refused with an error that names it.
//
// Error texts never show the user, the password or anything else written
// before the last "/".
#ifndef KESTROM_MYSQL_DSN_H_
#define KESTROM_MYSQL_DSN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace kestrom::mysql {

struct Config {
  std::string user;
  std::string password;
  std::string host;         // without brackets: "127.0.0.1", "::1", "db.example"
  uint16_t port = 3306;
  std::string addr;         // host and port as dialled, for error texts: "127.0.0.1:3306", "[::1]:3306"
  std::string db;           // decoded; empty for none
  bool check_conn_liveness = true;
  Duration timeout{0};      // connect time limit; zero for none
  std::vector<std::pair<std::string, std::string>> connection_attributes;  // in the order given
};

Result<Config> ParseDsn(std::string_view dsn);

// Decodes "%XX" escapes ("+" stays a plus). Fails with
// 'invalid URL escape "%zz"' on a bad escape.
Result<std::string> PathUnescape(std::string_view text);

}  // namespace kestrom::mysql

#endif  // KESTROM_MYSQL_DSN_H_
