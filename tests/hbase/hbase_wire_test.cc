// Byte fixtures of the HBase wire format, written by hand from the
// protocol's published examples. They pin the field numbers of our .proto
// files: the fake server shares those files, so only fixed bytes catch a
// wrong number.
#include <gtest/gtest.h>

#include <string>

#include "hbase/client.pb.h"
#include "hbase/errors.h"
#include "hbase/request_build.h"
#include "hbase/rpc.pb.h"
#include "hbase/wire.h"
#include "hbase/zookeeper.pb.h"

namespace kestrom::hbase {
namespace {

// Turns a hex listing into bytes, two digits per byte. Any character other than 0-9 and a-f is
// skipped, so spaces and string joins cost nothing, but upper-case digits are dropped too, and an
// odd last digit is lost. For example "0a 37" gives the two bytes 0x0a and 0x37.
std::string Hex(std::string_view hex) {
  std::string out;
  int hi = -1;
  for (char c : hex) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// The fixture is written by hand, while the client's own prologue is built by the code under test,
// so the second half checks the client against the same bytes.
TEST(HBaseWire, PreambleAndConnectionHeader) {
  const std::string want = Hex(
      "48 42 61 73 00 50  00 00 00 18  0a 07 0a 05 68 62 61 73 65"
      "  12 0d 43 6c 69 65 6e 74 53 65 72 76 69 63 65");
  ::hbase::pb::ConnectionHeader header;
  header.mutable_user_info()->set_effective_user("hbase");
  header.set_service_name("ClientService");
  std::string got = wire::Preamble();
  // The expected layout is the preamble, then the header length as four big-endian bytes, then the
  // serialized header.
  wire::PutBE32(got, static_cast<uint32_t>(header.ByteSizeLong()));
  got += header.SerializeAsString();
  EXPECT_EQ(got, want);

  // What the client sends: the same, plus its version information.
  std::string sent = wire::ConnectionPrologue("hbase", "ClientService");
  // Six bytes of preamble and four of length come first, so anything of ten bytes or fewer cannot
  // hold a header.
  ASSERT_GT(sent.size(), 10u);
  EXPECT_EQ(sent.substr(0, 6), want.substr(0, 6));
  // The length field counts only the header bytes after it, not the preamble or itself.
  EXPECT_EQ(wire::GetBE32(sent.substr(6)), sent.size() - 10);
  ::hbase::pb::ConnectionHeader parsed;
  ASSERT_TRUE(parsed.ParseFromString(sent.substr(10)));
  EXPECT_EQ(parsed.user_info().effective_user(), "hbase");
  EXPECT_EQ(parsed.service_name(), "ClientService");
  // Version information is what makes the sent prologue longer than the fixture, so only the
  // preamble and the user_info field are compared byte for byte.
  EXPECT_TRUE(parsed.has_version_info());
  EXPECT_FALSE(parsed.has_cell_block_codec_class());
  EXPECT_EQ(sent.substr(10, 11), want.substr(10, 11));  // user_info comes first, as field 1
}

constexpr std::string_view kRegion = "t1,,1700000000000.43ae7364b4a555b93267937f9bc49ec1.";

TEST(HBaseWire, GetRequestFrame) {
  const std::string want = Hex(
      "00 00 00 4a  09 08 01 1a 03 47 65 74 20 01  3f"
      "  0a 37 08 01 12 33 74 31 2c 2c 31 37 30 30 30 30 30 30 30 30 30 30 30 2e"
      "  34 33 61 65 37 33 36 34 62 34 61 35 35 35 62 39 33 32 36 37"
      "  39 33 37 66 39 62 63 34 39 65 63 31 2e"
      "  12 04 0a 02 72 31");
  ::hbase::pb::GetRequest req;
  // With no columns and one version, the builder must produce exactly the fixture body, region
  // name included.
  SetRegion(req.mutable_region(), std::string(kRegion));
  BuildGet(hbase::Get{.table = "t1", .row = "r1", .columns = {}, .max_versions = 1, .filter = std::nullopt},
           req.mutable_get());
  // Call id 1 and the method name "Get" are part of the request header that the fixture fixes.
  EXPECT_EQ(wire::RequestFrame(1, "Get", req), want);
}

TEST(HBaseWire, GetResponseFrame) {
  const std::string frame = Hex(
      "00 00 00 1f  02 08 01  1b  0a 19 0a 17 0a 02 72 31 12 02 63 66 1a 01 71"
      "  20 fb d0 95 ff bc 31 28 04 32 01 76");
  // The first four bytes are the length of the rest, and DecodeReplyFrame is handed the frame
  // without them.
  ASSERT_EQ(wire::GetBE32(frame), frame.size() - 4);
  auto reply = wire::DecodeReplyFrame(std::string_view(frame).substr(4));
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_EQ(reply->header.call_id(), 1u);
  // ReplyException yields a false Error when the header carries no exception.
  EXPECT_FALSE(wire::ReplyException(reply->header));
  ::hbase::pb::GetResponse resp;
  ASSERT_TRUE(resp.ParseFromString(reply->body));
  RowResult row = ResultToRow(std::move(*resp.mutable_result()));
  ASSERT_EQ(row.cells.size(), 1u);
  // Cell fields are compared in the order row, family, qualifier, timestamp, type, value.
  EXPECT_EQ(row.cells[0], (Cell{"r1", "cf", "q", 1700000000123, CellType::kPut, "v"}));
}

TEST(HBaseWire, MasterZnode) {
  const std::string data = Hex(
      "ff 00 00 00 0c 6d 61 73 74 65 72 3a 31 36 30 30 30  50 42 55 46"
      "  0a 15 0a 09 6c 6f 63 61 6c 68 6f 73 74 10 80 7d 18 80 d0 95 ff bc 31"
      "  10 00  18 8a 7d");
  // ZnodePayload drops the leading znode data and returns a view of the protobuf message alone.
  auto payload = wire::ZnodePayload(data);
  ASSERT_TRUE(payload) << payload.error().Text();
  ::hbase::pb::Master m;
  ASSERT_TRUE(m.ParseFromArray(payload->data(), static_cast<int>(payload->size())));
  EXPECT_EQ(m.master().host_name(), "localhost");
  EXPECT_EQ(m.master().port(), 16000u);
  EXPECT_EQ(m.master().start_code(), 1700000000000u);
  EXPECT_EQ(m.info_port(), 16010u);
  // Serializing again gives back the exact payload, so the message holds no field that the .proto
  // files lack.
  EXPECT_EQ(m.SerializeAsString(), std::string(*payload));

  // Without the metadata block the payload starts at "PBUF".
  const std::string legacy = data.substr(17);
  auto plain = wire::ZnodePayload(legacy);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(*plain), std::string(*payload));
  // A short buffer that only begins like the metadata block, and plain text with no marker, are
  // both refused.
  EXPECT_FALSE(wire::ZnodePayload(Hex("ff 00 00 00 40 61")));
  EXPECT_FALSE(wire::ZnodePayload("localhost,16000,1"));
}

TEST(HBaseWire, ExceptionReplies) {
  ::hbase::pb::ResponseHeader h;
  h.set_call_id(7);
  auto* e = h.mutable_exception();
  e->set_exception_class_name(std::string(exc::kTableNotFound));
  std::string trace(exc::kTableNotFound);
  trace += ": t9\n\tat somewhere";
  e->set_stack_trace(trace);
  e->set_do_not_retry(true);
  std::string frame;
  std::string hb = h.SerializeAsString();
  // A one-byte length prefix holds only while the serialized header stays under 128 bytes; this
  // frame has no outer four-byte length, as DecodeReplyFrame expects.
  frame.push_back(static_cast<char>(hb.size()));
  frame += hb;
  auto reply = wire::DecodeReplyFrame(frame);
  ASSERT_TRUE(reply);
  Error err = wire::ReplyException(reply->header);
  ASSERT_TRUE(err);
  // The error text keeps the first line of the stack trace and drops the "at" lines after it.
  EXPECT_EQ(err.Text(), "org.apache.hadoop.hbase.TableNotFoundException: t9");
  const HBaseError* he = err.Find<HBaseError>();
  ASSERT_NE(he, nullptr);
  EXPECT_TRUE(he->do_not_retry());
  // Do-not-retry is set here, and TableNotFound is fatal in RecoveryByClassName with or without
  // it.
  EXPECT_EQ(he->recovery(), Recovery::kFatal);

  // Truncated and over-long frames are refused, never read past the end.
  EXPECT_FALSE(wire::DecodeReplyFrame(Hex("05 08 01")));
  EXPECT_FALSE(wire::DecodeReplyFrame(Hex("02 08 01 09 00")));
  EXPECT_FALSE(wire::DecodeReplyFrame(Hex("02 08 01 00 ff")));
  EXPECT_FALSE(wire::DecodeReplyFrame(Hex("ff ff ff ff ff ff ff ff ff ff")));
}

// RecoveryFor chooses from the class name and the do-not-retry flag: an unknown class backs off,
// but becomes fatal once the flag is set.
TEST(HBaseWire, RecoveryByClassName) {
  struct Case {
    std::string_view name;
    bool dnr;
    Recovery want;
  };
  // kUnknownScanner is listed with the flag set and still gives kScannerLost, so for that class
  // the name outweighs the flag.
  const Case cases[] = {
      {exc::kNotServingRegion, false, Recovery::kRelocate},
      {exc::kRegionMoved, false, Recovery::kRelocate},
      {exc::kWrongRegion, false, Recovery::kRelocate},
      {exc::kRegionOpening, false, Recovery::kBackoff},
      {exc::kPleaseHold, false, Recovery::kBackoff},
      {exc::kMasterNotRunning, false, Recovery::kRelocate},
      {exc::kUnknownScanner, true, Recovery::kScannerLost},
      {exc::kTableNotFound, false, Recovery::kFatal},
      {"org.apache.hadoop.hbase.ipc.UnknownServiceException", false, Recovery::kFatal},
      {"com.example.Whatever", false, Recovery::kBackoff},
      {"com.example.Whatever", true, Recovery::kFatal},
  };
  // Each failure names its class, so one wrong mapping shows which entry it was.
  for (const Case& c : cases) EXPECT_EQ(RecoveryFor(c.name, c.dnr), c.want) << c.name;
}

}  // namespace
}  // namespace kestrom::hbase
