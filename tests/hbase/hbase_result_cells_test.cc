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
#include "support/proto_bytes.h"

namespace kestrom::hbase {
namespace {

using namespace testing::proto_bytes;

// A Result holding the encoded cells.
std::string ResultOf(const std::vector<std::string>& cells) {
  std::string out;
  for (const std::string& c : cells) out += Bytes(1, c);
  return out;
}
const std::string kFullCell =
    Bytes(1, "r1") + Bytes(2, "cf") + Bytes(3, "q") + Number(4, 1700000000123) + Number(5, 4) + Bytes(6, "v");

struct Case {
  const char* name;
  std::string bytes;  // the Result
  bool ok;
  std::vector<Cell> want;  // when ok
};

std::vector<Case> Cases() {
  const std::string nul_ff("\0\xff", 2);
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
      {"a truncated cell", Tag(1, 2) + Varint(10) + "abc", false, {}},
      {"a truncated field in a cell", ResultOf({Tag(1, 2) + Varint(5) + "ab"}), false, {}},
      {"a truncated fixed64", ResultOf({Tag(9, 1) + "1234567"}), false, {}},
      {"a truncated fixed32", ResultOf({Tag(9, 5) + "123"}), false, {}},
      {"a varint past ten bytes", ResultOf({Tag(4, 0) + std::string(10, '\x80') + "\x01"}), false, {}},
      {"a tag past five bytes", ResultOf({std::string("\x88\x80\x80\x80\x80\x00", 6)}), false, {}},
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
    const bool ours_ok = DecodeResultCells(c.bytes, ours);
    ::hbase::pb::Result pb;
    const bool pb_ok = pb.ParseFromString(c.bytes);
    EXPECT_EQ(ours_ok, c.ok);
    EXPECT_EQ(pb_ok, c.ok);
    if (!c.ok || !ours_ok || !pb_ok) continue;
    EXPECT_EQ(ours.cells, c.want);
    EXPECT_EQ(ResultToRow(std::move(pb)).cells, c.want);
  }
}

// A row reused for the next Result holds exactly that Result's cells,
// whatever it held before: more or fewer cells, longer texts, a timestamp
// or a type the new cells do not give.
TEST(HBaseResultCells, ReplacedCellsKeepNothingOfTheOldOnes) {
  const Cell old{std::string(40, 'R'), std::string(20, 'F'), std::string(20, 'Q'), 99, CellType::kDeleteFamily,
                 std::string(100, 'V')};
  for (const size_t before : {0, 1, 7}) {
    for (const Case& c : Cases()) {
      if (!c.ok) continue;
      SCOPED_TRACE(fmt::format("{}, over {} cells", c.name, before));
      RowResult row;
      row.cells.assign(before, old);
      ASSERT_TRUE(ReplaceResultCells(c.bytes, row));
      EXPECT_EQ(row.cells, c.want);
    }
  }
}

TEST(HBaseResultCells, AppendsToTheCellsThere) {
  RowResult row;
  row.cells.emplace_back().row = "earlier";
  ASSERT_TRUE(DecodeResultCells(ResultOf({kFullCell}), row));
  ASSERT_EQ(row.cells.size(), 2u);
  EXPECT_EQ(row.cells[0].row, "earlier");
  EXPECT_EQ(row.cells[1].row, "r1");
}

TEST(HBaseResultCells, GroupsNestAsDeepAsTheParserAllows) {
  // Unknown groups in a cell, each inside the one before.
  auto nested = [](int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += Tag(9, 3);
      close = Tag(9, 4) + close;
    }
    return ResultOf({open + close + kFullCell});
  };
  for (int depth : {1, 98, 99, 100, 101}) {
    SCOPED_TRACE(depth);
    RowResult row;
    ::hbase::pb::Result pb;
    EXPECT_EQ(DecodeResultCells(nested(depth), row), pb.ParseFromString(nested(depth)));
  }
}

}  // namespace
}  // namespace kestrom::hbase
