/*
 * Builds and parses the bytes of the HBase RPC protocol and of HBase-written znodes.
 * ConnectionPrologue writes the preamble, then a 4-byte big-endian length and the
 * ConnectionHeader. RequestFrame puts a varint-delimited RequestHeader and request message behind
 * one 4-byte big-endian length. DecodeReplyFrame takes the bytes after that length and reads the
 * delimited header and body back with ReadDelimited. ReplyException turns a header's exception
 * into an Error, and ZnodePayload strips the optional metadata block and the "PBUF" marker.
 */
#include "hbase/wire.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message_lite.h>

#include "hbase/errors.h"

namespace kestrom::hbase::wire {
namespace {

// Writes the length as a varint and then the message bytes, the form ReadDelimited reads back; a
// 3-byte message gets the single length byte 0x03 before it.
void PutDelimited(std::string& out, const google::protobuf::MessageLite& m) {
  std::string bytes = m.SerializeAsString();
  AppendVarint(out, bytes.size());
  out += bytes;
}

}  // namespace

// Most significant byte first: 300 (0x0000012C) appends the bytes 00 00 01 2C.
void PutBE32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

uint32_t GetBE32(std::string_view in) {
  // Reads in[0] to in[3] without a check, so `in` must hold at least four bytes, as ZnodePayload
  // ensures before it calls. Going through uint8_t keeps a byte of 0x80 or more from
  // sign-extending when char is signed.
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(in[i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

std::string Preamble() { return std::string("HBas\x00\x50", 6); }

std::string ConnectionPrologue(std::string_view user, std::string_view service) {
  ::hbase::pb::ConnectionHeader header;
  header.mutable_user_info()->set_effective_user(std::string(user));
  header.set_service_name(std::string(service));
  auto* v = header.mutable_version_info();
  v->set_version("2.5.0");
  v->set_url("kestrom-cli");
  v->set_revision("0");
  v->set_user("kestrom");
  v->set_date("");
  v->set_src_checksum("");
  v->set_version_major(2);
  v->set_version_minor(5);
  std::string bytes = header.SerializeAsString();
  std::string out = Preamble();
  // The ConnectionHeader's length is a fixed 4-byte big-endian number, not a varint like the
  // lengths inside a request frame.
  PutBE32(out, static_cast<uint32_t>(bytes.size()));
  out += bytes;
  return out;
}

std::string RequestFrame(uint32_t call_id, std::string_view method, const google::protobuf::MessageLite& request,
                         uint32_t timeout_ms) {
  ::hbase::pb::RequestHeader header;
  header.set_call_id(call_id);
  header.set_method_name(std::string(method));
  header.set_request_param(true);
  // A zero timeout leaves the field unset rather than sending 0.
  if (timeout_ms > 0) header.set_timeout(timeout_ms);
  std::string body;
  PutDelimited(body, header);
  PutDelimited(body, request);
  std::string out;
  out.reserve(body.size() + 4);
  // The length counts the body alone, not these four bytes.
  PutBE32(out, static_cast<uint32_t>(body.size()));
  out += body;
  return out;
}

Result<Reply> DecodeReplyFrame(std::string_view frame) {
  size_t pos = 0;
  std::string_view header_bytes;
  if (!ReadDelimited(frame, pos, header_bytes)) return Fail(ConnectionLost("hbase: malformed response frame"));
  Reply reply;
  if (!reply.header.ParseFromArray(header_bytes.data(), static_cast<int>(header_bytes.size()))) {
    return Fail(ConnectionLost("hbase: malformed response header"));
  }
  // Any cell block of nonzero length fails the reply, so results are only ever read from the body
  // message.
  if (reply.header.has_cell_block_meta() && reply.header.cell_block_meta().length() > 0) {
    return Fail(ConnectionLost("hbase: unexpected cell block in response"));
  }
  // With an exception the reply returns at once, with an empty body, and whatever follows the
  // header is not examined.
  if (reply.header.has_exception()) return reply;
  std::string_view body;
  // The body is optional: a frame that ends right after the header yields an empty body.
  if (pos < frame.size()) {
    if (!ReadDelimited(frame, pos, body)) return Fail(ConnectionLost("hbase: malformed response body"));
  }
  if (pos != frame.size()) return Fail(ConnectionLost("hbase: trailing bytes in response frame"));
  reply.body.assign(body);
  return reply;
}

Error ReplyException(const ::hbase::pb::ResponseHeader& header) {
  if (!header.has_exception()) return Error();
  const auto& e = header.exception();
  std::string name = e.exception_class_name();
  // An exception without a class name is reported under the DoNotRetryIOException name.
  if (name.empty()) name = "org.apache.hadoop.hbase.DoNotRetryIOException";
  return MakeHBaseError(std::move(name), e.stack_trace(), e.do_not_retry(), e.hostname(), e.port());
}

Result<std::string_view> ZnodePayload(std::string_view data) {
  // Metadata layout: 0xFF, a 4-byte big-endian id length, the id. For FF 00 00 00 02 followed by
  // two id bytes and "PBUF", id_len is 2 and seven bytes are dropped.
  if (!data.empty() && static_cast<uint8_t>(data[0]) == 0xff) {
    if (data.size() < 5) return Fail("hbase: znode metadata is truncated");
    uint32_t id_len = GetBE32(data.substr(1));
    // Comparing with size minus 5, which cannot underflow after the check above, avoids adding 5
    // to an id_len that could wrap.
    if (id_len > data.size() - 5) return Fail("hbase: znode metadata is truncated");
    data.remove_prefix(5 + id_len);
  }
  if (!data.starts_with("PBUF")) return Fail("hbase: znode does not hold a protobuf message");
  data.remove_prefix(4);
  // The view points into the caller's buffer and is valid only while that buffer lives.
  return data;
}

}  // namespace kestrom::hbase::wire
