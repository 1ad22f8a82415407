// One private MariaDB server shared by every test of a test binary.
#ifndef KESTROM_TESTS_PEERS_SHARED_MARIADB_H_
#define KESTROM_TESTS_PEERS_SHARED_MARIADB_H_

#include <string>

#include "peers/mariadb_server.h"

namespace kestrom::testing {

// The server, started on first use and stopped when the test binary ends;
// nullptr when it could not start (SharedMariaDbError() says why).
MariaDbServer* SharedMariaDb();
const std::string& SharedMariaDbError();

}  // namespace kestrom::testing

#endif  // KESTROM_TESTS_PEERS_SHARED_MARIADB_H_
