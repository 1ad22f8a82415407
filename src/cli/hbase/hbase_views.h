// The HBase result views of the "table" format and the summary lines of
// the HBase commands.
//
// get and scan results are one row per cell (row_key, column_family,
// qualifier, timestamp, value, all texts); in the "table" format they are
// printed one line per cell in the HBase shell's layout, and a describe
// result one line per column family. Every other format prints the five
// columns with its ordinary writer.
//
// Pure functions over values and the writer they are given; any thread
// may call them.
#ifndef KESTROM_CLI_HBASE_HBASE_VIEWS_H_
#define KESTROM_CLI_HBASE_HBASE_VIEWS_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_table.h"
#include "base/writer.h"
#include "cli/config.h"
#include "cli/output/query_result.h"

namespace kestrom::cli {

// True for the views followed by the rows summary ("get" and "scan").
bool isHBaseRowsView(std::string_view view);

// Printable bytes: every byte below 0x20, the backslash and every byte
// above 0x7E as "\xHH" (upper-case digits); others unchanged.
std::string hbaseToStringBinary(std::string_view bytes);
void appendHBaseStringBinary(std::string& out, std::string_view bytes);

// Cell bytes as the get and scan views show them: escaped by
// hbaseToStringBinary under -bytesOutputAsString, else the shell's cell
// text of a VARCHAR text (the bytes unchanged).
std::string renderHBaseCellText(const Config& config, std::string_view bytes);
// The same text without a copy: `bytes` itself, or `scratch` holding the
// escaped form.
std::string_view renderHBaseCellView(const Config& config, std::string_view bytes, std::string& scratch);

// The element `index` of `row` as text: a text unchanged, another value in
// its default printed form; empty outside the row or for NULL.
std::string hbaseCellString(const Row& row, size_t index);
// The same text without a copy: a view of the text cell itself, or of
// `scratch` holding the printed form.
std::string_view hbaseCellView(const Row& row, size_t index, std::string& scratch);

// The number of distinct row keys (first elements) of the result.
int64_t hbaseDistinctRowCount(const QueryResult& result);

// The same count over rows given one by one, in any order; cheapest in the
// row-key order of a get or a scan, where keys are counted as they change.
class HBaseRowKeyCount {
 public:
  void Add(const Row& row);
  int64_t Count() const;

 private:
  // The key of each row whose key differs from the row before, one after
  // another in keys_, each ending where ends_ says: one text for them all.
  std::string_view change(size_t i) const;
  std::string keys_;
  std::vector<size_t> ends_;
  bool ordered_ = true;  // each of them greater than the one before
  std::string scratch_;
};

// The views below return the failure of writing to `out`, and show
// control characters visibly when `out` is a terminal
// (cli/output/terminal_text.h).

// The get view ("COLUMN", "CELL") or the scan view ("ROW",
// "COLUMN+CELL"); any other result goes to the ordinary bordered table.
[[nodiscard]] Status writeHBaseTable(const Config& config, const QueryResult& result, Writer& out);

// The describe view: "TABLE", "COLUMN FAMILIES DESCRIPTION", one line per
// column family of result.hbaseDescribeSchema; nothing without a schema.
[[nodiscard]] Status writeHBaseDescribeTable(const Config& config, const QueryResult& result, Writer& out);

// The get or scan view of a result given batch by batch: each cell row's
// two texts are kept in one buffer as they come (the rows themselves may
// go), the widths counted as they grow; Render draws the grid once every
// row is in. While every text is printable ASCII each cell row is one line
// of the grid, drawn straight from the buffer; a text that is not moves
// the rows to the table renderer, which measures and breaks lines.
// `terminal`: the grid goes to a terminal (control characters shown). One
// grid serves one result on one flow; `config` outlives it.
class HBaseViewGrid {
 public:
  HBaseViewGrid(const Config& config, bool get, bool terminal);
  ~HBaseViewGrid();
  HBaseViewGrid(const HBaseViewGrid&) = delete;
  HBaseViewGrid& operator=(const HBaseViewGrid&) = delete;

  void Add(const std::vector<Row>& rows);
  [[nodiscard]] Status Render(Writer& out);

 private:
  void toTable();

  const Config& config_;
  bool get_;
  bool terminal_;
  std::array<std::string_view, 2> header_;
  std::array<long, 2> widths_;
  std::string text_;                               // the two texts of every row, one after another
  std::vector<std::array<size_t, 2>> sizes_;       // their sizes, a pair per row
  std::unique_ptr<TextTable> table_;               // once a text is not printable ASCII
  std::array<std::string, 5> cell_text_, rendered_, shown_;  // scratch, per cell
};

// Whether the result has a "table" view of its own (get, scan, describe).
bool hasHBaseView(const QueryResult& result);
// Writes the "table" format of a result with an HBase view.
[[nodiscard]] Status writeHBaseView(const Config& config, const QueryResult& result, Writer& out);

// " in %.4f seconds" since `start`, or empty when there is no start.
std::string hbaseElapsedSuffix(std::optional<std::chrono::steady_clock::time_point> start);

// "%d row(s)%s\n" and "0 rows affected%s\n" with the given suffix.
std::string hbaseRowsSummaryLine(int64_t n, std::string_view suffix);
std::string hbaseAffectedSummaryLine(std::string_view suffix);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_HBASE_HBASE_VIEWS_H_
