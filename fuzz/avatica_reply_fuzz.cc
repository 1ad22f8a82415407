// Decodes arbitrary reply bodies as the Avatica driver does: the envelope
// and reply steps of a post, then, for execute and fetch replies, the row
// cursor with its value conversion. Nothing may crash, and what the frame
// decoder takes as a fetch reply, the generated parser takes and reads
// alike.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include <google/protobuf/arena.h>

#include "avatica/common.pb.h"
#include "avatica/conn.h"
#include "avatica/fetch_frame.h"
#include "avatica/http_client.h"
#include "avatica/http_transport.h"
#include "avatica/responses.pb.h"
#include "avatica/rows.h"
#include "avatica/value.h"
#include "sql/driver.h"
#include "support/same_value.h"

namespace {

using namespace kestrom;

// A transport that answers every request with the same body.
class CannedTransport final : public avatica::HttpTransport {
 public:
  explicit CannedTransport(std::string body) : body_(std::move(body)) {}
  Result<avatica::HttpResponse> Post(const Context&, const avatica::HttpRequest&) override {
    return avatica::HttpResponse{200, body_};
  }

 private:
  std::string body_;
};

// The body read by the frame decoder, against the generated parser.
void CheckFrameDecoder(const std::string& body) {
  avatica::FetchedFrame frame;
  if (!avatica::DecodeFetchedFrame(body, frame)) return;
  avatica::wire::FetchResponse reply;
  if (!reply.ParseFromString(body)) __builtin_trap();
  if (frame.missing_statement != reply.missing_statement() || frame.missing_results != reply.missing_results() ||
      frame.has_frame != reply.has_frame() || frame.offset != reply.frame().offset() ||
      frame.done != reply.frame().done() || frame.rows() != static_cast<size_t>(reply.frame().rows_size())) {
    __builtin_trap();
  }
  const cctz::time_zone utc = cctz::utc_time_zone();
  sql::Value got;
  for (size_t i = 0; i < frame.rows(); ++i) {
    const avatica::wire::Row& row = reply.frame().rows(static_cast<int>(i));
    const size_t begin = i == 0 ? 0 : frame.row_ends[i - 1];
    if (frame.row_ends[i] - begin != static_cast<size_t>(row.value_size())) __builtin_trap();
    for (int j = 0; j < row.value_size(); ++j) {
      // Read as the value's own kind, as a column of no fixed kind is; a
      // cell without a value is null.
      const sql::Value want = row.value(j).has_scalar_value()
                                  ? avatica::TypedValueToNative(avatica::wire::Rep::OBJECT, row.value(j).scalar_value(), utc)
                                  : sql::Value(sql::Null{});
      avatica::AssignNative(avatica::wire::Rep::OBJECT, frame.cells[begin + static_cast<size_t>(j)], utc, got);
      if (!testing::SameValue(got, want)) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  CheckFrameDecoder(body);
  (void)avatica::DecodeReply(size > 0 && data[0] == 'A' ? 401 : 200, body);
  // The same steps into a fetch reply on an arena, as the row cursor
  // decodes its frames.
  {
    google::protobuf::Arena arena;
    auto* into = google::protobuf::Arena::CreateMessage<avatica::wire::FetchResponse>(&arena);
    avatica::wire::WireMessage envelope;
    (void)avatica::DecodeReplyInto(200, body, "FetchRequest", envelope, *into);
  }

  // The body as an execute reply, read to its end through a cursor whose
  // fetches get the same body back.
  avatica::wire::ExecuteResponse exec;
  if (!exec.ParseFromString(body)) return 0;
  avatica::Config cfg;
  cfg.endpoint = "http://127.0.0.1:1/";
  cfg.frame_max_size = 10;
  avatica::wire::FetchResponse fetch;
  if (exec.results_size() > 0 && exec.results(0).has_first_frame()) *fetch.mutable_frame() = exec.results(0).first_frame();
  avatica::wire::WireMessage reply;
  reply.set_name("FetchResponse");
  reply.set_wrapped_message(fetch.SerializeAsString());
  auto http = std::make_unique<avatica::HTTPClient>(cfg.endpoint,
                                                    std::make_shared<CannedTransport>(reply.SerializeAsString()));
  avatica::Conn conn("fuzz", cfg, std::move(http));
  std::vector<avatica::wire::ResultSetResponse> results(exec.results().begin(), exec.results().end());
  avatica::Rows rows(&conn, Context::Background(), 1, std::move(results), /*close_statement=*/false);
  std::vector<sql::Value> row;
  for (int i = 0; i < 1000; ++i) {
    if (!rows.Next(row)) break;
    if (row.size() != rows.Columns().size()) __builtin_trap();
  }
  (void)rows.ColumnTypeNames();
  (void)rows.Close();
  return 0;
}
