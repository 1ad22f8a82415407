#include "hbase/client.h"

#include <span>
#include <vector>

#include <fmt/format.h>

#include "hbase/client.pb.h"
#include "hbase/cluster.h"
#include "hbase/errors.h"
#include "hbase/filter.pb.h"
#include "hbase/request_build.h"
#include "hbase/result_cells.h"
#include "hbase/table_name.h"

namespace kestrom::hbase {
namespace {

// The close of a scanner gets this long of its own, also after the scan's
// Context was cancelled.
constexpr auto kCloseTimeout = std::chrono::seconds(1);

std::pair<Context, CancelFunc> OperationContext(const Context& ctx, const Options& o) {
  return Context::WithTimeout(ctx, o.operation_timeout);
}

// The name as hbase:meta and the region names write it ("t1" for
// "default:t1").
std::string MetaTableName(const std::string& table) { return TableName::Parse(table).Display(); }

class ScannerImpl final : public Scanner {
 public:
  ScannerImpl(std::shared_ptr<Cluster> cluster, Context ctx, hbase::Scan spec)
      : cluster_(std::move(cluster)), ctx_(std::move(ctx)), spec_(std::move(spec)), next_start_(spec_.start_row) {
    if (spec_.caching == 0) spec_.caching = cluster_->options().scan_caching;
    spec_.table = MetaTableName(spec_.table);
  }
  ~ScannerImpl() override { Close(); }

  Result<std::optional<RowResult>> Next() override {
    if (Status st = Fill(); !st) return Fail(st.error());
    if (taken_ == ends_.size()) return std::optional<RowResult>();
    const std::span<const CellView> cells = Untaken().first(ends_[taken_] - Begin(taken_));
    ++taken_;
    NoteLastRow(cells);
    RowResult row;
    AppendCells(cells, row);
    return std::optional<RowResult>(std::move(row));
  }

  Result<std::span<const CellView>> NextCells() override {
    // Rows without cells are passed over: the span is empty only at the end.
    for (;;) {
      if (Status st = Fill(); !st) return Fail(st.error());
      const std::span<const CellView> cells = Untaken();
      if (taken_ == ends_.size()) return cells;
      taken_ = ends_.size();
      if (cells.empty()) continue;
      NoteLastRow(cells);
      return cells;
    }
  }

  void Close() override {
    // A call sent ahead is dropped; the server's scanner closes all the same.
    if (ahead_) {
      ahead_->conn->Cancel(ahead_->sent.id);
      ahead_.reset();
    }
    if (open_ && region_) {
      auto [ctx, cancel] = Context::WithTimeout(Context::Background(), kCloseTimeout);
      ::hbase::pb::ScanRequest req;
      req.set_scanner_id(scanner_id_);
      req.set_close_scanner(true);
      req.set_number_of_rows(0);
      ::hbase::pb::ScanResponse resp;
      (void)cluster_->Call(ctx, region_->server, kClientService, "Scan", req, &resp);
      cancel();
    }
    open_ = false;
    done_ = true;
    cells_.clear();
    ends_.clear();
    taken_ = 0;
  }

 private:
  // Reads replies until a row waits to be taken or the scan has ended,
  // retrying what can be retried; a failure closes the scan.
  Status Fill() {
    int failures = 0;
    for (;;) {
      if (taken_ < ends_.size() || done_) return {};
      if (Error e = ctx_.Err()) return Abort(e);
      Status st = open_ ? FetchNext() : OpenRegion();
      if (st) {
        failures = 0;
        continue;
      }
      Error err = st.error();
      if (Error e = ctx_.Err()) return Abort(e);
      const HBaseError* he = err.Find<HBaseError>();
      const bool scanner_lost = he != nullptr && he->recovery() == Recovery::kScannerLost;
      if ((!scanner_lost && !IsRetryable(err)) || ++failures >= cluster_->options().max_attempts) return Abort(err);
      if (region_) cluster_->Forget(*region_, err);
      // Reopen after the last complete row.
      open_ = false;
      if (have_last_) {
        next_start_ = last_row_;
        include_start_ = false;
      }
      if (!scanner_lost && ctx_.WaitFor(cluster_->options().retry_pause * failures)) return Abort(ctx_.Err());
    }
  }

  std::unexpected<Error> Abort(Error err) {
    Close();
    return Fail(std::move(err));
  }

  // Where the cells of the reply's row `i` start in cells_ (its end once
  // every row is taken).
  size_t Begin(size_t i) const { return i == 0 ? 0 : ends_[i - 1]; }
  // The cells of the rows not yet taken.
  std::span<const CellView> Untaken() const { return std::span<const CellView>(cells_).subspan(Begin(taken_)); }
  // The scan reopens after the row of the last of `cells`, once taken.
  void NoteLastRow(std::span<const CellView> cells) {
    if (cells.empty()) return;
    last_row_.assign(cells.back().row);
    have_last_ = true;
  }

  Status OpenRegion() {
    auto loc = cluster_->Locate(ctx_, spec_.table, next_start_);
    if (!loc) return Fail(loc.error());
    region_ = *loc;
    ::hbase::pb::ScanRequest req;
    SetRegion(req.mutable_region(), region_->name);
    BuildScan(spec_, req.mutable_scan());
    req.mutable_scan()->set_start_row(next_start_);
    if (!include_start_) req.mutable_scan()->set_include_start_row(false);
    req.set_number_of_rows(spec_.caching);
    if (Status st = Read(Call(req)); !st) return st;
    open_ = true;
    scanner_id_ = reply_.scanner_id.value_or(0);
    next_call_seq_ = 0;
    return Take();
  }

  ::hbase::pb::ScanRequest NextRequest() const {
    ::hbase::pb::ScanRequest req;
    req.set_scanner_id(scanner_id_);
    req.set_number_of_rows(spec_.caching);
    req.set_next_call_seq(next_call_seq_);
    return req;
  }

  Status FetchNext() {
    if (Status st = Read(ahead_ ? TakeAhead() : Call(NextRequest())); !st) return st;
    ++next_call_seq_;
    return Take();
  }

  // One Scan call to the region's server; the reply's bytes.
  Result<std::string> Call(const ::hbase::pb::ScanRequest& req) {
    if (Error e = ctx_.Err()) return Fail(e);
    auto conn = cluster_->Connection(ctx_, region_->server, kClientService);
    if (!conn) return Fail(conn.error());
    return (*conn)->AwaitBody(ctx_, (*conn)->Send("Scan", req, cluster_->options().rpc_timeout));
  }

  // With Scan::read_ahead, the call for the rows after those of the reply
  // just come goes out at once, so that the server finds them while the
  // caller reads these. It is sent on the pooled connection, as the next
  // fetch would send it; a failure to send it shows at that fetch.
  void ReadAhead() {
    if (!spec_.read_ahead || !open_ || done_) return;
    auto conn = cluster_->Connection(ctx_, region_->server, kClientService);
    if (!conn) return;  // the next fetch calls, and reports, as usual
    ahead_ = Ahead{*conn, (*conn)->Send("Scan", NextRequest(), cluster_->options().rpc_timeout)};
  }

  // The reply of the call sent ahead, waited for as a call waits.
  Result<std::string> TakeAhead() {
    const Ahead ahead = std::move(*ahead_);
    ahead_.reset();
    return ahead.conn->AwaitBody(ctx_, ahead.sent);
  }

  // Keeps a reply's bytes in reply_bytes_ (giving up the previous reply)
  // and reads its fields into reply_.
  Status Read(Result<std::string> body) {
    if (!body) return Fail(body.error());
    reply_bytes_ = std::move(*body);
    if (!ReadScanReply(reply_bytes_, reply_)) {
      return Fail(Errorf("hbase: cannot decode the Scan response from {}", region_->server.HostPort()));
    }
    return {};
  }

  // Follows where the scan goes on after the reply (reading ahead when it
  // stays in the region), then queues the reply's rows.
  Status Take() {
    Follow();
    ReadAhead();
    // Taken only when every row before was taken: the cells of the reply's
    // rows replace those of the reply before.
    cells_.clear();
    ends_.clear();
    taken_ = 0;
    for (const std::string_view result : reply_.results) {
      if (!ReadResultCells(result, cells_)) {
        cells_.clear();
        ends_.clear();
        return Fail(Errorf("hbase: cannot decode the Scan response from {}", region_->server.HostPort()));
      }
      ends_.push_back(cells_.size());
    }
    return {};
  }

  void Follow() {
    const bool any = !reply_.results.empty();
    if (reply_.more_results == false) {
      open_ = false;
      done_ = true;
      return;
    }
    const bool region_exhausted = reply_.more_results_in_region ? !*reply_.more_results_in_region : !any;
    if (!region_exhausted) return;
    open_ = false;
    const std::string& end = region_->end_key;
    if (end.empty() || (!spec_.stop_row.empty() && end >= spec_.stop_row)) {
      done_ = true;
      return;
    }
    next_start_ = end;
    include_start_ = true;
  }

  // A call of Scan::read_ahead, sent before the rows before it were read.
  struct Ahead {
    std::shared_ptr<RpcConnection> conn;
    RpcConnection::Sent sent;
  };

  std::shared_ptr<Cluster> cluster_;
  Context ctx_;
  hbase::Scan spec_;
  std::optional<RegionLocation> region_;
  uint64_t scanner_id_ = 0;
  uint64_t next_call_seq_ = 0;
  bool open_ = false;
  bool done_ = false;
  std::string next_start_;
  bool include_start_ = true;
  std::string last_row_;
  bool have_last_ = false;
  // The cells of the reply's rows, one row after another, row i's ending
  // at ends_[i]; the rows from taken_ on wait to be taken.
  std::vector<CellView> cells_;
  std::vector<size_t> ends_;
  size_t taken_ = 0;
  std::string reply_bytes_;  // the last reply, which reply_ points into
  ScanReply reply_;
  std::optional<Ahead> ahead_;
};

class ClientImpl final : public Client {
 public:
  ClientImpl(const std::string& quorum, Options options)
      : cluster_(std::make_shared<Cluster>(quorum, std::move(options))) {}
  ~ClientImpl() override { cluster_->Close(); }

  Result<RowResult> Get(const Context& ctx, const hbase::Get& get) override {
    ::hbase::pb::GetRequest req;
    BuildGet(get, req.mutable_get());
    ::hbase::pb::GetResponse resp;
    if (auto st = OnRegion(ctx, MetaTableName(get.table), get.row, "Get", req, &resp); !st) return Fail(st.error());
    return ResultToRow(std::move(*resp.mutable_result()));
  }

  Result<std::unique_ptr<Scanner>> Scan(const Context& ctx, const hbase::Scan& scan) override {
    auto scanner = std::make_unique<ScannerImpl>(cluster_, ctx, scan);
    return std::unique_ptr<Scanner>(std::move(scanner));
  }

  Status Put(const Context& ctx, const hbase::Put& put) override {
    ::hbase::pb::MutateRequest req;
    BuildPut(put, req.mutable_mutation());
    ::hbase::pb::MutateResponse resp;
    return OnRegion(ctx, MetaTableName(put.table), put.row, "Mutate", req, &resp);
  }

  Status Delete(const Context& ctx, const hbase::Delete& del) override {
    ::hbase::pb::MutateRequest req;
    BuildDelete(del, req.mutable_mutation());
    ::hbase::pb::MutateResponse resp;
    return OnRegion(ctx, MetaTableName(del.table), del.row, "Mutate", req, &resp);
  }

  void Close() override { cluster_->Close(); }

 private:
  // One request to the region of `row`, relocated and retried as needed.
  // `req` is a GetRequest or MutateRequest: its region field is field 1.
  template <typename Req>
  Status OnRegion(const Context& parent, const std::string& table, const std::string& row, const std::string& method,
                  Req& req, google::protobuf::MessageLite* resp) {
    auto [ctx, cancel] = OperationContext(parent, cluster_->options());
    std::optional<RegionLocation> region;
    Status st = cluster_->Retry(
        ctx,
        [&]() -> Status {
          auto loc = cluster_->Locate(ctx, table, row);
          if (!loc) return Fail(loc.error());
          region = *loc;
          SetRegion(req.mutable_region(), region->name);
          return cluster_->Call(ctx, region->server, kClientService, method, req, resp);
        },
        [&](const Error& err) {
          if (region) cluster_->Forget(*region, err);
        });
    cancel();
    if (!st && parent.Err()) return Fail(parent.Err());
    return st;
  }

  std::shared_ptr<Cluster> cluster_;
};

}  // namespace

std::unique_ptr<Client> NewClient(const std::string& quorum, const std::vector<Option>& options) {
  return std::make_unique<ClientImpl>(quorum, ApplyOptions(options));
}

}  // namespace kestrom::hbase
