/*
 * Carries each result from the shell to the user. Print applies -field and -quiet, charges the
 * shared -max-rows budget, then either passes the batch to the format's writer, keeps it (held
 * text, HBase grid) or adds it to the one-object JSON writer. Close writes whatever was kept to
 * the -output file or standard output, closes or flushes it, and only then runs a deferred rows
 * summary. The first failure is stored in failure_ and returned by every later Print and Close,
 * while Abandon drops whatever is still pending.
 */
#include "cli/output/result_printer.h"

#include <algorithm>

#include "base/quote.h"
#include "cli/hbase/hbase_views.h"
#include "cli/guard/autolimit.h"
#include "cli/output/formats.h"
#include "cli/output/output.h"

namespace kestrom::cli {
namespace {

// The held text leaves in pieces of this size, as printed text does.
constexpr size_t kHeldPiece = 64 * 1024;

}  // namespace

// A MaxRows of zero or less means no limit: nothing is cut or counted. Example: MaxRows 10,
// emitted 8, a batch of 5 rows gives remaining 2, so the rows are cut to 2, truncated is set and
// emitted becomes 10; the next batch then returns false.
bool RowBudget::Charge(const Config& config, std::vector<Row>& rows) {
  if (config.MaxRows <= 0) return true;
  const int64_t remaining = config.MaxRows - emitted;
  if (remaining <= 0) {
    // Used up: the notice must still follow when rows were dropped.
    if (!rows.empty()) truncated = true;
    return false;
  }
  if (static_cast<int64_t>(rows.size()) > remaining) {
    rows.resize(static_cast<size_t>(remaining));
    truncated = true;
  }
  emitted += static_cast<int64_t>(rows.size());
  return true;
}

// The budget is passed by value, but its fields are references, so the charge lands in the
// caller's counters.
Result<bool> WriteBatch(const Config& config, QueryResult& batch, Writer& out, bool first_batch, RowBudget budget) {
  if (!budget.Charge(config, batch.Rows)) return false;
  Status written;
  // The HBase get, scan and describe views take the place of the "table"
  // writer; every other format prints their columns as it prints any result.
  if (config.Format == "table" && hasHBaseView(batch)) {
    written = writeHBaseView(config, batch, out);
  } else if (const OutputFormat* format = FindOutputFormat(config.Format)) {
    written = format->write(config, batch, out, first_batch);
  } else {
    // A name with no format is reported on the data writer itself, and the batch still counts as
    // written.
    written = out.Write(fmt::format("Unknown output format {}.\n", Quote(config.Format)));
  }
  if (!written) return Fail(written.error());
  return true;
}

ResultPrinter::ResultPrinter(const Config& config, Writer& out, Writer& err, RowBudget budget)
    : config_(config), out_(out), err_(err), budget_(budget) {
  // Resets the counters through the references, so each statement's budget starts at zero.
  budget_.emitted = 0;
  budget_.truncated = false;
  const OutputFormat* format = FindOutputFormat(config.Format);
  if (format != nullptr && format->one_object) object_.emplace(config);
}

ResultPrinter::~ResultPrinter() = default;

// A held printer creates the file only at Close, so a held result that fails never creates or
// truncates it.
Status ResultPrinter::Open() { return hold_ ? Status() : openFile(); }

bool ResultPrinter::terminal() const { return config_.Output.empty() && out_.terminal(); }

Status ResultPrinter::openFile() {
  if (config_.Output.empty()) return {};
  auto created = FileWriter::Create(config_.Output);
  if (!created) return Fail(Error::Wrap(created.error(), "create file failed"));
  file_ = std::move(*created);
  return {};
}

void ResultPrinter::refuse(const Error& err) {
  (void)err_.Write("kestrom-cli: " + err.Text() + "\n");
  (void)fail(MakeUsageError(err));
}

Status ResultPrinter::fail(const Error& err) {
  if (!failure_) failure_ = err;
  return Fail(failure_);
}

Status ResultPrinter::Print(QueryResult& batch) {
  // first_ is cleared before any early return, so only the very first call is passed as
  // first_batch, even when it failed.
  const bool first = first_;
  first_ = false;
  if (failure_) return Fail(failure_);
  // Held text comes before the -output file, which comes before standard output.
  Writer& out = hold_ ? held_ : file_ ? static_cast<Writer&>(*file_) : out_;
  QueryResult filtered;
  QueryResult* shown = &batch;
  if (!config_.Field.empty()) {
    auto f = filterField(batch, config_.Field);
    if (!f) {
      refuse(f.error());
      return Fail(failure_);
    }
    filtered = std::move(*f);
    shown = &filtered;
  }
  // Only a set callback and a get or scan view of the batch as shown make a summary due.
  const bool rows_view = after_rows_view_ && isHBaseRowsView(shown->HBaseView);
  if (!config_.Quiet) {
    if (hold_ && config_.Format == "table" && isHBaseRowsView(shown->HBaseView)) {
      // The view's widths are those of all rows: the grid takes the rows
      // and is drawn at Close.
      if (!grid_) grid_ = std::make_unique<HBaseViewGrid>(config_, shown->HBaseView == "get", terminal());
      // The rows are charged before the grid takes them, so the drawn grid already keeps the
      // budget.
      if (budget_.Charge(config_, shown->Rows)) grid_->Add(shown->Rows);
    } else if (!object_) {
      Result<bool> written = WriteBatch(config_, *shown, out, first, budget_);
      if (!written) return fail(written.error());
      // A batch dropped whole by the budget gets no summary either.
      if (*written && rows_view) after_rows_view_(*shown);
    } else if (budget_.Charge(config_, shown->Rows)) {
      if (Status st = object_->Add(*shown); !st) return fail(st.error());
      if (rows_view) object_view_ = shown;
    }
    return {};
  }
  // The column count is checked on every batch, before any rows are charged.
  if (Error err = quietColumnsError(*shown)) {
    refuse(err);
    return Fail(failure_);
  }
  if (budget_.Charge(config_, shown->Rows)) {
    if (Status st = writeQuiet(config_, *shown, out); !st) return fail(st.error());
  }
  return {};
}

Status ResultPrinter::Close() {
  if (failure_) {
    Abandon();
    return Fail(failure_);
  }
  // Held text goes out first and the grid after it, so the grid's rows follow whatever was held.
  // Both are cleared whether or not writing succeeded.
  if (hold_) {
    hold_ = false;
    Status written = openFile();
    Writer& out = file_ ? static_cast<Writer&>(*file_) : out_;
    if (written) written = held_.text.WriteTo(out, kHeldPiece);
    held_.text.Clear();
    if (written && grid_) written = grid_->Render(out);
    grid_.reset();
    if (!written) {
      (void)fail(written.error());
      Abandon();
      return Fail(failure_);
    }
  }
  if (object_) {
    Status st = object_->Finish(file_ ? static_cast<Writer&>(*file_) : out_);
    object_.reset();
    if (!st) {
      (void)fail(st.error());
      Abandon();
      return Fail(failure_);
    }
  }
  // The summary runs only after the data has been closed or flushed without a failure.
  Status closed = file_ ? file_->Close() : out_.Flush();
  file_.reset();
  if (!closed) return fail(closed.error());
  if (object_view_ != nullptr) after_rows_view_(*object_view_);
  object_view_ = nullptr;
  return {};
}

void ResultPrinter::Abandon() {
  // Text that the streaming formats wrote straight to the output is not undone; only text still
  // kept is dropped.
  held_.text.Clear();
  grid_.reset();
  if (object_) object_->Drop();
  object_.reset();
  object_view_ = nullptr;
  closeOutput();
}

void ResultPrinter::closeOutput() {
  // The result has failed already; a failure here adds nothing to it.
  if (file_) {
    (void)file_->Close();
    file_.reset();
  } else {
    (void)out_.Flush();
  }
}

void ResultPrinter::WriteTruncationNotice() {
  // Written once, at the caller's request, and only when some Charge cut or dropped rows.
  if (budget_.truncated) (void)err_.Write(TruncatedNotice(config_.MaxRows));
}

}  // namespace kestrom::cli
