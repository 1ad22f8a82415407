// The CSV import: the table's description, the file through the progress
// bar, the CSV records turned into typed rows and written in units of
// -batch rows on -concurrent handles of their own (unit_runner.h).
//
// Names never reach the SQL text raw: the table, the database and the
// header names go in as quoted identifiers (convert_value.h); a name that
// cannot be quoted is a usage error, found before any row is sent.
//
// An import that does not write every row it read fails at the end (also
// when it ends early), saying how many rows were written, how many were
// dropped and which may or may not be: "import incomplete: 4000 of 4501
// rows written, 501 dropped: <cause>".
#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "base/csv_reader.h"
#include "base/quote.h"
#include "cli/cli.h"
#include "cli/load/convert_value.h"
#include "cli/load/progress_bar.h"
#include "cli/load/unit_runner.h"
#include "sql/db.h"

namespace kestrom::cli {
namespace {

constexpr int kTriesPerUnit = 3;

}  // namespace

Status CommandLine::Load() {
  if (Config.Table.empty()) return Fail("dest table is empty");
  // Values that would leave the import without a handle or with units of
  // no rows are refused before anything is sent.
  if (Config.Concurrent < 1) {
    return Fail(MakeUsageError(Errorf("-concurrent must be at least 1, got {}", Config.Concurrent)));
  }
  if (Config.Batch < 0) return Fail(MakeUsageError(Errorf("-batch must not be negative, got {}", Config.Batch)));
  if (Result<std::string> use = UseStatement(Config.Database); !Config.Database.empty() && !use) {
    return Fail(use.error());
  }

  CommandContext cc(&osSignals, IgnoreSignals);
  Result<std::optional<std::map<std::string, std::string>>> columns = DescTable(cc.ctx(), Config.Table);
  if (!columns) return Fail(Error::Wrap(columns.error(), "get table failed"));
  if (!columns->has_value()) return Fail(fmt::format("table '{}' is not found", Config.Table));

  Result<std::unique_ptr<FileByteReader>> file = FileByteReader::Open(Config.Input);
  if (!file) return Fail(Error::Wrap(file.error(), "open failed"));
  // The bar is finished on every way out (its destructor), before the
  // caller reports the outcome.
  std::unique_ptr<ProgressBar> bar = ProgressBar::OnStderr((*file)->Size(), streams_.err);
  ProgressReader through(**file, *bar);
  if (Config.Format != "csv") {
    bar->Finish();
    return Fail("unsupport input format " + Quote(Config.Format) + ".\n");
  }
  Status st = LoadCSV_Statement(cc.ctx(), through, **columns);
  bar->Finish();
  return st;
}

Result<std::optional<std::map<std::string, std::string>>> CommandLine::DescTable(const Context& ctx,
                                                                                 const std::string& table) {
  if (!currentDB()) return Fail(errNotConnected());
  Result<std::string> statement = DescribeTableStatement(table);
  if (!statement) return Fail(statement.error());
  std::map<std::string, std::string> out;
  bool malformed = false, any = false;
  QueryOutcome outcome = ExecuteQueryResultCallback(ctx, *statement, 0, [&](QueryResult& result) {
    for (const Row& row : result.Rows) {
      any = true;
      const std::string* name = row.size() >= 2 ? std::get_if<std::string>(&row[0]) : nullptr;
      const std::string* type = row.size() >= 2 ? std::get_if<std::string>(&row[1]) : nullptr;
      if (name == nullptr || type == nullptr) {
        malformed = true;
        return true;
      }
      out[*name] = *type;
    }
    return true;
  });
  if (outcome.err) return Fail(outcome.err);
  if (malformed) return Fail("get table failed.");
  if (!any) return std::optional<std::map<std::string, std::string>>();
  return std::optional<std::map<std::string, std::string>>(std::move(out));
}

namespace {

// The header's names against the table: a name twice would store one of
// its values and drop the other, a name the table lacks has nowhere to go.
// The type name of each column, in header order.
Result<std::vector<const std::string*>> HeaderTypes(const std::vector<std::string>& header,
                                                    const std::map<std::string, std::string>& columns) {
  std::vector<const std::string*> types;
  std::set<std::string_view> seen;
  for (const std::string& name : header) {
    if (!seen.insert(name).second) return Fail(fmt::format("column '{}' appears twice in the header", name));
    auto it = columns.find(name);
    if (it == columns.end()) return Fail(fmt::format("column '{}' not found in columns", name));
    types.push_back(&it->second);
  }
  return types;
}

// The import's own handles: each keeps one connection, whose opening is
// bounded by `connect_timeout`. Opening sends nothing yet.
Result<std::vector<std::shared_ptr<sql::DB>>> OpenImportHandles(const std::string& dsn, int64_t count,
                                                                Duration connect_timeout) {
  std::vector<std::shared_ptr<sql::DB>> handles;
  for (int64_t i = 0; i < count; ++i) {
    Result<std::shared_ptr<sql::DB>> db = sql::DB::Open("avatica", dsn);
    if (!db) return Fail(Error::Wrap(db.error(), "connect"));
    (*db)->SetMaxIdleConns(1);
    (*db)->SetConnectTimeout(connect_timeout);
    handles.push_back(std::move(*db));
  }
  return handles;
}

// The end of an import that got as far as its rows: success when every
// row read was written and nothing failed; otherwise a failure that says
// what was written, what was dropped and what may or may not be, followed
// by `cause` (which stays reachable for the exit code) when there is one.
Status ImportOutcome(const ImportTally& tally, int64_t rows_read, int64_t units, const Error& cause) {
  const int64_t unknown = tally.rows_unknown();
  const int64_t dropped = rows_read - tally.rows_written - unknown;
  if (!cause && dropped == 0 && unknown == 0) return {};
  std::string text = fmt::format("import incomplete: {} of {} rows written, {} dropped", tally.rows_written,
                                 rows_read, dropped);
  if (tally.units_dropped > 0) text += fmt::format(" ({} of {} units dropped)", tally.units_dropped, units);
  if (unknown > 0) {
    text += fmt::format(", {} of unknown outcome, as the replies to their batches were lost (", unknown);
    for (size_t i = 0; i < tally.unknown.size(); ++i) {
      const UnitPlace& u = tally.unknown[i];
      if (i > 0) text += "; ";
      text += fmt::format("rows {}-{} at lines {}-{}", u.first_row, u.first_row + u.rows - 1, u.first_line,
                          u.last_line);
    }
    text += ")";
  }
  if (!cause) return Fail(text);
  return Fail(Error::WithCause(text + ": " + cause.Text(), cause));
}

// The runner's statements and limits: the import statement for the
// header's columns, "use `db`" when a database is set.
Result<UnitRunnerSettings> ImportSettings(ImportVerb verb, const Config& config,
                                          const std::vector<std::string>& header) {
  UnitRunnerSettings settings;
  Result<std::string> statement = BuildImportStatement(verb, config.Table, header);
  if (!statement) return Fail(statement.error());
  settings.statement = std::move(*statement);
  if (!config.Database.empty()) {
    Result<std::string> use = UseStatement(config.Database);
    if (!use) return Fail(use.error());
    settings.use_statement = std::move(*use);
  }
  settings.concurrent = config.Concurrent;
  settings.tries = kTriesPerUnit;
  return settings;
}

// The record's fields as values of the header's column types.
Result<ImportRow> ConvertRecord(const std::vector<std::string>& record, const std::vector<const std::string*>& types) {
  ImportRow row;
  row.reserve(record.size());
  for (size_t i = 0; i < record.size(); ++i) {
    Result<sql::Value> v = convertValue(*types[i], record[i]);
    if (!v) return Fail(v.error());
    row.push_back(std::move(*v));
  }
  return row;
}

// Reads the records after the header into units of `unit_rows` rows and
// hands each to the runner as it fills; the last, partial unit runs once
// the others ended. The first failure (of the reading, a conversion, a
// dispatch or the last unit) ends it; `rows` and `units` count what was
// read and handed on, also then.
class UnitFiller {
 public:
  UnitFiller(CsvReader& reader, const std::vector<const std::string*>& types, size_t unit_rows, UnitRunner& runner)
      : reader_(reader), types_(types), unit_rows_(unit_rows), runner_(runner), unit_(NewUnit()) {}

  Error Run(const Context& ctx) {
    std::vector<std::string> record;
    while (true) {
      Result<bool> got = reader_.Read(record);
      if (!got) return got.error();
      if (!*got) break;
      Result<ImportRow> row = ConvertRecord(record, types_);
      if (!row) return row.error();
      Add(std::move(*row));
      if (unit_.rows.size() >= unit_rows_) {
        ++units_;
        if (Status st = runner_.Dispatch(ctx, std::exchange(unit_, NewUnit())); !st) return st.error();
      }
    }
    runner_.Wait();
    if (unit_.rows.empty()) return Error();
    ++units_;
    if (Status st = runner_.RunLast(ctx, std::move(unit_)); !st) return st.error();
    return Error();
  }

  int64_t rows() const { return rows_; }
  int64_t units() const { return units_; }

 private:
  ImportUnit NewUnit() const {
    ImportUnit unit;
    unit.rows.reserve(std::min<size_t>(unit_rows_, 1 << 16));
    return unit;
  }

  // Adds the row just read, with where it stands in the file.
  void Add(ImportRow row) {
    if (unit_.rows.empty()) {
      unit_.place.first_row = rows_ + 1;
      unit_.place.first_line = reader_.RecordLine();
    }
    unit_.place.last_line = reader_.RecordLine();
    unit_.rows.push_back(std::move(row));
    unit_.place.rows = static_cast<int64_t>(unit_.rows.size());
    ++rows_;
  }

  CsvReader& reader_;
  const std::vector<const std::string*>& types_;
  const size_t unit_rows_;
  UnitRunner& runner_;
  ImportUnit unit_;
  int64_t rows_ = 0, units_ = 0;
};

}  // namespace

Status CommandLine::LoadCSV_Statement(const Context& ctx, ByteReader& in,
                                      const std::map<std::string, std::string>& columns) {
  CsvReader reader(in);
  std::vector<std::string> header;
  Result<bool> got = reader.Read(header);
  if (!got) return Fail(got.error());
  if (!*got) return Fail(EndOfStream());
  // Refused before anything is sent, also when no row follows.
  Result<std::vector<const std::string*>> types = HeaderTypes(header, columns);
  if (!types) return Fail(types.error());

  Result<UnitRunnerSettings> settings = ImportSettings(road().importVerb(), Config, header);
  if (!settings) return Fail(settings.error());
  settings->on_failure = [this](const Error& err) { HandleError(err); };
  // Read through the bar: failure lines make room on its terminal line.
  if (auto* progress = dynamic_cast<ProgressReader*>(&in); progress != nullptr) {
    settings->before_line = [bar = &progress->bar()] { bar->Clear(); };
  }

  Result<std::vector<std::shared_ptr<sql::DB>>> handles =
      OpenImportHandles(Config.ConnectAddr(&stdoutWriter()), Config.Concurrent, Config.ConnectTimeout);
  if (!handles) return Fail(handles.error());
  UnitRunner runner(ctx, std::move(*settings), std::move(*handles), stdoutWriter());

  // Every way out from here waits for the units that run and says what
  // they wrote.
  UnitFiller filler(reader, *types, Config.Batch == 0 ? 1 : static_cast<size_t>(Config.Batch), runner);
  const Error cause = filler.Run(ctx);
  runner.Wait();
  return ImportOutcome(runner.Tally(), filler.rows(), filler.units(), cause);
}

}  // namespace kestrom::cli
