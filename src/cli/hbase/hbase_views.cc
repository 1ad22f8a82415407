#include "cli/hbase/hbase_views.h"

#include <fmt/format.h>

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

std::string hbaseToStringBinary(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == '\\' || b > 0x7E) {
      out += fmt::format("\\x{:02X}", b);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string renderHBaseCellText(const Config& config, std::string_view bytes) {
  if (config.BytesOutputAsString) return hbaseToStringBinary(bytes);
  return textCell(config, Cell(std::string(bytes)), "VARCHAR");
}

std::string hbaseCellString(const Row& row, size_t index) {
  if (index >= row.size()) return "";
  if (const auto* text = std::get_if<std::string>(&row[index])) return *text;
  if (std::holds_alternative<Null>(row[index])) return "";
  return interfaceToString(row[index], "", false, CellRules{}, "");
}

int64_t hbaseDistinctRowCount(const QueryResult& result) {
  std::set<std::string> keys;
  for (const Row& row : result.Rows) keys.insert(hbaseCellString(row, kRowKey));
  return static_cast<int64_t>(keys.size());
}

Status writeHBaseTable(const Config& config, const QueryResult& result, Writer& out) {
  const bool get = result.HBaseView == "get";
  if (!get && result.HBaseView != "scan") return writeTable(config, result, out);
  TextTable table = viewTable(get ? std::vector<std::string>{"COLUMN", "CELL"}
                                  : std::vector<std::string>{"ROW", "COLUMN+CELL"});
  // The cell bytes as the view shows them, then, at a terminal, with their
  // control characters visible.
  const bool visible = out.terminal();
  auto text = [&](const Row& row, size_t index) {
    std::string shown = renderHBaseCellText(config, hbaseCellString(row, index));
    return visible ? visibleControls(shown) : shown;
  };
  for (const Row& row : result.Rows) {
    const std::string column = text(row, kFamily) + ":" + text(row, kQualifier);
    const std::string value = text(row, kValue);
    const std::string ts = hbaseCellString(row, kTimestamp);  // digits of our own
    if (get) {
      table.Append({column, fmt::format("timestamp={}, value={}", ts, value)});
    } else {
      table.Append({text(row, kRowKey), fmt::format("column={}, timestamp={}, value={}", column, ts, value)});
    }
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
