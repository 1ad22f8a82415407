#include "cli/hbase/hbase_views.h"

#include <fmt/format.h>

#include <set>
#include <variant>

#include "base/text_table.h"
#include "cli/hbase/hbase_describe.h"
#include "cli/output/cell_text.h"
#include "cli/output/output.h"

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

void writeHBaseTable(const Config& config, const QueryResult& result, Writer& out) {
  const bool get = result.HBaseView == "get";
  if (!get && result.HBaseView != "scan") {
    writeTable(config, result, out);
    return;
  }
  TextTable table = viewTable(get ? std::vector<std::string>{"COLUMN", "CELL"}
                                  : std::vector<std::string>{"ROW", "COLUMN+CELL"});
  for (const Row& row : result.Rows) {
    const std::string column = renderHBaseCellText(config, hbaseCellString(row, kFamily)) + ":" +
                               renderHBaseCellText(config, hbaseCellString(row, kQualifier));
    const std::string value = renderHBaseCellText(config, hbaseCellString(row, kValue));
    const std::string ts = hbaseCellString(row, kTimestamp);
    if (get) {
      table.Append({column, fmt::format("timestamp={}, value={}", ts, value)});
    } else {
      table.Append({renderHBaseCellText(config, hbaseCellString(row, kRowKey)),
                    fmt::format("column={}, timestamp={}, value={}", column, ts, value)});
    }
  }
  (void)table.Render(out);
}

void writeHBaseDescribeTable(const Config&, const QueryResult& result, Writer& out) {
  if (!result.hbaseDescribeSchema) return;
  TextTable table = viewTable({"TABLE", "COLUMN FAMILIES DESCRIPTION"});
  for (const auto& [name, text] : hbaseDescribeViewRows(*result.hbaseDescribeSchema)) table.Append({name, text});
  (void)table.Render(out);
}

bool writeHBaseView(const Config& config, const QueryResult& result, Writer& out) {
  if (isHBaseRowsView(result.HBaseView)) {
    writeHBaseTable(config, result, out);
    return true;
  }
  if (result.HBaseView == "describe") {
    writeHBaseDescribeTable(config, result, out);
    return true;
  }
  return false;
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
