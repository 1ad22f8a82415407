#include "cli/output/result_printer.h"

#include "base/quote.h"
#include "cli/hbase/hbase_views.h"
#include "cli/guard/autolimit.h"
#include "cli/output/formats.h"
#include "cli/output/output.h"

namespace kestrom::cli {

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

bool WriteBatch(const Config& config, QueryResult& batch, Writer& out, bool first_batch, RowBudget budget) {
  if (!budget.Charge(config, batch.Rows)) return false;
  // The HBase get, scan and describe views take the place of the "table"
  // writer; every other format prints their columns as it prints any result.
  if (config.Format == "table" && writeHBaseView(config, batch, out)) return true;
  if (const OutputFormat* format = FindOutputFormat(config.Format)) {
    format->write(config, batch, out, first_batch);
  } else {
    (void)out.Write(fmt::format("Unknown output format {}.\n", Quote(config.Format)));
  }
  return true;
}

ResultPrinter::ResultPrinter(const Config& config, Writer& out, Writer& err, RowBudget budget)
    : config_(config), out_(out), err_(err), budget_(budget) {
  budget_.emitted = 0;
  budget_.truncated = false;
  const OutputFormat* format = FindOutputFormat(config.Format);
  if (format != nullptr && format->one_object) object_.emplace(config);
}

ResultPrinter::~ResultPrinter() = default;

Status ResultPrinter::Open() {
  if (config_.Output.empty()) return {};
  auto created = FileWriter::Create(config_.Output);
  if (!created) return Fail(Error::Wrap(created.error(), "create file failed"));
  file_ = std::move(*created);
  return {};
}

void ResultPrinter::refuse(const Error& err) {
  (void)err_.Write("kestrom-cli: " + err.Text() + "\n");
  refusal_ = MakeUsageError(err);
}

void ResultPrinter::Print(QueryResult& batch) {
  const bool first = first_;
  first_ = false;
  if (refusal_) return;
  Writer& out = file_ ? static_cast<Writer&>(*file_) : out_;
  QueryResult filtered;
  QueryResult* shown = &batch;
  if (!config_.Field.empty()) {
    auto f = filterField(batch, config_.Field);
    if (!f) {
      refuse(f.error());
      return;
    }
    filtered = std::move(*f);
    shown = &filtered;
  }
  if (!config_.Quiet) {
    if (!object_) {
      // A batch dropped whole by the budget gets no summary either.
      if (!WriteBatch(config_, *shown, out, first, budget_)) return;
    } else if (budget_.Charge(config_, shown->Rows)) {
      object_->Add(*shown);
    } else {
      return;
    }
    if (after_rows_view_ && isHBaseRowsView(shown->HBaseView)) after_rows_view_(*shown);
    return;
  }
  if (Error err = quietColumnsError(*shown)) {
    refuse(err);
  } else if (budget_.Charge(config_, shown->Rows)) {
    writeQuiet(config_, *shown, out);
  }
}

void ResultPrinter::Close() {
  if (object_) {
    object_->Finish(file_ ? static_cast<Writer&>(*file_) : out_);
    object_.reset();
  }
  if (file_) {
    (void)file_->Close();
    file_.reset();
  } else {
    (void)out_.Flush();
  }
}

void ResultPrinter::WriteTruncationNotice() {
  if (budget_.truncated) (void)err_.Write(TruncatedNotice(config_.MaxRows));
}

}  // namespace kestrom::cli
