/*
 * Table-driven tests of the URL helpers: ParseUrl splits text into fields or fails with a message,
 * ParseQuery turns a query into ordered key/value pairs, and QueryEscape and QueryUnescape convert
 * bytes to and from query form. Each parameterized suite pairs a case struct with one TEST_P body
 * that runs a single call per row and compares either every field or the exact error text.
 * ParseUrl errors carry a `parse "<text>": ` wrapper around the reason. Query errors are the bare
 * reason. The rows share no state, so their order does not matter.
 */
#include "base/url.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace kestrom {
namespace {

using namespace std::string_literals;

struct UrlCase {
  std::string_view text;
  std::string scheme;
  std::string opaque;
  std::string user;
  std::string password;
  bool has_password;
  std::string host;
  std::string path;
  std::string raw_query;
  std::string fragment;
  std::string hostname;
  std::string port;
};

class ParseUrlGood : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrlGood, Fields) {
  const UrlCase& c = GetParam();
  auto u = ParseUrl(c.text);
  // gtest streams the message only when the assertion fails, so u.error() is read only when the
  // parse failed and an error exists.
  ASSERT_TRUE(u.has_value()) << c.text << ": " << u.error().Text();
  EXPECT_EQ(u->scheme, c.scheme);
  EXPECT_EQ(u->opaque, c.opaque);
  EXPECT_EQ(u->user, c.user);
  EXPECT_EQ(u->password, c.password);
  EXPECT_EQ(u->has_password, c.has_password);
  EXPECT_EQ(u->host, c.host);
  EXPECT_EQ(u->path, c.path);
  EXPECT_EQ(u->raw_query, c.raw_query);
  EXPECT_EQ(u->fragment, c.fragment);
  // Both values are derived from host. "[::1]:80" gives "::1" and "80", and "h:" gives "h" with an
  // empty port.
  EXPECT_EQ(u->Hostname(), c.hostname);
  EXPECT_EQ(u->Port(), c.port);
}

// Columns: text, scheme, opaque, user, password, has_password, host, path,
// raw_query, fragment, Hostname(), Port().
INSTANTIATE_TEST_SUITE_P(
    Table, ParseUrlGood,
    ::testing::Values(
        UrlCase{"http://host:8242", "http", "", "", "", false, "host:8242", "", "", "", "host", "8242"},
        UrlCase{"//host:8242", "", "", "", "", false, "host:8242", "", "", "", "host", "8242"},
        UrlCase{"https://u:p%40w@h:1/a/b?x=1&y=2#f", "https", "", "u", "p@w", true, "h:1", "/a/b",
                "x=1&y=2", "f", "h", "1"},
        // A rootless rest after a scheme is opaque, even when it looks like
        // a port.
        UrlCase{"host:8242", "host", "8242", "", "", false, "", "", "", "", "", ""},
        UrlCase{"mailto:a@b?x=1#top", "mailto", "a@b", "", "", false, "", "", "x=1", "top", "", ""},
        UrlCase{"a.b+c-d:x%zz", "a.b+c-d", "x%zz", "", "", false, "", "", "", "", "", ""},
        // The scheme is lower-cased; the host keeps its case.
        UrlCase{"HTTP://Example.COM/P", "http", "", "", "", false, "Example.COM", "/P", "", "", "Example.COM", ""},
        UrlCase{"http://[::1]:80/", "http", "", "", "", false, "[::1]:80", "/", "", "", "::1", "80"},
        UrlCase{"http://[::1]/", "http", "", "", "", false, "[::1]", "/", "", "", "::1", ""},
        UrlCase{"http://[fe80::1%25en0]:8080/", "http", "", "", "", false, "[fe80::1%en0]:8080", "/", "",
                "", "fe80::1%en0", "8080"},
        // Non-ASCII bytes may be escaped in a host name.
        UrlCase{"http://%C3%A9x/", "http", "", "", "", false, "\xC3\xA9x", "/", "", "", "\xC3\xA9x", ""},
        UrlCase{"http://h:/", "http", "", "", "", false, "h:", "/", "", "", "h", ""},
        UrlCase{"http://u@h", "http", "", "u", "", false, "h", "", "", "", "h", ""},
        UrlCase{"http://u:@h", "http", "", "u", "", true, "h", "", "", "", "h", ""},
        UrlCase{"http://:p@h", "http", "", "", "p", true, "h", "", "", "", "h", ""},
        // The host starts after the last "@".
        UrlCase{"http://a@b@c/", "http", "", "a@b", "", false, "c", "/", "", "", "c", ""},
        UrlCase{"http://u:a:b@h", "http", "", "u", "a:b", true, "h", "", "", "", "h", ""},
        // "?" and "#" end the authority.
        UrlCase{"http://x?y", "http", "", "", "", false, "x", "", "y", "", "x", ""},
        UrlCase{"http://x#y?z", "http", "", "", "", false, "x", "", "", "y?z", "x", ""},
        UrlCase{"http://h/a%20b%2Fc?q=%zz+1#a%20b", "http", "", "", "", false, "h", "/a b/c", "q=%zz+1",
                "a b", "h", ""},
        UrlCase{"http://h/a+b", "http", "", "", "", false, "h", "/a+b", "", "", "h", ""},
        UrlCase{"http:///p", "http", "", "", "", false, "", "/p", "", "", "", ""},
        UrlCase{"http:", "http", "", "", "", false, "", "", "", "", "", ""},
        // Without a scheme, three slashes are a path, not an empty authority.
        UrlCase{"///p", "", "", "", "", false, "", "///p", "", "", "", ""},
        UrlCase{"/a/b:c", "", "", "", "", false, "", "/a/b:c", "", "", "", ""},
        UrlCase{"x/y:z", "", "", "", "", false, "", "x/y:z", "", "", "", ""},
        UrlCase{"*", "", "", "", "", false, "", "*", "", "", "", ""},
        UrlCase{"", "", "", "", "", false, "", "", "", "", "", ""},
        UrlCase{"?a=1", "", "", "", "", false, "", "", "a=1", "", "", ""},
        UrlCase{"#", "", "", "", "", false, "", "", "", "", "", ""},
        UrlCase{"http://h/\xC3\xA9", "http", "", "", "", false, "h", "/\xC3\xA9", "", "", "h", ""}));

// message is the full text, wrapper included, so a change to either the reason or the quoted input
// breaks the row.
struct BadUrlCase {
  std::string_view text;
  std::string message;
};

class ParseUrlBad : public ::testing::TestWithParam<BadUrlCase> {};

TEST_P(ParseUrlBad, Message) {
  const BadUrlCase& c = GetParam();
  auto u = ParseUrl(c.text);
  // Asserting failure first keeps u.error() from being read on a parse that succeeded.
  ASSERT_FALSE(u.has_value()) << c.text;
  EXPECT_EQ(u.error().Text(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseUrlBad,
    ::testing::Values(
        BadUrlCase{":x", R"(parse ":x": missing protocol scheme)"},
        BadUrlCase{"127.0.0.1:8242", R"(parse "127.0.0.1:8242": first path segment in URL cannot contain colon)"},
        BadUrlCase{"1a:x", R"(parse "1a:x": first path segment in URL cannot contain colon)"},
        // "_" cannot stand in a scheme, so this has none.
        BadUrlCase{"a_b:c/d", R"(parse "a_b:c/d": first path segment in URL cannot contain colon)"},
        BadUrlCase{"http://a b", R"(parse "http://a b": invalid character " " in host name)"},
        BadUrlCase{"http://h{/", R"(parse "http://h{/": invalid character "{" in host name)"},
        BadUrlCase{"http://h:x", R"(parse "http://h:x": invalid port ":x" after host)"},
        BadUrlCase{"http://h:80:x/", R"(parse "http://h:80:x/": invalid port ":x" after host)"},
        BadUrlCase{"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
        BadUrlCase{"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
        BadUrlCase{"http://[::1]:8a/", R"(parse "http://[::1]:8a/": invalid port ":8a" after host)"},
        // A host may not escape ASCII bytes.
        BadUrlCase{"http://%41/", R"(parse "http://%41/": invalid URL escape "%41")"},
        BadUrlCase{"http://[fe80::1%25%2F]/", R"(parse "http://[fe80::1%25%2F]/": invalid URL escape "%2F")"},
        BadUrlCase{"http://u%zz@h/", R"(parse "http://u%zz@h/": invalid URL escape "%zz")"},
        BadUrlCase{"http://u:p%z@h/", R"(parse "http://u:p%z@h/": invalid URL escape "%z")"},
        BadUrlCase{"http://u r@h/", R"(parse "http://u r@h/": net/url: invalid userinfo)"},
        BadUrlCase{"%zz", R"(parse "%zz": invalid URL escape "%zz")"},
        BadUrlCase{"/a%4", R"(parse "/a%4": invalid URL escape "%4")"},
        BadUrlCase{"/a%", R"(parse "/a%": invalid URL escape "%")"},
        // An error before the fragment names the text without it.
        BadUrlCase{"http://h/%zz#f", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
        BadUrlCase{"http://h/#%zz", R"(parse "http://h/#%zz": invalid URL escape "%zz")"}));

// The error is a context wrapper around the bare reason, so callers that
// classify by root cause see the reason alone.
TEST(ParseUrlTest, ReasonIsRootCause) {
  auto u = ParseUrl("http://h:x");
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error().RootCause().Text(), R"(invalid port ":x" after host)");
}

TEST(ParseUrlTest, ControlBytesAnywhereFail) {
  // The s suffix builds std::string literals. This keeps "\x00" as one NUL byte instead of an
  // empty C string, so the embedded NUL reaches ParseUrl.
  const std::vector<std::string> texts = {
      "http://h/\x01"s, "http://h/a\nb"s, "http://h/\x7f"s, "http://h\t/"s, "\x00"s,
      "http://h/?a=\r"s, "http://h/#\x1f"s, "http://u\x02@h/"s,
  };
  // The bytes sit in the path, host, query, fragment, userinfo and the whole input. Every place
  // must give the same root cause.
  for (const std::string& text : texts) {
    auto u = ParseUrl(text);
    ASSERT_FALSE(u.has_value()) << testing::PrintToString(text);
    EXPECT_EQ(u.error().RootCause().Text(), "net/url: invalid control character in URL")
        << testing::PrintToString(text);
    const std::string message = u.error().Text();
    // rfind with a start position of 0 can only match at the front, so a result of 0 means the
    // message begins with the wrapper.
    EXPECT_EQ(message.rfind("parse \"", 0), 0u) << message;
    EXPECT_TRUE(message.ends_with("\": net/url: invalid control character in URL")) << message;
    // The raw byte never reaches the message.
    for (char c : message) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << message;
  }
}

// Only bytes below 0x20 and 0x7f count as control. 0x80 passes and is kept raw in the path, not
// escaped.
TEST(ParseUrlTest, ByteAboveDelIsNotControl) {
  auto u = ParseUrl("http://h/\x80");
  ASSERT_TRUE(u.has_value()) << u.error().Text();
  EXPECT_EQ(u->path, "/\x80");
}

// pairs is compared with ==, so both order and duplicates count. "b=2&a=1&b=3" must keep all three
// pairs in input order.
struct QueryCase {
  std::string_view query;
  QueryPairs pairs;
};

class ParseQueryGood : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ParseQueryGood, Pairs) {
  const QueryCase& c = GetParam();
  auto q = ParseQuery(c.query);
  ASSERT_TRUE(q.has_value()) << c.query << ": " << q.error().Text();
  // Comparing whole lists catches extra or dropped pairs, not only wrong values.
  EXPECT_EQ(*q, c.pairs);
}

// Per these rows: empty pieces between "&" are dropped, a key without "=" gets an empty value, the
// split happens at the first "=" only ("a=b=c" gives "b=c"), and "+" decodes to a space in keys as
// well as values.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseQueryGood,
    ::testing::Values(QueryCase{"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
                      QueryCase{"a", {{"a", ""}}},
                      QueryCase{"a=", {{"a", ""}}},
                      QueryCase{"", {}},
                      QueryCase{"&&a=1&", {{"a", "1"}}},
                      QueryCase{"b=2&a=1&b=3", {{"b", "2"}, {"a", "1"}, {"b", "3"}}},
                      QueryCase{"+x=%20y", {{" x", " y"}}},
                      QueryCase{"a=b=c", {{"a", "b=c"}}},
                      QueryCase{"=v", {{"", "v"}}},
                      QueryCase{"k=%26%3D%2b", {{"k", "&=+"}}},
                      QueryCase{"%C3%A9=%e2%82%ac", {{"\xC3\xA9", "\xE2\x82\xAC"}}}));

struct BadQueryCase {
  std::string_view query;
  std::string message;
};

class ParseQueryBad : public ::testing::TestWithParam<BadQueryCase> {};

TEST_P(ParseQueryBad, Message) {
  const BadQueryCase& c = GetParam();
  auto q = ParseQuery(c.query);
  ASSERT_FALSE(q.has_value()) << c.query;
  EXPECT_EQ(q.error().Text(), c.message);
}

// The rows expect bare reasons without a parse wrapper. A ";" anywhere in the query is refused
// outright.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseQueryBad,
    ::testing::Values(BadQueryCase{"a=1;b=2", "invalid semicolon separator in query"},
                      BadQueryCase{";", "invalid semicolon separator in query"},
                      BadQueryCase{"a=%zz", R"(invalid URL escape "%zz")"},
                      BadQueryCase{"%zz=1", R"(invalid URL escape "%zz")"},
                      BadQueryCase{"a=1&b=%4", R"(invalid URL escape "%4")"},
                      // Reading goes on after a bad piece; the first error wins.
                      BadQueryCase{"a=%zz&b=;&c=%x", R"(invalid URL escape "%zz")"},
                      BadQueryCase{"x;=1&a=%zz", "invalid semicolon separator in query"}));

// Each row is checked in both directions: text escapes to escaped, and escaped unescapes back to
// text.
struct EscapeCase {
  std::string_view text;
  std::string_view escaped;
};

class QueryEscapeTable : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(QueryEscapeTable, EscapesAndUnescapes) {
  const EscapeCase& c = GetParam();
  // QueryEscape returns its result directly and cannot fail. Only the unescape step is checked for
  // an error.
  EXPECT_EQ(QueryEscape(c.text), c.escaped);
  auto back = QueryUnescape(c.escaped);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(*back, c.text);
}

// The rows show hex written in upper case, "-_.~" and alphanumerics left as they are, and a
// literal "+" escaped to %2B so it cannot be read back as a space. The last row gives an explicit
// length because the literal starts with a NUL byte.
INSTANTIATE_TEST_SUITE_P(
    Table, QueryEscapeTable,
    ::testing::Values(EscapeCase{" ", "+"},
                      EscapeCase{"&", "%26"},
                      EscapeCase{"\xC3\xA9", "%C3%A9"},
                      EscapeCase{"-_.~", "-_.~"},
                      EscapeCase{"azAZ09", "azAZ09"},
                      EscapeCase{"a+b c", "a%2Bb+c"},
                      EscapeCase{"%", "%25"},
                      EscapeCase{"p@ss/w?rd:=#", "p%40ss%2Fw%3Frd%3A%3D%23"},
                      EscapeCase{"", ""},
                      EscapeCase{std::string_view("\0\xff", 2), "%00%FF"}));

// An empty error means the row expects success and want holds the decoded text. A non-empty error
// means decoding must fail with exactly that text.
struct UnescapeCase {
  std::string_view text;
  std::string_view want;  // empty when `error` is set
  std::string error;
};

class QueryUnescapeTable : public ::testing::TestWithParam<UnescapeCase> {};

TEST_P(QueryUnescapeTable, Decodes) {
  const UnescapeCase& c = GetParam();
  auto got = QueryUnescape(c.text);
  if (c.error.empty()) {
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  } else {
    // If this assertion fails, got holds a value, so *got is valid in the failure message.
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

// An escape is "%" plus the next two bytes, cut short at the end of the input. "ok%20%xyz" reports
// "%xy", "a%2" reports "%2" and "a%" reports "%".
INSTANTIATE_TEST_SUITE_P(
    Table, QueryUnescapeTable,
    ::testing::Values(UnescapeCase{"a+b", "a b", ""},
                      UnescapeCase{"%2b%2B", "++", ""},
                      UnescapeCase{"%41%6a", "Aj", ""},
                      UnescapeCase{"no-escapes", "no-escapes", ""},
                      UnescapeCase{"%zz", "", R"(invalid URL escape "%zz")"},
                      UnescapeCase{"a%", "", R"(invalid URL escape "%")"},
                      UnescapeCase{"a%2", "", R"(invalid URL escape "%2")"},
                      UnescapeCase{"%2g", "", R"(invalid URL escape "%2g")"},
                      UnescapeCase{"ok%20%xyz", "", R"(invalid URL escape "%xy")"}));

TEST(QueryEscapeTest, EveryByteRoundTrips) {
  std::string all;
  // Every byte value from 0 to 255 appears once, in order, so one string covers the whole byte
  // range.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string escaped = QueryEscape(all);
  for (char c : escaped) {
    // The escaped form may hold only unreserved characters, "%" and "+". Any other byte, such as a
    // space or a control byte, would mean an escape was missed.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~' || c == '%' || c == '+';
    EXPECT_TRUE(plain) << "unexpected byte " << static_cast<int>(static_cast<unsigned char>(c));
  }
  auto back = QueryUnescape(escaped);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  // Unescaping the whole escaped string must give back the 256 bytes exactly, NUL and 0xFF
  // included.
  EXPECT_EQ(*back, all);
  // Each byte alone as well, so that one wrong table entry shows by number.
  for (int b = 0; b < 256; ++b) {
    // Each byte is round-tripped alone, so a failure names the exact byte number.
    const std::string one(1, static_cast<char>(b));
    auto r = QueryUnescape(QueryEscape(one));
    ASSERT_TRUE(r.has_value()) << b;
    EXPECT_EQ(*r, one) << b;
  }
}

}  // namespace
}  // namespace kestrom
