// CommandLine's printing of complete results and of batches.
#include "base/quote.h"
#include "cli/cli.h"
#include "cli/output.h"

namespace kestrom::cli {

void CommandLine::FormatResponse(QueryResult& result, Writer& out, bool header) {
  if (Config.MaxRows > 0) {
    const int64_t remaining = Config.MaxRows - maxRowsEmitted;
    if (remaining <= 0) {
      // The budget is used up: the batch is dropped whole, and the result
      // counts as cut so the truncation notice is not lost.
      if (!result.Rows.empty()) maxRowsTruncated = true;
      return;
    }
    if (static_cast<int64_t>(result.Rows.size()) > remaining) {
      result.Rows.resize(static_cast<size_t>(remaining));
      maxRowsTruncated = true;
    }
    maxRowsEmitted += static_cast<int64_t>(result.Rows.size());
  }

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
    writeJSON(Config, result, out);
  } else if (f == "jsonl") {
    writeJSONL(Config, result, out);
  } else {
    (void)out.Write(fmt::format("Unknown output format {}.\n", Quote(f)));
  }
}

Status CommandLine::FormatQueryResult(QueryResult& result) {
  std::unique_ptr<FileWriter> file;
  if (!Config.Output.empty()) {
    auto created = FileWriter::Create(Config.Output);
    if (!created) return Fail(Error::Wrap(created.error(), "create file failed"));
    file = std::move(*created);
  }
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
    if (Config.MaxRows > 0 && static_cast<int64_t>(shown->Rows.size()) > Config.MaxRows) {
      shown->Rows.resize(static_cast<size_t>(Config.MaxRows));
      maxRowsTruncated = true;
    }
    writeQuiet(Config, *shown, out);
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
