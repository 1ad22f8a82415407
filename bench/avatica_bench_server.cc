// The server side of the Avatica benchmark: the test Avatica server of
// tests/peers/avatica (SQLite behind it) on 127.0.0.1 and a free port,
// with one table of typed rows:
//
//   t(id INTEGER, name VARCHAR(32), amount DOUBLE, created TIMESTAMP,
//     note VARCHAR(64), NULL every 10th row)
//
//   avatica_bench_server DIR ROWS
//
// Builds DIR/bench.sqlite, prints the server's URL on one line of standard
// output, and serves until its standard input is closed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "peers/avatica/avatica_server.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIR ROWS\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const long rows = std::strtol(argv[2], nullptr, 10);
  if (rows <= 0) {
    std::fprintf(stderr, "ROWS must be a positive number\n");
    return 2;
  }
  kestrom::testing::AvaticaServerOptions options;
  options.default_frame_size = 1000;
  kestrom::testing::AvaticaServer server(options, dir + "/bench.sqlite");
  server.Sql(
      "CREATE TABLE t (id INTEGER, name VARCHAR(32), amount DOUBLE, created TIMESTAMP, note VARCHAR(64));"
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
      std::to_string(rows) +
      ") "
      "INSERT INTO t SELECT x, 'name-' || x, x * 1.25, datetime('2024-01-01 00:00:00', '+' || x || ' seconds'), "
      "CASE WHEN x % 10 = 0 THEN NULL ELSE 'a note about row ' || x || ', with a comma' END FROM n;");
  std::printf("%s\n", server.url().c_str());
  std::fflush(stdout);
  // Serve until the caller closes our standard input.
  char buf[256];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  return 0;
}
