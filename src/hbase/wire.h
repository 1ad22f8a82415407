// Byte-level pieces of the HBase RPC protocol: the connection preamble,
// the ConnectionHeader frame, request frames and the decoding of response
// frames, and the payload layout of HBase-written znodes.
//
// Pure functions; safe on any thread. Decoders never trust their input:
// every length is checked against the bytes present.
#ifndef KESTROM_HBASE_WIRE_H_
#define KESTROM_HBASE_WIRE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/varint.h"
#include "hbase/rpc.pb.h"

namespace google::protobuf {
class MessageLite;
}

namespace kestrom::hbase::wire {

// "HBas", version 0, SIMPLE authentication.
std::string Preamble();

// The preamble and the ConnectionHeader frame (4-byte big-endian length,
// then the header) for `service` ("ClientService", "MasterService"),
// acting as `user`, with the client's version information.
std::string ConnectionPrologue(std::string_view user, std::string_view service);

// One request frame: total length, delimited RequestHeader, delimited
// request message.
std::string RequestFrame(uint32_t call_id, std::string_view method, const google::protobuf::MessageLite& request,
                         uint32_t timeout_ms = 0);

// Frames larger than this are refused in both directions (the server's
// default request limit).
inline constexpr uint32_t kMaxFrame = 256u << 20;

// A decoded response frame (the bytes after the 4-byte length).
struct Reply {
  ::hbase::pb::ResponseHeader header;
  std::string body;  // the response message bytes; empty with an exception
};
Result<Reply> DecodeReplyFrame(std::string_view frame);

// The call's failure when the reply carries an exception (an HBaseError);
// the empty Error otherwise.
Error ReplyException(const ::hbase::pb::ResponseHeader& header);

// The protobuf message bytes inside an HBase-written znode: an optional
// metadata block (0xFF, 4-byte id length, id), then "PBUF" and the message.
Result<std::string_view> ZnodePayload(std::string_view data);

// A protobuf varint at `pos` of `in`, and a length-prefixed byte string:
// `pos` moves past it. False when it is truncated (or the varint runs past
// ten bytes).
using kestrom::ReadVarint;
inline bool ReadDelimited(std::string_view in, size_t& pos, std::string_view& out) {
  uint64_t len = 0;
  if (!ReadVarint(in, pos, len) || len > in.size() - pos) return false;
  out = in.substr(pos, len);
  pos += len;
  return true;
}

// Big-endian 32-bit helpers.
void PutBE32(std::string& out, uint32_t v);
uint32_t GetBE32(std::string_view in);

}  // namespace kestrom::hbase::wire

#endif  // KESTROM_HBASE_WIRE_H_
