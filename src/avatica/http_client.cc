/*
 * Builds and reads the Avatica WireMessage envelopes for one connection's HTTP client. A request
 * is named by the Requests$ prefix plus its message name, encoded behind EnvelopeHead's bytes and
 * posted through SendBody. The reply body is opened as a WireMessage, and its name picks an empty
 * message from the factory table, into which the wrapped bytes are parsed. An ErrorResponse
 * becomes sql::ErrBadConn or an AvaticaError, while other decode failures become server errors
 * naming any non-2xx status. DecodeReplyInto is the reuse path: it parses into a message and
 * envelope the caller keeps, offering the bytes to a custom decoder first.
 */
#include "avatica/http_client.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "avatica/wire_bytes.h"
#include "avatica/common.pb.h"
#include "avatica/requests.pb.h"
#include "avatica/spnego.h"
#include "sql/driver.h"

namespace kestrom::avatica {
namespace {

constexpr std::string_view kRequestPrefix = "org.apache.calcite.avatica.proto.Requests$";
constexpr std::string_view kResponsePrefix = "org.apache.calcite.avatica.proto.Responses$";
// Unwrap searches for this anywhere in each exception text of an ErrorResponse.
constexpr std::string_view kBadConnPattern = "org.apache.calcite.avatica.NoSuchConnectionException";

// The only request kinds ClassNameFromRequestName accepts; any name not listed yields the bare
// prefix alone.
constexpr std::array<std::string_view, 20> kRequestNames = {
    "OpenConnectionRequest", "DatabasePropertyRequest", "CloseConnectionRequest", "ConnectionSyncRequest",
    "CreateStatementRequest", "PrepareAndExecuteRequest", "PrepareRequest", "ExecuteRequest",
    "ExecuteBatchRequest", "CloseStatementRequest", "FetchRequest", "CommitRequest",
    "RollbackRequest", "CatalogsRequest", "SchemasRequest", "TablesRequest",
    "TableTypesRequest", "ColumnsRequest", "TypeInfoRequest", "SyncResultsRequest"};

// Makes an empty message of kind T; its address is stored in ResponseFromClassName's table.
template <typename T>
std::unique_ptr<google::protobuf::MessageLite> Make() {
  return std::make_unique<T>();
}

}  // namespace

std::string ClassNameFromRequest(const google::protobuf::MessageLite& request) {
  return ClassNameFromRequestName(MessageName(request));
}

std::string ClassNameFromRequestName(std::string_view name) {
  for (std::string_view known : kRequestNames) {
    // Matching is exact and case-sensitive: "FetchRequest" gives the prefix followed by
    // "FetchRequest", while "fetchRequest" gives the prefix only.
    if (known == name) return std::string(kRequestPrefix) + std::string(name);
  }
  return std::string(kRequestPrefix);
}

// Field 1 is written whole. Field 2 gets only its tag and length, and the caller appends the
// payload bytes right after. With a payload of 0 the field is left out entirely.
std::string EnvelopeHead(std::string_view class_name, size_t payload) {
  std::string head;
  AppendBytesField(head, 1, class_name);  // WireMessage.name
  if (payload > 0) {                      // WireMessage.wrapped_message
    // The tag of field 2 with wire type 2 (length-delimited): (2 << 3) | 2 = 18 = 0x12.
    head.push_back('\x12');
    AppendVarint(head, payload);
  }
  return head;
}

namespace {

// A reply's class name without the first occurrence of the prefix.
std::string BareReplyName(std::string_view name) {
  std::string bare(name);
  // Only the first occurrence is erased, wherever it sits:
  // "org.apache.calcite.avatica.proto.Responses$FetchResponse" becomes "FetchResponse", and a name
  // without the prefix is kept as it is.
  if (size_t at = bare.find(kResponsePrefix); at != std::string::npos) bare.erase(at, kResponsePrefix.size());
  return bare;
}

}  // namespace

Result<std::unique_ptr<google::protobuf::MessageLite>> ResponseFromClassName(std::string_view name) {
  const std::string bare = BareReplyName(name);
  using Factory = std::unique_ptr<google::protobuf::MessageLite> (*)();
  // Built once on first use. The lookup is linear and by exact bare name, and any kind not listed
  // fails below.
  static const std::pair<std::string_view, Factory> kReplies[] = {
      {"ResultSetResponse", &Make<wire::ResultSetResponse>},
      {"ExecuteResponse", &Make<wire::ExecuteResponse>},
      {"PrepareResponse", &Make<wire::PrepareResponse>},
      {"FetchResponse", &Make<wire::FetchResponse>},
      {"CreateStatementResponse", &Make<wire::CreateStatementResponse>},
      {"CloseStatementResponse", &Make<wire::CloseStatementResponse>},
      {"OpenConnectionResponse", &Make<wire::OpenConnectionResponse>},
      {"CloseConnectionResponse", &Make<wire::CloseConnectionResponse>},
      {"ConnectionSyncResponse", &Make<wire::ConnectionSyncResponse>},
      {"DatabasePropertyResponse", &Make<wire::DatabasePropertyResponse>},
      {"ErrorResponse", &Make<wire::ErrorResponse>},
      {"SyncResultsResponse", &Make<wire::SyncResultsResponse>},
      {"CommitResponse", &Make<wire::CommitResponse>},
      {"RollbackResponse", &Make<wire::RollbackResponse>},
      {"ExecuteBatchResponse", &Make<wire::ExecuteBatchResponse>},
  };
  for (const auto& [known, make] : kReplies) {
    if (known == bare) return make();
  }
  // The error text keeps the name as received, prefix included.
  return Fail("unable to create response from the string: " + std::string(name));
}

namespace {

// The reason phrase of the statuses that front ends of a server answer with
// in place of an Avatica reply; empty for the others.
std::string_view ReasonPhrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// A body that holds no Avatica reply: with a status outside 2xx the
// failure names the status (a server error), as the status is then what
// the server said.
Error NoReply(Error decode_failure, long status) {
  // Inside 2xx the decode failure is returned unchanged. For example, status 502 gives "<failure>
  // (the server answered HTTP 502 Bad Gateway)", and an unlisted status such as 418 gives
  // "<failure> (the server answered HTTP 418)" with no space or phrase.
  if (status >= 200 && status < 300) return decode_failure;
  std::string_view reason = ReasonPhrase(status);
  return MakeServerError(Errorf("{} (the server answered HTTP {}{}{})", decode_failure.Text(), status,
                                reason.empty() ? "" : " ", reason));
}

// The envelope of a reply body.
Status OpenEnvelope(std::string_view body, wire::WireMessage& envelope) {
  // An empty body parses as an empty envelope. It then fails in Unwrap, because its empty name
  // matches no reply kind.
  if (!envelope.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    return Fail("error unmarshaling wire message: the reply is not a valid WireMessage");
  }
  return {};
}

// True for the failures that a decoded ErrorResponse gives.
bool IsServersOwnReply(const Error& err) { return err.Is(sql::ErrBadConn()) || err.Find<AvaticaError>() != nullptr; }

// The wrapped message of an opened envelope, decoded into the kind it names.
Result<std::unique_ptr<google::protobuf::MessageLite>> Unwrap(const wire::WireMessage& envelope) {
  Result<std::unique_ptr<google::protobuf::MessageLite>> reply = ResponseFromClassName(envelope.name());
  if (!reply) return Fail("error getting wrapped response from wire message: " + reply.error().Text());
  if (!(*reply)->ParseFromString(envelope.wrapped_message())) {
    return Fail("error unmarshaling wrapped message: the reply is not a valid " + MessageName(**reply));
  }
  // Any kind other than ErrorResponse is a successful reply and is returned as parsed.
  auto* error = dynamic_cast<wire::ErrorResponse*>(reply->get());
  if (error == nullptr) return reply;
  // One matching exception text is enough to turn the whole reply into the bad-connection error,
  // taking precedence over an AvaticaError.
  for (const std::string& exception : error->exceptions()) {
    if (exception.find(kBadConnPattern) != std::string::npos) return Fail(sql::ErrBadConn());
  }
  // The parsed ErrorResponse is moved into the AvaticaError, and the emptied message in `reply` is
  // freed on return.
  return Fail(Error(std::make_shared<AvaticaError>(std::move(*error))));
}

}  // namespace

Result<std::unique_ptr<google::protobuf::MessageLite>> DecodeReply(long status, std::string_view body) {
  wire::WireMessage envelope;
  // A 401 is reported before the body is looked at, so that body is never parsed.
  if (status == 401) return Fail("error authentication failed.");
  if (Status opened = OpenEnvelope(body, envelope); !opened) return Fail(NoReply(opened.error(), status));
  Result<std::unique_ptr<google::protobuf::MessageLite>> reply = Unwrap(envelope);
  // A server's ErrorResponse passes through as it is; only the other failures gain the status
  // note.
  if (!reply && !IsServersOwnReply(reply.error())) return Fail(NoReply(reply.error(), status));
  return reply;
}

Status DecodeReplyInto(long status, std::string_view body, const std::string& request_name,
                       wire::WireMessage& envelope, google::protobuf::MessageLite& reply,
                       const ReplyDecoder& decode) {
  if (status == 401) return Fail("error authentication failed.");
  if (Status opened = OpenEnvelope(body, envelope); !opened) return Fail(NoReply(opened.error(), status));
  const std::string kind = MessageName(reply);
  // When the envelope names the expected kind, the bytes go into the caller's message, and no new
  // message is made.
  if (BareReplyName(envelope.name()) == kind) {
    // The decoder gets the envelope's own string, so it may take or swap the bytes. When it
    // returns true, `reply` is left untouched.
    if (decode && decode(*envelope.mutable_wrapped_message())) return {};
    // ParseFromString clears `reply` first, so nothing from an earlier reply survives in it.
    if (!reply.ParseFromString(envelope.wrapped_message())) {
      return Fail(NoReply(Error::New("error unmarshaling wrapped message: the reply is not a valid " + kind), status));
    }
    return {};
  }
  // Another kind: its error, or the mismatch.
  Result<std::unique_ptr<google::protobuf::MessageLite>> other = Unwrap(envelope);
  if (!other) return Fail(IsServersOwnReply(other.error()) ? other.error() : NoReply(other.error(), status));
  return Fail("unexpected reply " + MessageName(**other) + " to " + request_name);
}

Result<HttpResponse> HTTPClient::Send(const Context& ctx, const google::protobuf::MessageLite& request) {
  // Encoded in place behind the envelope's head: the request's bytes are
  // written once.
  const size_t size = request.ByteSizeLong();
  // Protobuf encodes messages of at most INT_MAX bytes, so a larger request is refused before any
  // bytes are built.
  if (size > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return Fail("error marshaling request message to protobuf: cannot encode " + MessageName(request));
  }
  // ByteSizeLong above caches the sizes that SerializeWithCachedSizesToArray relies on. The two
  // calls must therefore stay in this order, with no change to `request` between them.
  std::string body = EnvelopeHead(ClassNameFromRequest(request), size);
  const size_t at = body.size();
  // For example, a 10-byte head and a 100-byte request give a 110-byte body, with the request
  // written from offset 10.
  body.resize(at + size);
  request.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(body.data() + at));
  return SendBody(ctx, std::move(body));
}

Result<HttpResponse> HTTPClient::SendBody(const Context& ctx, std::string body) {
  HttpRequest http;
  http.url = host_;
  http.body = std::move(body);
  http.headers.emplace_back("Content-Type", "application/x-google-protobuf");
  // A hook is installed only when the context carries one; otherwise the hook installed earlier
  // stays in place.
  if (OnConnectedCallback hook = GetOnConnectedCallback(ctx)) transport_->SetDialHook(std::move(hook));
  return transport_->Post(ctx, http);
}

Result<std::unique_ptr<google::protobuf::MessageLite>> HTTPClient::PostEncoded(
    const Context& ctx, std::string_view request_name, std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  // The sizes are summed first, because EnvelopeHead writes the total length ahead of every piece.
  for (std::string_view piece : pieces) size += piece.size();
  std::string body = EnvelopeHead(ClassNameFromRequestName(request_name), size);
  // Reserving once lets the appends below fill the body without regrowing it.
  body.reserve(body.size() + size);
  for (std::string_view piece : pieces) body.append(piece);
  Result<HttpResponse> response = SendBody(ctx, std::move(body));
  if (!response) return Fail(response.error());
  return DecodeReply(response->status, response->body);
}

Result<std::unique_ptr<google::protobuf::MessageLite>> HTTPClient::Post(const Context& ctx,
                                                                       const google::protobuf::MessageLite& request) {
  Result<HttpResponse> response = Send(ctx, request);
  if (!response) return Fail(response.error());
  return DecodeReply(response->status, response->body);
}

Status HTTPClient::PostInto(const Context& ctx, const google::protobuf::MessageLite& request,
                            google::protobuf::MessageLite& reply, const ReplyDecoder& decode) {
  Result<HttpResponse> response = Send(ctx, request);
  if (!response) return Fail(response.error());
  return DecodeReplyInto(response->status, response->body, MessageName(request), reply_envelope_, reply, decode);
}

Result<std::unique_ptr<HTTPClient>> NewHTTPClient(const std::string& endpoint, std::shared_ptr<HttpTransport> client,
                                                  const Config& cfg) {
  // A given transport is used as it is, and cfg's TLS and authentication settings are ignored.
  if (client != nullptr) return std::make_unique<HTTPClient>(endpoint, std::move(client));
  CurlOptions options;
  options.insecure_skip_verify = cfg.insecure_skip_verify;
  // Digest is set up through the curl options, while Basic and SPNEGO wrap the finished transport
  // below.
  if (cfg.authentication == Authentication::kDigest) {
    options.digest = true;
    options.digest_user = cfg.avatica_user;
    options.digest_password = cfg.avatica_password;
  }
  std::unique_ptr<HttpTransport> transport = NewCurlTransport(options);
  if (cfg.authentication == Authentication::kBasic) {
    transport = WithBasicAuth(std::move(transport), cfg.avatica_user, cfg.avatica_password);
  } else if (cfg.authentication == Authentication::kSpnego) {
    Result<std::unique_ptr<HttpTransport>> wrapped =
        WithKerberosAuth(std::move(transport), cfg.principal.username, cfg.principal.realm, cfg.keytab,
                         cfg.krb5_conf, cfg.krb5_credential_cache);
    // A Kerberos setup failure aborts client creation, and its cause's text is kept in the
    // message.
    if (!wrapped) return Fail("can't add kerberos authentication to http client: " + wrapped.error().Text());
    transport = std::move(*wrapped);
  }
  // The uniquely owned transport is turned into the shared_ptr that HTTPClient holds.
  return std::make_unique<HTTPClient>(endpoint, std::shared_ptr<HttpTransport>(std::move(transport)));
}

}  // namespace kestrom::avatica
