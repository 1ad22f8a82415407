// What the Avatica roads answer through other channels than the SQL
// handle: the catalog of "columns" (a metadata client of its own) and, on
// the time-series engine, "ping" and "stats" (its management endpoints).
#ifndef KESTROM_CLI_ROADS_AVATICA_META_H_
#define KESTROM_CLI_ROADS_AVATICA_META_H_

#include <string>

#include "cli/roads/road.h"

namespace kestrom::cli {

// The columns of exactly `database`.`table` (and `column` when given; an
// empty name filters nothing) through a metadata client opened with `dsn`,
// printed whole. The names travel as flagged catalog filters and, since
// the server reads them as LIKE patterns, only the rows naming them
// exactly are kept. The client's opening is bounded by `open_timeout`.
// Failures: "new meta client: ...", "get columns: ...".
[[nodiscard]] Status AvaticaColumns(RoadHost& host, const Context& ctx, const std::string& dsn,
                                    Duration open_timeout, const std::string& database, const std::string& table,
                                    const std::string& column);

// The body of "/api/version". A failure is also written at once as "%s\n"
// on the host's error stream.
[[nodiscard]] Result<std::string> ManagementVersion(RoadHost& host, const Context& ctx);

// The "stats" table: values written per table of the current database
// ("default" when none is set), summed over the nodes, in byte order of
// the names; "stats table t" keeps only t. Nothing is printed when the
// answer names no node.
[[nodiscard]] Status ManagementStats(RoadHost& host, const Context& ctx, const std::string& text);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_ROADS_AVATICA_META_H_
