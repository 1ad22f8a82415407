// The row reads: get, scan and count, through the data client. get and
// scan print one row per cell; count prints the number of rows.
#include <re2/re2.h>

#include <cctype>
#include <charconv>
#include <span>

#include <fmt/format.h>

#include "base/quote.h"
#include "cli/guard/autolimit.h"
#include "cli/hbase/hbase_args.h"
#include "cli/hbase/hbase_commands.h"
#include "cli/hbase/hbase_reads.h"
#include "cli/hbase/hbase_views.h"
#include "cli/output/result_printer.h"
#include "hbase/client.h"

namespace kestrom::cli {
namespace {

// The filters of the FILTER attribute. The prefix runs to the last quote
// before the final parenthesis; both quotes must be the same character.
const RE2& prefixFilterPattern() {
  static const RE2 re(R"(^PrefixFilter\(\s*(['"])(.*)(['"])\s*\)$)", RE2::Quiet);
  return re;
}
const RE2& keyOnlyFilterPattern() {
  static const RE2 re(R"(^KeyOnlyFilter\(\s*\)$)", RE2::Quiet);
  return re;
}
const RE2& columnPrefixFilterPattern() {
  static const RE2 re(R"(^ColumnPrefixFilter\(\s*(['"])(.*)(['"])\s*\)$)", RE2::Quiet);
  return re;
}

// The options scan and count read; count also takes INTERVAL (its
// progress reports), which changes nothing of what it counts.
constexpr std::string_view kScanOptions[] = {"LIMIT", "FILTER", "STARTROW", "STOPROW"};
constexpr std::string_view kCountOptions[] = {"LIMIT", "FILTER", "STARTROW", "STOPROW", "INTERVAL"};

// One filter with a quoted prefix. The prefix may hold quotes, but not its
// own closing quote followed by ")": the filter would have ended there, so
// the text holds more than one filter (PrefixFilter('a') OR
// PrefixFilter('b')).
bool matchQuoted(const RE2& re, const std::string& text, std::string* prefix) {
  std::string open, close;
  if (!RE2::FullMatch(text, re, &open, prefix, &close) || open != close) return false;
  for (size_t at = prefix->find(open); at != std::string::npos; at = prefix->find(open, at + 1)) {
    size_t next = at + 1;
    while (next < prefix->size() && std::isspace(static_cast<unsigned char>((*prefix)[next]))) ++next;
    if (next < prefix->size() && (*prefix)[next] == ')') return false;
  }
  return true;
}

// The leading arguments of get and of scan and count.
constexpr std::string_view kGetArgs[] = {"table", "rowkey"};
constexpr std::string_view kScanArgs[] = {"table"};

// Reads the leading arguments (`names`) into `values`, then the arguments
// after them: each hash is merged into `attrs` (a later key replaces an
// earlier one); other arguments are evaluated when `evaluate_others`
// (their errors returned) and otherwise ignored.
Status parseTableAndAttrs(std::string_view word, std::string_view args, std::span<const std::string_view> names,
                          bool evaluate_others, std::vector<std::string>& values, std::optional<hbaseHash>& attrs) {
  auto parsed = hbaseParseLeading(word, args, names);
  if (!parsed) return std::unexpected(parsed.error());
  values = std::move(parsed->leading);
  for (const hbaseArg& arg : parsed->rest) {
    if (arg.kind == hbaseArgKind::argHash) {
      auto hash = parseHBaseHash(arg.text);
      if (!hash) return std::unexpected(hash.error());
      if (!attrs) attrs.emplace();
      for (auto& [key, value] : *hash) (*attrs)[key] = std::move(value);
    } else if (evaluate_others) {
      if (auto value = evalHBaseArg(arg.kind, arg.text); !value) return std::unexpected(value.error());
    }
  }
  return {};
}

const std::vector<std::string>& cellColumns() {
  static const std::vector<std::string> kColumns = {"row_key", "column_family", "qualifier", "timestamp", "value"};
  return kColumns;
}

QueryResult cellResult(std::vector<Row> rows, std::string view) {
  QueryResult result;
  result.Columns = cellColumns();
  result.ColumnTypes.assign(cellColumns().size(), "VARCHAR");
  result.Rows = std::move(rows);
  result.HBaseView = std::move(view);
  return result;
}

class GetCommand final : public HBaseCommand {
 public:
  explicit GetCommand(HBaseShell& c) : c_(c) {}
  std::string_view Name() const override { return "get"; }

  Status Parse(std::string_view args) override {
    std::vector<std::string> values;
    if (auto st = parseTableAndAttrs("get", args, kGetArgs, false, values, attrs_); !st) return st;
    // get reads the whole row: no option narrows it.
    if (attrs_) {
      if (auto st = hbaseCheckOptions("get", *attrs_, {}); !st) return st;
    }
    table_ = std::move(values[0]);
    rowkey_ = std::move(values[1]);
    return {};
  }

  Status Execute(const Context& ctx) override {
    if (auto st = hbaseRequireClient(c_); !st) return st;
    // The whole row, newest version of each cell; the hash is read but
    // never narrows the request.
    auto row = c_.dataClient()->Get(ctx, hbase::Get{.table = table_, .row = rowkey_});
    if (!row) return std::unexpected(row.error());
    std::vector<Row> rows;
    hbaseResultToQueryResult(std::move(*row), rows);
    QueryResult result = cellResult(std::move(rows), "get");
    return c_.FormatQueryResult(result);
  }

 private:
  HBaseShell& c_;
  std::string table_, rowkey_;
  std::optional<hbaseHash> attrs_;
};

// scan and count: a table, the merged hash attributes, and the scanner
// their request opens.
class TableScanCommand : public HBaseCommand {
 public:
  TableScanCommand(HBaseShell& c, std::string_view word, bool evaluate_others,
                   std::span<const std::string_view> options)
      : c_(c), word_(word), evaluate_others_(evaluate_others), options_(options) {}
  std::string_view Name() const override { return word_; }

  Status Parse(std::string_view args) override {
    std::vector<std::string> values;
    if (auto st = parseTableAndAttrs(word_, args, kScanArgs, evaluate_others_, values, attrs_); !st) return st;
    if (attrs_) {
      if (auto st = hbaseCheckOptions(word_, *attrs_, options_); !st) return st;
    }
    table_ = std::move(values[0]);
    return {};
  }

 protected:
  // hbaseRequireClient, then the request and the LIMIT of the attributes.
  Result<HBaseScanPlan> plan() {
    if (auto st = hbaseRequireClient(c_); !st) return std::unexpected(st.error());
    return hbaseBuildScan(table_, attrs_);
  }

  HBaseShell& c_;
  std::optional<hbaseHash> attrs_;

 private:
  std::string_view word_;
  bool evaluate_others_;
  std::span<const std::string_view> options_;
  std::string table_;
};

class ScanCommand final : public TableScanCommand {
 public:
  explicit ScanCommand(HBaseShell& c) : TableScanCommand(c, "scan", true, kScanOptions) {}

  Status Execute(const Context& ctx) override {
    auto planned = plan();
    if (!planned) return std::unexpected(planned.error());
    const Config& config = c_.settings();
    const bool auto_limit = !(attrs_ && attrs_->contains("LIMIT")) && config.AutoLimit > 0;
    const int64_t cap = auto_limit ? config.AutoLimit : planned->limit;
    const int64_t max_rows = config.MaxRows;
    const bool max_binds = max_rows > 0 && (cap < 0 || cap >= max_rows);
    const int64_t read_limit = max_rows > 0 && (cap < 0 || cap > max_rows) ? max_rows : cap;
    // Without a read limit every row is read: the client may ask ahead.
    planned->scan.read_ahead = read_limit < 0;
    auto opened = c_.dataClient()->Scan(ctx, planned->scan);  // closed by its destructor
    if (!opened) return std::unexpected(opened.error());
    hbase::Scanner& scanner = **opened;
    if (read_limit < 0) {
      if (std::unique_ptr<ResultPrinter> printer = c_.heldPrinter()) return printHeld(scanner, *printer);
    }

    std::vector<Row> rows;
    while (read_limit < 0 || static_cast<int64_t>(rows.size()) < read_limit) {
      auto next = scanner.Next();
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
      hbaseResultToQueryResult(std::move(**next), rows);
    }
    bool truncated = false;
    if (max_binds && static_cast<int64_t>(rows.size()) > max_rows) {
      rows.resize(static_cast<size_t>(max_rows));
      truncated = true;
    }
    if (cap >= 0 && static_cast<int64_t>(rows.size()) > cap) rows.resize(static_cast<size_t>(cap));
    if (max_binds && !truncated && static_cast<int64_t>(rows.size()) == max_rows) {
      // One more result tells whether the bound cut anything.
      auto next = scanner.Next();
      if (!next) return std::unexpected(next.error());
      truncated = *next && !(*next)->empty();
    }
    if (truncated) (void)c_.errorWriter().Write(TruncatedNotice(max_rows));
    if (auto_limit) (void)c_.errorWriter().Write(AutoLimitNotice(config.AutoLimit));
    QueryResult result = cellResult(std::move(rows), "scan");
    Status printed = c_.FormatQueryResult(result);
    scanner.Close();
    return printed;
  }

 private:
  // Every row of the scan, each reply printed as it comes into the text the
  // printer holds, and its rows let go: the text is written out once the
  // scan has ended, then the rows summary. A failed read prints nothing.
  Status printHeld(hbase::Scanner& scanner, ResultPrinter& printer) {
    QueryResult batch = cellResult({}, "scan");
    HBaseRowKeyCount keys;
    bool printed = false;
    for (;;) {
      auto next = scanner.NextCells();
      if (!next) {
        printer.Abandon();
        return std::unexpected(next.error());
      }
      if (next->empty() && printed) break;
      hbaseCellsToRows(*next, batch.Rows);
      for (const Row& row : batch.Rows) keys.Add(row);
      // The first batch is printed even when empty: it carries the header.
      if (Status st = printer.Print(batch); !st) {
        printer.Abandon();
        return st;
      }
      if (next->empty()) break;
      printed = true;
    }
    Status closed = printer.Close();
    scanner.Close();
    if (!closed) return closed;
    c_.emitHBaseRowsSummary(keys.Count());
    return {};
  }
};

class CountCommand final : public TableScanCommand {
 public:
  // Arguments other than hashes are skipped unread.
  explicit CountCommand(HBaseShell& c) : TableScanCommand(c, "count", false, kCountOptions) {}

  Status Execute(const Context& ctx) override {
    // A LIMIT must be well formed, but never bounds the count. The server
    // sends the first key of each row alone, without its value.
    auto planned = plan();
    if (!planned) return std::unexpected(planned.error());
    planned->scan.keys_only = true;
    planned->scan.read_ahead = true;
    auto opened = c_.dataClient()->Scan(ctx, planned->scan);  // closed by its destructor
    if (!opened) return std::unexpected(opened.error());
    int64_t count = 0;
    for (;;) {
      auto next = (*opened)->Next();
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
      if (!(*next)->empty()) ++count;
    }
    (*opened)->Close();
    QueryResult result;
    result.Columns = {"count"};
    result.ColumnTypes = {"VARCHAR"};
    result.Rows.push_back({Cell(std::to_string(count))});
    if (auto st = c_.FormatQueryResult(result); !st) return st;
    c_.emitHBaseRowsSummary(count);
    return {};
  }
};

}  // namespace

namespace {

// Makes `cell` the text `text`, in the storage of the text it holds.
template <typename Text>
void setText(Cell& cell, Text&& text) {
  if (auto* held = std::get_if<std::string>(&cell)) {
    *held = std::forward<Text>(text);
  } else {
    cell.emplace<std::string>(std::forward<Text>(text));
  }
}

// The decimal text of a cell's timestamp; the cells of a row mostly share
// one, so the last is kept.
class TimestampText {
 public:
  std::string_view Of(uint64_t timestamp) {
    if (!size_ || timestamp != last_) {
      last_ = timestamp;
      size_ = static_cast<size_t>(std::to_chars(digits_, digits_ + sizeof digits_, timestamp).ptr - digits_);
    }
    return std::string_view(digits_, size_);
  }

 private:
  uint64_t last_ = 0;
  size_t size_ = 0;
  char digits_[24];
};

// The five cells of `cell`'s row of the get and scan views, moved out of
// it or copied as `HCell` is a Cell to give up or to keep, or a CellView.
template <typename HCell>
void cellToRow(HCell&& cell, TimestampText& timestamp, Row& row) {
  row.resize(5);
  setText(row[0], std::forward<HCell>(cell).row);
  setText(row[1], std::forward<HCell>(cell).family);
  setText(row[2], std::forward<HCell>(cell).qualifier);
  setText(row[3], timestamp.Of(cell.timestamp));
  setText(row[4], std::forward<HCell>(cell).value);
}

}  // namespace

void hbaseResultToQueryResult(hbase::RowResult&& result, std::vector<Row>& rows) {
  TimestampText timestamp;
  for (hbase::Cell& cell : result.cells) cellToRow(std::move(cell), timestamp, rows.emplace_back());
}

void hbaseCellsToRows(std::span<const hbase::CellView> cells, std::vector<Row>& rows) {
  rows.resize(cells.size());
  TimestampText timestamp;
  for (size_t i = 0; i < cells.size(); ++i) cellToRow(cells[i], timestamp, rows[i]);
}

Result<hbase::Filter> hbaseFilterParser(std::string_view filter) {
  const std::string text(filter);
  std::string prefix;
  if (matchQuoted(prefixFilterPattern(), text, &prefix)) return hbase::Filter::Prefix(std::move(prefix));
  if (RE2::FullMatch(text, keyOnlyFilterPattern())) return hbase::Filter::KeyOnly();
  if (matchQuoted(columnPrefixFilterPattern(), text, &prefix)) return hbase::Filter::ColumnPrefix(std::move(prefix));
  return Fail(fmt::format("hbase: filter {} is not supported", Quote(text)));
}

Result<HBaseScanPlan> hbaseBuildScan(const std::string& table, const std::optional<hbaseHash>& attrs) {
  HBaseScanPlan plan;
  plan.scan.table = table;
  if (!attrs) return plan;
  for (const auto& [key, value] : *attrs) {
    if (key == "LIMIT") {
      if (value.kind != hbaseValueKind::valueInt) return Fail("hbase: LIMIT must be an integer");
      if (value.i < 0) return Fail("hbase: LIMIT must be non-negative");
      plan.limit = value.i;
    } else if (key == "FILTER") {
      auto filter = hbaseFilterParser(value.bytes);
      if (!filter) return std::unexpected(filter.error());
      plan.scan.filter = std::move(*filter);
    } else if (key == "STARTROW") {
      plan.scan.start_row = value.bytes;
    } else if (key == "STOPROW") {
      plan.scan.stop_row = value.bytes;
    }
  }
  return plan;
}

std::unique_ptr<HBaseCommand> NewHBaseGetCommand(HBaseShell& c) { return std::make_unique<GetCommand>(c); }
std::unique_ptr<HBaseCommand> NewHBaseScanCommand(HBaseShell& c) { return std::make_unique<ScanCommand>(c); }
std::unique_ptr<HBaseCommand> NewHBaseCountCommand(HBaseShell& c) { return std::make_unique<CountCommand>(c); }

}  // namespace kestrom::cli
