// Golden bytes written by hand from the protocol's field numbers, so that a
// wrong number in our .proto files fails here even though the test server
// shares them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avatica/common.pb.h"
#include "avatica/http_client.h"
#include "avatica/requests.pb.h"
#include "avatica/responses.pb.h"
#include "avatica/stmt.h"
#include "avatica/errors/response_error.h"
#include "cli/exitcode.h"
#include "sql/driver.h"

namespace kestrom::avatica {
namespace {

// Each int is cut to a char, so values up to 0xff can be written as plain numbers.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// EXPECT rather than ASSERT: a failed serialization is recorded, and the test goes on comparing
// whatever was written.
std::string Serialize(const google::protobuf::MessageLite& m) {
  std::string out;
  EXPECT_TRUE(m.SerializeToString(&out));
  return out;
}

// The same expected bytes serve the request test and, wrapped, the envelope test below.
const std::string kOpenRequest = Bytes({0x0a, 0x02, 'c', '1',                                  // connection_id
                                        0x12, 0x09,                                              // info entry
                                        0x0a, 0x04, 'u', 's', 'e', 'r', 0x12, 0x01, 'u'});

TEST(AvaticaWireTest, OpenConnectionRequestGoldenBytes) {
  wire::OpenConnectionRequest req;
  req.set_connection_id("c1");
  (*req.mutable_info())["user"] = "u";
  EXPECT_EQ(Serialize(req), kOpenRequest);
}

TEST(AvaticaWireTest, WireMessageGoldenBytes) {
  const std::string name = "org.apache.calcite.avatica.proto.Requests$OpenConnectionRequest";
  // The name's length is checked first because the expected envelope writes it as the single
  // length byte 63.
  ASSERT_EQ(name.size(), 63u);
  wire::OpenConnectionRequest req;
  req.set_connection_id("c1");
  (*req.mutable_info())["user"] = "u";
  // The class name is fully qualified, with the package and the enclosing "Requests$".
  EXPECT_EQ(ClassNameFromRequest(req), name);
  wire::WireMessage msg;
  msg.set_name(ClassNameFromRequest(req));
  msg.set_wrapped_message(Serialize(req));
  EXPECT_EQ(Serialize(msg), Bytes({0x0a, 63}) + name + Bytes({0x12, 0x0f}) + kOpenRequest);
}

// The parameter's type name picks the conversion. "1.5" under DECIMAL goes out as BIG_DECIMAL,
// while "hi" with no type name goes out as STRING. The one Time t (86401.5 s) goes out as day 1
// for DATE, 1500 ms of the day for TIME, and 86401500 ms for TIMESTAMP.
TEST(AvaticaWireTest, TypedValuesTheDriverSends) {
  const sql::Time t{86400 + 1, 500'000'000, 0};  // 1970-01-02 00:00:01.5 UTC
  std::vector<sql::Value> args = {sql::Null{}, int64_t{-2}, true, 1.5, sql::Bytes{"\x01\x02"},
                                  std::string("hi"), std::string("1.5"), t, t, t};
  // The parameters default to empty type names; only the last four are named.
  std::vector<wire::AvaticaParameter> params(args.size());
  params[6].set_type_name("DECIMAL");
  params[7].set_type_name("DATE");
  params[8].set_type_name("TIME");
  params[9].set_type_name("TIMESTAMP");
  Result<std::vector<wire::TypedValue>> converted = ParametersToTypedValues(args, params);
  ASSERT_TRUE(converted) << converted.error().Text();
  const std::vector<wire::TypedValue>& values = *converted;
  ASSERT_EQ(values.size(), args.size());
  const std::string want[] = {
      Bytes({0x08, 24, 0x38, 0x01}),                                              // NULL, null = true
      Bytes({0x08, 13, 0x20, 0x03}),                                              // LONG, zigzag(-2) = 3
      Bytes({0x08, 8, 0x10, 0x01}),                                               // BOOLEAN
      Bytes({0x08, 15, 0x31, 0, 0, 0, 0, 0, 0, 0xf8, 0x3f}),                      // DOUBLE 1.5
      Bytes({0x08, 20, 0x2a, 0x02, 0x01, 0x02}),                                  // BYTE_STRING
      Bytes({0x08, 21, 0x1a, 0x02, 'h', 'i'}),                                    // STRING
      Bytes({0x08, 26, 0x1a, 0x03, '1', '.', '5'}),                               // BIG_DECIMAL
      Bytes({0x08, 18, 0x20, 0x02}),                                              // JAVA_SQL_DATE, day 1
      Bytes({0x08, 16, 0x20, 0xb8, 0x17}),                                        // JAVA_SQL_TIME, 1500 ms
      Bytes({0x08, 17, 0x20, 0xb8, 0x87, 0xb3, 0x52}),                            // JAVA_SQL_TIMESTAMP
  };
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(Serialize(values[i]), want[i]) << "value " << i;
}

TEST(AvaticaWireTest, TimeArgumentsUseTheValuesWallClock) {
  // 2020-01-02 03:04:05.678 at +08:00.
  const int64_t utc = 1577934245 - 8 * 3600;
  const sql::Time t{utc, 678'000'000, 8 * 3600};
  std::vector<wire::AvaticaParameter> params(4);
  params[0].set_type_name("TIMESTAMP");
  params[1].set_type_name("DATE");
  params[2].set_type_name("TIME");
  params[3].set_type_name("VARCHAR");
  // Three values against four parameters: only the first three are converted, so VARCHAR is never
  // reached here.
  Result<std::vector<wire::TypedValue>> three = ParametersToTypedValues({t, t, t}, params);
  ASSERT_TRUE(three) << three.error().Text();
  const std::vector<wire::TypedValue>& v = *three;
  // The timestamp is the wall clock read as if it were UTC, so the offset drops out: utc + 28800
  // s, in milliseconds.
  EXPECT_EQ(v[0].number_value(), 1577934245678);
  // 1577934245 / 86400 rounds down to 18263, leaving 11045 s, which is the time-of-day count on
  // the next line.
  EXPECT_EQ(v[1].number_value(), 18263);
  EXPECT_EQ(v[2].number_value(), (3 * 3600 + 4 * 60 + 5) * 1000 + 678);
  // A typed value with nothing set would read as false on the server: a
  // point in time for any other type is refused, naming the type.
  Result<std::vector<wire::TypedValue>> refused = ParametersToTypedValues({t, t, t, t}, params);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "argument 4: a point in time cannot be sent for a parameter of type \"VARCHAR\"");
}

TEST(AvaticaWireTest, TimeArgumentsOverTheWholeCalendar) {
  // Far beyond what a 64-bit nanosecond count holds, and before 1970,
  // where days and milliseconds round down to the day or millisecond the
  // value falls in.
  struct Case {
    const char* name;
    sql::Time t;
    int64_t days, millis_of_day, millis;
  };
  // Day and time-of-day counts come from the wall clock, seconds plus offset. For 1969-12-31
  // 23:59:59.5, -500 ms falls in day -1 at 86400000 - 500 = 86399500. For the +14:00 case the wall
  // clock is 253402300799 s, which is day 2932896 with 86399 s left. For the last case, -3600 +
  // 28800 = 25200 s, which is 07:00 of day 0.
  const Case cases[] = {
      {"9999-12-31", {253402214400, 0, 0}, 2932896, 0, 253402214400000},
      {"9999-12-31 23:59:59.999 at +14:00", {253402300799 - 14 * 3600, 999'000'000, 14 * 3600}, 2932896, 86399999,
       253402300799999},
      {"0001-01-01", {-62135596800, 0, 0}, -719162, 0, -62135596800000},
      {"1969-12-31 23:59:59.5", {-1, 500'000'000, 0}, -1, 86399500, -500},
      {"1969-12-31 12:00", {-43200, 0, 0}, -1, 43200000, -43200000},
      {"1970-01-01 07:00 at +08:00 is 1969-12-31 23:00 UTC", {-3600, 0, 8 * 3600}, 0, 7 * 3600000, 7 * 3600000},
  };
  std::vector<wire::AvaticaParameter> params(3);
  params[0].set_type_name("DATE");
  // UNSIGNED_TIME converts like TIME, to milliseconds of the day.
  params[1].set_type_name("UNSIGNED_TIME");
  params[2].set_type_name("TIMESTAMP");
  for (const Case& c : cases) {
    Result<std::vector<wire::TypedValue>> v = ParametersToTypedValues({c.t, c.t, c.t}, params);
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ((*v)[0].number_value(), c.days) << c.name;
    EXPECT_EQ((*v)[1].number_value(), c.millis_of_day) << c.name;
    EXPECT_EQ((*v)[2].number_value(), c.millis) << c.name;
  }
}

TEST(AvaticaWireTest, ReplyNames) {
  // Both the short name and the fully qualified reply name are accepted; an unknown kind fails
  // with its full name in the text.
  EXPECT_TRUE(ResponseFromClassName("ErrorResponse"));
  EXPECT_TRUE(ResponseFromClassName("org.apache.calcite.avatica.proto.Responses$FetchResponse"));
  Result<std::unique_ptr<google::protobuf::MessageLite>> bad =
      ResponseFromClassName("org.apache.calcite.avatica.proto.Responses$NoSuchResponse");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(),
            "unable to create response from the string: org.apache.calcite.avatica.proto.Responses$NoSuchResponse");
  wire::CommitRequest commit;
  EXPECT_EQ(ClassNameFromRequest(commit), "org.apache.calcite.avatica.proto.Requests$CommitRequest");
  wire::PrepareAndExecuteBatchRequest other;
  // A request kind this mapping does not cover yields the prefix with nothing after "$".
  EXPECT_EQ(ClassNameFromRequest(other), "org.apache.calcite.avatica.proto.Requests$");
}

// The name goes in as given, so a test can send either the short or the fully qualified form.
std::string Envelope(const std::string& name, const google::protobuf::MessageLite& m) {
  wire::WireMessage w;
  w.set_name(name);
  w.set_wrapped_message(Serialize(m));
  return Serialize(w);
}

TEST(AvaticaWireTest, DecodeReply) {
  // A body that holds no reply names the status when it is not 2xx (a
  // front end's own page, or nothing).
  struct Case {
    long status;
    std::string body, text;
    int exit_code;
  };
  // The name after the final ": " is empty, because an empty body holds no name.
  const std::string no_name = "error getting wrapped response from wire message: unable to create response from the string: ";
  const std::string not_wire = "error unmarshaling wire message: the reply is not a valid WireMessage";
  // A status outside 2xx appends the status and its reason phrase and raises the exit code from 1
  // to 3. Status 418 gets no phrase, and a 200 with an HTML body keeps exit code 1.
  const Case cases[] = {
      {200, "", no_name, 1},
      {404, "", no_name + " (the server answered HTTP 404 Not Found)", 3},
      {500, "", no_name + " (the server answered HTTP 500 Internal Server Error)", 3},
      {403, "<html>403 Forbidden</html>", not_wire + " (the server answered HTTP 403 Forbidden)", 3},
      {404, "<html>not here</html>", not_wire + " (the server answered HTTP 404 Not Found)", 3},
      {503, "<html>busy</html>", not_wire + " (the server answered HTTP 503 Service Unavailable)", 3},
      {418, "<html>tea</html>", not_wire + " (the server answered HTTP 418)", 3},
      {200, "<html>ok?</html>", not_wire, 1},
  };
  for (const Case& c : cases) {
    auto r = DecodeReply(c.status, c.body);
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error().Text(), c.text) << c.status;
    EXPECT_EQ(cli::ClassifyExitCode(r.error()), c.exit_code) << c.status;
    // The same through the decoding that reuses its messages.
    wire::WireMessage envelope;
    wire::FetchResponse fetch;
    // The request's name is passed in so that a reply of the wrong kind can be named against it;
    // the envelope and the target message are reused.
    Status into = DecodeReplyInto(c.status, c.body, "FetchRequest", envelope, fetch);
    ASSERT_FALSE(into) << c.status;
    EXPECT_EQ(into.error().Text(), c.text) << c.status;
  }
  // A 401 is reported as an authentication failure whatever the body holds.
  auto unauthorized = DecodeReply(401, "whatever");
  ASSERT_FALSE(unauthorized);
  EXPECT_EQ(unauthorized.error().Text(), "error authentication failed.");

  wire::ErrorResponse err;
  err.set_error_message("boom");
  err.add_exceptions("java.lang.RuntimeException: x");
  // An ErrorResponse is decoded despite status 500, and its message becomes the error text. Find
  // shows that an AvaticaError sits in the error chain.
  auto plain = DecodeReply(500, Envelope("ErrorResponse", err));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Text(), "avatica encountered an error: boom");
  ASSERT_NE(plain.error().Find<AvaticaError>(), nullptr);

  err.add_exceptions("x");
  // The exception class is found inside the second line of the third exception, and it maps the
  // error to the driver's bad-connection error.
  err.add_exceptions("at y\norg.apache.calcite.avatica.NoSuchConnectionException: gone\n at z");
  auto bad = DecodeReply(500, Envelope("org.apache.calcite.avatica.proto.Responses$ErrorResponse", err));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(sql::ErrBadConn()));

  wire::FetchResponse fetch;
  fetch.mutable_frame()->set_done(true);
  auto ok = DecodeReply(200, Envelope("org.apache.calcite.avatica.proto.Responses$FetchResponse", fetch));
  ASSERT_TRUE(ok);
  // The decoded reply is checked for its concrete type, not just for success.
  EXPECT_NE(dynamic_cast<wire::FetchResponse*>(ok->get()), nullptr);

  auto garbage = DecodeReply(200, Bytes({0x0a, 0x7f}));
  ASSERT_FALSE(garbage);
  // Only the prefix of the error text is checked.
  EXPECT_EQ(garbage.error().Text().rfind("error unmarshaling wire message: ", 0), 0u);
}

// The error texts name the message kinds without their package.
TEST(AvaticaWireTest, ReplyErrorsNameTheKinds) {
  // MessageName strips the package and keeps the bare kind name.
  EXPECT_EQ(MessageName(wire::FetchRequest()), "FetchRequest");
  // The envelope's name is valid, so the failure lies in the wrapped message and is reported with
  // that message's kind.
  const std::string truncated = Bytes({0x0a, 0x7f});
  wire::WireMessage cut;
  cut.set_name("org.apache.calcite.avatica.proto.Responses$FetchResponse");
  cut.set_wrapped_message(truncated);
  auto bad = DecodeReply(200, Serialize(cut));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "error unmarshaling wrapped message: the reply is not a valid FetchResponse");

  wire::WireMessage envelope;
  wire::FetchResponse into;
  Status bad_into = DecodeReplyInto(200, Serialize(cut), "FetchRequest", envelope, into);
  ASSERT_FALSE(bad_into);
  EXPECT_EQ(bad_into.error().Text(), "error unmarshaling wrapped message: the reply is not a valid FetchResponse");

  // A well-formed CommitResponse sent in answer to a FetchRequest is refused, and the error names
  // both kinds.
  Status other = DecodeReplyInto(200, Envelope("CommitResponse", wire::CommitResponse()),
                                 MessageName(wire::FetchRequest()), envelope, into);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Text(), "unexpected reply CommitResponse to FetchRequest");
}

// The report puts "ERROR code (state): " before the message. Without a message, it uses the first
// line of the first exception, with its "\r" dropped. Without either, it uses the default text. A
// newline always ends the report.
TEST(AvaticaWireTest, ServerErrorReportsNeverEndEmpty) {
  struct Case {
    std::string name, message;
    std::vector<std::string> exceptions;
    std::string report;
  };
  const Case cases[] = {
      {"message", "Table 'nope' does not exist", {"java.sql.SQLException: x\n\tat a.b(C.java:1)"},
       "ERROR 1146 (42S02): Table 'nope' does not exist\n"},
      {"exceptions only", "", {"java.lang.IllegalStateException: no message\r\n\tat a.b(C.java:2)", "second"},
       "ERROR 1146 (42S02): java.lang.IllegalStateException: no message\n"},
      {"one line", "", {"java.lang.IllegalStateException: once"},
       "ERROR 1146 (42S02): java.lang.IllegalStateException: once\n"},
      {"neither", "", {}, "ERROR 1146 (42S02): An error was encountered while processing your request\n"},
  };
  for (const Case& c : cases) {
    ResponseError re;
    re.ErrorMessage = c.message;
    re.Exceptions = c.exceptions;
    re.ErrorCode = 1146;
    re.SqlState = "42S02";
    const Error err = MakeResponseError(re);
    EXPECT_EQ(cli::ErrorReportText(err), c.report) << c.name;
    // The JSON message is the report after its first ": ", which lies past "(42S02)" even when the
    // exception text holds another ": ", and it has no trailing newline.
    EXPECT_EQ(cli::MakeErrorJSON(err).Message + "\n", c.report.substr(c.report.find(": ") + 2)) << c.name;
  }
}

}  // namespace
}  // namespace kestrom::avatica
