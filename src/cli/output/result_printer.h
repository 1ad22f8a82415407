// ResultPrinter: the one way from a result to the user.
//
// It owns the rules that apply around the writers, for streamed results
// (one Print per batch) and for whole ones (one Print): -output (the data
// goes to the file, else to standard output), -field (one column kept),
// -quiet (bare values of a one-column result), the -max-rows budget and the
// truncation notice. The writer of each batch comes from the table of
// formats (cli/output/formats.h).
//
// A refusal of -field or -quiet is written at once as "kestrom-cli: %s\n"
// on the error stream, kept as a UsageError (refusal()), and every later
// batch is dropped.
//
// One printer serves one statement on the command flow; not thread-safe.
#ifndef KESTROM_CLI_OUTPUT_RESULT_PRINTER_H_
#define KESTROM_CLI_OUTPUT_RESULT_PRINTER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"
#include "base/writer.h"
#include "cli/config.h"
#include "cli/output/output.h"
#include "cli/output/query_result.h"

namespace kestrom::cli {

// The -max-rows budget of the current statement, kept by the shell.
struct RowBudget {
  int64_t& emitted;  // rows written so far
  bool& truncated;   // a batch was cut or dropped

  // Cuts `rows` to what is left and adds them to `emitted`. False when
  // nothing is left, so the batch is dropped whole (marking the result as
  // cut when it had rows).
  bool Charge(const Config& config, std::vector<Row>& rows);
};

// Prints one batch in the current format with the budget and nothing else
// (no -field, -quiet or -output): the writer of the format, or "Unknown
// output format %q.\n" for a name that no format has. False when the
// budget dropped the batch whole (nothing written).
bool WriteBatch(const Config& config, QueryResult& batch, Writer& out, bool first_batch, RowBudget budget);

class ResultPrinter {
 public:
  // `out` is the process's standard output, `err` the error stream of the
  // notices; both outlive the printer. The budget starts anew.
  ResultPrinter(const Config& config, Writer& out, Writer& err, RowBudget budget);
  ~ResultPrinter();

  // Opens the -output file (created or truncated) when it is set; a
  // failure reads "create file failed: <cause>".
  [[nodiscard]] Status Open();
  // Prints one batch (or the whole result); the first call prints the
  // header.
  void Print(QueryResult& batch);
  // Runs after a batch with the HBase get or scan view has been written
  // (not after one narrowed by -field or printed by -quiet), with the rows
  // as printed: the HBase rows summary.
  void SetAfterRowsView(std::function<void(const QueryResult&)> after) { after_rows_view_ = std::move(after); }
  // Closes the file, or flushes standard output.
  void Close();
  // The refusal of -field or -quiet, or the empty Error.
  const Error& refusal() const { return refusal_; }
  // "kestrom-cli: result truncated_at=%d\n" on the error stream when the
  // budget cut the result.
  void WriteTruncationNotice();

 private:
  void refuse(const Error& err);

  const Config& config_;
  Writer& out_;
  Writer& err_;
  RowBudget budget_;
  std::unique_ptr<FileWriter> file_;
  // The encoded batches of a one-object format (json), written by Close.
  std::optional<JsonResultWriter> object_;
  bool first_ = true;
  Error refusal_;
  std::function<void(const QueryResult&)> after_rows_view_;
};

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_OUTPUT_RESULT_PRINTER_H_
