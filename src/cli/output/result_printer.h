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
// on the error stream and kept as a UsageError. A failure to write the data
// (a full disk, a closed pipe) or a cell that the json formats cannot
// write is kept too. The first such failure ends the result: every later
// batch is dropped, and the caller returns it (failure()) in place of any
// success.
//
// One printer serves one statement on the command flow; not thread-safe.
#ifndef KESTROM_CLI_OUTPUT_RESULT_PRINTER_H_
#define KESTROM_CLI_OUTPUT_RESULT_PRINTER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"
#include "base/text_blocks.h"
#include "base/writer.h"
#include "cli/config.h"
#include "cli/output/output.h"
#include "cli/output/query_result.h"

namespace kestrom::cli {

class HBaseViewGrid;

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
// budget dropped the batch whole (nothing written); the writer's failure.
Result<bool> WriteBatch(const Config& config, QueryResult& batch, Writer& out, bool first_batch, RowBudget budget);

class ResultPrinter {
 public:
  // `out` is the process's standard output, `err` the error stream of the
  // notices; both outlive the printer. The budget starts anew.
  ResultPrinter(const Config& config, Writer& out, Writer& err, RowBudget budget);
  ~ResultPrinter();

  // Holds everything printed until Close, which opens the -output file
  // only then and writes the held text out; Abandon drops it, so a result
  // that fails midway leaves nothing printed. The HBase get and scan views
  // of the "table" format are held as rows of a grid (its widths those of
  // all rows), drawn at Close. Call before Open.
  void Hold() { hold_ = true; }
  // Opens the -output file (created or truncated) when it is set; a
  // failure reads "create file failed: <cause>". Held printing opens it at
  // Close.
  [[nodiscard]] Status Open();
  // Prints one batch (or the whole result); the first call prints the
  // header. Returns the failure that ends the result (see above), also
  // when an earlier batch met it.
  [[nodiscard]] Status Print(QueryResult& batch);
  // Runs after a batch with the HBase get or scan view has been written
  // (not after one narrowed by -field or printed by -quiet), with the rows
  // as printed: the HBase rows summary. For the one-object format it runs
  // once the object is written, at Close, so the batch must live until
  // then (as with a whole result).
  void SetAfterRowsView(std::function<void(const QueryResult&)> after) { after_rows_view_ = std::move(after); }
  // The result came to its end: writes the object of a one-object format,
  // then closes the file or flushes standard output. Returns the first
  // failure, an earlier one of Print included.
  [[nodiscard]] Status Close();
  // The result did not come to its end (reading its rows failed): the
  // object of a one-object format is dropped unwritten, and so is the held
  // text; what the streaming formats printed stays (the file is closed,
  // standard output flushed).
  void Abandon();
  // The failure that ended the result, or the empty Error.
  const Error& failure() const { return failure_; }
  // "kestrom-cli: result truncated_at=%d\n" on the error stream when the
  // budget cut the result.
  void WriteTruncationNotice();

 private:
  void refuse(const Error& err);
  // Keeps the first failure and returns it.
  Status fail(const Error& err);
  void closeOutput();
  Status openFile();
  // Whether the data goes to a terminal (not to an -output file).
  bool terminal() const;

  // What a held printer printed, waiting for Close.
  class HeldText final : public Writer {
   public:
    Status Write(std::string_view data) override {
      text.Append(data);
      return {};
    }
    TextBlocks text;
  };

  const Config& config_;
  Writer& out_;
  Writer& err_;
  RowBudget budget_;
  std::unique_ptr<FileWriter> file_;
  // The encoded batches of a one-object format (json), written by Close.
  std::optional<JsonResultWriter> object_;
  bool first_ = true;
  bool hold_ = false;
  HeldText held_;
  // The HBase get or scan view of a held "table" result, drawn at Close.
  std::unique_ptr<HBaseViewGrid> grid_;
  Error failure_;
  std::function<void(const QueryResult&)> after_rows_view_;
  const QueryResult* object_view_ = nullptr;  // its rows summary waits for Close
};

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_OUTPUT_RESULT_PRINTER_H_
