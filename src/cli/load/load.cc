// The CSV import: the table's description, the file through the progress
// bar, the CSV records turned into typed rows and written in units of
// -batch rows on -concurrent handles of their own (unit_runner.h).
//
// Names never reach the SQL text raw: the table, the database and the
// header names go in as quoted identifiers (convert_value.h); a name that
// cannot be quoted is a usage error, found before any row is sent.
//
// An import that drops a unit after its tries fails at the end, with the
// counts of the units and rows dropped.
#include <algorithm>
#include <optional>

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

Status CommandLine::LoadCSV_Statement(const Context& ctx, ByteReader& in,
                                      const std::map<std::string, std::string>& columns) {
  CsvReader reader(in);
  std::vector<std::string> header;
  Result<bool> got = reader.Read(header);
  if (!got) return Fail(got.error());
  if (!*got) return Fail(EndOfStream());

  UnitRunnerSettings settings;
  Result<std::string> statement = BuildImportStatement(road().importVerb(), Config.Table, header);
  if (!statement) return Fail(statement.error());
  settings.statement = std::move(*statement);
  if (!Config.Database.empty()) {
    Result<std::string> use = UseStatement(Config.Database);
    if (!use) return Fail(use.error());
    settings.use_statement = std::move(*use);
  }
  settings.concurrent = Config.Concurrent;
  settings.tries = kTriesPerUnit;
  settings.on_failure = [this](const Error& err) { HandleError(err); };
  // Read through the bar: failure lines make room on its terminal line.
  if (auto* progress = dynamic_cast<ProgressReader*>(&in); progress != nullptr) {
    settings.before_line = [bar = &progress->bar()] { bar->Clear(); };
  }

  // The column type of each header name; a name the table lacks ends the
  // import at the first row.
  std::vector<const std::string*> types;
  std::optional<std::string> missing;
  for (const std::string& name : header) {
    auto it = columns.find(name);
    types.push_back(it == columns.end() ? nullptr : &it->second);
    if (it == columns.end() && !missing) missing = name;
  }

  const std::string dsn = Config.ConnectAddr(&stdoutWriter());
  std::vector<std::shared_ptr<sql::DB>> handles;
  for (int64_t i = 0; i < Config.Concurrent; ++i) {
    Result<std::shared_ptr<sql::DB>> db = sql::DB::Open("avatica", dsn);
    if (!db) return Fail(Error::Wrap(db.error(), "connect"));
    (*db)->SetMaxIdleConns(1);
    handles.push_back(std::move(*db));
  }
  UnitRunner runner(ctx, std::move(settings), std::move(handles), stdoutWriter());

  const size_t unit_rows = Config.Batch == 0 ? 1 : static_cast<size_t>(Config.Batch);
  ImportUnit unit;
  unit.reserve(std::min<size_t>(unit_rows, 1 << 16));
  int64_t rows = 0, units = 0;
  std::vector<std::string> record;
  while (true) {
    got = reader.Read(record);
    if (!got) return Fail(got.error());
    if (!*got) break;
    if (missing) return Fail(fmt::format("column '{}' not found in columns", *missing));
    ImportRow row;
    row.reserve(record.size());
    for (size_t i = 0; i < record.size(); ++i) {
      Result<sql::Value> v = convertValue(*types[i], record[i]);
      if (!v) return Fail(v.error());
      row.push_back(std::move(*v));
    }
    unit.push_back(std::move(row));
    ++rows;
    if (unit.size() >= unit_rows) {
      ++units;
      if (Status st = runner.Dispatch(ctx, std::move(unit)); !st) return st;
      unit = ImportUnit();
      unit.reserve(std::min<size_t>(unit_rows, 1 << 16));
    }
  }
  runner.Wait();

  const int64_t total_units = units + (unit.empty() ? 0 : 1);
  const auto dropped = [&] {
    return fmt::format("{} of {} units ({} of {} rows) dropped after {} tries each", runner.units_dropped(),
                       total_units, runner.rows_dropped(), rows, kTriesPerUnit);
  };
  if (!unit.empty()) {
    Status last = runner.RunLast(ctx, std::move(unit));
    if (!last) {
      if (runner.units_dropped() > 0) runner.WriteLine("import incomplete: " + dropped() + "\n");
      return last;
    }
  }
  if (runner.units_dropped() > 0) return Fail("import incomplete: " + dropped());
  return {};
}

}  // namespace kestrom::cli
