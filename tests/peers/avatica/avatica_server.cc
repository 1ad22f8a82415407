// The HTTP side of the test Avatica server: listening, TLS, HTTP/1.1
// keep-alive, credentials, scripted faults and the request log.
#include "peers/avatica/avatica_server.h"

#include <arpa/inet.h>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "avatica/common.pb.h"
#include "avatica/responses.pb.h"
#include "peers/avatica/server_impl.h"

namespace kestrom::testing {
namespace {

namespace wire = ::kestrom::avatica::wire;

// Called when the server cannot start, so the test program stops instead of running against a
// server that is not there.
[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "avatica test server: %s\n", why.c_str());
  std::abort();
}

// Lower-cases ASCII bytes; header names are compared in this form.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Allows 4 output characters per 3 input bytes, rounded up, plus one for the terminating NUL that
// EVP_EncodeBlock writes. For example, 5 input bytes give 4 * 7 / 3 + 1 = 9, and n is 8 after the
// NUL is dropped.
std::string B64Encode(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// EVP_DecodeBlock counts padding as zero bytes of output, so the trailing '=' signs are
// subtracted: "YQ==" gives n = 3 and pad = 2, leaving 1 byte. Input it rejects decodes to an empty
// string.
std::string B64Decode(const std::string& in) {
  std::string out(in.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return "";
  size_t pad = 0;
  for (size_t i = in.size(); i > 0 && in[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<size_t>(n) - std::min<size_t>(pad, static_cast<size_t>(n)));
  return out;
}

// Lower-case hex of an MD5 digest, the form that Digest authentication hashes and compares.
std::string Md5Hex(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(s.data(), s.size(), md, &len, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// The name="value" pairs of a Digest authorization header.
std::map<std::string, std::string> DigestParams(const std::string& header) {
  std::map<std::string, std::string> out;
  // Parsing starts after the first space, which skips the scheme word; a header without a space
  // gives an empty map. A later duplicate key overwrites an earlier one.
  size_t i = header.find(' ');
  while (i != std::string::npos && i < header.size()) {
    while (i < header.size() && (header[i] == ' ' || header[i] == ',')) ++i;
    size_t eq = header.find('=', i);
    if (eq == std::string::npos) break;
    std::string key = header.substr(i, eq - i);
    std::string value;
    size_t j = eq + 1;
    // A quoted value runs to the next double quote; a quote that is never closed stops the parsing
    // and keeps only the pairs read so far.
    if (j < header.size() && header[j] == '"') {
      size_t end = header.find('"', j + 1);
      if (end == std::string::npos) break;
      value = header.substr(j + 1, end - j - 1);
      i = end + 1;
    } else {
      // An unquoted value runs to the next comma or to the end; at the end i becomes npos, which
      // ends the loop.
      size_t end = header.find(',', j);
      value = header.substr(j, end == std::string::npos ? std::string::npos : end - j);
      i = end;
    }
    out[key] = value;
  }
  return out;
}

// One accepted connection, plain or TLS.
struct Stream {
  int fd = -1;
  SSL* ssl = nullptr;
  // Bytes received and not yet consumed; it may already hold the body or the next pipelined
  // request.
  std::string buffer;

  // Reads at most 16 KiB at a time and appends it; false on end of stream or on an error, which
  // callers treat as the peer having hung up.
  bool Fill() {
    char chunk[16384];
    ssize_t n = ssl != nullptr ? SSL_read(ssl, chunk, sizeof chunk) : ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }
  // Loops over partial writes. MSG_NOSIGNAL makes a send to a closed peer fail instead of raising
  // SIGPIPE.
  bool WriteAll(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ssl != nullptr ? SSL_write(ssl, data.data() + off, static_cast<int>(data.size() - off))
                                 : ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
};

// Status 500 and any status not listed fall to the default text.
const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 503:
      return "Service Unavailable";
    default:
      return "Internal Server Error";
  }
}

}  // namespace

AvaticaServer::AvaticaServer(AvaticaServerOptions options, const std::string& sqlite_path)
    : impl_(std::make_unique<Impl>()) {
  // TLS writes to a peer that hung up must not kill the test program.
  ::signal(SIGPIPE, SIG_IGN);
  impl_->options = std::move(options);
  impl_->sqlite_path = sqlite_path;
  // An empty cert_file serves plain HTTP; a certificate or key that fails to load aborts.
  if (!impl_->options.cert_file.empty()) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, impl_->options.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, impl_->options.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      Die("cannot load the TLS certificate");
    }
    impl_->ssl_ctx = ctx;
  }
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel choose a free port, which getsockname then reports.
  addr.sin_port = 0;
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0) {
    Die("cannot listen on 127.0.0.1");
  }
  socklen_t len = sizeof addr;
  getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  // Started last, so that port, options and the TLS context are all set before any connection is
  // served.
  impl_->acceptor = std::thread([this] { impl_->AcceptLoop(); });
}

AvaticaServer::~AvaticaServer() = default;

// The order matters. The listener is closed so AcceptLoop ends, client sockets are shut down so
// workers blocked in a read return, and released wakes stalled requests. The acceptor is joined
// before the workers are taken, so no worker can be added after the swap. SQLite handles are
// closed only once every worker has ended.
AvaticaServer::Impl::~Impl() {
  stopping = true;
  ::shutdown(listen_fd, SHUT_RDWR);
  ::close(listen_fd);
  {
    std::lock_guard<std::mutex> lock(mu);
    for (int fd : client_fds) ::shutdown(fd, SHUT_RDWR);
    released = true;
  }
  cv.notify_all();
  if (acceptor.joinable()) acceptor.join();
  std::vector<std::thread> all;
  {
    std::lock_guard<std::mutex> lock(mu);
    all.swap(workers);
  }
  for (std::thread& t : all) t.join();
  // Statements are finalized before their connections are closed, because SQLite does not close a
  // connection that still has unfinalized statements.
  for (auto& [id, st] : statements) {
    if (st.stmt != nullptr) sqlite3_finalize(st.stmt);
  }
  for (auto& [id, db] : connections) sqlite3_close(db);
  if (ssl_ctx != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx));
}

void AvaticaServer::Impl::AcceptLoop() {
  while (!stopping) {
    pollfd p{listen_fd, POLLIN, 0};
    // The 200 ms timeout lets the loop notice stopping even when no client connects.
    if (::poll(&p, 1, 200) <= 0) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu);
    // The destructor shuts down client_fds under this same lock, so a connection accepted after
    // that point is closed here and never served.
    if (stopping) {
      ::close(fd);
      break;
    }
    client_fds.insert(fd);
    // Serial numbers 1, 2, ... become LoggedRequest::http_connection.
    const int serial = ++accepted;
    workers.emplace_back([this, fd, serial] { Serve(fd, serial); });
  }
}

void AvaticaServer::Impl::Serve(int fd, int serial) {
  Stream s;
  s.fd = fd;
  if (ssl_ctx != nullptr) {
    s.ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx));
    SSL_set_fd(s.ssl, fd);
    // A failed TLS handshake closes the connection before any request is read or logged.
    if (SSL_accept(s.ssl) != 1) {
      SSL_free(s.ssl);
      s.ssl = nullptr;
      std::lock_guard<std::mutex> lock(mu);
      client_fds.erase(fd);
      ::close(fd);
      return;
    }
  }
  while (!stopping) {
    size_t end;
    // Reads until the blank line that ends the head; a hang-up before it ends the connection.
    while ((end = s.buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!s.Fill()) goto done;
    }
    {
      const std::string head = s.buffer.substr(0, end);
      s.buffer.erase(0, end + 4);
      // The method is the text before the first space, and the URI is the text between the first
      // and second spaces.
      std::string method = head.substr(0, head.find(' '));
      size_t uri_start = head.find(' ') + 1;
      std::string uri = head.substr(uri_start, head.find(' ', uri_start) - uri_start);
      size_t content_length = 0;
      std::string authorization;
      // Header lines start after the request line. Only Content-Length and Authorization are used,
      // names are matched case-insensitively, and a missing Content-Length means no body.
      size_t pos = head.find("\r\n");
      while (pos != std::string::npos) {
        size_t next = head.find("\r\n", pos + 2);
        std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
          std::string name = Lower(line.substr(0, colon));
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          if (name == "content-length") content_length = std::strtoul(value.c_str(), nullptr, 10);
          if (name == "authorization") authorization = value;
        }
        pos = next;
      }
      // A peer that hangs up before the whole body arrives gets no reply.
      while (s.buffer.size() < content_length) {
        if (!s.Fill()) goto done;
      }
      const std::string body = s.buffer.substr(0, content_length);
      s.buffer.erase(0, content_length);

      HttpReply reply;
      {
        // The whole request is handled under mu; Handle may wait on cv with this lock while a
        // request stalls, which releases it in the meantime.
        std::unique_lock<std::mutex> lock(mu);
        // GET goes to Management, which logs the request and checks credentials itself. Methods
        // other than GET and POST get 405 without being logged or authorized. Only an authorized
        // POST reaches Handle.
        if (method == "GET") {
          reply = Management(serial, uri, authorization);
        } else if (method != "POST") {
          reply.status = 405;
        } else if (!Authorized(authorization, uri, reply)) {
          // reply holds the challenge
        } else {
          reply = Handle(serial, body, authorization, lock);
        }
      }
      if (reply.drop) break;
      // Streamed faults write their own bytes, and the connection is then closed.
      if (reply.streamed()) {
        WriteStreamedFault(fd, s.ssl, reply.stream);
        break;
      }
      // Every reply is labelled as protobuf, including the HTML fault pages.
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
      out += "Content-Type: application/x-google-protobuf\r\n";
      for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
      bool close_now = reply.close_after;
      {
        std::lock_guard<std::mutex> lock(mu);
        close_now = close_now || close_after_reply;
      }
      // A server that closes says so, so that no client sends on into it.
      if (close_now) out += "Connection: close\r\n";
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
      out += reply.body;
      if (!s.WriteAll(out) || close_now) break;
    }
  }
// The socket leaves client_fds under mu before it is closed, so DropConnections and the destructor
// no longer shut it down.
done:
  if (s.ssl != nullptr) {
    SSL_shutdown(s.ssl);
    SSL_free(s.ssl);
  }
  std::lock_guard<std::mutex> lock(mu);
  client_fds.erase(fd);
  ::close(fd);
}

// reply is preset to 401 so that every failing path returns with it filled and only adds its
// challenge. On true, reply still holds the 401, and callers replace it.
bool AvaticaServer::Impl::Authorized(const std::string& authorization, const std::string& uri, HttpReply& reply) {
  using Auth = AvaticaServerOptions::Auth;
  reply = HttpReply{};
  reply.status = 401;
  switch (options.auth) {
    case Auth::kNone:
      return true;
    case Auth::kBasic: {
      // An exact string match: user "u" with password "p" needs "Basic dTpw".
      if (authorization == "Basic " + B64Encode(options.user + ":" + options.password)) return true;
      reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"avatica\"");
      return false;
    }
    case Auth::kDigest: {
      if (authorization.rfind("Digest ", 0) == 0) {
        auto p = DigestParams(authorization);
        // The realm "avatica" matches the challenge. HA2 always uses the method POST, and the
        // response is MD5(HA1:nonce:nc:cnonce:qop:HA2).
        const std::string ha1 = Md5Hex(options.user + ":avatica:" + options.password);
        const std::string ha2 = Md5Hex("POST:" + p["uri"]);
        const std::string want = Md5Hex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":" + p["qop"] +
                                        ":" + ha2);
        // Accepts only the configured user, with a nonce this server issued, the expected
        // response, and a uri equal to the request's own.
        if (p["username"] == options.user && digest_nonces.count(p["nonce"]) > 0 && p["response"] == want &&
            p["uri"] == uri) {
          return true;
        }
      }
      // Each failure issues a fresh random nonce and remembers it.
      unsigned char raw[16];
      RAND_bytes(raw, sizeof raw);
      const std::string nonce = Md5Hex(std::string(reinterpret_cast<char*>(raw), sizeof raw));
      digest_nonces.insert(nonce);
      reply.headers.emplace_back("WWW-Authenticate",
                                 "Digest realm=\"avatica\", qop=\"auth\", algorithm=MD5, nonce=\"" + nonce + "\"");
      return false;
    }
    case Auth::kSpnego: {
      // The token is the base64 text after the 10-character "Negotiate " prefix, and the acceptor
      // credential is taken from the configured keytab. A single round is supported: only
      // GSS_S_COMPLETE succeeds, a continue-needed result counts as a failure, and no output token
      // is sent back.
      if (authorization.rfind("Negotiate ", 0) == 0) {
        const std::string token = B64Decode(authorization.substr(10));
        OM_uint32 minor = 0;
        gss_key_value_element_desc element = {"keytab", options.keytab.c_str()};
        gss_key_value_set_desc store = {1, &element};
        gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
        OM_uint32 major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET,
                                                GSS_C_ACCEPT, &store, &cred, nullptr, nullptr);
        if (!GSS_ERROR(major)) {
          gss_ctx_id_t gctx = GSS_C_NO_CONTEXT;
          gss_buffer_desc in = {token.size(), const_cast<char*>(token.data())};
          gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
          major = gss_accept_sec_context(&minor, &gctx, cred, &in, GSS_C_NO_CHANNEL_BINDINGS, nullptr, nullptr, &out,
                                         nullptr, nullptr, nullptr);
          OM_uint32 m = 0;
          gss_release_buffer(&m, &out);
          if (gctx != GSS_C_NO_CONTEXT) gss_delete_sec_context(&m, &gctx, GSS_C_NO_BUFFER);
          gss_release_cred(&m, &cred);
          if (major == GSS_S_COMPLETE) return true;
        }
      }
      reply.headers.emplace_back("WWW-Authenticate", "Negotiate");
      return false;
    }
  }
  // Reached only for an auth value outside the four cases.
  return false;
}

HttpReply AvaticaServer::Impl::Handle(int serial, const std::string& body, const std::string& authorization,
                                      std::unique_lock<std::mutex>& lock) {
  HttpReply reply;
  wire::WireMessage envelope;
  // A body that is not a WireMessage gets status 500 and is not logged.
  if (!envelope.ParseFromString(body)) {
    reply.status = 500;
    return reply;
  }
  std::string name = envelope.name();
  const std::string prefix = "org.apache.calcite.avatica.proto.Requests$";
  // The Requests$ prefix is stripped, so faults and the log are keyed by short names such as
  // "FetchRequest".
  if (name.rfind(prefix, 0) == 0) name.erase(0, prefix.size());
  // Logged before any fault is applied, so faulted requests appear in the log too.
  log.push_back(LoggedRequest{serial, name, envelope.wrapped_message(), authorization});

  auto fault_it = faults.find(name);
  bool close_after = false;
  // Faults for a name are consumed in order, one per request. kAnswerThenClose does not replace
  // the reply: the request is dispatched as usual and the connection is then closed.
  if (fault_it != faults.end() && !fault_it->second.empty()) {
    const ScriptedFault fault = fault_it->second.front();
    fault_it->second.erase(fault_it->second.begin());
    if (fault != ScriptedFault::kAnswerThenClose) return FaultReply(fault, envelope, lock);
    close_after = true;
  }
  bool error = false;
  std::string payload = Dispatch(name, envelope.wrapped_message(), error);
  reply.status = error ? 500 : 200;
  reply.body = std::move(payload);
  reply.close_after = close_after;
  return reply;
}

// The lambda wraps err, which carries the severity and the server address, in an ErrorResponse
// envelope with status 500.
HttpReply AvaticaServer::Impl::FaultReply(ScriptedFault fault, const wire::WireMessage& envelope,
                                          std::unique_lock<std::mutex>& lock) {
  HttpReply reply;
  wire::ErrorResponse err;
  err.set_severity(wire::ERROR_SEVERITY);
  err.mutable_metadata()->set_server_address("127.0.0.1:" + std::to_string(port));
  auto error_reply = [&] {
    wire::WireMessage out;
    out.set_name("org.apache.calcite.avatica.proto.Responses$ErrorResponse");
    out.set_wrapped_message(err.SerializeAsString());
    reply.status = 500;
    reply.body = out.SerializeAsString();
    return reply;
  };
  switch (fault) {
    case ScriptedFault::kErrorResponse:
      err.set_error_message("Table 'nope' does not exist");
      err.set_error_code(1146);
      err.set_sql_state("42S02");
      err.add_exceptions("java.sql.SQLException: Table 'nope' does not exist\n\tat kestrom.Engine.run(Engine.java:1)");
      err.add_exceptions("Caused by: kestrom.NotFound: nope");
      return error_reply();
    case ScriptedFault::kErrorNoMessage:
      err.add_exceptions("java.lang.IllegalStateException: no message\n\tat kestrom.Engine.run(Engine.java:2)");
      err.add_exceptions("second");
      return error_reply();
    case ScriptedFault::kNoSuchConnection:
      err.set_error_message("connection gone");
      err.add_exceptions("x");
      err.add_exceptions(
          "org.apache.calcite.avatica.NoSuchConnectionException: gone\n\tat "
          "org.apache.calcite.avatica.jdbc.JdbcMeta.getConnection(JdbcMeta.java:1)");
      return error_reply();
    case ScriptedFault::kEmptyBody:
      reply.status = 500;
      return reply;
    case ScriptedFault::kUnauthorized:
      reply.status = 401;
      // A challenge is added only when the server uses Basic authentication.
      if (options.auth == AvaticaServerOptions::Auth::kBasic) {
        reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"avatica\"");
      }
      return reply;
    case ScriptedFault::kUnauthorizedNoChallenge:
      reply.status = 401;
      return reply;
    case ScriptedFault::kUnknownClassName: {
      // The envelope has a name but no wrapped message.
      wire::WireMessage out;
      out.set_name("org.apache.calcite.avatica.proto.Responses$NoSuchResponse");
      reply.body = out.SerializeAsString();
      return reply;
    }
    case ScriptedFault::kRedirect:
      reply.status = 302;
      // The target is whatever SetRedirectTarget stored.
      reply.headers.emplace_back("Location", redirect_target);
      return reply;
    // The stall count wakes WaitForStall. cv.wait releases mu, so other connections and Release
    // can proceed. Once released, the request is dropped rather than answered.
    case ScriptedFault::kStall:
      ++stalled;
      cv.notify_all();
      cv.wait(lock, [this] { return released || stopping.load(); });
      --stalled;
      reply.drop = true;
      return reply;
    case ScriptedFault::kDropConnection:
      reply.drop = true;
      return reply;
    case ScriptedFault::kBatchMissingStatement:
    // These reply without running the batch, so nothing is written.
    case ScriptedFault::kBatchShortCounts:
      reply.body = BatchFaultReply(fault, envelope.wrapped_message());
      return reply;
    // Handle never passes this fault here, because it answers the request itself.
    case ScriptedFault::kAnswerThenClose:  // Handle answers and closes
      return reply;
    case ScriptedFault::kForbidden:
    case ScriptedFault::kNotFound:
    case ScriptedFault::kUnavailable:
      reply.status = fault == ScriptedFault::kForbidden ? 403 : fault == ScriptedFault::kNotFound ? 404 : 503;
      reply.body = "<html><body><h1>" + std::to_string(reply.status) + " " + Reason(reply.status) +
                   "</h1></body></html>\n";
      return reply;
    case ScriptedFault::kHugeBody:
    case ScriptedFault::kEndlessBody:
    case ScriptedFault::kTrickleHeaders:
      // Serve sees the stream field and hands the reply to WriteStreamedFault.
      reply.stream = fault;
      return reply;
    case ScriptedFault::kMissingStatement: {
      wire::FetchResponse fetch;
      fetch.set_missing_statement(true);
      wire::WireMessage out;
      out.set_name("org.apache.calcite.avatica.proto.Responses$FetchResponse");
      out.set_wrapped_message(fetch.SerializeAsString());
      reply.body = out.SerializeAsString();
      return reply;
    }
  }
  return reply;
}

void AvaticaServer::Impl::WriteStreamedFault(int fd, void* ssl_ptr, ScriptedFault fault) {
  // Wraps the socket and TLS session owned by Serve without taking ownership; Serve shuts them
  // down and frees them after this returns.
  Stream out;
  out.fd = fd;
  out.ssl = static_cast<SSL*>(ssl_ptr);
  // Every write first checks stopping, so the endless loops end when the server stops.
  auto write = [&](const std::string& data) { return !stopping && out.WriteAll(data); };
  // Until the client hangs up (or the server stops), polling every 50 ms.
  auto wait_for_hang_up = [&](int millis) {
    for (int waited = 0; !stopping && waited < millis; waited += 50) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char c;
        // The raw socket is peeked, so client data is left unread; only end of stream or an error
        // counts as a hang-up.
        if (::recv(fd, &c, 1, MSG_PEEK) <= 0) return true;
      }
    }
    return stopping.load();
  };
  switch (fault) {
    case ScriptedFault::kHugeBody:
      // Announces a 2 GiB body, sends 1000 bytes of it, then waits in rounds of one second until
      // the client hangs up.
      if (!write("HTTP/1.1 200 OK\r\nContent-Type: application/x-google-protobuf\r\nContent-Length: 2147483648\r\n\r\n" +
                 std::string(1000, 'x'))) {
        return;
      }
      while (!wait_for_hang_up(1000)) {
      }
      return;
    case ScriptedFault::kEndlessBody: {
      if (!write("HTTP/1.1 200 OK\r\nContent-Type: application/x-google-protobuf\r\nTransfer-Encoding: chunked\r\n\r\n")) {
        return;
      }
      // The chunk-size line is hex 10000, which equals the 0x10000 bytes of payload. No final
      // zero-size chunk is ever sent, so writing goes on until a write fails or the server stops.
      const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
      while (write(chunk)) {
      }
      return;
    }
    case ScriptedFault::kTrickleHeaders:
      // Never sends CRLF, so the head never ends; one byte goes out about every 200 ms until the
      // client hangs up.
      if (!write("HTTP/1.1 200 OK\r\nX-Slow: ")) return;
      while (!wait_for_hang_up(200) && write("a")) {
      }
      return;
    // Any other fault writes nothing here.
    default:
      return;
  }
}

// The caller must hold mu. Statements are finalized before connections are closed, for the same
// SQLite reason as in the destructor.
void AvaticaServer::Impl::Forget() {
  for (auto& [id, st] : statements) {
    if (st.stmt != nullptr) sqlite3_finalize(st.stmt);
  }
  statements.clear();
  for (auto& [id, db] : connections) sqlite3_close(db);
  connections.clear();
}

void AvaticaServer::ForgetConnections() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->Forget();
}

// Read by Serve after each reply, so it also applies to connections that are already open.
void AvaticaServer::CloseAfterEveryReply(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->close_after_reply = on;
}

void AvaticaServer::ForgetConnectionsAfterBatches(int after_batches) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->forget_after_batches = after_batches;
}

// Set in the constructor and never changed, so it is read without the lock.
int AvaticaServer::port() const { return impl_->port; }

std::string AvaticaServer::url() const {
  return std::string(impl_->ssl_ctx != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

// Shutdown only, without closing: each worker's read fails, and the worker then erases and closes
// its own descriptor.
void AvaticaServer::DropConnections() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (int fd : impl_->client_fds) ::shutdown(fd, SHUT_RDWR);
}

void AvaticaServer::Inject(const std::string& request_name, ScriptedFault fault, int times) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Appends after any faults already queued; a count of zero or less adds none.
  for (int i = 0; i < times; ++i) impl_->faults[request_name].push_back(fault);
}

void AvaticaServer::SetRedirectTarget(const std::string& url) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->redirect_target = url;
}

// Wakes every stalled request, not just one.
void AvaticaServer::Release() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->released = true;
  impl_->cv.notify_all();
}

bool AvaticaServer::WaitForStall(int timeout_ms) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  // The predicate is checked first, so the call returns true at once when a request is already
  // stalled.
  return impl_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return impl_->stalled > 0; });
}

std::vector<LoggedRequest> AvaticaServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // A copy, so the caller can read it while requests keep arriving.
  return impl_->log;
}

void AvaticaServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->log.clear();
}

int AvaticaServer::HttpConnectionsAccepted() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->accepted;
}

std::vector<std::string> AvaticaServer::OpenConnectionIds() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<std::string> ids;
  for (const auto& [id, db] : impl_->connections) ids.push_back(id);
  return ids;
}

int AvaticaServer::OpenStatements() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return static_cast<int>(impl_->statements.size());
}

std::vector<std::pair<std::string, std::string>> AvaticaServer::LastOpenInfo() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->last_info;
}

bool UseSelfSignedCertificate(const std::string& dir, AvaticaServerOptions& options) {
  const std::string cert = dir + "/cert.pem";
  const std::string key = dir + "/key.pem";
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert +
                          " -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  options.cert_file = cert;
  options.key_file = key;
  return true;
}

}  // namespace kestrom::testing
