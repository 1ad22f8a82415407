// The scanner's own decoding of Result messages: each case is also given
// to the generated parser, and both must accept the same bytes and read
// the same cells from them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "hbase/client.pb.h"
#include "hbase/request_build.h"
#include "hbase/result_cells.h"
#include "hbase/scan_rows.pb.h"
#include "support/proto_bytes.h"

namespace kestrom::hbase {
namespace {

using namespace testing::proto_bytes;

// A Result holding the encoded cells.
std::string ResultOf(const std::vector<std::string>& cells) {
  std::string out;
  // An empty element still becomes a field-1 entry of length zero, so it yields one cell with
  // every field at its default, not no cell.
  for (const std::string& c : cells) out += Bytes(1, c);
  return out;
}
// Sets fields 1 to 6 once each; the expected cells read field 5's value 4 as CellType::kPut and
// field 4 as the timestamp.
const std::string kFullCell =
    Bytes(1, "r1") + Bytes(2, "cf") + Bytes(3, "q") + Number(4, 1700000000123) + Number(5, 4) + Bytes(6, "v");

// One input given to both parsers; `want` is compared only when `ok` holds and both parsers
// accepted.
struct Case {
  const char* name;
  std::string bytes;  // the Result
  bool ok;
  // Compared as a whole vector, so cell order and count both matter.
  std::vector<Cell> want;  // when ok
};

// Built anew on each call, so each test gets its own strings.
std::vector<Case> Cases() {
  // The explicit length is needed: built from the literal alone, the string would stop at the
  // leading NUL and be empty.
  const std::string nul_ff("\0\xff", 2);
  // Per the expectations, a repeated field keeps its last value; values 0 and 255 in field 5
  // become kOther. A value the enum does not name, such as 99, is dropped, so an earlier 8 stays
  // kDelete.
  return {
      {"no cells", "", true, {}},
      {"every field", ResultOf({kFullCell}), true, {{"r1", "cf", "q", 1700000000123, CellType::kPut, "v"}}},
      {"fields left out keep their defaults", ResultOf({Bytes(1, "r"), ""}), true,
       {{"r", "", "", 0, CellType::kPut, ""}, {}}},
      {"bytes of any value, and a long value", ResultOf({Bytes(6, nul_ff), Bytes(6, std::string(300, 'x'))}), true,
       {{"", "", "", 0, CellType::kPut, nul_ff}, {"", "", "", 0, CellType::kPut, std::string(300, 'x')}}},
      {"texts just past the short-string size, with bytes after them",
       ResultOf({Bytes(1, "row-just-past-16") + Bytes(6, "value just past 16") + Number(4, 7), kFullCell}), true,
       {{"row-just-past-16", "", "", 7, CellType::kPut, "value just past 16"},
        {"r1", "cf", "q", 1700000000123, CellType::kPut, "v"}}},
      {"a field given twice: the last counts", ResultOf({Bytes(1, "a") + Bytes(1, "b") + Number(4, 1) + Number(4, 2)}),
       true, {{"b", "", "", 2, CellType::kPut, ""}}},
      {"cell types", ResultOf({Number(5, 8), Number(5, 12), Number(5, 14), Number(5, 0), Number(5, 255)}), true,
       {{"", "", "", 0, CellType::kDelete, ""},
        {"", "", "", 0, CellType::kDeleteColumn, ""},
        {"", "", "", 0, CellType::kDeleteFamily, ""},
        {"", "", "", 0, CellType::kOther, ""},
        {"", "", "", 0, CellType::kOther, ""}}},
      {"a cell type the enum does not name is unknown", ResultOf({Number(5, 99), Number(5, 8) + Number(5, 99),
                                                                  Number(5, ~uint64_t{0})}),
       true,
       {{"", "", "", 0, CellType::kPut, ""}, {"", "", "", 0, CellType::kDelete, ""}, {"", "", "", 0, CellType::kPut, ""}}},
      {"unknown fields of every wire type", ResultOf({Number(20, 7) + Tag(21, 1) + std::string(8, 'a') +
                                                      Bytes(22, "zz") + Tag(23, 5) + std::string(4, 'b') + Tag(24, 3) +
                                                      Number(1, 5) + Tag(25, 3) + Tag(25, 4) + Tag(24, 4) + kFullCell}) +
                                                Number(2, 1) + Number(3, 1) + Number(5, 1) + Bytes(6, "") +
                                                Bytes(30, "x"),
       true, {{"r1", "cf", "q", 1700000000123, CellType::kPut, "v"}}},
      {"known fields of another wire type are unknown", ResultOf({Number(1, 3) + Bytes(4, "ts") + Bytes(5, "t") +
                                                                  Tag(6, 5) + "abcd"}) + Number(1, 9),
       true, {{"", "", "", 0, CellType::kPut, ""}}},
      {"query metrics are skipped", ResultOf({kFullCell}) + Bytes(6, Number(1, 4096) + Bytes(2, "x")), true,
       {{"r1", "cf", "q", 1700000000123, CellType::kPut, "v"}}},
      {"malformed query metrics fail the Result", ResultOf({kFullCell}) + Bytes(6, Tag(1, 2) + Varint(9)), false, {}},
      {"a truncated cell", Tag(1, 2) + Varint(10) + "abc", false, {}},
      {"a truncated field in a cell", ResultOf({Tag(1, 2) + Varint(5) + "ab"}), false, {}},
      {"a truncated fixed64", ResultOf({Tag(9, 1) + "1234567"}), false, {}},
      {"a truncated fixed32", ResultOf({Tag(9, 5) + "123"}), false, {}},
      {"a varint past ten bytes", ResultOf({Tag(4, 0) + std::string(10, '\x80') + "\x01"}), false, {}},
      {"a tag past five bytes", ResultOf({std::string("\x88\x80\x80\x80\x80\x00", 6)}), false, {}},
      // A tag's bits past the 32nd are dropped: 2^32 + field 1, varint.
      {"a tag past 32 bits", ResultOf({kFullCell}) + std::string("\x88\x80\x80\x80\x10\x05", 6), true,
       {{"r1", "cf", "q", 1700000000123, CellType::kPut, "v"}}},
      {"a length of five bytes", ResultOf({std::string("\x0a\x81\x80\x80\x80\x00r", 7)}), true,
       {{"r", "", "", 0, CellType::kPut, ""}}},
      {"a length past five bytes", ResultOf({std::string("\x0a\x81\x80\x80\x80\x80\x00r", 8)}), false, {}},
      {"a length of 2^31", Tag(1, 2) + std::string("\x80\x80\x80\x80\x08", 5), false, {}},
      {"field number 0", ResultOf({Tag(0, 0) + Varint(1)}), false, {}},
      {"wire type 6", ResultOf({Tag(9, 6)}), false, {}},
      {"wire type 7", Tag(9, 7), false, {}},
      {"a group without its end", ResultOf({Tag(9, 3) + Number(1, 1)}), false, {}},
      {"a group ended by another field's tag", ResultOf({Tag(9, 3) + Tag(8, 4)}), false, {}},
      {"an end tag outside a group", ResultOf({Tag(9, 4)}), false, {}},
  };
}

TEST(HBaseResultCells, ReadsWhatTheGeneratedParserReads) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    RowResult ours;
    // Our decoder and the generated parser get the same bytes; their accept or reject must both
    // equal `c.ok`.
    const bool ours_ok = DecodeResultCells(c.bytes, ours);
    ::hbase::pb::Result pb;
    const bool pb_ok = pb.ParseFromString(c.bytes);
    EXPECT_EQ(ours_ok, c.ok);
    EXPECT_EQ(pb_ok, c.ok);
    // Cells are compared only when everyone accepted, so a wrong accept or reject, already
    // reported above, does not add a cell mismatch.
    if (!c.ok || !ours_ok || !pb_ok) continue;
    EXPECT_EQ(ours.cells, c.want);
    // ResultToRow turns the generated message into the same RowResult shape, so both readings are
    // checked against one `want`.
    EXPECT_EQ(ResultToRow(std::move(pb)).cells, c.want);
  }
}

// The views of ReadResultCells come after those already there and point
// into the bytes read.
TEST(HBaseResultCells, ViewsPointIntoTheBytes) {
  // The range-for keeps the temporary vector from Cases() alive for the whole loop, so the views
  // can point into `c.bytes`.
  for (const Case& c : Cases()) {
    // Only accepted inputs are read here.
    if (!c.ok) continue;
    SCOPED_TRACE(c.name);
    // One view is already present, to show that reading appends after it rather than clearing.
    std::vector<CellView> views(1);
    views[0].row = "earlier";
    ASSERT_TRUE(ReadResultCells(c.bytes, views));
    ASSERT_EQ(views.size(), c.want.size() + 1);
    EXPECT_EQ(views[0].row, "earlier");
    // An empty view may hold any pointer, so only non-empty views must lie wholly within
    // `c.bytes`, with both ends checked.
    const auto inside = [&](std::string_view v) {
      return v.empty() || (v.data() >= c.bytes.data() && v.data() + v.size() <= c.bytes.data() + c.bytes.size());
    };
    for (size_t i = 0; i < c.want.size(); ++i) {
      const CellView& v = views[i + 1];
      // ToCell copies the view into an owned Cell so it compares with `want`.
      EXPECT_EQ(ToCell(v), c.want[i]);
      EXPECT_TRUE(inside(v.row) && inside(v.family) && inside(v.qualifier) && inside(v.value));
    }
  }
}

TEST(HBaseResultCells, AppendsToTheCellsThere) {
  RowResult row;
  row.cells.emplace_back().row = "earlier";
  // The decoded cell lands after the one placed there first, giving two cells.
  ASSERT_TRUE(DecodeResultCells(ResultOf({kFullCell}), row));
  ASSERT_EQ(row.cells.size(), 2u);
  EXPECT_EQ(row.cells[0].row, "earlier");
  EXPECT_EQ(row.cells[1].row, "r1");
}

// The scanner's reading of a whole ScanResponse against the generated
// parser's reading of the same fields.
TEST(HBaseResultCells, ScanRepliesReadAsTheGeneratedParserReads) {
  // `result_b` holds two cells with the same row r2; both stay, and none are merged.
  const std::string result_a = ResultOf({kFullCell}), result_b = ResultOf({Bytes(1, "r2"), Bytes(1, "r2")});
  // No expected values: the generated parser's reading of each case is the expectation.
  const struct {
    const char* name;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"empty", "", true},
      {"every field", Number(2, 77) + Number(3, 1) + Bytes(5, result_a) + Bytes(5, result_b) + Number(8, 0), true},
      {"a scanner id past 32 bits, flags given twice", Number(2, uint64_t{1} << 40) + Number(3, 0) + Number(3, 5) +
                                                          Number(8, 1) + Number(8, 0), true},
      {"an empty Result among others", Bytes(5, result_a) + Bytes(5, "") + Bytes(5, result_b), true},
      {"fields it does not act on, of every wire type",
       Number(1, 3) + Number(4, 60) + Number(6, 1) + Number(7, 1) + Number(9, 1) + Bytes(10, "metrics") +
           Number(11, 99) + Bytes(12, "c") + Tag(21, 1) + std::string(8, 'a') + Tag(23, 5) + std::string(4, 'b') +
           Tag(24, 3) + Number(1, 5) + Tag(24, 4) + Bytes(5, result_a),
       true},
      {"its fields with another wire type are unknown", Bytes(2, "id") + Tag(3, 5) + "abcd" + Number(5, 1) +
                                                             Tag(8, 1) + std::string(8, 'x') + Bytes(5, result_a),
       true},
      {"a truncated Result", Tag(5, 2) + Varint(10) + "abc", false},
      {"a truncated scanner id", Tag(2, 0) + "\x80", false},
      {"an end tag outside a group", Bytes(5, result_a) + Tag(9, 4), false},
      {"wire type 7", Tag(9, 7), false},
      {"field number 0", Number(0, 1), false},
  };
  // Reused across cases, so ReadScanReply must reset every field each call; a stale scanner id
  // from one case would fail the has_value checks of the next.
  ScanReply reply;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::hbase::pb::ScanResponseRows pb;
    const bool pb_ok = pb.ParseFromString(c.bytes);
    // ASSERT ends the whole test at the first case where accept or reject differs.
    ASSERT_EQ(pb_ok, c.ok);
    ASSERT_EQ(ReadScanReply(c.bytes, reply), c.ok);
    if (!c.ok) continue;
    // Each optional field must be present exactly when the generated message has it, and its value
    // must equal the generated getter's. When the field is absent, value_or supplies 0 or false to
    // compare with the getter's default.
    EXPECT_EQ(reply.scanner_id.has_value(), pb.has_scanner_id());
    EXPECT_EQ(reply.scanner_id.value_or(0), pb.scanner_id());
    EXPECT_EQ(reply.more_results.has_value(), pb.has_more_results());
    EXPECT_EQ(reply.more_results.value_or(false), pb.more_results());
    EXPECT_EQ(reply.more_results_in_region.has_value(), pb.has_more_results_in_region());
    EXPECT_EQ(reply.more_results_in_region.value_or(false), pb.more_results_in_region());
    // Results stay in order, including an empty one; each is compared with the generated Result at
    // the same index.
    ASSERT_EQ(reply.results.size(), static_cast<size_t>(pb.results_size()));
    for (size_t i = 0; i < reply.results.size(); ++i) EXPECT_EQ(reply.results[i], pb.results(static_cast<int>(i)));
  }
}

TEST(HBaseResultCells, GroupsNestAsDeepAsTheParserAllows) {
  // Unknown groups in a cell, each inside the one before.
  auto nested = [](int depth) {
    // Each level adds a start-group tag to `open` and puts the end tag in front of `close`, so the
    // innermost group closes first. For depth 2 this gives start, start, end, end.
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += Tag(9, 3);
      close = Tag(9, 4) + close;
    }
    // All the groups sit in one cell ahead of its fields, so the cell still decodes to kFullCell's
    // values once the groups are skipped.
    return ResultOf({open + close + kFullCell});
  };
  // The depths bracket the generated parser's nesting limit, so the two parsers must agree on
  // which depths are accepted.
  for (int depth : {1, 98, 99, 100, 101}) {
    SCOPED_TRACE(depth);
    RowResult row;
    ::hbase::pb::Result pb;
    // Only accept or reject is compared; the cells are not.
    EXPECT_EQ(DecodeResultCells(nested(depth), row), pb.ParseFromString(nested(depth)));
  }
}

}  // namespace
}  // namespace kestrom::hbase
