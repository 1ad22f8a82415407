/*
 * Checks AppendJsonString's escaping and the output of JsonWriter in compact and indented form.
 * The escaping table shows which characters become escapes: the quote, backslash, controls below
 * 0x20, "<", ">", "&", and the line and paragraph separators. It also shows that each byte of an
 * invalid UTF-8 sequence turns into one kBad of its own. JsonWriter is driven by chained Begin,
 * Key, value and End calls. Its constructor string is the indent unit, and the default gives
 * compact output. Further tests cover numbers, non-finite values, escaped keys, Raw text relaid in
 * the writer's layout, and Clear with Take.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace kestrom {
namespace {

// Starts from an empty string, so the table compares the whole output, including the surrounding
// quotes.
std::string JsonString(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

struct EscapeCase {
  const char* name;
  std::string in;
  std::string want;
};

class JsonStringTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonStringTest, Escapes) { EXPECT_EQ(JsonString(GetParam().in), GetParam().want); }

// A valid three-byte sequence, passed through unchanged, as opposed to the per-byte kBad output
// for broken ones.
const std::string kFffd = "\xef\xbf\xbd";
// What an invalid byte becomes.
const std::string kBad = "\\ufffd";

INSTANTIATE_TEST_SUITE_P(
    Table, JsonStringTest,
    ::testing::Values(
        EscapeCase{"empty", "", R"("")"},
        EscapeCase{"plain", "hello world", R"("hello world")"},
        EscapeCase{"quote_backslash", R"(a"b\c)", R"("a\"b\\c")"},
        EscapeCase{"slash_kept", "a/b", R"("a/b")"},
        EscapeCase{"short_escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        EscapeCase{"nul", std::string("\0", 1), R"("\u0000")"},
        EscapeCase{"other_controls", "\x01\x07\x0b\x1b\x1f", R"("\u0001\u0007\u000b\u001b\u001f")"},
        EscapeCase{"del_kept", "\x7f", "\"\x7f\""},
        EscapeCase{"html", "<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
        EscapeCase{"line_separator", "a\xe2\x80\xa8" "b", R"("a\u2028b")"},
        EscapeCase{"paragraph_separator", "\xe2\x80\xa9", R"("\u2029")"},
        EscapeCase{"c1_control_kept", "\xc2\x80", "\"\xc2\x80\""},
        EscapeCase{"cjk", "\xe4\xb8\xad\xe6\x96\x87", "\"\xe4\xb8\xad\xe6\x96\x87\""},
        EscapeCase{"emoji", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        EscapeCase{"valid_fffd_kept", kFffd, "\"" + kFffd + "\""},
        EscapeCase{"byte_ff", "a\xff" "b", "\"a" + kBad + "b\""},
        EscapeCase{"lone_continuation", "\x80", "\"" + kBad + "\""},
        EscapeCase{"truncated", "\xe4\xb8", "\"" + kBad + kBad + "\""},
        EscapeCase{"truncated_before_ascii", "\xe4\xb8<", "\"" + kBad + kBad + "\\u003c\""},
        EscapeCase{"overlong", "\xc0\xaf", "\"" + kBad + kBad + "\""},
        EscapeCase{"surrogate", "\xed\xa0\x80", "\"" + kBad + kBad + kBad + "\""},
        EscapeCase{"above_max_rune", "\xf4\x90\x80\x80", "\"" + kBad + kBad + kBad + kBad + "\""}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// The text already in out stays in front; the quoted value is appended after it.
TEST(JsonStringTest, AppendsToExisting) {
  std::string out = "x=";
  AppendJsonString(out, "y");
  EXPECT_EQ(out, R"(x="y")");
}

// One sequence of calls shared by the compact and indented tests, so only the layout differs
// between them.
void WriteSample(JsonWriter& w) {
  w.BeginObject();
  w.Key("a").Int(1);
  w.Key("b").BeginArray().Int(1).Int(2).EndArray();
  w.Key("c").BeginObject().EndObject();
  w.EndObject();
}

TEST(JsonWriterTest, Compact) {
  JsonWriter w;
  WriteSample(w);
  EXPECT_EQ(w.str(), R"({"a":1,"b":[1,2],"c":{}})");
}

// Each nesting level adds one copy of the indent, a key is followed by ": ", and an empty
// container stays "{}" on its own line.
TEST(JsonWriterTest, IndentedLikeMarshalIndent) {
  JsonWriter w("  ");
  WriteSample(w);
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"c\": {}\n"
            "}");
}

// An empty container at the top level gets no newline either, even with an indent set.
TEST(JsonWriterTest, EmptyTopLevel) {
  JsonWriter o("  ");
  o.BeginObject().EndObject();
  EXPECT_EQ(o.str(), "{}");
  JsonWriter a("  ");
  a.BeginArray().EndArray();
  EXPECT_EQ(a.str(), "[]");
}

TEST(JsonWriterTest, NestedIndented) {
  JsonWriter w("\t");
  w.BeginArray();
  w.BeginObject().Key("x").Null().Key("y").BeginArray().BeginObject().EndObject().EndArray().EndObject();
  w.BeginArray().EndArray();
  w.BeginArray().BeginArray().Bool(true).EndArray().EndArray();
  w.String("s");
  w.EndArray();
  EXPECT_EQ(w.str(),
            "[\n"
            "\t{\n"
            "\t\t\"x\": null,\n"
            "\t\t\"y\": [\n"
            "\t\t\t{}\n"
            "\t\t]\n"
            "\t},\n"
            "\t[],\n"
            "\t[\n"
            "\t\t[\n"
            "\t\t\ttrue\n"
            "\t\t]\n"
            "\t],\n"
            "\t\"s\"\n"
            "]");
}

TEST(JsonWriterTest, NestedCompact) {
  JsonWriter w;
  w.BeginArray();
  w.BeginObject().Key("x").Null().Key("y").BeginArray().BeginObject().EndObject().EndArray().EndObject();
  w.BeginArray().EndArray();
  w.Bool(false);
  w.EndArray();
  EXPECT_EQ(w.str(), R"([{"x":null,"y":[{}]},[],false])");
}

TEST(JsonWriterTest, ScalarsAtTopLevel) {
  JsonWriter w;
  w.String("<b>");
  EXPECT_EQ(w.str(), R"("\u003cb\u003e")");
}

// Double and Float return true when they write. Numbers use the shortest form that reads back:
// 1e21 gives "1e+21", -0.0 gives "-0", and Float(0.1f) gives "0.1", not the digits of its widened
// double.
TEST(JsonWriterTest, Numbers) {
  JsonWriter w;
  w.BeginArray();
  w.Int(std::numeric_limits<int64_t>::min()).Int(0).Int(-7);
  w.Uint(std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(w.Double(0.1));
  EXPECT_TRUE(w.Double(1e21));
  EXPECT_TRUE(w.Double(1e-7));
  EXPECT_TRUE(w.Double(-0.0));
  EXPECT_TRUE(w.Float(0.1f));
  EXPECT_TRUE(w.Float(1e21f));
  w.EndArray();
  EXPECT_EQ(w.str(), "[-9223372036854775808,0,-7,18446744073709551615,0.1,1e+21,1e-7,-0,0.1,1e+21]");
}

// A non-finite value returns false and writes neither a value nor a separator. No stray comma
// appears between 1 and 2, and an array whose only value failed stays "[]".
TEST(JsonWriterTest, NonFiniteWritesNothing) {
  JsonWriter w("  ");
  w.BeginArray().Int(1);
  EXPECT_FALSE(w.Double(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(w.Double(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(w.Float(-std::numeric_limits<float>::infinity()));
  w.Int(2).EndArray();
  EXPECT_EQ(w.str(), "[\n  1,\n  2\n]");

  JsonWriter first;
  first.BeginArray();
  EXPECT_FALSE(first.Double(std::numeric_limits<double>::quiet_NaN()));
  first.EndArray();
  EXPECT_EQ(first.str(), "[]");
}

TEST(JsonWriterTest, KeysAreEscaped) {
  JsonWriter w;
  w.BeginObject().Key("a\"<\n\xff").Int(1).EndObject();
  EXPECT_EQ(w.str(), "{\"a\\\"\\u003c\\n\\ufffd\":1}");
}

TEST(JsonWriterTest, RawCompacted) {
  JsonWriter w;
  w.BeginArray().Raw(" { \"a\" : [ 1 , 2 ] , \"s\" : \"x y\\\" <\" } ").Raw("[ ]").Raw("3").EndArray();
  EXPECT_EQ(w.str(), R"([{"a":[1,2],"s":"x y\" \u003c"},[],3])");
}

// Raw input is relaid at the current depth, and the commas, colons and brace inside the string
// value are left as text.
TEST(JsonWriterTest, RawIndented) {
  JsonWriter w("  ");
  w.BeginObject().Key("r").Raw("{\"x\": [1,2], \"e\": { }, \"t\": \"a , b: {\"}").Key("n").Null().EndObject();
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"r\": {\n"
            "    \"x\": [\n"
            "      1,\n"
            "      2\n"
            "    ],\n"
            "    \"e\": {},\n"
            "    \"t\": \"a , b: {\"\n"
            "  },\n"
            "  \"n\": null\n"
            "}");
}

// After Clear, the half-written object and its pending key are gone, and the next array starts at
// the top level with no separator in front.
TEST(JsonWriterTest, ClearAndTake) {
  JsonWriter w("  ");
  w.BeginObject().Key("a");
  w.Clear();
  w.BeginArray().Int(1).EndArray();
  EXPECT_EQ(w.str(), "[\n  1\n]");
  EXPECT_EQ(w.Take(), "[\n  1\n]");
}

}  // namespace
}  // namespace kestrom
