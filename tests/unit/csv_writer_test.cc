/*
 * Tests CsvWriter, which quotes a field only when needed, joins fields with a comma that can be
 * changed, and ends records with LF or CRLF. It buffers output until 4096 bytes are held or Flush
 * is called. Table cases fix the output of single records, and option tests cover CRLF and other
 * commas. A plain reference rule, ExpectedField, is checked against the writer over a large
 * generated set of fields, and counting and failing writers check the buffering and how the first
 * write failure is kept.
 */
#include "base/csv_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8_decode.h"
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

// Only a leading blank forces quotes, so trailing blanks and inner tabs stay bare. The
// backslash-point pair is quoted only when it is the whole field. A record with no fields, or with
// one empty field, is just a line end.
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

// With CRLF, every LF inside a quoted field becomes CRLF and each CR is dropped. So c\rd becomes
// cd but stays quoted, and e\r\nf keeps a single CRLF.
TEST(CsvWriterOptionsTest, UseCrlf) {
  StringWriter out;
  CsvWriter w(out);
  w.SetUseCRLF(true);
  const std::vector<std::string> record = {"a\nb", "c\rd", "e\r\nf", "g"};
  ASSERT_TRUE(w.Write(record).has_value());
  ASSERT_TRUE(w.Flush().has_value());
  EXPECT_EQ(out.str(), "\"a\r\nb\",\"cd\",\"e\r\nf\",g\r\n");
}

// The comma can change between records. With ; as the comma, c,d needs no quotes, and the two-byte
// broken bar is written as its UTF-8 bytes and forces quotes on any field that holds it.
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
  // These commas are refused: NUL, the quote, CR, LF, the replacement character, a surrogate and a
  // value past U+10FFFF.
  for (char32_t comma : {U'\0', U'"', U'\r', U'\n', U'\ufffd', static_cast<char32_t>(0xD800),
                         static_cast<char32_t>(0x110000)}) {
    StringWriter out;
    CsvWriter w(out);
    w.SetComma(comma);
    const Status st = w.Write(std::vector<std::string>{"a"});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "csv: invalid field or comment delimiter");
    // The bad comma fails Write before anything is buffered, so Flush still succeeds and writes
    // nothing.
    EXPECT_TRUE(w.Flush().has_value());
    EXPECT_EQ(out.str(), "");
  }
}

// The quoting rule written plainly, to check the writer's fast paths
// against: quoted when the field holds the comma, '"', '\r' or '\n',
// starts with white space or is exactly `\.`.
std::string ExpectedField(std::string_view field, std::string_view comma, bool crlf) {
  bool quoted = false;
  if (!field.empty()) {
    // Only a valid leading rune can count as white space, so a lone 0xA0 byte leaves the field
    // bare.
    const DecodedRune first = DecodeRuneAt(field, 0);
    quoted = field == "\\." || field.find(comma) != std::string_view::npos ||
             field.find_first_of("\"\r\n") != std::string_view::npos || (first.valid && IsSpaceRune(first.rune));
  }
  if (!quoted) return std::string(field);
  // Inside the quotes each quote is doubled; with crlf, a CR is dropped and each LF becomes CRLF.
  std::string out = "\"";
  for (const char c : field) {
    if (c == '"') {
      out += "\"\"";
    } else if (c == '\r') {
      if (!crlf) out += c;
    } else if (c == '\n') {
      out += crlf ? "\r\n" : "\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The writer's table of the bytes a plain field may start with is built
// from the white-space runes up to kLastSpaceRune: none lies above it.
TEST(CsvWriterRuleTest, NoSpaceRunePastTheLastOne) {
  // Walks every rune above kLastSpaceRune through U+10FFFF. The last space rune itself must be
  // white space, so the bound is exact.
  for (char32_t r = kLastSpaceRune + 1; r <= 0x10FFFF; ++r) ASSERT_FALSE(IsSpaceRune(r)) << static_cast<uint32_t>(r);
  EXPECT_TRUE(IsSpaceRune(kLastSpaceRune));
}

TEST(CsvWriterRuleTest, EveryByteEveryPlaceEveryComma) {
  // Fields of every length up to three 16-byte reads with each byte value
  // at the ends and the middle; every two-byte start of a rune (and every
  // rune of the Basic Multilingual Plane) leading a field; each as the
  // first, a middle and the last field of a record; for ASCII commas, one
  // that is white space, one that is a letter of the fields, and non-ASCII
  // commas that share a first byte with white space or are white space.
  std::vector<std::string> fields = {"", "\\.", "\\.x", "x\\."};
  // For length 1 the three positions are the same, so those fields repeat.
  for (size_t len = 1; len <= 48; ++len) {
    for (size_t at : {size_t{0}, len / 2, len - 1}) {
      for (int b = 0; b < 256; ++b) {
        std::string f(len, 'a');
        f[at] = static_cast<char>(b);
        fields.push_back(f);
      }
    }
  }
  for (int b0 = 0x80; b0 < 0x100; ++b0) {
    // Lead bytes 0x80 to 0xFF with any second byte, followed by two continuation bytes and x,
    // cover valid and invalid starts alike.
    for (int b1 = 0; b1 < 0x100; ++b1) fields.push_back({static_cast<char>(b0), static_cast<char>(b1), '\x80', '\x80', 'x'});
  }
  for (char32_t r = 0x80; r < 0x10000; ++r) {
    if (r >= 0xD800 && r <= 0xDFFF) continue;
    // Encodes the rune as UTF-8 by hand, using two bytes below 0x800 and three otherwise;
    // surrogates were skipped because they have no valid encoding.
    std::string f = r < 0x800 ? std::string{static_cast<char>(0xC0 | (r >> 6)), static_cast<char>(0x80 | (r & 0x3F))}
                              : std::string{static_cast<char>(0xE0 | (r >> 12)), static_cast<char>(0x80 | ((r >> 6) & 0x3F)),
                                            static_cast<char>(0x80 | (r & 0x3F))};
    fields.push_back(f + "x");
  }
  const std::vector<std::pair<char32_t, std::string>> commas = {
      {U',', ","}, {U';', ";"}, {U'\t', "\t"}, {U'a', "a"}, {U'\u00a6', "\xc2\xa6"},
      {U'\u3000', "\xe3\x80\x80"}, {U'\U0001F600', "\xf0\x9f\x98\x80"}};
  for (const auto& [comma, comma_text] : commas) {
    for (const bool crlf : {false, true}) {
      StringWriter out;
      CsvWriter w(out);
      w.SetComma(comma);
      w.SetUseCRLF(crlf);
      std::string want;
      const std::string end = crlf ? "\r\n" : "\n";
      for (const std::string& f : fields) {
        // Each field is written first, after the fixed middle field m, and last, so quoting is
        // checked in every position.
        ASSERT_TRUE(w.Write(std::vector<std::string_view>{f, "m", f, f}).has_value());
        const std::string e = ExpectedField(f, comma_text, crlf);
        // comma_text is the comma's UTF-8 encoding, so the same string serves both the search in
        // ExpectedField and the expected output.
        want += e + comma_text + "m" + comma_text + e + comma_text + e + end;
      }
      ASSERT_TRUE(w.Flush().has_value());
      // Sizes are compared first, so the byte-by-byte search below cannot run past either string.
      ASSERT_EQ(out.str().size(), want.size()) << comma_text << " " << crlf;
      // The first record that differs, to show it.
      if (out.str() != want) {
        size_t i = 0;
        while (out.str()[i] == want[i]) ++i;
        // Backs up to the line feed before the first differing byte, so the message starts near
        // that record.
        const size_t from = want.rfind('\n', i) == std::string::npos ? 0 : want.rfind('\n', i);
        FAIL() << comma_text << " " << crlf << ": " << ::testing::PrintToString(out.str().substr(from, 80)) << " want "
               << ::testing::PrintToString(want.substr(from, 80));
      }
    }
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

// Each record is 10 bytes. A hundred of them stay in the 4096-byte buffer, and 500 in all make
// 5000 bytes, so one full block of 4096 goes out and Flush sends the 904 that are left.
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

// A 5000-byte field, larger than the whole buffer, goes out in a single write when nothing is
// buffered; only its line end waits for Flush, as the one-byte write shows.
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
  // Error reports no failure yet, because nothing has reached the writer.
  EXPECT_TRUE(w.Error().has_value());
  const Status flushed = w.Flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().Text(), "broken pipe");
  // The failure is kept, and Error still reports it after Flush.
  ASSERT_FALSE(w.Error().has_value());
  EXPECT_EQ(w.Error().error().Text(), "broken pipe");
  const Status again = w.Write(std::vector<std::string>{std::string(5000, 'y')});
  ASSERT_FALSE(again.has_value());
  EXPECT_FALSE(w.Flush().has_value());
  // After the first failure, neither the large Write nor the next Flush reaches the writer again,
  // so there is one call in all.
  EXPECT_EQ(out.calls, 1);
}

}  // namespace
}  // namespace kestrom
