// libFuzzer target for the HBase RPC reply decoder and the znode payload.
//
// Any bytes must decode or fail cleanly; a decoded exception must carry a
// class name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hbase/errors.h"
#include "hbase/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrom::hbase;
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
  if (auto payload = wire::ZnodePayload(bytes)) {
    if (payload->size() > size) std::abort();
  }
  return 0;
}
