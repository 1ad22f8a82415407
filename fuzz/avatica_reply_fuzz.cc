// Decodes arbitrary reply bodies as the Avatica driver does: the envelope
// and reply steps of a post, then, for execute and fetch replies, the row
// cursor with its value conversion. Nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include <google/protobuf/arena.h>

#include "avatica/common.pb.h"
#include "avatica/conn.h"
#include "avatica/http_client.h"
#include "avatica/http_transport.h"
#include "avatica/responses.pb.h"
#include "avatica/rows.h"
#include "sql/driver.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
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
