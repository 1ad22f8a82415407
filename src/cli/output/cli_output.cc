// CommandLine's printing of complete results and of batches, through the
// one result printer.
#include "cli/cli.h"
#include "cli/hbase/hbase_views.h"
#include "cli/output/formats.h"
#include "cli/output/result_printer.h"

namespace kestrom::cli {

RowBudget CommandLine::rowBudget() { return RowBudget{maxRowsEmitted, maxRowsTruncated}; }

Status CommandLine::FormatResponse(QueryResult& result, Writer& out, bool header) {
  // A get or scan batch is followed by its rows summary; the elapsed time
  // is known only to the HBase command that printed it (through
  // printResult).
  Result<bool> written = WriteBatch(Config, result, out, header, rowBudget());
  if (!written) return Fail(written.error());
  if (*written && isHBaseRowsView(result.HBaseView)) {
    (void)infoWriter().Write(hbaseRowsSummaryLine(hbaseDistinctRowCount(result), ""));
  }
  return {};
}

Status CommandLine::FormatQueryResult(QueryResult& result) { return printResult(result, nullptr); }

Status CommandLine::printResult(QueryResult& result, std::function<void(const QueryResult&)> after_rows_view) {
  ResultPrinter printer(Config, *streams_.out, stderrWriter(), rowBudget());
  printer.SetAfterRowsView(std::move(after_rows_view));
  if (auto st = printer.Open(); !st) return st;
  if (Status printed = printer.Print(result); !printed) {
    printer.Abandon();
    return printed;
  }
  if (Status closed = printer.Close(); !closed) return closed;
  printer.WriteTruncationNotice();
  return {};
}

std::unique_ptr<ResultPrinter> CommandLine::heldPrinter() {
  // The "table" format holds the HBase get and scan views, whose grid takes
  // rows batch by batch.
  const OutputFormat* format = FindOutputFormat(Config.Format);
  if (format == nullptr || !(format->batches_join || Config.Format == "table") || Config.Quiet ||
      !Config.Field.empty() || Config.MaxRows > 0) {
    return nullptr;
  }
  auto printer = std::make_unique<ResultPrinter>(Config, *streams_.out, stderrWriter(), rowBudget());
  printer->Hold();
  return printer;
}

}  // namespace kestrom::cli
