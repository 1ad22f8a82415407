// The HTTP client of one driver connection: every Avatica request is one
// POST of a WireMessage envelope, answered by one envelope.
//
// Post encodes the request, wraps it, sends it through the connection's
// transport and decodes the reply into the message kind the reply names.
// An ErrorResponse comes back as an error: the bad-connection error
// (sql::ErrBadConn) when an exception text names
// org.apache.calcite.avatica.NoSuchConnectionException, an AvaticaError
// otherwise. Every other failure is a plain error whose text is a context
// text, ": " and the cause's text.
//
// A Context carrying an on_connected callback (on_connected.h) installs it
// as the transport's dial hook; it stays installed for the later requests
// of the connection until another request brings its own.
//
// Threading: one Post at a time (a connection serves one task).
#ifndef KESTROM_AVATICA_HTTP_CLIENT_H_
#define KESTROM_AVATICA_HTTP_CLIENT_H_

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/message_lite.h>

#include "avatica/dsn.h"
#include "avatica/http_transport.h"
#include "avatica/message_name.h"
#include "avatica/common.pb.h"
#include "avatica/responses.pb.h"
#include "base/context.h"
#include "base/error.h"

namespace kestrom::avatica {

// A server's error reply: "avatica encountered an error: <error_message>".
// The connection turns it into a ResponseError before callers see it.
class AvaticaError final : public ServerReplyError {
 public:
  explicit AvaticaError(wire::ErrorResponse reply) : reply_(std::move(reply)) {}
  std::string Text() const override { return "avatica encountered an error: " + reply_.error_message(); }
  const wire::ErrorResponse& reply() const { return reply_; }
  int64_t ServerCode() const override { return reply_.error_code(); }
  std::string ServerSQLState() const override { return reply_.sql_state(); }
  std::string ServerMessage() const override { return reply_.error_message(); }
  bool ReportsServerLine() const override { return true; }

 private:
  wire::ErrorResponse reply_;
};

// "org.apache.calcite.avatica.proto.Requests$" and the message name, for
// the request messages the protocol defines; the bare prefix otherwise.
std::string ClassNameFromRequest(const google::protobuf::MessageLite& request);
std::string ClassNameFromRequestName(std::string_view name);

// The bytes of the WireMessage envelope named `class_name` around an
// encoded request of `payload` bytes (which follow it), as encoding the
// envelope message gives them.
std::string EnvelopeHead(std::string_view class_name, size_t payload);

// The empty reply message for a class name, with or without the
// "org.apache.calcite.avatica.proto.Responses$" prefix. Fails with
// "unable to create response from the string: <name>".
Result<std::unique_ptr<google::protobuf::MessageLite>> ResponseFromClassName(std::string_view name);

// Turns an HTTP reply into the reply message it holds, or its error (the
// decoding steps of Post, after the body was read). A body that holds no
// reply, with a status outside 2xx, fails as a server error that names the
// status: "<decoding failure> (the server answered HTTP 404 Not Found)".
Result<std::unique_ptr<google::protobuf::MessageLite>> DecodeReply(long status, std::string_view body);

// A decoder of a reply's encoded bytes of its own (the rows' fetches):
// true when it took them (it may keep them, swapping other bytes into
// their place), false to leave them, as they were, to the generated parser.
using ReplyDecoder = std::function<bool(std::string& bytes)>;

// DecodeReply into `reply` when the reply is of its kind, reusing the
// memory `reply` and `envelope` already hold (both are overwritten).
// A reply of another kind fails as DecodeReply would, or, when it decodes,
// with "unexpected reply <name> to <request_name>". With `decode`, a reply
// of the kind goes to it first, and into `reply` only when it declines.
Status DecodeReplyInto(long status, std::string_view body, const std::string& request_name,
                       wire::WireMessage& envelope, google::protobuf::MessageLite& reply,
                       const ReplyDecoder& decode = nullptr);

class HTTPClient {
 public:
  HTTPClient(std::string host, std::shared_ptr<HttpTransport> transport)
      : host_(std::move(host)), transport_(std::move(transport)) {}

  const std::string& host() const { return host_; }
  // True once a request was cut off: the connection should be dropped.
  bool Poisoned() const { return transport_->Poisoned(); }

  Result<std::unique_ptr<google::protobuf::MessageLite>> Post(const Context& ctx,
                                                             const google::protobuf::MessageLite& request);

  // Post into a reply of the kind of `reply`, which the caller keeps from
  // one call to the next so that its memory is reused (the rows' fetches).
  // With `decode`, as DecodeReplyInto.
  Status PostInto(const Context& ctx, const google::protobuf::MessageLite& request,
                  google::protobuf::MessageLite& reply, const ReplyDecoder& decode = nullptr);

  // Post of a request already encoded: `request_name` is its message name
  // ("ExecuteBatchRequest"), `pieces` its bytes, one after another.
  Result<std::unique_ptr<google::protobuf::MessageLite>> PostEncoded(const Context& ctx,
                                                                    std::string_view request_name,
                                                                    std::initializer_list<std::string_view> pieces);

  // Post, expecting a reply of kind T; another kind fails with
  // "unexpected reply <name> to <request>".
  template <typename T>
  Result<std::unique_ptr<T>> PostFor(const Context& ctx, const google::protobuf::MessageLite& request) {
    return ReplyOfKind<T>(Post(ctx, request), MessageName(request));
  }
  template <typename T>
  Result<std::unique_ptr<T>> PostEncodedFor(const Context& ctx, std::string_view request_name,
                                            std::initializer_list<std::string_view> pieces) {
    return ReplyOfKind<T>(PostEncoded(ctx, request_name, pieces), request_name);
  }

 private:
  // `reply` as a T; another kind fails with "unexpected reply <name> to
  // <request_name>".
  template <typename T>
  static Result<std::unique_ptr<T>> ReplyOfKind(Result<std::unique_ptr<google::protobuf::MessageLite>> reply,
                                                std::string_view request_name) {
    if (!reply) return Fail(reply.error());
    if (auto* typed = dynamic_cast<T*>(reply->get())) {
      reply->release();
      return std::unique_ptr<T>(typed);
    }
    return Fail("unexpected reply " + MessageName(**reply) + " to " + std::string(request_name));
  }
  // Encodes, wraps and sends `request`.
  Result<HttpResponse> Send(const Context& ctx, const google::protobuf::MessageLite& request);
  // Sends a body of an envelope.
  Result<HttpResponse> SendBody(const Context& ctx, std::string body);

  const std::string host_;
  std::shared_ptr<HttpTransport> transport_;
  wire::WireMessage reply_envelope_;  // reused by PostInto
};

// Makes the HTTP client of a connection. With `client` set it is used
// unchanged (no settings, no authentication). Otherwise a curl transport
// with the settings of `cfg`, wrapped by its authentication. Fails with
// "can't add kerberos authentication to http client: <cause>".
Result<std::unique_ptr<HTTPClient>> NewHTTPClient(const std::string& endpoint, std::shared_ptr<HttpTransport> client,
                                                  const Config& cfg);

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_HTTP_CLIENT_H_
