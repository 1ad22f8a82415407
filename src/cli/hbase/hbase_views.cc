#include "cli/hbase/hbase_views.h"

#include <fmt/format.h>

#include <array>
#include <set>
#include <variant>

#include "base/text_table.h"
#include "cli/hbase/hbase_describe.h"
#include "cli/output/cell_text.h"
#include "cli/output/output.h"
#include "cli/output/terminal_text.h"

namespace kestrom::cli {
namespace {

constexpr size_t kRowKey = 0, kFamily = 1, kQualifier = 2, kTimestamp = 3, kValue = 4;

// The renderer as both HBase views set it up.
TextTable viewTable(const std::vector<std::string>& header) {
  TextTable table;
  setUpResultGrid(table);
  table.SetCenterSeparator("+");
  table.SetRowSeparator("-");
  table.SetColumnSeparator("|");
  table.SetHeader(header);
  return table;
}

}  // namespace

bool isHBaseRowsView(std::string_view view) { return view == "get" || view == "scan"; }

void appendHBaseStringBinary(std::string& out, std::string_view bytes) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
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

std::string hbaseCellString(const Row& row, size_t index) {
  std::string text;
  return std::string(hbaseCellView(row, index, text));
}

std::string_view hbaseCellView(const Row& row, size_t index, std::string& scratch) {
  if (index >= row.size()) return {};
  if (const auto* text = std::get_if<std::string>(&row[index])) return *text;
  if (std::holds_alternative<Null>(row[index])) return {};
  scratch = interfaceToString(row[index], "", false, CellRules{}, "");
  return scratch;
}

int64_t hbaseDistinctRowCount(const QueryResult& result) {
  // The cell rows of a get or a scan come in row-key order, so the keys
  // are counted where they change. Rows in any other order are counted
  // through a set.
  std::string scratch, last;
  int64_t changes = 0;
  for (const Row& row : result.Rows) {
    const std::string_view key = hbaseCellView(row, kRowKey, scratch);
    if (changes > 0 && key == last) continue;
    if (changes > 0 && key < last) {
      std::set<std::string> keys;
      for (const Row& r : result.Rows) keys.insert(hbaseCellString(r, kRowKey));
      return static_cast<int64_t>(keys.size());
    }
    last.assign(key);
    ++changes;
  }
  return changes;
}

Status writeHBaseTable(const Config& config, const QueryResult& result, Writer& out) {
  const bool get = result.HBaseView == "get";
  if (!get && result.HBaseView != "scan") return writeTable(config, result, out);
  TextTable table = viewTable(get ? std::vector<std::string>{"COLUMN", "CELL"}
                                  : std::vector<std::string>{"ROW", "COLUMN+CELL"});
  // The cell bytes as the view shows them, then, at a terminal, with their
  // control characters visible. Each piece has its own scratch texts, so
  // the views of one row stay valid together.
  const bool visible = out.terminal();
  std::array<std::string, kValue + 1> cell_text, rendered, shown;
  auto text = [&](const Row& row, size_t index) {
    const std::string_view bytes = hbaseCellView(row, index, cell_text[index]);
    const std::string_view view = renderHBaseCellView(config, bytes, rendered[index]);
    return visible ? visibleControls(view, shown[index]) : view;
  };
  std::string first, second;
  for (const Row& row : result.Rows) {
    const std::string_view ts = hbaseCellView(row, kTimestamp, cell_text[kTimestamp]);  // digits of our own
    first.clear();
    second.clear();
    if (get) {
      second += "timestamp=";
    } else {
      first += text(row, kRowKey);
      second += "column=";
    }
    std::string& column = get ? first : second;
    column += text(row, kFamily);
    column += ':';
    column += text(row, kQualifier);
    if (!get) second += ", timestamp=";
    second += ts;
    second += ", value=";
    second += text(row, kValue);
    const std::array<std::string_view, 2> cells = {first, second};
    table.Append(cells);
  }
  return table.Render(out);
}

Status writeHBaseDescribeTable(const Config&, const QueryResult& result, Writer& out) {
  if (!result.hbaseDescribeSchema) return {};
  TextTable table = viewTable({"TABLE", "COLUMN FAMILIES DESCRIPTION"});
  const bool visible = out.terminal();
  for (const auto& [name, text] : hbaseDescribeViewRows(*result.hbaseDescribeSchema)) {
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

Status writeHBaseView(const Config& config, const QueryResult& result, Writer& out) {
  if (isHBaseRowsView(result.HBaseView)) return writeHBaseTable(config, result, out);
  if (result.HBaseView == "describe") return writeHBaseDescribeTable(config, result, out);
  return writeTable(config, result, out);
}

std::string hbaseElapsedSuffix(std::optional<std::chrono::steady_clock::time_point> start) {
  if (!start) return "";
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - *start;
  return fmt::format(" in {:.4f} seconds", elapsed.count());
}

std::string hbaseRowsSummaryLine(int64_t n, std::string_view suffix) {
  return fmt::format("{} row(s){}\n", n, suffix);
}

std::string hbaseAffectedSummaryLine(std::string_view suffix) { return fmt::format("0 rows affected{}\n", suffix); }

}  // namespace kestrom::cli
