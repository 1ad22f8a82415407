// The floor of the HBase benchmark: a minimal reader of a whole-table scan.
// It finds the regions as the client does (ZooKeeper, hbase:meta, through
// the client library's Cluster), then asks each region server for the rows
// in calls of 256, as kestrom-cli does, and reads each reply no further
// than it must: the scanner id, whether more rows follow, and a count of
// the cells, found by walking the encoded Results without copying a byte
// of them. Nothing is held, nothing printed. The row and cell counts go to
// standard error.
//
//   min_hbase_reader QUORUM TABLE [USER]      (QUORUM: host:port)
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "hbase/client.pb.h"
#include "hbase/cluster.h"
#include "hbase/options.h"
#include "hbase/request_build.h"
#include "hbase/wire.h"

namespace {

namespace hb = kestrom::hbase;
namespace wire = kestrom::hbase::wire;
using kestrom::Context;

constexpr unsigned kCaching = 256;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// What the reader takes from one ScanResponse.
struct Reply {
  uint64_t scanner_id = 0;
  std::optional<bool> more_results, more_results_in_region;
  uint64_t results = 0, cells = 0;
};

// Walks the fields of an encoded message: each tag with its value's bytes
// (varints as their value). False on malformed input.
template <typename Visit>
bool Walk(std::string_view in, Visit visit) {
  size_t pos = 0;
  while (pos < in.size()) {
    uint64_t tag = 0, v = 0;
    if (!wire::ReadVarint(in, pos, tag)) return false;
    std::string_view bytes;
    switch (tag & 7) {
      case 0:
        if (!wire::ReadVarint(in, pos, v)) return false;
        break;
      case 1:
      case 5: {
        const size_t n = (tag & 7) == 1 ? 8 : 4;
        if (in.size() - pos < n) return false;
        pos += n;
        break;
      }
      case 2:
        if (!wire::ReadDelimited(in, pos, bytes)) return false;
        break;
      default: return false;
    }
    visit(static_cast<uint32_t>(tag >> 3), v, bytes);
  }
  return true;
}

Reply ReadReply(std::string_view body) {
  Reply r;
  bool ok = Walk(body, [&](uint32_t field, uint64_t v, std::string_view bytes) {
    if (field == 2) r.scanner_id = v;
    if (field == 3) r.more_results = v != 0;
    if (field == 8) r.more_results_in_region = v != 0;
    if (field == 5) {
      ++r.results;
      // The cells of a Result are its field 1.
      if (!Walk(bytes, [&](uint32_t f, uint64_t, std::string_view) { r.cells += f == 1; })) Die("malformed Result");
    }
  });
  if (!ok) Die("malformed ScanResponse");
  return r;
}

// One Scan call; waits for its reply and reads it.
Reply Call(hb::RpcConnection& conn, const ::hbase::pb::ScanRequest& req) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<kestrom::Result<wire::Reply>> slot;
  conn.Start("Scan", req, 60000, [&](kestrom::Result<wire::Reply> r) {
    std::lock_guard lock(mu);
    slot = std::move(r);
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return slot.has_value(); });
  if (!*slot) Die("Scan: " + slot->error().Text());
  if (kestrom::Error e = wire::ReplyException((*slot)->header)) Die("Scan: " + e.Text());
  return ReadReply((*slot)->body);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s QUORUM TABLE [USER]\n", argv[0]);
    return 2;
  }
  const std::string table = argv[2];
  hb::Cluster cluster(argv[1], hb::ApplyOptions({hb::EffectiveUser(argc == 4 ? argv[3] : "bench")}));
  const Context& ctx = Context::Background();
  uint64_t results = 0, cells = 0;
  std::string start;
  for (;;) {
    auto region = cluster.Locate(ctx, table, start);
    if (!region) Die("locate: " + region.error().Text());
    auto conn = cluster.Connection(ctx, region->server, hb::kClientService);
    if (!conn) Die("connect: " + conn.error().Text());
    ::hbase::pb::ScanRequest open;
    hb::SetRegion(open.mutable_region(), region->name);
    open.mutable_scan()->set_start_row(start);
    open.mutable_scan()->set_caching(kCaching);
    open.set_number_of_rows(kCaching);
    Reply r = Call(**conn, open);
    const uint64_t id = r.scanner_id;
    for (uint64_t seq = 0;; ++seq) {
      results += r.results;
      cells += r.cells;
      if (r.more_results == false || !r.more_results_in_region.value_or(r.results > 0)) break;
      ::hbase::pb::ScanRequest next;
      next.set_scanner_id(id);
      next.set_number_of_rows(kCaching);
      next.set_next_call_seq(seq);
      r = Call(**conn, next);
    }
    if (r.more_results == false || region->end_key.empty()) break;
    start = region->end_key;
  }
  cluster.Close();
  std::fprintf(stderr, "%llu rows, %llu cells\n", static_cast<unsigned long long>(results),
               static_cast<unsigned long long>(cells));
  return 0;
}
