// Road: everything the shell does differently for one kind of server.
//
// The shell speaks to four engines (EngineType in cli/engine_type.h): the
// MySQL protocol, the three Avatica engines (time-series, wide-table and
// plain Avatica) and HBase. Each engine has one Road. The shell never tests
// the engine itself: `Connect` picks the road once, with RoadFor(), and
// every later decision that depends on the engine is a question to it.
// Adding an engine means adding a Road implementation in a file of its own
// and one line in the table of road.cc, never a branch elsewhere.
//
// A Road is stateless and immutable: one instance per engine, built into
// the program, that any thread may use at any time. What one connection
// owns besides the shared SQL handle (the HBase clients, for example) lives
// in a RoadLink that the road's Open() makes and the shell owns.
//
// Roads never reach into CommandLine. What they need from the shell (the
// settings, the quiet statement runner, the SQL handle, the error stream)
// comes through RoadHost, which CommandLine implements and tests can fake.
// Every RoadHost method is called on the command flow, like the Road
// methods that receive one.
//
// Errors are values: a failure text that a user sees is the road's answer
// as it stands; the shell adds nothing unless a method says it does.
#ifndef KESTROM_CLI_ROADS_ROAD_H_
#define KESTROM_CLI_ROADS_ROAD_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/writer.h"
#include "cli/config.h"
#include "cli/engine_type.h"
#include "cli/guard/safemode.h"
#include "cli/load/convert_value.h"
#include "cli/output/cell_rules.h"
#include "cli/output/query_result.h"
#include "cli/statement/statement_scan.h"

namespace kestrom::sql {
class DB;
}  // namespace kestrom::sql

namespace kestrom::cli {

class ResultPrinter;

// What a road needs from the shell. Implemented by CommandLine; every
// method runs on the command flow.
class RoadHost {
 public:
  virtual ~RoadHost() = default;
  // The shell's settings. Roads may read them while they run; they never
  // keep a reference past the call.
  virtual const Config& settings() const = 0;
  // Runs a statement without rows and without summary (Execute with quiet
  // on), with the shell's reconnect and safe-mode rules.
  [[nodiscard]] virtual Status ExecuteQuiet(const Context& ctx, const std::string& statement) = 0;
  // Connect with an empty command text: reconnects with the current
  // settings (closing what is open).
  [[nodiscard]] virtual Status Reconnect(const Context& ctx) = 0;
  // The current SQL handle (null when none), safe to use while the shell
  // replaces it.
  virtual std::shared_ptr<sql::DB> sqlHandle() const = 0;
  // Replaces the SQL handle, closing the old one once its users are done.
  virtual void replaceSQLHandle(std::shared_ptr<sql::DB> next) = 0;
  // The process's standard error (for lines that a road writes at once).
  virtual Writer& errorStream() = 0;
  // Where the shell's own texts go (help): the process's standard output.
  virtual Writer& outputStream() = 0;
  // Runs a listing statement whose rows go to standard output in batches
  // of 100, with the auto-limit and the summary ("tables" does so).
  [[nodiscard]] virtual Status QueryToStdout(const std::string& statement) = 0;
  // Where information lines go: the error stream for the formats "json"
  // and "jsonl", else the output stream.
  virtual Writer& infoStream() = 0;
  // True in the internal-use edition (destructive commands are refused).
  virtual bool internalMode() const = 0;
  // Prints one complete result with the shell's printer (the format,
  // -output, -field, -quiet, -max-rows and its notice). `after_rows_view`,
  // when set, runs after a result with an HBase get or scan view was
  // written (never after one narrowed by -field or printed by -quiet),
  // with the rows as printed, before the truncation notice.
  [[nodiscard]] virtual Status printResult(QueryResult& result,
                                           std::function<void(const QueryResult&)> after_rows_view) = 0;
  // A printer for one result given batch by batch as its rows are read,
  // which holds everything it prints until its Close
  // (ResultPrinter::Hold), so that the result is printed whole or not at
  // all. Null when the settings print a result only whole: a format that
  // measures every row first (the "table" format but for the HBase get and
  // scan views), -field, -quiet or -max-rows.
  virtual std::unique_ptr<ResultPrinter> heldPrinter() = 0;
};

// The handles of one connection that are not the SQL handle (the HBase data
// and admin clients). Owned by the shell from Open() to the next Connect or
// the exit; destroyed on the command flow. Roads that have none return
// none.
class RoadLink {
 public:
  virtual ~RoadLink() = default;
};

// What Open() made.
struct OpenedRoad {
  // The new SQL handle (a pool; no request sent yet), or null on a road
  // without one.
  std::shared_ptr<sql::DB> db;
  // The road's other handles, or null.
  std::unique_ptr<RoadLink> link;
  // True when the shell runs its SQL connection steps after the opening:
  // the connection check (unless -skipCheckConnect), "select @@version"
  // and the warnings decision. False on a road that checks its connection
  // itself (HBase): the outcome of Open() is then the outcome of Connect.
  bool sql_steps = true;
};

class Road {
 public:
  virtual ~Road() = default;

  virtual EngineType engine() const = 0;

  // ---- the address ----

  // True when the settings hold no parsed address of this road's form.
  virtual bool MissingAddress(const Config& config) const = 0;
  // The data-source text of the current address for by-name opening (the
  // metadata client and the import); `redact` leaves out every password
  // value, for "[debug]" lines and other diagnostics.
  virtual std::string ConnectAddr(const Config& config, bool redact) const = 0;

  // ---- opening and closing ----

  // The credential rule, checked before anything is closed: the refusal
  // ("username and password cannot be null") or success.
  [[nodiscard]] virtual Status CheckCredentials(const Config& config) const = 0;
  // Opens the road's handles for the settings; the shell has closed the
  // previous ones. On a failure `out` keeps what was opened (the shell
  // keeps it, so a later statement can still run on it).
  [[nodiscard]] virtual Status Open(const Context& ctx, const Config& config, OpenedRoad& out) const = 0;

  // ---- commands that differ by road ----

  // Offers a text to the road's own command family before the shell
  // commands (the HBase commands, whose words such as `exists` and
  // `describe` take precedence). `link` is what Open() made, or null when
  // nothing is open. None when the text is no command of the road; else
  // the command's result. The default knows no commands.
  [[nodiscard]] virtual std::optional<Status> RunOwnCommand(RoadHost& host, RoadLink* link, const Context& ctx,
                                                            const std::string& text) const;
  // The `help` command: none for the shell's general help (and the
  // road's HelpSection after it), or the road's own answer for a help
  // topic. The default always gives the general help.
  [[nodiscard]] virtual std::optional<Status> HelpTopic(RoadHost& host, const std::string& text) const;
  // Written after the shell's help text; nothing by default.
  virtual void WriteHelpSection(Writer& out) const;
  // The `columns` command once its arguments are read (`table` may be
  // empty, `column` is empty when not given). The names are real names,
  // never patterns: only the columns of exactly that database, table and
  // column are listed. The default (a road without SQL) is errNotConnected.
  [[nodiscard]] virtual Status Columns(RoadHost& host, const Context& ctx, const std::string& database,
                                       const std::string& table, const std::string& column) const;

  // The `use` command after `Database` was set to `name`; the error is
  // the whole message the user sees ("Failed to use database %s\n%s").
  [[nodiscard]] virtual Status Use(RoadHost& host, const Context& ctx, const std::string& name) const = 0;
  // The server version that `ping` and `version` show after
  // "kestrom-server version: ". A failure that must be shown at once is
  // written to host.errorStream() by the road; the shell reports the
  // returned error as for any command.
  [[nodiscard]] virtual Result<std::string> PingVersion(RoadHost& host, const Context& ctx) const = 0;
  // The `stats` command.
  [[nodiscard]] virtual Status Stats(RoadHost& host, const Context& ctx, const std::string& text) const;

  // ---- the import ----

  // The statement that the CSV import prepares for each unit of rows:
  // "upsert into" unless the road says otherwise.
  virtual ImportVerb importVerb() const { return ImportVerb::kUpsert; }

  // ---- cells and SQL text ----

  virtual const CellRules& cellRules() const = 0;
  // The ways a server on this road may read quotes and comments. The SQL
  // guards check a statement under each of them (their functions take one
  // SQLLexRules at a time). Every road answers the union of the MySQL and
  // Avatica readings today, so that a statement refused on one road is
  // refused on all.
  virtual std::span<const SQLLexRules> SQLReadings() const;

  // ---- statements ----

  // How texts on this road are read to find where one statement ends and
  // the next begins (the quotes and comments of its servers).
  virtual StatementRules statementRules() const = 0;
  // True when the road runs statements: a text whose first word is no
  // command of the shell or of the road is one, gathered over further
  // lines until ";". False on a road without them (HBase): such a text is
  // an unknown command, refused at once.
  virtual bool HasStatements() const { return true; }

  // ---- completion ----

  // The fixed words the line editor offers on this road, in order,
  // repetitions kept as given.
  virtual std::span<const std::string_view> CompletionWords() const = 0;
  // True when, inside an open "{", completion also offers the column-family
  // attribute names (the HBase road).
  virtual bool CompletesFamilyAttributes() const { return false; }
};

// The road of an engine; never null, lives for the whole process.
const Road& RoadFor(EngineType engine);

// Shared by the roads that read the server version over SQL: runs "select
// @@version" on the host's SQL handle (errNotConnected without one) and
// joins the three text columns of its first row with "|"; the empty text
// when no row comes. A failure is written as "%s\n" to the error stream
// and returned.
[[nodiscard]] Result<std::string> SQLPingVersion(RoadHost& host);

// The `use` of the roads whose handles are opened on a database: reconnects
// with the new settings; a failure reads "Failed to connect to %s\n%s" with
// the address as typed and the cause.
[[nodiscard]] Status UseByReconnect(RoadHost& host, const Context& ctx);

// "select @@version" read as three text columns on `db` under `ctx`; none
// when no row comes.
[[nodiscard]] Result<std::optional<std::vector<std::string>>> QueryVersionColumns(
    sql::DB& db, const Context& ctx = Context::Background());

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_ROADS_ROAD_H_
