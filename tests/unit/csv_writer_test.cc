#include "base/csv_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"

namespace kestrom {
namespace {

struct CsvCase {
  const char* name;
  std::vector<std::string> record;
  std::string want;
};

class CsvWriterCaseTest : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvWriterCaseTest, WritesRecord) {
  StringWriter out;
  CsvWriter w(out);
  ASSERT_TRUE(w.Write(GetParam().record).has_value());
  ASSERT_TRUE(w.Flush().has_value());
  EXPECT_EQ(out.str(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvWriterCaseTest,
    ::testing::Values(
        CsvCase{"plain", {"a", "b", "c"}, "a,b,c\n"},
        CsvCase{"no_fields", {}, "\n"},
        CsvCase{"one_empty_field", {""}, "\n"},
        CsvCase{"empty_fields", {"", "", ""}, ",,\n"},
        CsvCase{"comma", {"a,b", "c"}, "\"a,b\",c\n"},
        CsvCase{"double_quotes", {"say \"hi\"", "\""}, "\"say \"\"hi\"\"\",\"\"\"\"\n"},
        CsvCase{"line_feed", {"one\ntwo"}, "\"one\ntwo\"\n"},
        CsvCase{"carriage_return", {"a\r\nb", "c\rd"}, "\"a\r\nb\",\"c\rd\"\n"},
        CsvCase{"leading_blank", {" lead"}, "\" lead\"\n"},
        CsvCase{"leading_tab", {"\tx"}, "\"\tx\"\n"},
        CsvCase{"leading_vertical_tab", {"\vx"}, "\"\vx\"\n"},
        CsvCase{"trailing_blank_not_quoted", {"x y "}, "x y \n"},
        CsvCase{"inner_tab_not_quoted", {"a\tb"}, "a\tb\n"},
        CsvCase{"backslash_point", {"\\."}, "\"\\.\"\n"},
        CsvCase{"backslash_point_prefix", {"\\.x", "x\\."}, "\\.x,x\\.\n"},
        CsvCase{"ideographic_space", {"\xe3\x80\x80x"}, "\"\xe3\x80\x80x\"\n"},
        CsvCase{"no_break_space", {"\xc2\xa0x"}, "\"\xc2\xa0x\"\n"},
        CsvCase{"next_line", {"\xc2\x85x"}, "\"\xc2\x85x\"\n"},
        CsvCase{"em_space", {"\xe2\x80\x83x"}, "\"\xe2\x80\x83x\"\n"},
        // Not white space: zero-width space, a lone byte 0xA0, NUL.
        CsvCase{"zero_width_space", {"\xe2\x80\x8bx"}, "\xe2\x80\x8bx\n"},
        CsvCase{"invalid_leading_byte", {"\xa0x"}, "\xa0x\n"},
        CsvCase{"nul", {std::string("\0x", 2)}, std::string("\0x\n", 3)},
        CsvCase{"non_ascii", {"\xe4\xb8\xad\xe6\x96\x87", "caf\xc3\xa9"},
                "\xe4\xb8\xad\xe6\x96\x87,caf\xc3\xa9\n"}),
    [](const ::testing::TestParamInfo<CsvCase>& info) { return std::string(info.param.name); });

TEST(CsvWriterOptionsTest, UseCrlf) {
  StringWriter out;
  CsvWriter w(out);
  w.SetUseCRLF(true);
  const std::vector<std::string> record = {"a\nb", "c\rd", "e\r\nf", "g"};
  ASSERT_TRUE(w.Write(record).has_value());
  ASSERT_TRUE(w.Flush().has_value());
  EXPECT_EQ(out.str(), "\"a\r\nb\",\"cd\",\"e\r\nf\",g\r\n");
}

TEST(CsvWriterOptionsTest, OtherComma) {
  StringWriter out;
  CsvWriter w(out);
  w.SetComma(';');
  ASSERT_TRUE(w.Write(std::vector<std::string>{"a;b", "c,d"}).has_value());
  w.SetComma(U'\u00a6');  // broken bar
  ASSERT_TRUE(w.Write(std::vector<std::string>{"x", "y\xc2\xa6z", "\""}).has_value());
  ASSERT_TRUE(w.Flush().has_value());
  EXPECT_EQ(out.str(), "\"a;b\";c,d\nx\xc2\xa6\"y\xc2\xa6z\"\xc2\xa6\"\"\"\"\n");
}

TEST(CsvWriterOptionsTest, InvalidComma) {
  for (char32_t comma : {U'\0', U'"', U'\r', U'\n', U'\ufffd', static_cast<char32_t>(0xD800),
                         static_cast<char32_t>(0x110000)}) {
    StringWriter out;
    CsvWriter w(out);
    w.SetComma(comma);
    const Status st = w.Write(std::vector<std::string>{"a"});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "csv: invalid field or comment delimiter");
    EXPECT_TRUE(w.Flush().has_value());
    EXPECT_EQ(out.str(), "");
  }
}

TEST(CsvWriterTest, StringViewRecord) {
  StringWriter out;
  CsvWriter w(out);
  const std::vector<std::string_view> record = {"a", " b"};
  ASSERT_TRUE(w.Write(record).has_value());
  ASSERT_TRUE(w.Flush().has_value());
  EXPECT_EQ(out.str(), "a,\" b\"\n");
}

// Records the size of every write.
class CountingWriter final : public Writer {
 public:
  Status Write(std::string_view data) override {
    sizes.push_back(data.size());
    data_.append(data);
    return {};
  }
  std::vector<size_t> sizes;
  std::string data_;
};

TEST(CsvWriterTest, BuffersInBlocksOf4096) {
  CountingWriter out;
  CsvWriter w(out);
  const std::vector<std::string> record = {"aaaa", "bbbb"};  // 10 bytes a record
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(w.Write(record).has_value());
  EXPECT_TRUE(out.sizes.empty());
  for (int i = 0; i < 400; ++i) ASSERT_TRUE(w.Write(record).has_value());
  EXPECT_EQ(out.sizes, (std::vector<size_t>{4096}));
  ASSERT_TRUE(w.Flush().has_value());
  EXPECT_EQ(out.sizes, (std::vector<size_t>{4096, 904}));
  ASSERT_TRUE(w.Flush().has_value());  // nothing left: no write
  EXPECT_EQ(out.sizes.size(), 2u);
  std::string want;
  for (int i = 0; i < 500; ++i) want += "aaaa,bbbb\n";
  EXPECT_EQ(out.data_, want);
}

TEST(CsvWriterTest, LargeFieldIntoEmptyBufferGoesStraightThrough) {
  CountingWriter out;
  CsvWriter w(out);
  const std::string big(5000, 'x');
  ASSERT_TRUE(w.Write(std::vector<std::string>{big}).has_value());
  EXPECT_EQ(out.sizes, (std::vector<size_t>{5000}));
  ASSERT_TRUE(w.Flush().has_value());
  EXPECT_EQ(out.sizes, (std::vector<size_t>{5000, 1}));
  EXPECT_EQ(out.data_, big + "\n");
}

// Fails every write.
class BrokenWriter final : public Writer {
 public:
  Status Write(std::string_view) override {
    ++calls;
    return Fail("broken pipe");
  }
  int calls = 0;
};

TEST(CsvWriterTest, WriteErrorIsKept) {
  BrokenWriter out;
  CsvWriter w(out);
  ASSERT_TRUE(w.Write(std::vector<std::string>{"a"}).has_value());  // only buffered
  EXPECT_TRUE(w.Error().has_value());
  const Status flushed = w.Flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().Text(), "broken pipe");
  ASSERT_FALSE(w.Error().has_value());
  EXPECT_EQ(w.Error().error().Text(), "broken pipe");
  const Status again = w.Write(std::vector<std::string>{std::string(5000, 'y')});
  ASSERT_FALSE(again.has_value());
  EXPECT_FALSE(w.Flush().has_value());
  EXPECT_EQ(out.calls, 1);
}

}  // namespace
}  // namespace kestrom
