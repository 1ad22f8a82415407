// CommandLine's printing of complete results and of batches.
#include "base/quote.h"
#include "cli/cli.h"
#include "cli/output/output.h"

namespace kestrom::cli {

bool CommandLine::chargeRowBudget(std::vector<Row>& rows) {
  if (Config.MaxRows <= 0) return true;
  const int64_t remaining = Config.MaxRows - maxRowsEmitted;
  if (remaining <= 0) {
    // Used up: the notice must still follow when rows were dropped.
    if (!rows.empty()) maxRowsTruncated = true;
    return false;
  }
  if (static_cast<int64_t>(rows.size()) > remaining) {
    rows.resize(static_cast<size_t>(remaining));
    maxRowsTruncated = true;
  }
  maxRowsEmitted += static_cast<int64_t>(rows.size());
  return true;
}

Result<std::unique_ptr<FileWriter>> CommandLine::openOutput() {
  if (Config.Output.empty()) return std::unique_ptr<FileWriter>();
  auto created = FileWriter::Create(Config.Output);
  if (!created) return Fail(Error::Wrap(created.error(), "create file failed"));
  return std::move(*created);
}

void CommandLine::FormatResponse(QueryResult& result, Writer& out, bool header) {
  if (!chargeRowBudget(result.Rows)) return;

  const std::string& f = Config.Format;
  if (f == "table") {
    // The HBase get, scan and describe views take the place of the grid
    // once the HBase commands are in place.
    writeTable(Config, result, out);
  } else if (f == "column" || f.empty()) {
    writeColumns(Config, result, out);
  } else if (f == "vertical") {
    writeVertical(Config, result, out);
  } else if (f == "csv") {
    writeCSV(Config, result, out, header);
  } else if (f == "json") {
    if (streamedJSON_ != nullptr) {
      streamedJSON_->Add(result);
    } else {
      writeJSON(Config, result, out);
    }
  } else if (f == "jsonl") {
    writeJSONL(Config, result, out);
  } else {
    (void)out.Write(fmt::format("Unknown output format {}.\n", Quote(f)));
  }
}

Status CommandLine::FormatQueryResult(QueryResult& result) {
  auto opened = openOutput();
  if (!opened) return Fail(opened.error());
  std::unique_ptr<FileWriter> file = std::move(*opened);
  Writer& out = file ? static_cast<Writer&>(*file) : *streams_.out;

  QueryResult filtered;
  QueryResult* shown = &result;
  if (!Config.Field.empty()) {
    auto f = filterField(result, Config.Field);
    if (!f) {
      (void)stderrWriter().Write("kestrom-cli: " + f.error().Text() + "\n");
      return Fail(MakeUsageError(f.error()));
    }
    filtered = std::move(*f);
    shown = &filtered;
  }

  maxRowsEmitted = 0;
  maxRowsTruncated = false;

  if (Config.Quiet) {
    if (Error err = quietColumnsError(*shown)) {
      (void)stderrWriter().Write("kestrom-cli: " + err.Text() + "\n");
      return Fail(MakeUsageError(err));
    }
    if (chargeRowBudget(shown->Rows)) writeQuiet(Config, *shown, out);
  } else {
    FormatResponse(*shown, out, true);
  }
  if (file) {
    (void)file->Close();
  } else {
    (void)out.Flush();
  }
  if (maxRowsTruncated) {
    (void)stderrWriter().Write(fmt::format("kestrom-cli: result truncated_at={}\n", Config.MaxRows));
  }
  return {};
}

}  // namespace kestrom::cli
