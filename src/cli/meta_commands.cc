// The metadata commands: "tables", "metadata" (tables, databases, or the
// column format) and "columns" (the columns of one table, asked of the
// road).
#include <chrono>

#include "base/quote.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cli/cli_args.h"
#include "cli/guard/autolimit.h"
#include "cli/output/formats.h"
#include "sql/db.h"

namespace kestrom::cli {
namespace {

using SteadyClock = std::chrono::steady_clock;

int64_t millisSince(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

}  // namespace

Status CommandLine::executeQueryToStdout(const std::string& statement, size_t batch) {
  if (!currentDB()) return Fail(errNotConnected());
  maxRowsEmitted = 0;
  maxRowsTruncated = false;
  std::string query = statement;
  AutoLimitResult limited = MaybeAutoLimit(statement, Config.AutoLimit, road().SQLReadings());
  if (limited.Added) {
    (void)stderrWriter().Write(AutoLimitNotice(Config.AutoLimit));
    query = limited.Text;
  }
  // An interrupt does not stop a listing.
  const Context& ctx = Context::Background();
  int batches = 0;
  int64_t elapsed = 0;
  auto mark = SteadyClock::now();
  Error output_failure;
  auto onBatch = [&](QueryResult& result) {
    elapsed += millisSince(mark);
    if (Status st = FormatResponse(result, stdoutWriter(), batches == 0); !st) output_failure = st.error();
    ++batches;
    mark = SteadyClock::now();
    return !output_failure;  // a failed output reads no further
  };
  // The warnings are read on the connection that ran the statement.
  QueryOutcome outcome = ExecuteQueryResultCallback(ctx, query, batch, onBatch, true, pinSession(ctx));
  Status flushed = stdoutWriter().Flush();
  if (output_failure) return Fail(output_failure);
  if (outcome.err) return Fail(outcome.err);
  if (!flushed) return flushed;
  if (maxRowsTruncated) (void)stderrWriter().Write(TruncatedNotice(Config.MaxRows));
  // The format table says which formats end with the summary (not csv).
  if (const OutputFormat* format = FindOutputFormat(Config.Format); format != nullptr && !format->summary) return {};
  std::vector<std::string> warnings = fetchSqlWarnings(ctx, outcome.session.get());
  writeSummary(fmt::format("{} rows in set ({} ms)", outcome.rows, elapsed), warnings, &infoWriter());
  return {};
}

Status CommandLine::MetaTables() { return executeQueryToStdout("show tables", 100); }

Status CommandLine::MetaSchemas() { return executeQueryToStdout("show databases", 100); }

Status CommandLine::Metadata(const Context&, const std::string& text) {
  // Every occurrence of the word in exactly this letter case is taken out
  // (in one pass: what the removal joins stays).
  constexpr std::string_view kWord = "metadata";
  std::string kept;
  size_t from = 0;
  for (size_t at = text.find(kWord); at != std::string::npos; at = text.find(kWord, from)) {
    kept.append(text, from, at - from);
    from = at + kWord.size();
  }
  kept.append(text, from);
  const std::string method(TrimSpace(kept));
  if (method == "getTables") return MetaTables();
  if (method == "getSchemas") return MetaSchemas();
  if (method == "horizontal") {
    Config.Format = "column";
    return {};
  }
  (void)infoWriter().Write(fmt::format("Unknown metadata method {}.\n", Quote(method)));
  return {};
}

Status CommandLine::MetaDescTable(const Context& ctx, const std::string& text) {
  if (!currentDB()) return Fail(errNotConnected());
  const std::vector<std::string> words = splitCmd(text);
  if (words.size() <= 1) {
    (void)stdoutWriter().Write("Usage: !desc <table name>\n");
    return {};
  }
  if (words.size() == 2 && ToLower(words[1]) == "tables") return MetaTables();
  // A dotted name db.t reads as the two words db and t.
  std::string database = Config.Database;
  std::string table;
  std::string column;
  switch (words.size()) {
    case 2:
      table = words[1];
      break;
    case 3:
      database = words[1];
      table = words[2];
      break;
    case 4:
      database = words[1];
      table = words[2];
      column = words[3];
      break;
    default:
      break;
  }
  return road().Columns(*this, ctx, database, table, column);
}

}  // namespace kestrom::cli
