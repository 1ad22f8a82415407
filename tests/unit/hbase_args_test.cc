/*
 * Tests the HBase shell argument helpers, comparing values and exact error text through
 * table-driven cases. splitTopLevelCommas cuts raw text at commas that are outside quotes and hash
 * braces, and keeps every piece unchanged. parseHBaseArgs trims those pieces, drops blank ones and
 * gives each a kind. evalHBaseArg turns a kind and its text into a value. parseHBaseHash,
 * parseHBasePair and evalHBaseTimestamp build on the same steps, so a quoting or escape error
 * raised at a lower level comes back unchanged from the higher call.
 */
#include "cli/hbase/hbase_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrom::cli {
namespace {

using K = hbaseArgKind;
using V = hbaseValueKind;

// Gives the error loops one call that yields the message text to compare.
std::string ErrText(const Error& e) { return e.Text(); }

// Splitting never trims or unquotes, so n top-level commas always give n+1 pieces, and an empty
// input gives one empty piece.
TEST(HBaseArgs, SplitKeepsRawPiecesAndCountsCommas) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  // Quotes protect commas even in the middle of a bare word ("ab'c,d'e"), and an escaped double
  // quote does not close a string. Square brackets do not nest, so "[a, b]" is split. A closing
  // brace with no opening brace is kept as plain text.
  const std::vector<Case> cases = {
      {"", {""}},
      {",,", {"", "", ""}},
      {" 'a,b' , c", {" 'a,b' ", " c"}},
      {R"("x\",y",z)", {R"("x\",y")", "z"}},
      {"{A => 1, B => '}'}, x", {"{A => 1, B => '}'}", " x"}},
      {"{a => {b => 1, c => 2}},d", {"{a => {b => 1, c => 2}}", "d"}},
      {"ab'c,d'e", {"ab'c,d'e"}},
      {"[a, b]", {"[a", " b]"}},
      {"} , x", {"} ", " x"}},
  };
  for (const Case& c : cases) {
    auto got = splitTopLevelCommas(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.pieces) << c.text;
  }
}

// An opener that is never closed is reported by kind. A quote inside a hash gets its own message,
// and a backslash before the last quote escapes that quote, so the string stays open. Hash braces
// are counted by depth, so "{A => {B => 1}" still lacks one closing brace.
TEST(HBaseArgs, SplitErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"('t1', "abc)", "unterminated double-quoted string"},
      {R"("abc\)", "unterminated double-quoted string"},
      {"'abc", "unterminated single-quoted string"},
      {"{A => 'x", "unterminated string in hash"},
      {"{A => \"x\\", "unterminated string in hash"},
      {"{A => {B => 1}", "unterminated hash literal"},
      {"{", "unterminated hash literal"},
  };
  for (const auto& [text, want] : cases) {
    auto got = splitTopLevelCommas(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(ErrText(got.error()), want) << text;
  }
}

// Quotes and braces are stripped but escapes stay raw until evaluation. The empty pieces made by
// ",," and by a trailing comma are dropped, and all-whitespace input gives an empty list, not an
// error.
TEST(HBaseArgs, ParseArgsClassifiesAndDropsEmptyPieces) {
  auto got = parseHBaseArgs(R"( 't1', "r\x31",, {LIMIT => 5},)");
  ASSERT_TRUE(got) << got.error().Text();
  std::vector<hbaseArg> want = {{K::argSingleQuoted, "t1"}, {K::argDoubleQuoted, R"(r\x31)"}, {K::argHash, "LIMIT => 5"}};
  EXPECT_EQ(*got, want);
  // Escapes are decoded only here: \x31 is hex 0x31, the byte '1', so "r\x31" becomes "r1".
  auto v = evalHBaseArg((*got)[1].kind, (*got)[1].text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->bytes, "r1");

  auto blank = parseHBaseArgs(" \t\n ");
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());

  auto quoted_commas = parseHBaseArgs(R"('a,b', "c\",d", {X => 'y,z'})");
  ASSERT_TRUE(quoted_commas) << quoted_commas.error().Text();
  EXPECT_EQ(*quoted_commas, (std::vector<hbaseArg>{
                                {K::argSingleQuoted, "a,b"}, {K::argDoubleQuoted, R"(c\",d)"}, {K::argHash, "X => 'y,z'"}}));

  // A piece is quoted only when it starts with a quote. This one starts with 'a', so it is bare
  // even though it holds quotes and an escaped comma.
  auto bare = parseHBaseArgs(R"(ab"c\",d"e)");
  ASSERT_TRUE(bare);
  ASSERT_EQ(bare->size(), 1u);
  EXPECT_EQ((*bare)[0].kind, K::argBare);
}

// A quoted argument (and a hash) ends at its closing delimiter: text after
// it is refused with its position, never taken into the value.
TEST(HBaseArgs, ClassifyErrors) {
  // The position is 1-based and points at the first non-blank character after the closing
  // delimiter. In "'x' 'y'" the space at index 3 is skipped and the quote at index 4 is reported
  // as 5. In "{a => 1} b}" index 9 is reported as 10. The input in the message is escaped C-style
  // (\n, \", \\), and a doubled quote ('it''s') is not an escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"'t1'x", R"(unexpected text after the closing quote at position 5 of "'t1'x")"},
      {"'t1';", R"(unexpected text after the closing quote at position 5 of "'t1';")"},
      {"'x' 'y'", R"(unexpected text after the closing quote at position 5 of "'x' 'y'")"},
      {"'it''s'", R"(unexpected text after the closing quote at position 5 of "'it''s'")"},
      {"'v'\nscan 't1'", R"(unexpected text after the closing quote at position 5 of "'v'\nscan 't1'")"},
      {R"("a\"b" "c")", R"(unexpected text after the closing quote at position 8 of "\"a\\\"b\" \"c\"")"},
      {"\"", "unterminated double-quoted string"},
      {"'", "unterminated single-quoted string"},
      {"{a => 1}x", R"(unexpected text after the closing brace at position 9 of "{a => 1}x")"},
      {"{a => 1} b}", R"(unexpected text after the closing brace at position 10 of "{a => 1} b}")"},
  };
  for (const auto& [text, want] : cases) {
    auto got = parseHBaseArgs(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(ErrText(got.error()), want) << text;
  }
}

// Octal escapes take at most three octal digits: \101 is 65, 'A'. In \1012 the fourth digit '2' is
// literal. In \08 the '8' ends the escape after \0. \777 is 511, and only its low byte 0xff is
// kept. A hex escape needs exactly two digits, in either case.
TEST(HBaseArgs, DoubleQuotedEscapes) {
  const std::vector<std::pair<std::string, std::string>> ok = {
      {R"(a\nb)", "a\nb"},     {R"(\"\\)", "\"\\"},         {R"(\r\t)", "\r\t"},
      {R"(\x41\x6a\x6A)", "Ajj"}, {R"(\101)", "A"},           {R"(\0)", std::string(1, '\0')},
      {R"(\777)", "\xff"},      {R"(\1012)", "A2"},          {R"(\08)", std::string("\0" "8", 2)},
      {"plain", "plain"},       {"", ""},
  };
  for (const auto& [text, want] : ok) {
    auto got = evalRubyDoubleQuoted(text);
    ASSERT_TRUE(got) << text << ": " << got.error().Text();
    EXPECT_EQ(*got, want) << text;
  }
  // Letters with no defined escape, a quote other than the double quote, and a non-octal digit
  // such as \8 are all refused, each with its own text.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"(abc\)", "trailing backslash in double-quoted string"},
      {R"(\x4)", "invalid \\x escape: expected two hex digits"},
      {R"(\x)", "invalid \\x escape: expected two hex digits"},
      {R"(\x4g)", "invalid \\x escape: non-hex digit"},
      {R"(\xg4)", "invalid \\x escape: non-hex digit"},
      {R"(\a)", "invalid escape sequence \\a"},
      {R"(\e)", "invalid escape sequence \\e"},
      {R"(\')", "invalid escape sequence \\'"},
      {R"(\8)", "invalid escape sequence \\8"},
  };
  for (const auto& [text, want] : bad) {
    auto got = evalRubyDoubleQuoted(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(ErrText(got.error()), want) << text;
  }
}

// A bare decimal with an optional sign and leading zeros becomes valueInt, and its bytes are
// rewritten in canonical form ("007" gives "7", "+7" gives "7", "-0" gives "0"). INT64_MAX+1,
// decimals, hex, a lone sign and "true" stay valueWord, keeping their text with i left at 0.
// Single-quoted text is never decoded and never an int.
TEST(HBaseArgs, EvalKindsAndIntegers) {
  struct Case {
    K kind;
    std::string text;
    V want_kind;
    std::string want_bytes;
    int64_t want_i;
  };
  const std::vector<Case> cases = {
      {K::argBare, "007", V::valueInt, "7", 7},
      {K::argBare, "+7", V::valueInt, "7", 7},
      {K::argBare, "-0", V::valueInt, "0", 0},
      {K::argBare, "-12", V::valueInt, "-12", -12},
      {K::argBare, "9223372036854775807", V::valueInt, "9223372036854775807", INT64_MAX},
      {K::argBare, "-9223372036854775808", V::valueInt, "-9223372036854775808", INT64_MIN},
      {K::argBare, "9223372036854775808", V::valueWord, "9223372036854775808", 0},
      {K::argBare, "1.5", V::valueWord, "1.5", 0},
      {K::argBare, "0x10", V::valueWord, "0x10", 0},
      {K::argBare, "+", V::valueWord, "+", 0},
      {K::argBare, "true", V::valueWord, "true", 0},
      {K::argSingleQuoted, R"(a\nb)", V::valueBytes, "a\\nb", 0},
      {K::argSingleQuoted, "5", V::valueBytes, "5", 0},
      {K::argDoubleQuoted, R"(a\nb)", V::valueBytes, "a\nb", 0},
  };
  for (const Case& c : cases) {
    auto got = evalHBaseArg(c.kind, c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->kind, c.want_kind) << c.text;
    EXPECT_EQ(got->bytes, c.want_bytes) << c.text;
    EXPECT_EQ(got->i, c.want_i) << c.text;
    // hbaseValueString gives back the same bytes for every kind checked here, normalized ints
    // included.
    EXPECT_EQ(hbaseValueString(*got), c.want_bytes) << c.text;
  }
  // A hash is refused as a scalar, and a bad escape in a double-quoted argument passes its decode
  // error through unchanged.
  auto hash = evalHBaseArg(K::argHash, "A => 1");
  ASSERT_FALSE(hash);
  EXPECT_EQ(hash.error().Text(), "hash literal is not a scalar value");
  auto bad = evalHBaseArg(K::argDoubleQuoted, R"(\q)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "invalid escape sequence \\q");
}

// Keys are kept as raw text, so 'NAME' and NAME are two entries. A repeated LIMIT keeps the last
// value, 2. The blank entry between commas is skipped, which leaves 4 keys. A bracket value is
// kept whole as a word.
TEST(HBaseArgs, HashEntries) {
  auto h = parseHBaseHash("NAME => 'cf', 'NAME' => \"x\", LIMIT => 1, LIMIT => 2, , COLUMNS => ['a']");
  ASSERT_TRUE(h) << h.error().Text();
  EXPECT_EQ(h->size(), 4u);
  EXPECT_EQ(h->at("NAME").bytes, "cf");
  EXPECT_EQ(h->at("'NAME'").bytes, "x");
  EXPECT_EQ(h->at("LIMIT").i, 2);
  EXPECT_EQ(h->at("COLUMNS").kind, V::valueWord);
  EXPECT_EQ(h->at("COLUMNS").bytes, "['a']");

  auto empty = parseHBaseHash("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Brackets do not protect commas, so "['a', 'b']" leaves the entry "'b']" without =>. Error
  // texts quote the trimmed entry, and an empty value is refused as not being a single argument.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"COLUMN", R"(invalid hash entry: missing => in "COLUMN")"},
      {"COLUMNS => ['a', 'b']", R"(invalid hash entry: missing => in "'b']")"},
      {" => 1", R"(invalid hash entry: empty key in "=> 1")"},
      {"A => ", R"(hash value must be a single argument: "")"},
      {"A => 'x' y", R"(unexpected text after the closing quote at position 5 of "'x' y")"},
      {"A => \"x\" \"y\"", R"(unexpected text after the closing quote at position 5 of "\"x\" \"y\"")"},
      {"A => {b => 1}", "hash literal is not a scalar value"},
      {"A => \"\\q\"", "invalid escape sequence \\q"},
      {"A => 'x", "unterminated single-quoted string"},
  };
  for (const auto& [text, want] : bad) {
    auto got = parseHBaseHash(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(ErrText(got.error()), want) << text;
  }
}

// Only a bare, non-negative integer is accepted as a timestamp. The command word given as the
// third argument prefixes each of its own errors.
TEST(HBaseArgs, Timestamps) {
  auto ok = evalHBaseTimestamp(K::argBare, "1700000000000", "put");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 1700000000000);
  const std::vector<std::tuple<K, std::string, std::string>> bad = {
      {K::argBare, "-1", "put: timestamp must be non-negative"},
      {K::argSingleQuoted, "5", "delete: timestamp must be an integer"},
      {K::argBare, "now", "deleteall: timestamp must be an integer"},
      {K::argHash, "a => 1", "hash literal is not a scalar value"},
  };
  for (const auto& [kind, text, want] : bad) {
    // The word comes from the text before ':' in the expected message. The hash error has no such
    // prefix, so that case uses "put".
    std::string word = want.substr(0, want.find(':'));
    if (kind == K::argHash) word = "put";
    auto got = evalHBaseTimestamp(kind, text, word);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().Text(), want) << text;
  }
}

// Unlike hash keys, a pair key is evaluated, so 'VERSIONS' and VERSIONS both give "VERSIONS", and
// the bare number 7 gives its text "7".
TEST(HBaseArgs, Pairs) {
  auto a = parseHBasePair("'VERSIONS' => 3");
  auto b = parseHBasePair("VERSIONS => 3");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->first, "VERSIONS");
  EXPECT_EQ(b->first, "VERSIONS");
  EXPECT_EQ(a->second.i, 3);
  auto n = parseHBasePair("7 => 'x'");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->first, "7");

  // Pair errors quote the input untrimmed (" => 3"). A comma on either side of => makes that side
  // more than one argument.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"VERSIONS 3", R"(invalid pair: missing => in "VERSIONS 3")"},
      {" => 3", R"(invalid pair: empty key in " => 3")"},
      {"a, b => 3", R"(pair key must be a single argument: "a, b")"},
      {"A => 1, 2", R"(pair value must be a single argument: "1, 2")"},
      {"A => ", R"(pair value must be a single argument: "")"},
      {"'A => 1", "unterminated single-quoted string"},
      {"{x} => 1", "hash literal is not a scalar value"},
  };
  for (const auto& [text, want] : bad) {
    auto got = parseHBasePair(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(ErrText(got.error()), want) << text;
  }
}

}  // namespace
}  // namespace kestrom::cli
