/*
 * Renders HBase results as text: the get and scan grids, the describe table, byte-escaped cell
 * text, the distinct row count and the summary lines. writeHBaseView dispatches on
 * result.HBaseView, and the get and scan path feeds rows into HBaseViewGrid. The grid builds a
 * plain ASCII layout while every line is printable ASCII, and at the first line that is not, it
 * switches for good to a TextTable. HBaseRowKeyCount counts distinct row keys from a stream of
 * rows by storing only the key changes. hbaseCellView and renderHBaseCellView may write into
 * caller scratch strings, so a view they return can point into that scratch and is valid only
 * until it is next written.
 */
#include "cli/hbase/hbase_views.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <variant>

#include "base/text_table.h"
#include "cli/hbase/hbase_describe.h"
#include "cli/output/cell_text.h"
#include "cli/output/output.h"
#include "cli/output/terminal_text.h"

namespace kestrom::cli {
namespace {

// Cell positions within a get or scan row.
constexpr size_t kRowKey = 0, kFamily = 1, kQualifier = 2, kTimestamp = 3, kValue = 4;
// The grid leaves in pieces of about this size.
constexpr size_t kGridPiece = 64 * 1024;

// The renderer as both HBase views set it up.
TextTable viewTable(const std::vector<std::string>& header) {
  // After the shared setup, the separators are set to +, - and |, the characters the plain grid
  // also draws, so both paths look alike.
  TextTable table;
  setUpResultGrid(table);
  table.SetCenterSeparator("+");
  table.SetRowSeparator("-");
  table.SetColumnSeparator("|");
  table.SetHeader(header);
  return table;
}

}  // namespace

// Only these two views go through the row grid and get the distinct-row summary.
bool isHBaseRowsView(std::string_view view) { return view == "get" || view == "scan"; }

// Appends so that callers can reuse a buffer. Bytes below 0x20, bytes above 0x7E and the backslash
// become \xHH with uppercase hex; because the backslash is escaped too, a literal "\x0A" in the
// data cannot be mistaken for an escape. Bytes 'a', 0x0A, '\\' give a\x0A\x5C.
void appendHBaseStringBinary(std::string& out, std::string_view bytes) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  // Reserves only the unescaped size; each escaped byte takes four characters and can grow the
  // string further.
  out.reserve(out.size() + bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == '\\' || b > 0x7E) {
      out += "\\x";
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 0xF];
    } else {
      out += ch;
    }
  }
}

std::string hbaseToStringBinary(std::string_view bytes) {
  std::string out;
  appendHBaseStringBinary(out, bytes);
  return out;
}

// With BytesOutputAsString off, the bytes come back untouched and scratch is not used. Otherwise
// the escaped form lives in scratch.
std::string_view renderHBaseCellView(const Config& config, std::string_view bytes, std::string& scratch) {
  if (!config.BytesOutputAsString) return bytes;  // a VARCHAR text's cell text: its bytes
  scratch.clear();
  appendHBaseStringBinary(scratch, bytes);
  return scratch;
}

std::string renderHBaseCellText(const Config& config, std::string_view bytes) {
  std::string scratch;
  return std::string(renderHBaseCellView(config, bytes, scratch));
}

// An owning copy of hbaseCellView's result, for callers that keep the text.
std::string hbaseCellString(const Row& row, size_t index) {
  std::string text;
  return std::string(hbaseCellView(row, index, text));
}

// An out-of-range index and a Null both give an empty view, so a short row reads as empty cells. A
// string cell is viewed in place; any other value is converted into scratch.
std::string_view hbaseCellView(const Row& row, size_t index, std::string& scratch) {
  if (index >= row.size()) return {};
  if (const auto* text = std::get_if<std::string>(&row[index])) return *text;
  if (std::holds_alternative<Null>(row[index])) return {};
  scratch = interfaceToString(row[index], "", false, CellRules{}, "");
  return scratch;
}

// keys_ concatenates the stored keys and ends_ holds each one's end offset: keys "ab" and "c" give
// keys_ "abc" and ends_ {2,3}, and change(1) is "c".
std::string_view HBaseRowKeyCount::change(size_t i) const {
  const size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(keys_).substr(begin, ends_[i] - begin);
}

// A key equal to the previous one is not stored, so a run of cells of one row costs one entry. A
// key smaller than the previous one marks the stream as unordered.
void HBaseRowKeyCount::Add(const Row& row) {
  const std::string_view key = hbaseCellView(row, kRowKey, scratch_);
  if (!ends_.empty()) {
    const std::string_view last = change(ends_.size() - 1);
    if (key == last) return;
    if (key < last) ordered_ = false;
  }
  keys_.append(key);
  ends_.push_back(keys_.size());
}

// In key order every stored change is a new key, so the number of changes is the answer: a, a, b,
// c gives 3.
int64_t HBaseRowKeyCount::Count() const {
  if (ordered_) return static_cast<int64_t>(ends_.size());
  // Every distinct key is among the changes: count them once each.
  std::vector<std::string_view> keys;
  keys.reserve(ends_.size());
  // Out of order, a, b, a stores three changes; sorting gives a, a, b, and unique leaves 2.
  for (size_t i = 0; i < ends_.size(); ++i) keys.push_back(change(i));
  std::sort(keys.begin(), keys.end());
  return static_cast<int64_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
}

// One pass over the whole result; an empty result counts 0.
int64_t hbaseDistinctRowCount(const QueryResult& result) {
  HBaseRowKeyCount count;
  for (const Row& row : result.Rows) count.Add(row);
  return count.Count();
}

namespace {

// The texts of one cell row in the get or scan view: the two columns, each
// the concatenation of its pieces.
struct ViewLine {
  // Each array is sized for the longest layout of its column: get's first column uses three pieces
  // and scan's second column uses eight. The counts say how many are filled.
  std::array<std::string_view, 3> first;
  size_t first_pieces = 0;
  std::array<std::string_view, 8> second;
  size_t second_pieces = 0;
};

ViewLine viewLine(bool get, std::string_view key, std::string_view family, std::string_view qualifier,
                  std::string_view ts, std::string_view value) {
  // get shows "family:qualifier" and then "timestamp=TS, value=V". scan puts the row key first and
  // the column inside the second cell: key r1, cf, q, timestamp 5, value v give "r1" and
  // "column=cf:q, timestamp=5, value=v".
  if (get) return {{family, ":", qualifier}, 3, {"timestamp=", ts, ", value=", value}, 4};
  return {{key}, 1, {"column=", family, ":", qualifier, ", timestamp=", ts, ", value=", value}, 8};
}

// Printable ASCII takes one column a byte, is never changed for a terminal
// and holds no line break.
bool printableAscii(std::string_view text) {
  for (char ch : text) {
    // Unsigned wraparound lets one comparison test the range 0x20 to 0x7E: 0x1F wraps to a huge
    // value, and 0x7F gives 0x5F, which is above 0x5E.
    if (static_cast<unsigned char>(ch) - 0x20u > 0x7Eu - 0x20u) return false;
  }
  return true;
}

// The width of the pieces in columns when all of them are printable ASCII,
// else -1.
long plainWidth(std::span<const std::string_view> pieces) {
  // The byte count is the width, because each printable ASCII byte takes one column.
  long width = 0;
  for (std::string_view piece : pieces) {
    if (!printableAscii(piece)) return -1;
    width += static_cast<long>(piece.size());
  }
  return width;
}

// Each column gets its width plus two for the padding spaces, so widths {3,4} draw
// "+-----+------+".
void appendRule(std::string& out, const std::array<long, 2>& widths) {
  out += '+';
  for (long w : widths) {
    out.append(static_cast<size_t>(w) + 2, '-');
    out += '+';
  }
  out += '\n';
}

// A cell is one space, its pieces, then spaces up to width plus one, so text of size 2 in width 5
// gets four trailing spaces. The content must not be wider than the width, which Add keeps true by
// growing widths_ first.
void appendCells(std::string& out, const std::array<std::span<const std::string_view>, 2>& cells,
                 const std::array<long, 2>& widths) {
  out += '|';
  for (size_t c = 0; c < cells.size(); ++c) {
    out += ' ';
    size_t size = 0;
    for (std::string_view piece : cells[c]) {
      out += piece;
      size += piece.size();
    }
    out.append(static_cast<size_t>(widths[c]) - size + 1, ' ');
    out += '|';
  }
  out += '\n';
}

}  // namespace

// Header names depend on the view, and the starting widths are their lengths, so the header always
// fits; scan starts at {3, 11}.
HBaseViewGrid::HBaseViewGrid(const Config& config, bool get, bool terminal)
    : config_(config),
      get_(get),
      terminal_(terminal),
      header_(get ? std::array<std::string_view, 2>{"COLUMN", "CELL"}
                  : std::array<std::string_view, 2>{"ROW", "COLUMN+CELL"}),
      widths_{static_cast<long>(header_[0].size()), static_cast<long>(header_[1].size())} {}

HBaseViewGrid::~HBaseViewGrid() = default;

// May be called repeatedly; once table_ exists, every later row goes straight to it.
void HBaseViewGrid::Add(const std::vector<Row>& rows) {
  // The cell bytes as the view shows them, then, at a terminal, with their
  // control characters visible. Each piece has its own scratch texts, so
  // the views of one row stay valid together.
  auto text = [&](const Row& row, size_t index) {
    const std::string_view bytes = hbaseCellView(row, index, cell_text_[index]);
    const std::string_view view = renderHBaseCellView(config_, bytes, rendered_[index]);
    return terminal_ ? visibleControls(view, shown_[index]) : view;
  };
  for (const Row& row : rows) {
    // The get view has no row key column, so the key is not computed. The timestamp skips both
    // byte escaping and control display.
    const ViewLine l = viewLine(get_, get_ ? std::string_view() : text(row, kRowKey), text(row, kFamily),
                                text(row, kQualifier), hbaseCellView(row, kTimestamp, cell_text_[kTimestamp]),
                                text(row, kValue));
    const std::span<const std::string_view> first(l.first.data(), l.first_pieces);
    const std::span<const std::string_view> second(l.second.data(), l.second_pieces);
    // In table mode no widths are needed. Otherwise the first column is measured first, and the
    // second only when the first is plain.
    const long first_width = table_ ? -1 : plainWidth(first);
    const long second_width = first_width < 0 ? -1 : plainWidth(second);
    // The first line that is not plain moves everything collected so far into the table, and that
    // line is then appended below it.
    if (second_width < 0 && !table_) toTable();
    if (table_) {
      std::array<std::string, 2> cells;
      for (std::string_view piece : first) cells[0] += piece;
      for (std::string_view piece : second) cells[1] += piece;
      table_->Append(std::array<std::string_view, 2>{cells[0], cells[1]});
      continue;
    }
    for (std::string_view piece : first) text_ += piece;
    for (std::string_view piece : second) text_ += piece;
    // A plain line keeps only its joined text plus the two byte sizes, with no allocation per
    // cell.
    sizes_.push_back({static_cast<size_t>(first_width), static_cast<size_t>(second_width)});
    // Widths only grow, ending at the longest line or header in each column.
    widths_[0] = std::max(widths_[0], first_width);
    widths_[1] = std::max(widths_[1], second_width);
  }
}

// Replays each stored plain line into the new table in order, splitting it at its first size, then
// frees the plain buffers. It runs at most once, because Add calls it only while table_ is null.
void HBaseViewGrid::toTable() {
  table_ = std::make_unique<TextTable>(viewTable({std::string(header_[0]), std::string(header_[1])}));
  size_t at = 0;
  for (const auto& [first, second] : sizes_) {
    const std::string_view line(text_.data() + at, first + second);
    table_->Append(std::array<std::string_view, 2>{line.substr(0, first), line.substr(first)});
    at += first + second;
  }
  text_ = std::string();
  sizes_ = {};
}

Status HBaseViewGrid::Render(Writer& out) {
  // After a switch, the table draws every line, the earlier plain ones included.
  if (table_) return table_->Render(out);
  // Printable ASCII only: each line of the grid is one cell row, and the
  // widths are byte counts.
  std::string grid;
  appendRule(grid, widths_);
  appendCells(grid, {std::span(header_.data(), 1), std::span(header_.data() + 1, 1)}, widths_);
  appendRule(grid, widths_);
  size_t at = 0;
  for (const auto& [first, second] : sizes_) {
    const std::string_view line(text_.data() + at, first + second);
    const std::array<std::string_view, 2> cells = {line.substr(0, first), line.substr(first)};
    appendCells(grid, {std::span(cells.data(), 1), std::span(cells.data() + 1, 1)}, widths_);
    at += first + second;
    // Checked after each line, so a written piece can pass kGridPiece by one line; the closing
    // rule goes out with the last write.
    if (grid.size() >= kGridPiece) {
      if (Status st = out.Write(grid); !st) return st;
      grid.clear();
    }
  }
  appendRule(grid, widths_);
  return out.Write(grid);
}

// Any view other than get or scan falls back to the generic table writer. At a terminal, the grid
// shows control characters visibly.
Status writeHBaseTable(const Config& config, const QueryResult& result, Writer& out) {
  const bool get = result.HBaseView == "get";
  if (!get && result.HBaseView != "scan") return writeTable(config, result, out);
  HBaseViewGrid grid(config, get, out.terminal());
  grid.Add(result.Rows);
  return grid.Render(out);
}

Status writeHBaseDescribeTable(const Config&, const QueryResult& result, Writer& out) {
  // A result without a describe schema prints nothing and succeeds.
  if (!result.hbaseDescribeSchema) return {};
  TextTable table = viewTable({"TABLE", "COLUMN FAMILIES DESCRIPTION"});
  const bool visible = out.terminal();
  for (const auto& [name, text] : hbaseDescribeViewRows(*result.hbaseDescribeSchema)) {
    // At a terminal both cells pass through visibleControls; otherwise the text is written as-is.
    if (visible) {
      table.Append({visibleControls(name), visibleControls(text)});
    } else {
      table.Append({name, text});
    }
  }
  return table.Render(out);
}

bool hasHBaseView(const QueryResult& result) {
  return isHBaseRowsView(result.HBaseView) || result.HBaseView == "describe";
}

// The rows views come first, then describe, and anything else uses the generic table.
Status writeHBaseView(const Config& config, const QueryResult& result, Writer& out) {
  if (isHBaseRowsView(result.HBaseView)) return writeHBaseTable(config, result, out);
  if (result.HBaseView == "describe") return writeHBaseDescribeTable(config, result, out);
  return writeTable(config, result, out);
}

// Without a start time the suffix is empty, so the summary ends right after its words. Otherwise
// it gives the elapsed seconds with four decimals, such as " in 0.0123 seconds".
std::string hbaseElapsedSuffix(std::optional<std::chrono::steady_clock::time_point> start) {
  if (!start) return "";
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - *start;
  return fmt::format(" in {:.4f} seconds", elapsed.count());
}

std::string hbaseRowsSummaryLine(int64_t n, std::string_view suffix) {
  return fmt::format("{} row(s){}\n", n, suffix);
}

// The count is always 0, whatever the command changed.
std::string hbaseAffectedSummaryLine(std::string_view suffix) { return fmt::format("0 rows affected{}\n", suffix); }

}  // namespace kestrom::cli
