// Result output: the six writers and the result-shaping helpers.
//
// The writers take one result (or one batch) and write it to a Writer in
// one format. They read the settings they need from the Config given.
// Everything here runs on the main flow; nothing is thread-safe.
#ifndef KESTROM_CLI_OUTPUT_H_
#define KESTROM_CLI_OUTPUT_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_writer.h"
#include "base/text_blocks.h"
#include "base/writer.h"
#include "cli/config.h"
#include "cli/output/query_result.h"

namespace kestrom {
class TextTable;
}  // namespace kestrom

namespace kestrom::cli {

// The text of one cell in the text formats: time-series times by the
// -precision rule, every other cell by its column's type.
std::string textCell(const Config& config, const Cell& cell, const std::string& column_type);

// The same text stored into `out`, reusing its storage (the hot path of the
// streaming writers).
// `raw_bytes` is rawBytesColumn() of the cell's column, worked out once per
// column.
void textCellInto(std::string& out, const Config& config, const Cell& cell, const std::string& column_type,
                  bool raw_bytes);
// Whether byte strings of a column with this type show as their own bytes
// on the MySQL engine whatever -bytesOutputAsString says.
bool rawBytesColumn(const Config& config, const std::string& column_type);

// The header line, for the "column" format a dash line, then one line per
// row, cells joined by `separator`.
std::vector<std::string> formatResults(const Config& config, const QueryResult& result, const std::string& separator);

// A new result holding only the column named `name` (exact, case counts).
// Fails with "field %q not found; available columns: %s".
Result<QueryResult> filterField(const QueryResult& result, const std::string& name);

// The text of the first cell of each row, one per line.
[[nodiscard]] Status writeQuiet(const Config& config, const QueryResult& result, Writer& out);

// "--quiet requires a single-column result, got %d columns: %s", or
// nothing when the result has one column.
Error quietColumnsError(const QueryResult& result);

// The "json" object of one result, built batch by batch: each batch's rows
// are encoded as they arrive and only their text is held (TextBlocks), so
// a long result costs about its output size. The first
// batch added gives the columns and type names. A cell that cannot be
// written as JSON fails the object as a whole: Add returns "Unable to parse
// json: %s", the text held is dropped, and nothing is ever written.
// Borrows `config` for its lifetime.
class JsonResultWriter {
 public:
  explicit JsonResultWriter(const Config& config);
  [[nodiscard]] Status Add(const QueryResult& batch);
  // Writes the object; nothing when no batch came or after Drop. The
  // failure of an earlier Add is returned again.
  [[nodiscard]] Status Finish(Writer& out);
  // Gives up the object (its result did not come to an end): nothing of
  // it is written.
  void Drop();

 private:
  const Config& config_;
  JsonWriter w_;      // the text since it last moved to held_
  std::string rows_;  // compact layout: the rows since they last moved to held_
  JsonWriter scratch_;  // the cells that appendJSONCell encodes through a writer
  TextBlocks held_;
  bool any_row_ = false;
  Error failure_;
  bool started_ = false;
  bool dropped_ = false;
};

// The renderer as the "table" format and the HBase views set it up: left
// alignment everywhere, no wrapping, headers as written.
void setUpResultGrid(TextTable& table);

// The six writers. Each returns the first failure of writing to `out`; the
// JSON formats also fail for a cell that cannot be written as JSON ("json"
// then writes nothing, "jsonl" the lines of the rows before it). The
// views for people (table, column, vertical) show control characters
// visibly when `out` is a terminal (cli/output/terminal_text.h).
[[nodiscard]] Status writeTable(const Config& config, const QueryResult& result, Writer& out);
[[nodiscard]] Status writeColumns(const Config& config, const QueryResult& result, Writer& out);
[[nodiscard]] Status writeVertical(const Config& config, const QueryResult& result, Writer& out);
[[nodiscard]] Status writeCSV(const Config& config, const QueryResult& result, Writer& out, bool header);
[[nodiscard]] Status writeJSON(const Config& config, const QueryResult& result, Writer& out);
[[nodiscard]] Status writeJSONL(const Config& config, const QueryResult& result, Writer& out);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_OUTPUT_H_
