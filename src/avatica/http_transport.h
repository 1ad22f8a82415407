// The HTTP transport under the Avatica driver: one POST, one reply.
//
// HttpTransport is what a driver connection sends its requests through.
// NewCurlTransport makes the driver's own, on libcurl; a caller may hand
// the driver any other implementation (the Connector's client), which the
// driver then uses unchanged.
//
// The curl transport owns one easy handle and keeps at most one
// connection open, for up to 30 days of idleness. It dials with a 30 s
// connect time-out (TLS handshake included), TCP keep-alive every 30 s and
// IPv4/IPv6 fast fallback; takes proxies from the environment (http_proxy,
// https_proxy, all_proxy, no_proxy); verifies TLS certificates unless told
// not to; never sends "Expect: 100-continue" and never follows a redirect:
// a 3xx reply is a failure, so neither the credentials nor the request body
// reach another address.
//
// Cancellation: a request ends at once when its Context is done; the
// transport is then Poisoned() (the server may still be working on it) and
// its owner should discard it.
//
// No request is sent twice. libcurl sends a request again on a fresh
// connection when a reused one dies before the reply; the transport lets
// it do so only while the request has not gone out whole (the idle
// connection was already gone). Once the whole request was written, a
// failure before its reply is complete (a lost connection, a reply that
// breaks off, a cancel) carries sql::OutcomeUnknownError: the server may
// have run it. A new connection made to send the request the first time
// runs the dial hook as usual.
//
// Replies: a reply larger than kMaxReplyBytes (announced or received) is
// refused as a server error ("error reading response body: ...: the reply
// is larger than 256 MiB"); memory stays bounded by the limit. libcurl's
// own time limit (connecting) fails as a time-out: the error carries
// ContextDeadlineExceeded().
//
// libcurl is loaded when the first curl transport is made (see
// port/curl_api.h); when it cannot be, every Post of that transport fails
// with "error executing http request: Post "<url>": cannot load
// libcurl.so.4: <loader text>".
//
// Threading: one request at a time. SetDialHook may be called from any
// thread.
#ifndef KESTROM_AVATICA_HTTP_TRANSPORT_H_
#define KESTROM_AVATICA_HTTP_TRANSPORT_H_

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "avatica/on_connected.h"
#include "base/context.h"
#include "base/error.h"

namespace kestrom::avatica {

// The largest reply body read: far above any frame of 1000 rows.
inline constexpr size_t kMaxReplyBytes = size_t{256} << 20;

struct HttpRequest {
  std::string url;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends a POST. A failure's text names the cause (connect, TLS, a
  // refused redirect, cancellation, the dial hook's own error text).
  virtual Result<HttpResponse> Post(const Context& ctx, const HttpRequest& request) = 0;
  // Every later new network connection first runs `hook` (replacing the
  // one before); false when this transport has no dial to hook.
  virtual bool SetDialHook(OnConnectedCallback hook) { return false; }
  // True once a request was cut off midway.
  virtual bool Poisoned() const { return false; }
};

struct CurlOptions {
  bool insecure_skip_verify = false;
  // HTTP Digest (RFC 7616) handled by curl, answering the server's
  // challenge; a 401 without a challenge fails with "failed to get
  // WWW-Authenticate header, please check your server configuration".
  bool digest = false;
  std::string digest_user;
  std::string digest_password;
};

std::unique_ptr<HttpTransport> NewCurlTransport(const CurlOptions& options);

// Wraps `base` so that every request carries HTTP Basic credentials.
std::unique_ptr<HttpTransport> WithBasicAuth(std::unique_ptr<HttpTransport> base, const std::string& user,
                                             const std::string& password);

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_HTTP_TRANSPORT_H_
