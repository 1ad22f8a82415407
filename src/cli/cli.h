// CommandLine: the running shell, one per process.
//
// Made once by the entry and handed to every command. Commands run one
// after another on the main flow; the members say where other threads may
// touch them.
#ifndef KESTROM_CLI_CLI_H_
#define KESTROM_CLI_CLI_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_reader.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/writer.h"
#include "cli/completion_names.h"
#include "cli/config.h"
#include "cli/output/query_result.h"
#include "cli/output/result_printer.h"
#include "cli/roads/road.h"
#include "cli/signals.h"

namespace kestrom::quillet {
class Quillet;
class LineEditor;
class HistoryFile;
struct Completions;
}  // namespace kestrom::quillet

namespace kestrom::sql {
class Conn;
class DB;
class Rows;
}  // namespace kestrom::sql

namespace kestrom::cli {


// "empty input": the text is no shell command. Compared by identity.
const Error& errEmptyInput();
// The error of a statement, metadata or server command without a
// connection.
const Error& errNotConnected();
// "unknown command": inside the error of a text whose first word names no
// command on a road without statements (Road::HasStatements). Compared by
// identity.
const Error& errUnknownCommand();

// The context under which one command runs. Unless signals are ignored, an
// interrupt that arrives while it lives cancels it. Cancelled (released)
// when it goes out of scope.
class CommandContext {
 public:
  CommandContext(SignalHub* hub, bool ignore_signals);
  ~CommandContext();
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;
  const Context& ctx() const { return ctx_; }

 private:
  Context ctx_;
  CancelFunc cancel_;
  std::optional<SignalHub::CommandScope> scope_;
};

// What a streamed query read: the rows read, the failure that ended it,
// and the connection it ran on when it was given one to keep (null
// otherwise).
struct QueryOutcome {
  int64_t rows = 0;
  Error err;
  std::unique_ptr<sql::Conn> session;
};

// The numbers at the start of the dot-separated parts of a version text.
std::vector<int64_t> parseVersionNumbers(std::string_view text);
// Whether a server of this version is asked for warnings: 2.9.6 or later,
// with at least two numbers.
bool sqlWarningsAvailableFor(std::string_view version);

class CommandLine : public RoadHost {
 public:
  // Makes the shell from the version text and the internal-mode switch.
  // `streams` are the process's standard streams; they must outlive it.
  static std::unique_ptr<CommandLine> New(std::string version, bool internal_mode, ProcessStreams streams);
  ~CommandLine() override;

  // ---- start-up and the loop ----

  // ClientVersion, with " (INTERNAL USE VERSION)" in internal mode.
  std::string getVersion() const;
  // Writes "kestrom-cli version: %s\n" to infoWriter().
  void Version();
  // Runs the shell: one -execute text, the import, or the command loop.
  Status Run();
  // Reads and runs texts from `source` until it ends.
  Status mainLoop(quillet::Quillet& source, bool record_history, bool eof_is_exit);
  // Closes the SQL handle, the HBase clients and `source` when given.
  void Exit(quillet::Quillet* source = nullptr);
  // Rewrites the history file from the editor's history.
  void saveHistory();

  // ---- dispatch ----

  // Runs a shell command (or, on the HBase road, an HBase command);
  // errEmptyInput() when the text is neither.
  Status ProcessSystemCommand(const std::string& text);
  // Runs a shell command, a metadata command or a statement.
  Status ParseCommand(const std::string& text);
  // ParseCommand for a text that is no shell command: a metadata command,
  // a statement, or, on a road without statements, the error of an
  // unknown command.
  Status ParseStatement(const std::string& text);

  // ---- shell commands ----

  Status use(const Context& ctx, const std::string& text);
  Status source(const std::string& text);
  void help();
  // The help command: a help topic of the road, or help().
  Status helpCommand(const std::string& text);
  void history();
  void Settings();
  void SetFormat(const std::string& text);
  void SetPrecision(const std::string& text);

  // ---- connection and statements ----

  // Opens the connection for the current Config; `text` is the whole
  // connect line, or empty to reconnect with the current settings.
  Status Connect(const Context& ctx, const std::string& text);
  // A statement without rows; `quiet` drops the summary.
  Status Execute(const Context& ctx, const std::string& sql, bool quiet);
  // A statement whose rows are printed.
  Status ExecuteQuery(const Context& ctx, const std::string& sql);
  // The streaming core of every row-reading statement: `callback` gets the
  // same QueryResult each time `batch` rows are read (batch > 0), and once
  // more for the rest; never for a result without rows or columns. A
  // callback that returns false ends the reading (the rows count what was
  // read until then). With `may_reconnect` off (background tasks), a
  // failure never reconnects. A connection lost while the rows are read
  // fails as such, never with the reconnect signal that reported it.
  // `session` (pinSession), when given, is the connection the query runs
  // on; a reconnect drops it with the handle it belongs to and pins one of
  // the new handle. The outcome hands back the one the query ran on, for
  // reading its warnings.
  QueryOutcome ExecuteQueryResultCallback(const Context& ctx, const std::string& query, size_t batch,
                                          const std::function<bool(QueryResult&)>& callback, bool may_reconnect,
                                          std::unique_ptr<sql::Conn> session);
  // The same on any connection of the pool.
  QueryOutcome ExecuteQueryResultCallback(const Context& ctx, const std::string& query, size_t batch,
                                          const std::function<bool(QueryResult&)>& callback,
                                          bool may_reconnect = true);
  // With -debug, the exception texts of a server error, one a line.
  void HandleError(const Error& err);
  // The warnings of the last statement, each "(%d)%s", read on `session`
  // (the connection that ran it) when given.
  std::vector<std::string> fetchSqlWarnings(const Context& ctx, sql::Conn* session = nullptr);
  // The names from "show databases" and "show tables".
  Result<std::vector<std::string>> getDatabases(const Context& ctx);
  Result<std::vector<std::string>> getTables(const Context& ctx);
  // The editor's completer: the words of the current road and the fetched
  // names that begin like the word before the cursor (`pos` in code points).
  quillet::Completions WordCompleter(const std::string& line, int64_t pos);

  // ---- metadata and server commands ----

  // A listing statement: rows to standard output in batches of `batch`,
  // under a context that is never cancelled, with the auto-limit and the
  // summary; -output, -field and -quiet play no part.
  Status executeQueryToStdout(const std::string& statement, size_t batch);
  Status MetaTables();
  Status MetaSchemas();
  Status MetaDescTable(const Context& ctx, const std::string& text);
  Status Metadata(const Context& ctx, const std::string& text);
  Status ping(const Context& ctx, const std::string& text);
  Status stats(const Context& ctx, const std::string& text);
  Status exists(const Context& ctx, const std::string& text);

  // ---- the CSV import (load/load.cc) ----

  // The whole import of -input into -table; the process ends with its
  // result.
  Status Load();
  // The table's column names and types ("describe table `t`" over the
  // main connection); none when the description has no rows.
  Result<std::optional<std::map<std::string, std::string>>> DescTable(const Context& ctx, const std::string& table);
  // Reads the CSV text of `in` and writes its rows in units.
  Status LoadCSV_Statement(const Context& ctx, ByteReader& in, const std::map<std::string, std::string>& columns);

  // ---- result output ----

  // Prints one complete result with the -output, -field, -quiet and
  // -max-rows rules.
  Status FormatQueryResult(QueryResult& result);
  // Prints one batch of a result to `out` in the current format, charging
  // it to the statement's -max-rows budget. May shorten result.Rows.
  // Returns the failure of writing it.
  [[nodiscard]] Status FormatResponse(QueryResult& result, Writer& out, bool header);

  // ---- errors and writers ----

  // Writes the report of one failure to the process's standard error: the
  // ErrorJSON line for the formats "json" and "jsonl", else the text form.
  // The empty Error writes nothing.
  void HandleErrorIfNecessary(const Error& err);
  // Stdout when set, else the process's standard output.
  Writer& stdoutWriter();
  // Stderr when set, else the process's standard error.
  Writer& stderrWriter();
  // stderrWriter() for the formats "json" and "jsonl", else stdoutWriter().
  Writer& infoWriter();
  // True when the format sends information lines to standard error (the
  // JSON formats).
  bool isJSONFormat() const;

  // The text of a cell with this shell's settings.
  std::string interfaceToString(const Cell& cell, std::string_view column_type) const;

  const ProcessStreams& process() const { return streams_; }
  // The names offered for completion (any thread).
  const CompletionNames& completionNames() const { return names_; }

  // ---- what the roads ask of the shell (RoadHost) ----

  const cli::Config& settings() const override { return Config; }
  Status ExecuteQuiet(const Context& ctx, const std::string& statement) override {
    return Execute(ctx, statement, true);
  }
  Status Reconnect(const Context& ctx) override { return Connect(ctx, ""); }
  std::shared_ptr<sql::DB> sqlHandle() const override { return currentDB(); }
  void replaceSQLHandle(std::shared_ptr<sql::DB> next) override { setDB(std::move(next)); }
  Writer& errorStream() override { return stderrWriter(); }
  Writer& outputStream() override { return stdoutWriter(); }
  Status QueryToStdout(const std::string& statement) override { return executeQueryToStdout(statement, 100); }
  Writer& infoStream() override { return infoWriter(); }
  bool internalMode() const override { return InternalMode; }
  Status printResult(QueryResult& result, std::function<void(const QueryResult&)> after_rows_view) override;
  std::unique_ptr<ResultPrinter> heldPrinter() override;

  // ---- state the entry and the tests set or read ----

  // The settings. Written on the main flow only, between commands: tasks
  // beside it work on their own snapshot.
  const cli::Config& config() const { return Config; }
  cli::Config& mutableConfig() { return Config; }
  void setConfig(cli::Config next) { Config = std::move(next); }
  // The environment and standard input of the process (injected by the
  // entry; tests replace them).
  void setGetenv(std::function<std::string(const std::string&)> getenv) { Getenv = std::move(getenv); }
  void setStdinFd(int fd) { StdinFd = fd; }
  // Writers in place of the process's standard streams (not owned; null
  // for the process's own).
  void setStdout(Writer* out) { Stdout = out; }
  void setStderr(Writer* err) { Stderr = err; }
  // Ends the command loop after the current text (the quit commands).
  void requestQuit() { Quit.store(true); }
  // Whether the server is asked for the warnings of a statement.
  void setSqlWarningAvailable(bool available) { sqlWarningAvailable = available; }
  // The -max-rows budget of the current statement.
  RowBudget rowBudget();
  // The SQL handle, copied under its lock: tasks beside the main flow use
  // it while Connect may replace it.
  std::shared_ptr<sql::DB> currentDB() const;
  void setDB(std::shared_ptr<sql::DB> next);

 private:
  explicit CommandLine(ProcessStreams streams);
  bool stdinIsConsole() const;
  // Fetches completion names on a task (databases too when `databases`),
  // from a snapshot of the handle and the cell settings; the task never
  // reconnects, and a newer fetch cancels it.
  void startNameFetch(bool databases);
  // The road of the current engine.
  const Road& road() const { return RoadFor(Config.Engine); }
  Status checkConnect(const Context& ctx);
  Status initServerVersion();
  void initSqlWarningAvailable();
  // `ctx` with the reconnect hook (sql/reconnect.h) bound to `statement`.
  Context withReconnectHook(const Context& ctx, const std::string& statement);
  // Reconnects once; a reconnect under way never starts another.
  void reconnectAfter(const Context& ctx);
  // A connection kept for one statement and its warnings when the server
  // offers warnings; null otherwise (the statement then takes any).
  std::unique_ptr<sql::Conn> pinSession(const Context& ctx);
  // "%d rows in set (%d ms)" and the like, with the warnings block: on
  // infoWriter(), or on standard error under -quiet.
  // `out` replaces that choice when given.
  void writeSummary(const std::string& head, const std::vector<std::string>& warnings, Writer* out = nullptr);

  std::unique_ptr<quillet::LineEditor> Line;  // interactive runs only
  std::string ClientVersion;
  std::string ServerVersion;
  bool InternalMode = false;
  std::atomic<bool> Quit{false};  // set by the quit commands; stays set
  SignalHub osSignals;
  std::string historyFilePath;
  Error lastErr;
  bool sqlWarningAvailable = false;
  bool IgnoreSignals = false;
  bool ForceTTY = false;
  Writer* Stdout = nullptr;  // not owned
  Writer* Stderr = nullptr;  // not owned
  int64_t maxRowsEmitted = 0;
  bool maxRowsTruncated = false;
  std::shared_ptr<sql::DB> db_ GUARDED_BY(dbMu_);  // read it through currentDB()
  cli::Config Config;
  std::function<std::string(const std::string&)> Getenv;
  int StdinFd = 0;

  // The road's handles besides the SQL handle; replaced by Connect.
  std::unique_ptr<RoadLink> link_;
  std::unique_ptr<quillet::HistoryFile> historyFile_;  // interactive runs with a home only
  mutable Mutex dbMu_;
  bool reconnecting_ = false;
  // The background tasks (name fetches): cancelled and joined when the
  // shell goes away. Declared after everything the tasks use.
  CompletionNames names_;
  TaskGroup tasks_;

  ProcessStreams streams_;
};

// Reads `fd` to its end: the text without its final line feeds, or
// "failed to read SQL from stdin: %w".
Result<std::string> readExecuteStdin(int fd);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_CLI_H_
