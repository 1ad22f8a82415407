// libFuzzer target for the HBase RPC reply decoder, the scanner's own
// reading of a ScanResponse and its Results, and the znode payload.
//
// Any bytes must decode or fail cleanly; a decoded exception must carry a
// class name. The scanner must take the bytes the generated parser takes,
// and read the same fields and cells from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hbase/client.pb.h"
#include "hbase/errors.h"
#include "hbase/request_build.h"
#include "hbase/result_cells.h"
#include "hbase/scan_rows.pb.h"
#include "hbase/wire.h"

namespace {

using namespace kestrom::hbase;

void CheckScanReply(std::string_view bytes) {
  ScanReply reply;
  ::hbase::pb::ScanResponseRows pb;
  const bool ours = ReadScanReply(bytes, reply);
  if (ours != pb.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) std::abort();
  if (!ours) return;
  if (reply.scanner_id.has_value() != pb.has_scanner_id() || reply.scanner_id.value_or(0) != pb.scanner_id() ||
      reply.more_results.has_value() != pb.has_more_results() ||
      reply.more_results.value_or(false) != pb.more_results() ||
      reply.more_results_in_region.has_value() != pb.has_more_results_in_region() ||
      reply.more_results_in_region.value_or(false) != pb.more_results_in_region() ||
      reply.results.size() != static_cast<size_t>(pb.results_size())) {
    std::abort();
  }
  for (size_t i = 0; i < reply.results.size(); ++i) {
    if (reply.results[i] != pb.results(static_cast<int>(i))) std::abort();
    ::hbase::pb::Result result;
    RowResult row;
    const bool cells = DecodeResultCells(reply.results[i], row);
    if (cells != result.ParseFromArray(reply.results[i].data(), static_cast<int>(reply.results[i].size()))) {
      std::abort();
    }
    if (cells && !(row.cells == ResultToRow(std::move(result)).cells)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto reply = wire::DecodeReplyFrame(bytes)) {
    if (kestrom::Error e = wire::ReplyException(reply->header)) {
      if (ExceptionClass(e).empty()) std::abort();
    } else if (reply->body.size() > size) {
      std::abort();
    }
  } else if (reply.error().Text().empty()) {
    std::abort();
  }
  CheckScanReply(bytes);
  if (auto payload = wire::ZnodePayload(bytes)) {
    if (payload->size() > size) std::abort();
  }
  return 0;
}
