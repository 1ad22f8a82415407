/*
 * Implements a single-connection HTTP GET client over libcurl, reached through port::CurlApi, plus
 * the decoding of the statistics answer and its summing into rows. New checks the scheme and host,
 * then builds one easy handle and one multi handle capped at one connection. Get reuses that easy
 * handle for each request by resetting it and setting every option. It drives the handle through
 * RunTransfer on the multi handle, so that an ending Context can wake the wait, and Outcome turns
 * the transfer into a body or an error. OnBody and OnHeader fill a Reply and cut the transfer off
 * at kMaxBodyBytes.
 */
#include "cli/server/mgmt_client.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>

#include "base/quote.h"
#include "base/strings.h"
#include "port/curl_api.h"

namespace kestrom::cli {
namespace {

// Each prefixes its cause with the text listed in the header, so the cause stays reachable.
Error CreateError(Error cause) { return Error::Wrap(std::move(cause), "error creating http request"); }
Error ExecuteError(Error cause) { return Error::Wrap(std::move(cause), "error executing http request"); }

// Letters, digits and the punctuation of names, addresses and ports; no
// user info, path, query or blank can hide in it.
bool LooksLikeHost(std::string_view host) {
  // An empty host fails here, so a URL of only the scheme and the path is never built.
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || c == ':' || c == '[' || c == ']' || c == '%';
    if (!ok) return false;
  }
  return true;
}

// What one request has received.
struct Reply {
  std::string body;
  bool headers_done = false;  // a later failure broke the body off
  bool too_large = false;     // the body is, or was announced, above kMaxBodyBytes
};

// libcurl hands the body over in chunks of size*n bytes. The limit is checked before the append,
// so the body never grows past kMaxBodyBytes. Returning 0 makes libcurl abort with a write error,
// and Outcome reports that as the size failure because it checks too_large first.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* reply = static_cast<Reply*>(user);
  if (reply->body.size() + size * n > kMaxBodyBytes) {
    reply->too_large = true;
    return 0;  // ends the transfer
  }
  reply->body.append(data, size * n);
  return size * n;
}

// Called once per header line, the blank line that ends the headers included; that line sets
// headers_done, which lets Outcome tell a broken body from a failed request.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* reply = static_cast<Reply*>(user);
  const std::string_view line(data, size * n);
  if (line == "\r\n" || line == "\n") reply->headers_done = true;
  constexpr std::string_view kLength = "content-length:";
  // The header name is compared without case. For example, "Content-Length: 70000000" gives
  // 70,000,000, which is above 67,108,864 (64 MiB), so the reply is refused. A value that does not
  // parse is ignored, and OnBody's limit still applies.
  if (line.size() > kLength.size() && ToLower(line.substr(0, kLength.size())) == kLength) {
    const std::string_view value = TrimSpace(line.substr(kLength.size()));
    uint64_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && length > kMaxBodyBytes)) {
      reply->too_large = true;
      return 0;  // refused before any of the body is read
    }
  }
  return size * n;
}

}  // namespace

struct MgmtClient::Impl {
  MgmtClientOptions options;
  const port::CurlApi* curl = nullptr;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // Only the handles that were created are freed, so a New that fails halfway releases what it
  // built when the Impl is dropped.
  ~Impl() {
    if (easy != nullptr) curl->curl_easy_cleanup(easy);
    if (multi != nullptr) curl->curl_multi_cleanup(multi);
  }
};

MgmtClient::MgmtClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MgmtClient::~MgmtClient() = default;

Result<std::unique_ptr<MgmtClient>> MgmtClient::New(MgmtClientOptions options) {
  // The scheme and the host are checked before libcurl is loaded, so these failures come even
  // without the library.
  if (options.scheme != "http" && options.scheme != "https") {
    return Fail(CreateError(Errorf("unsupported protocol scheme {}", Quote(options.scheme))));
  }
  if (!LooksLikeHost(options.host)) return Fail(CreateError(Errorf("invalid host {}", Quote(options.host))));
  Result<const port::CurlApi*> curl = port::CurlApi::Get();
  if (!curl) return Fail(CreateError(curl.error()));
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->curl = *curl;
  impl->easy = impl->curl->curl_easy_init();
  impl->multi = impl->curl->curl_multi_init();
  // If either handle is missing the call returns, and the Impl's destructor frees the other one.
  if (impl->easy == nullptr || impl->multi == nullptr) {
    return Fail(CreateError(Error::New("out of memory")));
  }
  // One connection in all, kept while the client lives.
  impl->curl->curl_multi_setopt(impl->multi, CURLMOPT_MAXCONNECTS, 1L);
  impl->curl->curl_multi_setopt(impl->multi, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
  return std::unique_ptr<MgmtClient>(new MgmtClient(std::move(impl)));
}

namespace {

// Sets every option of one GET on `easy`, which must be freshly reset;
// false when libcurl refuses one.
bool SetRequestOptions(const port::CurlApi& curl, CURL* easy, const std::string& url, const MgmtClientOptions& o,
                       Reply& reply, char* errbuf) {
  // Credentials are sent only when both the user name and the password are set; one alone sends
  // none.
  const bool auth = !o.username.empty() && !o.password.empty();
  const long verify = o.skip_tls_verify ? 0L : 1L;
  // The chain stops at the first option that libcurl refuses. Redirects are off and only http and
  // https are allowed, so the request cannot leave the configured scheme and host.
  return curl.curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
         curl.curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl.curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
         curl.curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl.curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
         curl.curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count())) ==
             CURLE_OK &&
         curl.curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count())) == CURLE_OK &&
         curl.curl_easy_setopt(easy, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L) == CURLE_OK &&
         curl.curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, 30L * 24 * 3600) == CURLE_OK &&
         curl.curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verify) == CURLE_OK &&
         curl.curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verify == 1L ? 2L : 0L) == CURLE_OK &&
         curl.curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK &&
         curl.curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply) == CURLE_OK &&
         curl.curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK &&
         curl.curl_easy_setopt(easy, CURLOPT_HEADERDATA, &reply) == CURLE_OK &&
         curl.curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
         (!auth || (curl.curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)) == CURLE_OK &&
                    curl.curl_easy_setopt(easy, CURLOPT_USERNAME, o.username.c_str()) == CURLE_OK &&
                    curl.curl_easy_setopt(easy, CURLOPT_PASSWORD, o.password.c_str()) == CURLE_OK));
}

// How one transfer ended.
struct Transfer {
  CURLcode result = CURLE_OK;
  bool finished = false;   // libcurl reported the transfer done (result says how)
  bool cancelled = false;  // the Context ended first
  long status = 0;         // the HTTP status, 0 without one
};

// Runs the transfer of `easy` on `multi` until it is done or `ctx` ends.
Transfer RunTransfer(const port::CurlApi& curl, CURLM* multi, CURL* easy, const Context& ctx) {
  Transfer t;
  // An ending Context wakes the wait below at once.
  Context::Callback wake = ctx.OnDone([&curl, multi] { curl.curl_multi_wakeup(multi); });
  // Each round checks the Context, advances the transfer, drains the finished messages, and then
  // polls for up to 1000 ms.
  while (!t.finished) {
    if (ctx.Done()) {
      t.cancelled = true;
      break;
    }
    int running = 0;
    // A multi-handle failure leaves `finished` false, so Outcome reports it as "error executing
    // http request".
    if (curl.curl_multi_perform(multi, &running) != CURLM_OK) {
      t.result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    // Every queued message is drained, but only a DONE message for this easy handle ends the loop.
    while (CURLMsg* msg = curl.curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        t.result = msg->data.result;
        t.finished = true;
      }
    }
    if (!t.finished && curl.curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      t.result = CURLE_FAILED_INIT;
      break;
    }
  }
  wake.Reset();
  // The handle is removed so that the next Get can add it again; the status stays 0 when no status
  // line arrived.
  curl.curl_multi_remove_handle(multi, easy);
  curl.curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &t.status);
  return t;
}

// The body of a 2xx reply, or the failure the transfer and its status
// make.
Result<std::string> Outcome(const port::CurlApi& curl, const Context& ctx, const Transfer& t, Reply& reply,
                            const char* errbuf) {
  // Cancellation is checked first, so an ended Context wins over any other outcome of the same
  // transfer.
  if (t.cancelled) return Fail(ExecuteError(ctx.Err()));
  if (reply.too_large) {
    return Fail(MakeServerError(
        Errorf("error reading response body: the reply is larger than {} MiB", kMaxBodyBytes >> 20)));
  }
  if (!t.finished || t.result != CURLE_OK) {
    // libcurl's own message in errbuf is preferred; the generic text for the code is used only
    // when errbuf stayed empty.
    const std::string text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl.curl_easy_strerror(t.result));
    // The request's own time limits are time-outs like any other.
    const Error cause = t.result == CURLE_OPERATION_TIMEDOUT ? Error::WithCause(text, ContextDeadlineExceeded())
                                                              : Error::New(text);
    // The transfer finished with an error after the headers were complete, so the body broke off.
    if (t.finished && reply.headers_done) return Fail(Error::Wrap(cause, "error reading response body"));
    return Fail(ExecuteError(cause));
  }
  if (t.status == 401) return Fail("error authentication failed.");
  // These are never followed, so the Location header is not acted on and the credentials stay with
  // this host.
  if (t.status >= 300 && t.status < 400) {
    return Fail(Errorf("error unexpected http status: {} (redirects are not followed)", t.status));
  }
  if (t.status < 200 || t.status >= 300) return Fail(Errorf("error unexpected http status: {}", t.status));
  return std::move(reply.body);
}

}  // namespace

Result<std::string> MgmtClient::Get(const Context& ctx, std::string_view path) {
  const MgmtClientOptions& o = impl_->options;
  // The path must start with "/" so that it cannot change the host part of the URL; for example,
  // "api/version" fails.
  if (path.empty() || path[0] != '/') return Fail(CreateError(Errorf("invalid path {}", Quote(path))));
  // An already-ended Context fails before anything is sent.
  if (Error err = ctx.Err()) return Fail(ExecuteError(err));
  const std::string url = fmt::format("{}://{}{}", o.scheme, o.host, path);

  const port::CurlApi& curl = *impl_->curl;
  CURL* easy = impl_->easy;
  // The reset clears the previous request's options before the new ones are set.
  curl.curl_easy_reset(easy);
  Reply reply;
  // The buffer is zeroed so that Outcome can tell whether libcurl wrote a message.
  char errbuf[CURL_ERROR_SIZE] = {0};
  if (!SetRequestOptions(curl, easy, url, o, reply, errbuf)) {
    return Fail(CreateError(Error::New("cannot set the request options")));
  }
  if (curl.curl_multi_add_handle(impl_->multi, easy) != CURLM_OK) {
    return Fail(CreateError(Error::New("cannot start the request")));
  }
  const Transfer transfer = RunTransfer(curl, impl_->multi, easy, ctx);
  // Nothing of the request lingers in the handle, the credentials least;
  // the connection stays in the multi handle's cache.
  curl.curl_easy_reset(easy);
  return Outcome(curl, ctx, transfer, reply, errbuf);
}

namespace {

using nlohmann::json;

const char* KindName(const json& j) { return j.type_name(); }

Error ShapeError(std::string_view where, const json& j, const char* want) {
  return Errorf("invalid stats answer: {}: expected {}, got {}", where, want, KindName(j));
}

}  // namespace

Result<StatsAnswer> ParseStatsAnswer(std::string_view body) {
  // The non-throwing parse marks bad input as discarded instead of raising an exception.
  json root = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) {
    // Parse again for the decoder's message.
    try {
      // This parse is expected to throw; it runs only to obtain the parser's error text.
      json again = json::parse(body);
      (void)again;
    } catch (const json::exception& e) {
      return Fail(Errorf("invalid stats answer: {}", e.what()));
    }
    return Fail("invalid stats answer: malformed JSON");
  }
  if (!root.is_object()) return Fail(ShapeError("top level", root, "an object"));
  StatsAnswer answer;
  for (const auto& [node, dbs] : root.items()) {
    if (dbs.is_null()) continue;
    const std::string node_where = fmt::format("node {}", Quote(node));
    if (!dbs.is_object()) return Fail(ShapeError(node_where, dbs, "an object"));
    // A node that is an object gets an entry even when every database in it is null.
    auto& node_map = answer[node];
    for (const auto& [db, tables] : dbs.items()) {
      if (tables.is_null()) continue;
      const std::string db_where = fmt::format("{}, database {}", node_where, Quote(db));
      if (!tables.is_object()) return Fail(ShapeError(db_where, tables, "an object"));
      auto& db_map = node_map[db];
      for (const auto& [table, stat] : tables.items()) {
        if (stat.is_null()) continue;
        const std::string where = fmt::format("{}, table {}", db_where, Quote(table));
        if (!stat.is_object()) return Fail(ShapeError(where, stat, "an object"));
        TableStat ts;
        auto it = stat.find("valuesWritten");
        if (it != stat.end() && !it->is_null()) {
          // A signed integer such as -5 is taken as it is. An unsigned value up to INT64_MAX is
          // converted. A value of 2^63 or a float such as 1.5 fails.
          if (it->is_number_integer() && !it->is_number_unsigned()) {
            ts.values_written = it->get<int64_t>();
          } else if (it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
            ts.values_written = static_cast<int64_t>(it->get<uint64_t>());
          } else {
            return Fail(ShapeError(where + ", valuesWritten", *it, "a 64-bit integer"));
          }
        }
        // A table without "valuesWritten" is stored with a count of 0.
        db_map[table] = ts;
      }
    }
  }
  return answer;
}

Result<std::string> FetchServerVersion(MgmtClient& client, const Context& ctx) {
  return client.Get(ctx, kVersionPath);
}

Result<StatsAnswer> FetchStats(MgmtClient& client, const Context& ctx) {
  auto body = client.Get(ctx, kStatsPath);
  if (!body) return Fail(body.error());
  return ParseStatsAnswer(*body);
}

Result<std::vector<StatsRow>> BuildStatsRows(const StatsAnswer& answer, std::string_view database,
                                             const std::optional<std::string>& filter) {
  const std::string db = database.empty() ? std::string("default") : std::string(database);
  std::map<std::string, int64_t> sums;  // ordered by bytes
  for (const auto& [node, dbs] : answer) {
    // Nodes that lack the database are skipped, and a table's sum covers only the nodes that have
    // it.
    auto it = dbs.find(db);
    if (it == dbs.end()) continue;
    for (const auto& [table, stat] : it->second) {
      if (filter && table != *filter) continue;
      int64_t& sum = sums[table];
      // Counts of INT64_MAX on two nodes overflow, and the whole call fails instead of wrapping.
      if (__builtin_add_overflow(sum, stat.values_written, &sum)) {
        return Fail(Errorf("valuesWritten of table {} does not fit a 64-bit integer", Quote(table)));
      }
    }
  }
  std::vector<StatsRow> rows;
  rows.reserve(sums.size());
  // The map's key order gives the rows in ascending byte order of the table names.
  for (auto& [table, sum] : sums) rows.push_back(StatsRow{table, sum});
  return rows;
}

}  // namespace kestrom::cli
