#include "cli/output/output.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/byte_scan.h"
#include "base/byte_text.h"
#include "base/csv_writer.h"
#include "base/json_writer.h"
#include "base/number_format.h"
#include "base/quote.h"
#include "base/strings.h"
#include "base/tab_writer.h"
#include "base/text_table.h"
#include "cli/output/cell_text.h"
#include "cli/output/terminal_text.h"
#include "cli/roads/road.h"

namespace kestrom::cli {
namespace {

// Rows a table grid holds before it is rendered and started anew.
constexpr size_t kRowsPerGrid = 1000;

// Why a cell cannot be written as JSON.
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

// The failure of a result whose cell cannot be written as JSON, in both
// JSON formats ("Unable to parse json: %s" is the published text).
Error jsonCellError(const Cell& cell) { return Error::New("Unable to parse json: " + jsonFailure(cell)); }

// Output of the streaming writers leaves in pieces of about this size.
constexpr size_t kOutputPiece = 64 * 1024;

// A Writer that appends to a string it borrows.
class AppendWriter final : public Writer {
 public:
  explicit AppendWriter(std::string& text) : text_(text) {}
  Status Write(std::string_view data) override {
    text_.append(data);
    return {};
  }

 private:
  std::string& text_;
};

// A text cell of a road whose texts are byte strings, as a JSON string
// that reads back to the same bytes.
bool bytesTextCell(const Config& config, const Cell& cell, std::string& text) {
  const auto* s = std::get_if<std::string>(&cell);
  if (s == nullptr || !RoadFor(config.Engine).cellRules().text_cells_are_bytes || !NeedsByteEscapes(*s)) return false;
  text = BytesAsText(*s);
  return true;
}

// A cell as JSON after coerceForJSON, without copying text cells: byte
// strings are their own text when `raw_text`, else hexadecimal.
bool writeJSONCell(JsonWriter& w, const Config& config, const Cell& cell, const std::string& column_type,
                   bool raw_text) {
  if (std::string escaped; bytesTextCell(config, cell, escaped)) {
    w.String(escaped);
    return true;
  }
  if (const auto* b = std::get_if<Bytes>(&cell)) {
    if (raw_text) {
      w.String(b->data);
    } else {
      w.String(bytesToText(*b, column_type, false, RoadFor(config.Engine).cellRules()));
    }
    return true;
  }
  return writeCellJSON(w, cell);
}

// writeJSONCell appended to `text`: the common cells go straight in, the
// others through `w` (cleared first). False, appending nothing, when the
// cell cannot be written as JSON.
bool appendJSONCell(std::string& text, JsonWriter& w, const Config& config, const Cell& cell,
                    const std::string& column_type, bool raw_text) {
  if (const auto* b = std::get_if<Bytes>(&cell); b != nullptr && raw_text) {
    AppendJsonString(text, b->data);
    return true;
  }
  if (const auto* s = std::get_if<std::string>(&cell)) {
    if (std::string escaped; bytesTextCell(config, cell, escaped)) {
      AppendJsonString(text, escaped);
    } else {
      AppendJsonString(text, *s);
    }
    return true;
  }
  if (const auto* i = std::get_if<int64_t>(&cell)) {
    const fmt::format_int digits(*i);
    text.append(digits.data(), digits.size());
    return true;
  }
  if (const auto* d = std::get_if<double>(&cell); d != nullptr && std::isfinite(*d)) {
    AppendFloatJSON(text, *d);
    return true;
  }
  if (std::holds_alternative<Null>(cell)) {
    text += "null";
    return true;
  }
  w.Clear();
  if (!writeJSONCell(w, config, cell, column_type, raw_text)) return false;
  text += w.str();
  return true;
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
  return interfaceToString(cell, column_type, config.BytesOutputAsString, RoadFor(config.Engine).cellRules(),
                           config.NullString);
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
    const fmt::format_int digits(*i);
    out.assign(digits.data(), digits.size());
    return;
  } else if (const auto* u = std::get_if<uint64_t>(&cell)) {
    const fmt::format_int digits(*u);
    out.assign(digits.data(), digits.size());
    return;
  } else if (const auto* d = std::get_if<double>(&cell)) {
    out.clear();
    AppendFloatPlain(out, *d);
    return;
  } else if (const auto* f = std::get_if<float>(&cell)) {
    out.clear();
    AppendFloatPlain(out, *f);
    return;
  } else if (const auto* t = std::get_if<Time>(&cell); t != nullptr && !RoadFor(config.Engine).cellRules().times_by_precision) {
    out.clear();
    appendTimeText(out, *t, RoadFor(config.Engine).cellRules());
    return;
  } else if (std::holds_alternative<Null>(cell)) {
    if (!config.NullString.empty()) {
      out.assign(config.NullString);
    } else {
      out.assign(RoadFor(config.Engine).cellRules().null_text);
    }
    return;
  }
  out = textCell(config, cell, column_type);
}

namespace {

// The text of a cell as textCellInto gives it: a cell that is its own text
// is read where it lies, any other is made into `scratch`. The view is
// valid while the cell and `scratch` are unchanged.
std::string_view cellTextView(std::string& scratch, const Config& config, const Cell& cell,
                              const std::string& column_type, bool raw_bytes) {
  if (const auto* b = std::get_if<Bytes>(&cell); b != nullptr && raw_bytes) return b->data;
  if (const auto* text = std::get_if<std::string>(&cell)) return *text;
  textCellInto(scratch, config, cell, column_type, raw_bytes);
  return scratch;
}

// rawBytesColumn() of every column.
std::vector<bool> rawBytesColumns(const Config& config, const QueryResult& result) {
  std::vector<bool> raw(result.Columns.size());
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = rawBytesColumn(config, result.ColumnType(i));
  return raw;
}

// Calls `line` with each line of formatResults, in order; the text passed
// is valid until the next call. With `visible`, names and cell texts show
// their control characters (the destination is a terminal).
template <typename LineFn>
void forEachResultLine(const Config& config, const QueryResult& result, const std::string& sep, bool visible,
                       LineFn&& line) {
  std::string shown;
  auto show = [&](std::string_view text) { return visible ? visibleControls(text, shown) : text; };
  std::string text;
  for (size_t i = 0; i < result.Columns.size(); ++i) {
    if (i > 0) text += sep;
    text += show(result.Columns[i]);
  }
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
  const std::vector<bool> raw = rawBytesColumns(config, result);
  for (const Row& row : result.Rows) {
    text.clear();
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += sep;
      text += show(cellTextView(cell, config, row[i], result.ColumnType(i), i < raw.size() && raw[i]));
    }
    line(text);
  }
}

}  // namespace

std::vector<std::string> formatResults(const Config& config, const QueryResult& result, const std::string& sep) {
  std::vector<std::string> lines;
  lines.reserve(result.Rows.size() + 2);
  forEachResultLine(config, result, sep, false, [&](const std::string& text) { lines.push_back(text); });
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

Status writeQuiet(const Config& config, const QueryResult& result, Writer& out) {
  const std::string& type = result.ColumnType(0);
  std::string text;
  for (const Row& row : result.Rows) {
    if (!row.empty()) {
      text += interfaceToString(row[0], type, config.BytesOutputAsString, RoadFor(config.Engine).cellRules(),
                              config.NullString);
    }
    text += '\n';
  }
  return out.Write(text);
}

void setUpResultGrid(TextTable& table) {
  table.SetAlignment(TextTable::Align::kLeft);
  table.SetHeaderAlignment(TextTable::Align::kLeft);
  table.SetFooterAlignment(TextTable::Align::kLeft);
  table.SetAutoWrapText(false);
  table.SetAutoFormatHeaders(false);
}

Status writeTable(const Config& config, const QueryResult& result, Writer& out) {
  const bool visible = out.terminal();
  TextTable table;
  setUpResultGrid(table);
  if (visible) {
    std::vector<std::string> header;
    for (const std::string& name : result.Columns) header.push_back(visibleControls(name));
    table.SetHeader(header);
  } else {
    table.SetHeader(result.Columns);
  }
  bool rendered = false;
  const std::vector<bool> raw = rawBytesColumns(config, result);
  std::vector<std::string_view> cells;
  std::vector<std::string> texts, shown;  // reused: each cell's text storage stays
  for (const Row& row : result.Rows) {
    if (cells.size() != row.size()) cells.resize(row.size());
    if (texts.size() < row.size()) {
      texts.resize(row.size());
      shown.resize(row.size());
    }
    for (size_t i = 0; i < row.size(); ++i) {
      cells[i] = cellTextView(texts[i], config, row[i], result.ColumnType(i), i < raw.size() && raw[i]);
      if (visible) cells[i] = visibleControls(cells[i], shown[i]);
    }
    table.Append(std::span<const std::string_view>(cells));
    if (table.NumRows() > kRowsPerGrid) {
      if (Status st = table.Render(out); !st) return st;
      table.ClearRows();
      rendered = true;
    }
  }
  if (table.NumRows() > 0 || !rendered) return table.Render(out);
  return {};
}

Status writeColumns(const Config& config, const QueryResult& result, Writer& out) {
  TabWriter tw(out, 0, 8, 1, ' ', TabWriter::kPlainBytes);
  std::string lines;
  forEachResultLine(config, result, "\t", out.terminal(), [&](const std::string& text) {
    lines += text;
    lines += '\n';
  });
  if (Status st = tw.Write(lines); !st) return st;
  return tw.Flush();
}

Status writeVertical(const Config& config, const QueryResult& result, Writer& out) {
  // The values of a row start one blank past its longest "name:", and every
  // row has every column, so the labels are padded once for all rows. A row
  // whose texts hold a byte that ends a cell or a line for the tab-aligning
  // writer goes through that writer; the others are laid out here, the same
  // way. Each row ends with an empty line, which leaves the tab-aligning
  // writer with nothing buffered, so the two kinds of rows mix freely.
  static constexpr std::array<char, 4> kCellEnds = {'\t', '\n', '\v', '\f'};
  const auto plain = [](std::string_view s) { return !ContainsAnyByte(s, kCellEnds); };
  std::string text;
  AppendWriter sink(text);
  TabWriter tw(sink, 0, 8, 1, ' ', TabWriter::kPlainBytes);

  // At a terminal, names and values show their control characters.
  const bool visible = out.terminal();
  std::string shown;
  auto show = [&](std::string_view s) { return visible ? visibleControls(s, shown) : s; };
  const size_t ncols = result.Columns.size();
  std::vector<std::string> names(ncols);
  for (size_t i = 0; i < ncols; ++i) names[i] = show(result.Columns[i]);
  bool labels_plain = true;
  long label_width = 0;
  for (const std::string& name : names) {
    labels_plain = labels_plain && plain(name);
    label_width = std::max(label_width, TabWriter::TextWidth(name) + 2);  // ":" and one blank
  }
  std::vector<std::string> labels(ncols);  // "name:" and its fill
  for (size_t i = 0; i < ncols; ++i) {
    labels[i] = names[i] + ":";
    labels[i].append(static_cast<size_t>(label_width - TabWriter::TextWidth(labels[i])), ' ');
  }
  const std::vector<bool> raw = rawBytesColumns(config, result);
  std::string scratch, slow;
  for (size_t r = 0; r < result.Rows.size(); ++r) {
    text += "********************* ";
    text += fmt::format_int(r + 1).c_str();
    text += ". row *********************\n";
    const Row& row = result.Rows[r];
    const size_t row_start = text.size();
    bool fast = labels_plain;
    for (size_t i = 0; i < ncols && fast; ++i) {
      const std::string_view value =
          i < row.size()
              ? show(cellTextView(scratch, config, row[i], result.ColumnType(i), i < raw.size() && raw[i]))
              : std::string_view();
      fast = plain(value);
      text += labels[i];
      text += value;
      text += '\n';
    }
    if (!fast) {
      text.resize(row_start);
      slow.clear();
      for (size_t i = 0; i < ncols; ++i) {
        slow += names[i];
        slow += ":\t";
        if (i < row.size()) {
          slow += show(cellTextView(scratch, config, row[i], result.ColumnType(i), i < raw.size() && raw[i]));
        }
        slow += '\n';
      }
      slow += '\n';
      (void)tw.Write(slow);  // into `text`, which cannot fail
    } else {
      text += '\n';
    }
    if (text.size() >= kOutputPiece) {
      if (Status st = out.Write(text); !st) return st;
      text.clear();
    }
  }
  (void)tw.Flush();  // into `text`
  if (!text.empty()) return out.Write(text);
  return {};
}

Status writeCSV(const Config& config, const QueryResult& result, Writer& out, bool header) {
  // Each name and each cell is one field, whatever bytes it holds. A cell
  // that is its own text is read where it lies; the others are made into
  // `scratch`, which the writer has copied before it asks for the next.
  CsvWriter csv(out);
  if (header && !config.CsvNoHeader) {
    if (Status st = csv.Write(std::span<const std::string>(result.Columns)); !st) return st;
  }
  std::string scratch;
  const std::vector<bool> raw = rawBytesColumns(config, result);
  for (const Row& row : result.Rows) {
    Status st = csv.WriteFields(row.size(), [&](size_t i) -> std::string_view {
      // A text cell, the most common, is read in place without the call.
      if (const auto* text = std::get_if<std::string>(&row[i])) return *text;
      return cellTextView(scratch, config, row[i], result.ColumnType(i), i < raw.size() && raw[i]);
    });
    if (!st) return st;
  }
  return csv.Flush();
}

JsonResultWriter::JsonResultWriter(const Config& config) : config_(config), w_(config.Pretty ? "    " : "") {}

Status JsonResultWriter::Add(const QueryResult& batch) {
  if (failure_) return Fail(failure_);
  if (dropped_) return {};
  if (!started_) {
    started_ = true;
    w_.BeginObject();
    w_.Key("columns");
    writeStringList(w_, batch.Columns);
    w_.Key("columnTyps");
    writeStringList(w_, batch.ColumnTypes);
    w_.Key("rows").BeginArray();
  }
  const std::vector<bool> raw = rawBytesColumns(config_, batch);
  auto fail = [&](const Cell& cell) {
    // The object fails as a whole: drop what was built.
    failure_ = jsonCellError(cell);
    Drop();
    return Fail(failure_);
  };
  if (config_.Pretty) {
    for (const Row& row : batch.Rows) {
      w_.BeginArray();
      for (size_t i = 0; i < row.size(); ++i) {
        const bool raw_text = config_.BytesOutputAsString || (i < raw.size() && raw[i]);
        if (!writeJSONCell(w_, config_, row[i], batch.ColumnType(i), raw_text)) return fail(row[i]);
      }
      w_.EndArray();
      if (w_.size() >= kOutputPiece) {
        held_.Append(w_.str());
        w_.DropText();
      }
    }
    return {};
  }
  // Compact: the rows go straight into `rows_`, laid out as the writer
  // would lay them out, "[cell,cell]" joined by ",".
  for (const Row& row : batch.Rows) {
    rows_ += any_row_ ? ",[" : "[";
    any_row_ = true;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) rows_ += ',';
      const bool raw_text = config_.BytesOutputAsString || (i < raw.size() && raw[i]);
      if (!appendJSONCell(rows_, scratch_, config_, row[i], batch.ColumnType(i), raw_text)) return fail(row[i]);
    }
    rows_ += ']';
    if (rows_.size() >= kOutputPiece) {
      held_.Append(w_.str());  // the text before the first row, once
      w_.DropText();
      held_.Append(rows_);
      rows_.clear();
    }
  }
  return {};
}

void JsonResultWriter::Drop() {
  held_.Clear();
  w_.DropText();
  rows_.clear();
  dropped_ = true;
}

Status JsonResultWriter::Finish(Writer& out) {
  if (failure_) return Fail(failure_);
  if (!started_ || dropped_) return {};
  // The rows written straight into `rows_` leave the writer's rows level
  // empty; in the compact layout that closes the same way.
  held_.Append(w_.str());
  w_.DropText();
  held_.Append(rows_);
  rows_.clear();
  w_.EndArray();
  w_.EndObject();
  held_.Append(w_.str());
  held_.Append("\n");
  w_.DropText();
  Status st = held_.WriteTo(out);
  held_.Clear();
  return st;
}

Status writeJSON(const Config& config, const QueryResult& result, Writer& out) {
  JsonResultWriter json(config);
  if (Status st = json.Add(result); !st) return st;
  return json.Finish(out);
}

Status writeJSONL(const Config& config, const QueryResult& result, Writer& out) {
  // Each member's "name": is encoded once per batch.
  std::vector<std::string> keys(result.Columns.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    keys[i] = i == 0 ? "{" : ",";
    AppendJsonString(keys[i], result.Columns[i]);
    keys[i] += ':';
  }
  const std::vector<bool> raw = rawBytesColumns(config, result);
  std::string text;  // whole lines, written out in pieces
  JsonWriter w;
  for (const Row& row : result.Rows) {
    const size_t line_start = text.size();
    if (keys.empty()) text += '{';
    for (size_t i = 0; i < keys.size(); ++i) {
      text += keys[i];
      const bool raw_text = config.BytesOutputAsString || raw[i];
      if (i >= row.size()) {
        text += "null";
      } else if (!appendJSONCell(text, w, config, row[i], result.ColumnType(i), raw_text)) {
        // The lines before this row are written; this one is not, so no
        // line reads as a row with a NULL in place of the value.
        text.resize(line_start);
        if (Status st = out.Write(text); !st) return st;
        return Fail(jsonCellError(row[i]));
      }
    }
    text += "}\n";
    if (text.size() >= kOutputPiece) {
      if (Status st = out.Write(text); !st) return st;
      text.clear();
    }
  }
  if (!text.empty()) return out.Write(text);
  return {};
}

}  // namespace kestrom::cli
