/*
 * Tests DecodeFetchedFrame, which reads FetchResponse bytes straight into a FetchedFrame of flat
 * cells and row end offsets, against the generated protobuf parser. ExpectSameReading decodes the
 * same bytes both ways. It compares the flags, offset, done and row count, then every cell as an
 * sql::Value: message cells through TypedValueToNative, frame cells through AssignNative into one
 * reused row. EveryKind supplies values of each kind, ReplyOf lays them out in rotated rows, and
 * proto_bytes helpers build wire forms the generated messages cannot write. The decoder may refuse
 * bytes, such as arrays or malformed input, but whatever it takes the parser must take too and
 * read alike.
 */
#include "avatica/fetch_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "avatica/responses.pb.h"
#include "avatica/value.h"
#include "support/proto_bytes.h"
#include "support/same_value.h"

namespace kestrom::avatica {
namespace {

using wire::Rep;

// The zone used unless a test passes another one.
const cctz::time_zone kUtc = cctz::utc_time_zone();

// The cells of every row as the generated messages give them.
std::vector<std::vector<sql::Value>> ByMessages(const wire::FetchResponse& reply, const std::vector<int>& reps,
                                                const cctz::time_zone& location) {
  // The expected reading: each cell goes straight from its message through TypedValueToNative.
  std::vector<std::vector<sql::Value>> rows;
  for (const wire::Row& row : reply.frame().rows()) {
    std::vector<sql::Value>& cells = rows.emplace_back(reps.size());
    for (size_t j = 0; j < reps.size(); ++j) {
      // A cell past the row's end, or one without a scalar value, keeps the value emplace_back
      // gave it.
      if (static_cast<int>(j) >= row.value_size() || !row.value(static_cast<int>(j)).has_scalar_value()) continue;
      cells[j] = TypedValueToNative(reps[j], row.value(static_cast<int>(j)).scalar_value(), location);
    }
  }
  return rows;
}

// The same cells out of the decoded frame, each converted into the cell
// of the row before (as the cursor reuses its rows).
std::vector<std::vector<sql::Value>> ByFrame(const FetchedFrame& frame, const std::vector<int>& reps,
                                             const cctz::time_zone& location) {
  std::vector<std::vector<sql::Value>> rows;
  // One row of cells is shared by all rows, as the cursor does; each row pushed is a copy of it.
  std::vector<sql::Value> reused(reps.size());
  for (size_t i = 0; i < frame.rows(); ++i) {
    // row_ends[i] is the index in cells just past row i. For example, row_ends {2, 5} means row 0
    // is cells 0 and 1, and row 1 is cells 2 to 4.
    const size_t begin = i == 0 ? 0 : frame.row_ends[i - 1];
    const size_t count = frame.row_ends[i] - begin;
    for (size_t j = 0; j < reps.size(); ++j) {
      if (j < count) {
        // Overwrites what the previous row left in reused[j], which may be a value of another
        // kind.
        AssignNative(reps[j], frame.cells[begin + j], location, reused[j]);
      } else {
        // Columns beyond the row's cells read as Null.
        reused[j] = sql::Null{};
      }
    }
    rows.push_back(reused);
  }
  return rows;
}

// Decodes `bytes` both ways. When the frame decoder takes them, the
// generated parser must take them too and give the same reply.
void ExpectSameReading(const std::string& bytes, const std::vector<int>& reps, bool must_take,
                       const cctz::time_zone& location = kUtc) {
  FetchedFrame frame;
  // A false result means the decoder refused the bytes.
  const bool took = DecodeFetchedFrame(bytes, frame);
  if (must_take) {
    ASSERT_TRUE(took);
  }
  // When refusal is allowed, a refused input is not checked further.
  if (!took) return;
  wire::FetchResponse reply;
  // Accepted bytes must also parse, or the decoder is reading input the parser rejects.
  ASSERT_TRUE(reply.ParseFromString(bytes)) << "the frame decoder took what the parser refuses";
  EXPECT_EQ(frame.missing_statement, reply.missing_statement());
  EXPECT_EQ(frame.missing_results, reply.missing_results());
  EXPECT_EQ(frame.has_frame, reply.has_frame());
  EXPECT_EQ(frame.offset, reply.frame().offset());
  EXPECT_EQ(frame.done, reply.frame().done());
  // ASSERT, because the cell loops below index both readings by row.
  ASSERT_EQ(frame.rows(), static_cast<size_t>(reply.frame().rows_size()));
  const auto want = ByMessages(reply, reps, location);
  const auto got = ByFrame(frame, reps, location);
  for (size_t i = 0; i < want.size(); ++i) {
    for (size_t j = 0; j < reps.size(); ++j) {
      EXPECT_TRUE(testing::SameValue(got[i][j], want[i][j])) << "row " << i << " column " << j;
    }
  }
}

// A value with only its type set, so every other field stays at its default.
wire::TypedValue Value(Rep type) {
  wire::TypedValue v;
  v.set_type(type);
  return v;
}

// One value of every kind the cursor reads, with its column's Rep.
struct Column {
  int rep;
  wire::TypedValue value;
};

// Builds the values and their column Reps that the tests lay out in rows.
std::vector<Column> EveryKind() {
  std::vector<Column> out;
  auto add = [&](int rep, wire::TypedValue v) { out.push_back({rep, std::move(v)}); };
  for (Rep t : {Rep::PRIMITIVE_BOOLEAN, Rep::BOOLEAN}) {
    wire::TypedValue v = Value(t);
    v.set_bool_value(true);
    add(t, v);
    add(t, Value(t));  // false
  }
  for (Rep t : {Rep::PRIMITIVE_CHAR, Rep::CHARACTER, Rep::STRING, Rep::BIG_DECIMAL}) {
    // Strings of several lengths, including an empty one, one holding a zero byte and ones with
    // high bytes, each under four Reps.
    for (const std::string& s : {std::string("text"), std::string(), std::string("caf\xe9"),
                                 std::string("h\xc3\xa9 and a longer text past the short form"),
                                 std::string("a\0b", 3), std::string("\xff\xfe")}) {
      wire::TypedValue v = Value(t);
      v.set_string_value(s);
      add(t, v);
    }
  }
  for (Rep t : {Rep::PRIMITIVE_FLOAT, Rep::FLOAT, Rep::PRIMITIVE_DOUBLE, Rep::DOUBLE}) {
    for (double d : {0.0, -0.0, 1.25, -3.1e300, 1e-320, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
      wire::TypedValue v = Value(t);
      v.set_double_value(d);
      add(t, v);
      // Each double is also placed in a FLOAT column, which exercises the Rep-driven float
      // conversion.
      add(Rep::FLOAT, v);  // a double value in a FLOAT column
    }
  }
  for (Rep t : {Rep::PRIMITIVE_BYTE, Rep::PRIMITIVE_SHORT, Rep::PRIMITIVE_INT, Rep::PRIMITIVE_LONG, Rep::BYTE,
                Rep::SHORT, Rep::INTEGER, Rep::LONG, Rep::NUMBER}) {
    for (int64_t n : {int64_t{0}, int64_t{-1}, int64_t{1} << 40, std::numeric_limits<int64_t>::min(),
                      std::numeric_limits<int64_t>::max()}) {
      wire::TypedValue v = Value(t);
      v.set_number_value(n);
      add(t, v);
      // A number in a column of a time Rep is a time.
      for (Rep time : {Rep::JAVA_SQL_TIME, Rep::JAVA_SQL_TIMESTAMP, Rep::JAVA_SQL_DATE, Rep::JAVA_UTIL_DATE}) {
        add(time, v);
      }
    }
  }
  for (Rep t : {Rep::JAVA_SQL_TIME, Rep::JAVA_SQL_TIMESTAMP, Rep::JAVA_SQL_DATE, Rep::JAVA_UTIL_DATE}) {
    // Each time is given in milliseconds. For DATE it is divided by 86'400'000 with truncation:
    // 1577934245678 gives 18262 days, -86'400'000 gives -1, and -1 gives 0.
    for (int64_t n : {int64_t{0}, int64_t{-1}, int64_t{1577934245678}, int64_t{-86'400'000}}) {
      wire::TypedValue v = Value(t);
      // Dates count days.
      v.set_number_value(t == Rep::JAVA_SQL_DATE ? n / 86'400'000 : n);
      add(t, v);
    }
  }
  // Byte strings of 0, 1, 2, 8 and 9 bytes, each sent once as BIG_INTEGER and once as BYTE_STRING.
  for (const std::string& b : {std::string(), std::string("\x01", 1), std::string("\xff", 1),
                               std::string("\x00\x80", 2), std::string("\x7f\xff\xff\xff\xff\xff\xff\xff", 8),
                               std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00", 9),
                               std::string("\xfe\xff\xff\xff\xff\xff\xff\xff\xff", 9)}) {
    wire::TypedValue v = Value(Rep::BIG_INTEGER);
    v.set_bytes_value(b);
    add(Rep::BIG_INTEGER, v);
    wire::TypedValue raw = Value(Rep::BYTE_STRING);
    raw.set_bytes_value(b);
    add(Rep::BYTE_STRING, raw);
  }
  // NULL in every way, also in a column of another Rep.
  add(Rep::STRING, Value(Rep::NULL_));
  wire::TypedValue flagged = Value(Rep::STRING);
  flagged.set_string_value("hidden");
  flagged.set_null(true);
  // Null is marked by the flag while the value still holds text, so the reading must ignore the
  // text.
  add(Rep::STRING, flagged);
  wire::TypedValue implicit = Value(Rep::LONG);
  implicit.set_number_value(5);
  implicit.set_implicitly_null(true);
  // Implicit null also overrides the number 5.
  add(Rep::LONG, implicit);
  // Kinds that read as NULL, and an array without elements.
  for (Rep t : {Rep::OBJECT, Rep::STRUCT, Rep::MULTISET}) add(t, Value(t));
  wire::TypedValue unknown;
  // A type value outside the Reps used elsewhere in this list, placed in a STRING column.
  unknown.set_type(static_cast<Rep>(77));
  add(Rep::STRING, unknown);
  // An ARRAY value with no elements. The same type with an element is refused by the decoder in
  // LeavesOtherFormsToTheParser.
  add(Rep::ARRAY, Value(Rep::ARRAY));
  return out;
}

// A reply whose rows hold `columns`, each row the values rotated by its
// index, so that every value meets every column and the cell before it is
// of another kind.
wire::FetchResponse ReplyOf(const std::vector<Column>& columns, int rows, int width) {
  wire::FetchResponse reply;
  wire::Frame* frame = reply.mutable_frame();
  frame->set_offset(4000);
  frame->set_done(rows % 2 == 0);
  for (int i = 0; i < rows; ++i) {
    wire::Row* row = frame->add_rows();
    for (int j = 0; j < width; ++j) {
      const Column& c = columns[static_cast<size_t>(i * width + j) % columns.size()];
      *row->add_value()->mutable_scalar_value() = c.value;
    }
  }
  return reply;
}

TEST(AvaticaFetchFrameTest, EveryValueKindReadsAsTheMessagesGiveIt) {
  const std::vector<Column> kinds = EveryKind();
  // Every value in its own column's Rep: one column per kind.
  wire::FetchResponse reply;
  wire::Row* row = reply.mutable_frame()->add_rows();
  std::vector<int> reps;
  for (const Column& c : kinds) {
    *row->add_value()->mutable_scalar_value() = c.value;
    reps.push_back(c.rep);
  }
  ExpectSameReading(reply.SerializeAsString(), reps, true);
  // And moved into a zone east of UTC.
  ExpectSameReading(reply.SerializeAsString(), reps, true, cctz::fixed_time_zone(cctz::seconds(8 * 3600)));
  // Each value in columns of other kinds: the conversion goes by the
  // value's own type, the column's Rep only makes floats (and times of
  // numbers, above).
  const std::vector<int> others = {Rep::STRING, Rep::FLOAT, Rep::INTEGER, Rep::OBJECT, Rep::DOUBLE};
  // With one row per kind and widths 1, 3 and 5, each value lands in every column, next to values
  // of other kinds.
  for (int width : {1, 3, 5}) {
    const std::vector<int> mixed(others.begin(), others.begin() + width);
    ExpectSameReading(ReplyOf(kinds, static_cast<int>(kinds.size()), width).SerializeAsString(), mixed, true);
  }
}

TEST(AvaticaFetchFrameTest, FramesOfSeveralSizes) {
  const std::vector<Column> kinds = EveryKind();
  const std::vector<int> reps = {Rep::INTEGER, Rep::STRING, Rep::DOUBLE, Rep::OBJECT, Rep::STRING};
  // Frames of 0 to 1000 rows at five cells each; the decoder must keep every cell, 5000 for the
  // largest.
  for (int rows : {0, 1, 2, 7, 1000}) {
    const wire::FetchResponse reply = ReplyOf(kinds, rows, 5);
    FetchedFrame frame;
    ASSERT_TRUE(DecodeFetchedFrame(reply.SerializeAsString(), frame));
    EXPECT_EQ(frame.rows(), static_cast<size_t>(rows));
    EXPECT_EQ(frame.cells.size(), static_cast<size_t>(rows * 5));
    ExpectSameReading(reply.SerializeAsString(), reps, true);
  }
  // The reply of a lost statement, and one without a frame.
  wire::FetchResponse lost;
  lost.set_missing_statement(true);
  lost.set_missing_results(true);
  lost.mutable_metadata()->set_server_address("127.0.0.1:8765");
  ExpectSameReading(lost.SerializeAsString(), reps, true);
  // Empty bytes are a valid reply with every field at its default, and the decoder must take them.
  ExpectSameReading(std::string(), reps, true);
}

// Rows of 0, 1, 2 and 5 cells, read under three columns, so short rows pad with Null and long rows
// drop their extra cells.
TEST(AvaticaFetchFrameTest, RowsShortOrLongAndCellsWithoutAValue) {
  wire::FetchResponse reply;
  wire::Frame* frame = reply.mutable_frame();
  wire::TypedValue text = Value(Rep::STRING);
  text.set_string_value("x");
  frame->add_rows();  // no cells: all NULL
  wire::Row* one = frame->add_rows();
  *one->add_value()->mutable_scalar_value() = text;
  wire::Row* empty_cells = frame->add_rows();
  empty_cells->add_value();  // carries nothing: NULL
  // A cell holding only the has_array_value field set to false, with no scalar value.
  empty_cells->add_value()->set_has_array_value(false);
  wire::Row* longer = frame->add_rows();
  for (int i = 0; i < 5; ++i) *longer->add_value()->mutable_scalar_value() = text;
  ExpectSameReading(reply.SerializeAsString(), {Rep::STRING, Rep::STRING, Rep::STRING}, true);
}

// Bytes of a field, for replies the generated messages cannot write.
using testing::proto_bytes::Tag;
using testing::proto_bytes::Varint;
std::string Delimited(uint32_t field, const std::string& bytes) { return testing::proto_bytes::Bytes(field, bytes); }
// A reply of one row of one cell whose scalar value has `value_bytes`.
std::string OneCell(const std::string& value_bytes) {
  // Nests value_bytes as field 4 inside field 1 inside field 3 inside field 1, the path this
  // file's tests use for one cell's scalar value.
  return Delimited(1, Delimited(3, Delimited(1, Delimited(4, value_bytes))));
}

TEST(AvaticaFetchFrameTest, ReadsTheBytesAsTheParserDoes) {
  const std::vector<int> reps = {Rep::STRING, Rep::STRING};
  // A scalar value holding a type of STRING and the string "abc", reused by the cases below.
  const std::string text = Tag(1, 0) + Varint(Rep::STRING) + Delimited(3, "abc");
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Hand-made wire forms the parser accepts; the decoder must accept each one and read it the same
  // way.
  const Case cases[] = {
      {"a field given twice: the last counts", OneCell(text + Delimited(3, "second") + Tag(7, 0) + Varint(0))},
      {"a scalar value given twice is merged",
       Delimited(1, Delimited(3, Delimited(1, Delimited(4, text) + Delimited(4, Tag(7, 0) + Varint(1)))))},
      {"the frame given twice is merged",
       Delimited(1, Tag(1, 0) + Varint(9) + Delimited(3, Delimited(1, Delimited(4, text)))) +
           Delimited(1, Tag(2, 0) + Varint(1) + Delimited(3, Delimited(1, Delimited(4, text))))},
      {"unknown fields of every wire type",
       OneCell(Tag(15, 0) + Varint(1) + Tag(16, 1) + std::string(8, 'x') + Delimited(17, "yy") + Tag(18, 5) +
               std::string(4, 'z') + text) +
           Tag(9, 0) + Varint(300)},
      {"known fields with another wire type are unknown",
       OneCell(Tag(3, 0) + Varint(5) + Tag(1, 5) + std::string(4, 'q') + text + Tag(6, 0) + Varint(2))},
      {"an enum past the Rep values, a long varint", OneCell(Tag(1, 0) + Varint(0xffffffffffULL) + Delimited(3, "a"))},
      {"a varint of ten bytes", OneCell(Tag(1, 0) + Varint(Rep::LONG) + Tag(4, 0) + Varint(~uint64_t{0}))},
      {"a non-canonical tag", OneCell(std::string("\x88\x00", 2) + Varint(Rep::STRING) + Delimited(3, "n"))},
      {"a double", OneCell(Tag(1, 0) + Varint(Rep::DOUBLE) + Tag(6, 1) + std::string("\x00\x00\x00\x00\x00\x00\xf4\x3f", 8))},
      {"a negative number", OneCell(Tag(1, 0) + Varint(Rep::LONG) + Tag(4, 0) + Varint(3))},
  };
  // SCOPED_TRACE names the case of any failing check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectSameReading(c.bytes, reps, true);
  }
}

TEST(AvaticaFetchFrameTest, LeavesOtherFormsToTheParser) {
  wire::TypedValue element = Value(Rep::INTEGER);
  element.set_number_value(1);
  struct Case {
    const char* what;
    wire::FetchResponse reply;
  };
  std::vector<Case> cases;
  // Adds a case holding one reply with a single row, and returns that row's only cell for the
  // caller to fill.
  auto cell = [&](const char* what) -> wire::ColumnValue* {
    cases.push_back({what, {}});
    return cases.back().reply.mutable_frame()->add_rows()->add_value();
  };
  *cell("an array")->add_array_value() = element;
  cell("an empty array")->set_has_array_value(true);
  *cell("the old encoding")->add_value() = element;
  wire::TypedValue array = Value(Rep::ARRAY);
  *array.add_array_value() = element;
  *cell("an ARRAY value")->mutable_scalar_value() = array;
  // The decoder must refuse each of these forms, leaving them to the parser.
  for (const Case& c : cases) {
    FetchedFrame frame;
    EXPECT_FALSE(DecodeFetchedFrame(c.reply.SerializeAsString(), frame)) << c.what;
  }
  // Malformed bytes and groups, which the parser refuses or keeps.
  const std::string text = Tag(1, 0) + Varint(Rep::STRING) + Delimited(3, "abc");
  // Refused inputs: a reply cut after 5 bytes, an 11-byte varint, field number 0, group wire
  // types, wire type 6 and an overlong length.
  for (const std::string& bytes :
       {OneCell(text).substr(0, 5), OneCell(Tag(1, 0) + std::string(11, '\xff') + Varint(1)),
        OneCell(Tag(0, 0) + Varint(1)), OneCell(Tag(20, 3) + Tag(20, 4)), OneCell(Tag(20, 4)),
        OneCell(Tag(20, 6)), OneCell(std::string("\x80\x80\x80\x80\x80\x08", 6) + Varint(1)),
        Tag(1, 2) + std::string("\x80\x80\x80\x80\x80\x00", 6), Tag(4, 2) + Varint(3) + Tag(1, 3)}) {
    FetchedFrame frame;
    EXPECT_FALSE(DecodeFetchedFrame(bytes, frame));
  }
}

// Every prefix of a reply, and the reply with any one byte changed: what
// the frame decoder takes, the parser takes and reads alike.
TEST(AvaticaFetchFrameTest, DamagedRepliesNeverReadOtherwise) {
  const std::vector<Column> kinds = EveryKind();
  const std::vector<int> reps = {Rep::INTEGER, Rep::STRING, Rep::DOUBLE};
  // Twelve rows of three columns of mixed kinds.
  const std::string bytes = ReplyOf(kinds, 12, 3).SerializeAsString();
  // Every strict prefix, from empty up to one byte short of the whole reply.
  for (size_t n = 0; n < bytes.size(); ++n) ExpectSameReading(bytes.substr(0, n), reps, false);
  for (size_t i = 0; i < bytes.size(); ++i) {
    for (unsigned char flip : {0x00, 0x01, 0x07, 0x80, 0xff}) {
      std::string damaged = bytes;
      // XOR with 0 would leave the byte unchanged, so flip 0 stands for 0x5a, and each byte gets
      // five distinct changes.
      damaged[i] = static_cast<char>(static_cast<unsigned char>(damaged[i]) ^ (flip == 0 ? 0x5a : flip));
      ExpectSameReading(damaged, reps, false);
    }
  }
}

// Each assignment starts from a cell that holds a different kind from the previous call. The
// second round begins from the Null the first round left.
TEST(AvaticaFetchFrameTest, ReusedCellsKeepNoTraceOfTheirLastValue) {
  ScalarView text;
  text.type = Rep::STRING;
  text.string_value = "a text longer than the short string form";
  ScalarView bytes;
  bytes.type = Rep::STRING;
  bytes.string_value = "caf\xe9";
  ScalarView number;
  number.type = Rep::LONG;
  number.number_value = 42;
  ScalarView none;
  none.null = true;
  ScalarView short_text;
  short_text.type = Rep::STRING;
  short_text.string_value = "b";
  ScalarView raw;
  raw.type = Rep::BYTE_STRING;
  raw.bytes_value = "x";
  sql::Value cell;
  for (int round = 0; round < 2; ++round) {
    AssignNative(Rep::STRING, text, kUtc, cell);
    // Each expectation compares the whole cell, so anything left over from the previous value
    // would make it fail.
    EXPECT_EQ(cell, sql::Value(std::string(text.string_value)));
    AssignNative(Rep::STRING, short_text, kUtc, cell);
    // A short text after a long one must not keep any part of the longer text.
    EXPECT_EQ(cell, sql::Value(std::string("b")));
    AssignNative(Rep::STRING, bytes, kUtc, cell);
    // This text in a STRING column is expected to come back as Bytes, not as a string.
    EXPECT_EQ(cell, sql::Value(sql::Bytes{std::string("caf\xe9")}));
    AssignNative(Rep::STRING, raw, kUtc, cell);
    // A BYTE_STRING value in a STRING column reads as Bytes, because the reading follows the
    // value's own type.
    EXPECT_EQ(cell, sql::Value(sql::Bytes{std::string("x")}));
    AssignNative(Rep::LONG, number, kUtc, cell);
    EXPECT_EQ(cell, sql::Value(int64_t{42}));
    AssignNative(Rep::STRING, none, kUtc, cell);
    // A null value in a STRING column reads as Null, whatever the cell held before.
    EXPECT_EQ(cell, sql::Value(sql::Null{}));
  }
}

}  // namespace
}  // namespace kestrom::avatica
