#include "cli/output/output.h"

#include <cmath>

#include "base/csv_writer.h"
#include "base/json_writer.h"
#include "base/quote.h"
#include "base/strings.h"
#include "base/tab_writer.h"
#include "base/text_table.h"
#include "cli/output/cell_text.h"
#include "cli/roads/road.h"

namespace kestrom::cli {
namespace {

// Rows a table grid holds before it is rendered and started anew.
constexpr size_t kRowsPerGrid = 1000;

// Why a cell cannot be written as JSON, for the "json" format's message.
std::string jsonFailure(const Cell& cell) {
  auto unsupported = [](double v) {
    std::string text = std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
    return "json: unsupported value: " + text;
  };
  if (auto* d = std::get_if<double>(&cell)) return unsupported(*d);
  if (auto* f = std::get_if<float>(&cell)) return unsupported(*f);
  if (std::holds_alternative<Time>(cell)) {
    return "json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year outside of range [0,9999]";
  }
  return "json: unsupported value";
}

void writeStringList(JsonWriter& w, const std::vector<std::string>& list) {
  if (list.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& s : list) w.String(s);
  w.EndArray();
}

}  // namespace

std::string textCell(const Config& config, const Cell& cell, const std::string& column_type) {
  if (RoadFor(config.Engine).cellRules().times_by_precision && std::holds_alternative<Time>(cell)) {
    return interfaceToTime(cell, config.Precision);
  }
  return interfaceToString(cell, column_type, config.BytesOutputAsString, config.Engine, config.NullString);
}

bool rawBytesColumn(const Config& config, const std::string& column_type) {
  return RoadFor(config.Engine).cellRules().text_bytes_unless_binary && !Contains(column_type, "BINARY") &&
         !Contains(column_type, "BLOB");
}

void textCellInto(std::string& out, const Config& config, const Cell& cell, const std::string& column_type,
                  bool raw_bytes) {
  // The common kinds without a temporary; everything else by the full rule.
  if (const auto* bytes = std::get_if<Bytes>(&cell)) {
    if (raw_bytes) {
      out.assign(bytes->data);
      return;
    }
  } else if (const auto* text = std::get_if<std::string>(&cell)) {
    out.assign(*text);
    return;
  } else if (const auto* i = std::get_if<int64_t>(&cell)) {
    out = fmt::format_int(*i).str();
    return;
  }
  out = textCell(config, cell, column_type);
}

namespace {

// Calls `line` with each line of formatResults, in order; the text passed
// is valid until the next call.
template <typename LineFn>
void forEachResultLine(const Config& config, const QueryResult& result, const std::string& sep, LineFn&& line) {
  std::string text = Join(result.Columns, sep);
  line(text);
  if (config.Format == "column") {
    text.clear();
    for (size_t i = 0; i < result.Columns.size(); ++i) {
      if (i > 0) text += sep;
      text.append(result.Columns[i].size(), '-');
    }
    line(text);
  }
  std::string cell;
  std::vector<bool> raw(result.Columns.size());
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = rawBytesColumn(config, result.ColumnType(i));
  for (const Row& row : result.Rows) {
    text.clear();
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += sep;
      textCellInto(cell, config, row[i], result.ColumnType(i), i < raw.size() && raw[i]);
      text += cell;
    }
    line(text);
  }
}

}  // namespace

std::vector<std::string> formatResults(const Config& config, const QueryResult& result, const std::string& sep) {
  std::vector<std::string> lines;
  lines.reserve(result.Rows.size() + 2);
  forEachResultLine(config, result, sep, [&](const std::string& text) { lines.push_back(text); });
  return lines;
}

Result<QueryResult> filterField(const QueryResult& result, const std::string& name) {
  for (size_t i = 0; i < result.Columns.size(); ++i) {
    if (result.Columns[i] != name) continue;
    QueryResult out;
    out.Columns = {name};
    out.ColumnTypes = {result.ColumnType(i)};
    out.Rows.reserve(result.Rows.size());
    for (const Row& row : result.Rows) out.Rows.push_back(Row{i < row.size() ? row[i] : Cell()});
    return out;
  }
  return Fail(fmt::format("field {} not found; available columns: {}", Quote(name), Join(result.Columns, ", ")));
}

Error quietColumnsError(const QueryResult& result) {
  if (result.Columns.size() <= 1) return Error();
  return Errorf("--quiet requires a single-column result, got {} columns: {}", result.Columns.size(),
                Join(result.Columns, ", "));
}

void writeQuiet(const Config& config, const QueryResult& result, Writer& out) {
  const std::string& type = result.ColumnType(0);
  std::string text;
  for (const Row& row : result.Rows) {
    if (!row.empty()) {
      text += interfaceToString(row[0], type, config.BytesOutputAsString, config.Engine, config.NullString);
    }
    text += '\n';
  }
  (void)out.Write(text);
}

void writeTable(const Config& config, const QueryResult& result, Writer& out) {
  TextTable table;
  table.SetAlignment(TextTable::Align::kLeft);
  table.SetHeaderAlignment(TextTable::Align::kLeft);
  table.SetFooterAlignment(TextTable::Align::kLeft);
  table.SetAutoWrapText(false);
  table.SetAutoFormatHeaders(false);
  table.SetHeader(result.Columns);
  bool rendered = false;
  std::vector<std::string> cells;
  for (const Row& row : result.Rows) {
    cells.clear();
    for (size_t i = 0; i < row.size(); ++i) cells.push_back(textCell(config, row[i], result.ColumnType(i)));
    table.Append(cells);
    if (table.NumRows() > kRowsPerGrid) {
      (void)table.Render(out);
      table.ClearRows();
      rendered = true;
    }
  }
  if (table.NumRows() > 0 || !rendered) (void)table.Render(out);
}

void writeColumns(const Config& config, const QueryResult& result, Writer& out) {
  TabWriter tw(out, 0, 8, 1, ' ', 0);
  std::string lines;
  forEachResultLine(config, result, "\t", [&](const std::string& text) {
    lines += text;
    lines += '\n';
  });
  (void)tw.Write(lines);
  (void)tw.Flush();
}

void writeVertical(const Config& config, const QueryResult& result, Writer& out) {
  TabWriter tw(out, 0, 8, 1, ' ', 0);
  std::string text;
  for (size_t r = 0; r < result.Rows.size(); ++r) {
    text = fmt::format("********************* {}. row *********************\n", r + 1);
    const Row& row = result.Rows[r];
    for (size_t i = 0; i < result.Columns.size(); ++i) {
      const std::string value = i < row.size() ? textCell(config, row[i], result.ColumnType(i)) : "";
      text += result.Columns[i] + ":\t" + value + "\n";
    }
    text += "\n";
    (void)tw.Write(text);
  }
  (void)tw.Flush();
}

void writeCSV(const Config& config, const QueryResult& result, Writer& out, bool header) {
  // Each cell is one field, except that a tab inside a cell text starts a
  // new field (the records are cut at tabs).
  CsvWriter csv(out);
  std::vector<std::string> fields;
  auto writeRecord = [&](size_t n) {
    bool has_tab = false;
    for (size_t i = 0; i < n && !has_tab; ++i) has_tab = fields[i].find('\t') != std::string::npos;
    if (!has_tab) {
      (void)csv.Write(std::span<const std::string>(fields.data(), n));
      return;
    }
    std::vector<std::string> split;
    for (size_t i = 0; i < n; ++i) {
      for (std::string& piece : Split(fields[i], "\t")) split.push_back(std::move(piece));
    }
    (void)csv.Write(split);
  };
  if (header && !config.CsvNoHeader) {
    fields = result.Columns;
    writeRecord(fields.size());
  }
  std::vector<bool> raw(result.Columns.size());
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = rawBytesColumn(config, result.ColumnType(i));
  for (const Row& row : result.Rows) {
    if (fields.size() < row.size()) fields.resize(row.size());
    for (size_t i = 0; i < row.size(); ++i) {
      textCellInto(fields[i], config, row[i], result.ColumnType(i), i < raw.size() && raw[i]);
    }
    writeRecord(row.size());
  }
  (void)csv.Flush();
}

void writeJSON(const Config& config, const QueryResult& result, Writer& out) {
  // Cells are converted one at a time while the text is built, so the
  // result is never held twice.
  JsonWriter w(config.Pretty ? "    " : "");
  w.BeginObject();
  w.Key("columns");
  writeStringList(w, result.Columns);
  w.Key("columnTyps");
  writeStringList(w, result.ColumnTypes);
  w.Key("rows").BeginArray();
  for (const Row& row : result.Rows) {
    w.BeginArray();
    for (size_t i = 0; i < row.size(); ++i) {
      const Cell& cell = row[i];
      const bool ok = std::holds_alternative<Bytes>(cell)
                          ? writeCellJSON(w, coerceForJSON(cell, result.ColumnType(i), config.BytesOutputAsString,
                                                           config.Engine))
                          : writeCellJSON(w, cell);
      if (!ok) {
        (void)out.Write("Unable to parse json: " + jsonFailure(cell) + "\n");
        return;
      }
    }
    w.EndArray();
  }
  w.EndArray();
  w.EndObject();
  std::string text = w.Take();
  text += '\n';
  (void)out.Write(text);
}

void writeJSONL(const Config& config, const QueryResult& result, Writer& out) {
  std::string line;
  for (const Row& row : result.Rows) {
    line = "{";
    for (size_t i = 0; i < result.Columns.size(); ++i) {
      if (i > 0) line += ',';
      AppendJsonString(line, result.Columns[i]);
      line += ':';
      const Cell cell = i < row.size() ? coerceForJSON(row[i], result.ColumnType(i), config.BytesOutputAsString,
                                                        config.Engine)
                                       : Cell();
      JsonWriter w;
      if (writeCellJSON(w, cell)) {
        line += w.str();
      } else {
        line += "null";
      }
    }
    line += "}\n";
    if (!out.Write(line)) return;
  }
}

}  // namespace kestrom::cli
