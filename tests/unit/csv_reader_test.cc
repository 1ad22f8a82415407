/*
 * Tests CsvReader, which pulls bytes from a ByteReader into a buffer and returns one record per
 * Read call: true with the fields, false at the end, or a failure. The first record fixes the
 * number of fields. Empty lines are skipped, a leading UTF-8 byte order mark is dropped once, and
 * RecordLine reports the line on which a record started. Failures from parsing or from the
 * underlying reader stick, so later calls return them again. FileByteReader is checked as a source
 * backed by a real file.
 */
#include "base/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_reader.h"

namespace kestrom {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Reads every record; on a failure returns the records so far and the
// failure's text.
struct ReadAllResult {
  Records records;
  std::string error;
  std::vector<int64_t> lines;
};

// Stops at the first failure or at the end. RecordLine is read right after each successful Read,
// so lines holds the start line of each record.
ReadAllResult ReadAll(ByteReader& in) {
  ReadAllResult out;
  CsvReader r(in);
  std::vector<std::string> rec;
  for (;;) {
    auto got = r.Read(rec);
    if (!got) {
      out.error = got.error().Text();
      return out;
    }
    if (!*got) return out;
    out.records.push_back(rec);
    out.lines.push_back(r.RecordLine());
  }
}

struct CsvCase {
  const char* name;
  std::string input;
  Records want;
  std::string error;  // empty: no failure
};

class CsvReaderCaseTest : public ::testing::TestWithParam<CsvCase> {};

// Every case is read whole and in pieces of 1, 2 and 3 bytes, so refills of
// the buffer fall at every position.
TEST_P(CsvReaderCaseTest, Reads) {
  const CsvCase& c = GetParam();
  for (size_t chunk : {0, 1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "chunk " << chunk);
    StringByteReader in(c.input, chunk);
    ReadAllResult got = ReadAll(in);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.records, c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvReaderCaseTest,
    ::testing::Values(
        CsvCase{"Empty", "", {}, ""},
        CsvCase{"OnlyLineEnds", "\n\r\n\n", {}, ""},
        CsvCase{"Simple", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}, ""},
        CsvCase{"NoFinalLineEnd", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}, ""},
        CsvCase{"Crlf", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}, ""},
        CsvCase{"CrAtEnd", "a,b\r", {{"a", "b"}}, ""},
        CsvCase{"LoneCrIsData", "a\rb,c\n", {{"a\rb", "c"}}, ""},
        CsvCase{"LoneCrStartsRecord", "x,y\n\rz,w\n", {{"x", "y"}, {"\rz", "w"}}, ""},
        CsvCase{"EmptyLinesSkipped", "\na,b\n\n\r\n1,2\n\n", {{"a", "b"}, {"1", "2"}}, ""},
        CsvCase{"EmptyFields", ",\n,x\n", {{"", ""}, {"", "x"}}, ""},
        CsvCase{"TrailingComma", "a,\n", {{"a", ""}}, ""},
        CsvCase{"BlanksKept", " a , b \n", {{" a ", " b "}}, ""},
        CsvCase{"HashIsNoComment", "#a,b\n", {{"#a", "b"}}, ""},
        CsvCase{"QuotedComma", "\"a,b\",c\n", {{"a,b", "c"}}, ""},
        CsvCase{"QuotedDoubledQuote", "\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}, ""},
        CsvCase{"QuotedLineBreaks", "\"l1\nl2\r\nl3\",x\n", {{"l1\nl2\r\nl3", "x"}}, ""},
        CsvCase{"QuotedEmpty", "\"\",\"\"\n", {{"", ""}}, ""},
        CsvCase{"QuotedAtEnd", "a,\"b\"", {{"a", "b"}}, ""},
        CsvCase{"QuotedCrlfEnd", "\"a\"\r\n\"b\"\r\n", {{"a"}, {"b"}}, ""},
        CsvCase{"QuotedOnlyLine", "\"\"\n", {{""}}, ""},
        CsvCase{"Utf8", "名前,値\n", {{"名前", "値"}}, ""},
        CsvCase{"ByteOrderMark", "\xEF\xBB\xBFid,name\n1,\xEF\xBB\xBF\n", {{"id", "name"}, {"1", "\xEF\xBB\xBF"}}, ""},
        CsvCase{"ByteOrderMarkBeforeQuote", "\xEF\xBB\xBF\"id\",b\n", {{"id", "b"}}, ""},
        CsvCase{"ByteOrderMarkAlone", "\xEF\xBB\xBF", {}, ""},
        CsvCase{"ByteOrderMarkCut", "\xEF\xBBx,y\n", {{"\xEF\xBBx", "y"}}, ""},
        CsvCase{"ByteOrderMarkTwice", "\xEF\xBB\xBF\xEF\xBB\xBF" "a\n", {{"\xEF\xBB\xBF" "a"}}, ""},
        CsvCase{"ByteOrderMarkThenBareQuote", "\xEF\xBB\xBF" "a\"\n", {}, "parse error on line 1, column 2: bare \" in non-quoted field"},
        CsvCase{"BareQuote", "a,b\n1,x\"y\n", {{"a", "b"}}, "parse error on line 2, column 4: bare \" in non-quoted field"},
        CsvCase{"BareQuoteAfterLoneCr", "\r\"", {}, "parse error on line 1, column 2: bare \" in non-quoted field"},
        CsvCase{"TextAfterClosingQuote", "\"a\"b,c\n", {}, "parse error on line 1, column 4: extraneous or missing \" in quoted field"},
        CsvCase{"CrAfterClosingQuote", "\"a\"\rb\n", {}, "parse error on line 1, column 4: extraneous or missing \" in quoted field"},
        CsvCase{"UnclosedQuote", "a\n\"bc", {{"a"}}, "parse error on line 2, column 4: extraneous or missing \" in quoted field"},
        CsvCase{"UnclosedQuoteOverLines", "h\n\"x\ny\nz", {{"h"}},
                "record on line 2; parse error on line 4, column 2: extraneous or missing \" in quoted field"},
        CsvCase{"TooManyFields", "a,b\n1,2\n1,2,3\n", {{"a", "b"}, {"1", "2"}}, "record on line 3: wrong number of fields"},
        CsvCase{"TooFewFields", "a,b\n\n\n1\n", {{"a", "b"}}, "record on line 4: wrong number of fields"},
        CsvCase{"LineCountsQuotedBreaks", "a,b\n\"1\n\n\",2\n3\n", {{"a", "b"}, {"1\n\n", "2"}},
                "record on line 5: wrong number of fields"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CsvReaderTest, RecordLinesCountEveryLineFeed) {
  StringByteReader in("a,b\n\n\"x\ny\",z\r\n\nc,d\n");
  ReadAllResult got = ReadAll(in);
  ASSERT_EQ(got.error, "");
  EXPECT_EQ(got.lines, (std::vector<int64_t>{1, 3, 6}));
}

TEST(CsvReaderTest, FieldsLongerThanTheBuffer) {
  const std::string big(3 * CsvReader::kBufferSize + 17, 'x');
  std::string quoted_big(2 * CsvReader::kBufferSize, 'q');
  quoted_big[100] = '\n';
  quoted_big[CsvReader::kBufferSize] = ',';
  std::string input = "h1,h2\n" + big + ",\"" + quoted_big + "\"\r\n";
  // A thousand short records follow, each with a doubled quote, the last being 999 and v"999.
  for (int i = 0; i < 1000; ++i) input += std::to_string(i) + ",\"v\"\"" + std::to_string(i) + "\"\n";
  StringByteReader in(input);
  ReadAllResult got = ReadAll(in);
  ASSERT_EQ(got.error, "");
  ASSERT_EQ(got.records.size(), 1002u);
  EXPECT_EQ(got.records[1], (std::vector<std::string>{big, quoted_big}));
  EXPECT_EQ(got.records[1001], (std::vector<std::string>{"999", "v\"999"}));
  EXPECT_EQ(got.lines[2], 4);  // the quoted field held one line feed
}

// Returns two bytes on its first call and the stored failure on every later call, counting each
// call.
class FailingReader final : public ByteReader {
 public:
  Result<size_t> Read(char* buf, size_t n) override {
    if (calls_++ == 0) {
      buf[0] = 'a';
      buf[1] = ',';
      return 2;
    }
    return Fail(err_);
  }
  Error err_ = Error::New("read input.csv: input/output error");
  int calls_ = 0;
};

TEST(CsvReaderTest, ReaderFailureIsReturnedUnchangedAndSticks) {
  FailingReader in;
  CsvReader r(in);
  std::vector<std::string> rec;
  auto first = r.Read(rec);
  ASSERT_FALSE(first.has_value());
  // The reader's own failure comes back, matched with SameAs rather than by its text.
  EXPECT_TRUE(first.error().SameAs(in.err_));
  const int calls = in.calls_;
  auto again = r.Read(rec);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().SameAs(in.err_));
  // The second Read returns the kept failure without calling the reader again.
  EXPECT_EQ(in.calls_, calls);
}

TEST(CsvReaderTest, EndIsStable) {
  StringByteReader in("a\n");
  CsvReader r(in);
  std::vector<std::string> rec;
  // After the one record, the end is reported again on every later call.
  for (bool want : {true, false, false}) {
    auto got = r.Read(rec);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, want);
  }
}

TEST(CsvReaderTest, ParseErrorSticks) {
  StringByteReader in("a\"\nb\n");
  CsvReader r(in);
  std::vector<std::string> rec;
  auto first = r.Read(rec);
  ASSERT_FALSE(first.has_value());
  auto again = r.Read(rec);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), first.error().Text());
}

TEST(FileByteReaderTest, ReadsAndSizes) {
  const std::string path = testing::TempDir() + "/csv_reader_test.csv";
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("a,b\n1,2\n", f);
  fclose(f);
  auto in = FileByteReader::Open(path);
  ASSERT_TRUE(in.has_value()) << in.error().Text();
  // Size is the file's byte count, which is 8 for the two lines written.
  EXPECT_EQ((*in)->Size(), 8);
  ReadAllResult got = ReadAll(**in);
  EXPECT_EQ(got.records, (Records{{"a", "b"}, {"1", "2"}}));
  remove(path.c_str());

  auto missing = FileByteReader::Open(path);
  ASSERT_FALSE(missing.has_value());
  // A missing file fails at Open, and the path appears in the message.
  EXPECT_EQ(missing.error().Text(), "open " + path + ": no such file or directory");
}

}  // namespace
}  // namespace kestrom
