#include "avatica/http_transport.h"

#include <atomic>
#include <charconv>
#include <optional>
#include <string_view>

#include "avatica/base64.h"
#include "base/mutex.h"
#include "base/quote.h"
#include "base/strings.h"
#include "port/curl_api.h"
#include "port/socket.h"
#include "sql/driver.h"

namespace kestrom::avatica {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kKeepAliveSeconds = 30;
constexpr long kMaxIdleSeconds = 30L * 24 * 3600;  // an idle connection may live 30 days
constexpr long kFastFallbackMillis = 300;
constexpr int kPollMillis = 1000;

// The headers of one request, freed with it.
class HeaderList {
 public:
  HeaderList(const port::CurlApi& curl, const HttpRequest& request) : curl_(curl) {
    for (const auto& [name, value] : request.headers) {
      list_ = curl_.curl_slist_append(list_, (name + ": " + value).c_str());
    }
    list_ = curl_.curl_slist_append(list_, "Expect:");  // no 100-continue round trip
  }
  ~HeaderList() { curl_.curl_slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  curl_slist* get() const { return list_; }

 private:
  const port::CurlApi& curl_;
  curl_slist* list_ = nullptr;
};

// The declared length of a reply body from one header line, if it is a
// Content-Length line.
std::optional<uint64_t> ContentLength(std::string_view line) {
  constexpr std::string_view kName = "content-length:";
  if (line.size() < kName.size() || ToLower(line.substr(0, kName.size())) != kName) return std::nullopt;
  std::string_view value = TrimSpace(line.substr(kName.size()));
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // A length too large to read is larger than any limit.
  if (ec == std::errc::result_out_of_range) return UINT64_MAX;
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(const CurlOptions& options) : options_(options) {
    Result<const port::CurlApi*> curl = port::CurlApi::Get();
    if (!curl) {
      load_error_ = curl.error();
      return;
    }
    curl_ = *curl;
    multi_ = curl_->curl_multi_init();
    easy_ = curl_->curl_easy_init();
    if (multi_ != nullptr) curl_->curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 1L);
  }
  ~CurlTransport() override {
    if (easy_ != nullptr) curl_->curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_->curl_multi_cleanup(multi_);
  }

  Result<HttpResponse> Post(const Context& ctx, const HttpRequest& request) override;

  bool SetDialHook(OnConnectedCallback hook) override {
    MutexLock lock(hook_mu_);
    hook_ = std::move(hook);
    return true;
  }
  bool Poisoned() const override { return poisoned_.load(); }

 private:
  // How the transfer of one request ended.
  struct Transfer {
    CURLcode code = CURLE_OK;
    bool canceled = false;
    long status = 0;
  };

  // Clears what the previous request left.
  void BeginExchange(const HttpRequest& request);
  void SetRequestOptions(const HttpRequest& request, const HeaderList& headers, char* errbuf);
  // Runs the transfer until it ends or `ctx` is done.
  Transfer RunTransfer(const Context& ctx);
  // The reply, or the failure that the transfer ended with.
  Result<HttpResponse> Outcome(const Context& ctx, const HttpRequest& request, const Transfer& transfer,
                               const char* errbuf);

  // The whole request (headers and body) was written on the connection
  // in use, and nothing of a reply has come back since.
  bool SentUnanswered() const { return headers_sent_ && body_sent_ >= request_size_ && !reply_started_; }
  // The last request that went out (the request itself, or its answer to
  // a Digest challenge) went out whole.
  bool SentWhole() const { return sent_whole_; }

  static size_t OnBody(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<CurlTransport*>(self);
    const size_t len = size * n;
    if (t->body_.size() + len > kMaxReplyBytes) {
      t->too_large_ = true;
      return 0;  // ends the transfer
    }
    t->body_.append(data, len);
    return len;
  }
  static size_t OnHeader(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<CurlTransport*>(self);
    std::string_view line(data, size * n);
    if (HasPrefix(line, "HTTP/")) {
      t->last_had_challenge_ = false;
    } else if (HasPrefix(ToLower(line), "www-authenticate:")) {
      t->last_had_challenge_ = true;
    } else if (std::optional<uint64_t> length = ContentLength(line)) {
      if (*length > kMaxReplyBytes) {
        t->too_large_ = true;
        return 0;  // refused before any of the body is read
      }
      t->body_.reserve(static_cast<size_t>(*length));
    }
    return size * n;
  }
  // Follows what goes out and comes in (libcurl reports the bytes
  // actually written to the connection).
  static int OnDebug(CURL*, curl_infotype type, char*, size_t size, void* self) {
    auto* t = static_cast<CurlTransport*>(self);
    switch (type) {
      case CURLINFO_HEADER_OUT:  // a request (or its answer to a challenge) starts going out
        t->headers_sent_ = true;
        t->body_sent_ = 0;
        t->reply_started_ = false;
        t->sent_whole_ = false;
        break;
      case CURLINFO_DATA_OUT:
        t->body_sent_ += size;
        break;
      case CURLINFO_HEADER_IN:
      case CURLINFO_DATA_IN:
        t->reply_started_ = true;
        break;
      default:
        break;
    }
    if (t->headers_sent_ && t->body_sent_ >= t->request_size_) t->sent_whole_ = true;
    return 0;
  }
  static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose, struct curl_sockaddr* addr) {
    auto* t = static_cast<CurlTransport*>(self);
    // libcurl sends a request again on a fresh connection when a reused
    // one dies before the reply; once the request has gone out whole the
    // server may have run it, so it is not sent twice.
    if (t->SentUnanswered()) {
      t->replay_refused_ = true;
      return CURL_SOCKET_BAD;
    }
    OnConnectedCallback hook;
    {
      MutexLock lock(t->hook_mu_);
      hook = t->hook_;
    }
    // Fast fallback may open two sockets for one connection: the hook runs
    // once per request.
    if (t->hook_error_) return CURL_SOCKET_BAD;
    if (hook && !t->hook_ran_) {
      t->hook_ran_ = true;
      if (Error err = hook()) {
        t->hook_error_ = err;
        return CURL_SOCKET_BAD;
      }
    }
    return port::NewSocket(addr->family, addr->socktype, addr->protocol);
  }

  Error Failure(const HttpRequest& request, const std::string& why) const {
    return Error::New("error executing http request: Post " + Quote(request.url) + ": " + why);
  }

  const CurlOptions options_;
  // Null when libcurl could not be loaded; load_error_ says why.
  const port::CurlApi* curl_ = nullptr;
  Error load_error_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  Mutex hook_mu_;
  OnConnectedCallback hook_ GUARDED_BY(hook_mu_);
  std::atomic<bool> poisoned_{false};

  // The exchange under way (BeginExchange resets it).
  Error hook_error_;
  bool hook_ran_ = false;
  std::string body_;
  bool last_had_challenge_ = false;
  bool too_large_ = false;
  size_t request_size_ = 0;
  bool headers_sent_ = false;
  size_t body_sent_ = 0;
  bool reply_started_ = false;
  bool sent_whole_ = false;
  bool replay_refused_ = false;
};

void CurlTransport::BeginExchange(const HttpRequest& request) {
  body_.clear();
  hook_error_ = Error();
  hook_ran_ = false;
  last_had_challenge_ = false;
  too_large_ = false;
  request_size_ = request.body.size();
  headers_sent_ = false;
  body_sent_ = 0;
  reply_started_ = false;
  sent_whole_ = false;
  replay_refused_ = false;
}

void CurlTransport::SetRequestOptions(const HttpRequest& request, const HeaderList& headers, char* errbuf) {
  // Every option is set again for each request; the handle is not reset,
  // so that curl keeps its digest state between requests.
  CURL* h = easy_;
  curl_->curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_->curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_->curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl_->curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_->curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_->curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_->curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_->curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_->curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_->curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlTransport::OnBody);
  curl_->curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  curl_->curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlTransport::OnHeader);
  curl_->curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  curl_->curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &CurlTransport::OnOpenSocket);
  curl_->curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
  // The debug callback only counts bytes; it never prints.
  curl_->curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &CurlTransport::OnDebug);
  curl_->curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
  curl_->curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_->curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_->curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_->curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_->curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  curl_->curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
  curl_->curl_easy_setopt(h, CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, kFastFallbackMillis);
  curl_->curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, options_.insecure_skip_verify ? 0L : 1L);
  curl_->curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, options_.insecure_skip_verify ? 0L : 2L);
  // No cookies, no stored credentials and no protocols but HTTP(S).
  curl_->curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (options_.digest) {
    curl_->curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
    curl_->curl_easy_setopt(h, CURLOPT_USERNAME, options_.digest_user.c_str());
    curl_->curl_easy_setopt(h, CURLOPT_PASSWORD, options_.digest_password.c_str());
  }
}

CurlTransport::Transfer CurlTransport::RunTransfer(const Context& ctx) {
  CURL* h = easy_;
  Transfer t;
  curl_->curl_multi_add_handle(multi_, h);
  // A cancel wakes the poll at once.
  Context::Callback wake = ctx.OnDone([c = curl_, m = multi_] { c->curl_multi_wakeup(m); });
  bool finished = false;
  while (!finished) {
    int running = 0;
    if (curl_->curl_multi_perform(multi_, &running) != CURLM_OK) {
      t.code = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_->curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        t.code = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (ctx.Done()) {
      t.canceled = true;
      break;
    }
    curl_->curl_multi_poll(multi_, nullptr, 0, kPollMillis, nullptr);
  }
  wake.Reset();
  curl_->curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);
  curl_->curl_multi_remove_handle(multi_, h);
  return t;
}

Result<HttpResponse> CurlTransport::Outcome(const Context& ctx, const HttpRequest& request, const Transfer& transfer,
                                            const char* errbuf) {
  // A failure after the whole request went out leaves the server's doing
  // unknown.
  auto failed = [&](Error err) {
    return Fail(SentWhole() ? sql::OutcomeUnknownError(std::move(err)) : std::move(err));
  };
  if (transfer.canceled) {
    poisoned_ = true;
    Error done = ctx.Err();
    return failed(Error::WithCause(Failure(request, done.Text()).Text(), done));
  }
  if (too_large_) {
    return Fail(MakeServerError(Errorf("error reading response body: Post {}: the reply is larger than {} MiB",
                                       Quote(request.url), kMaxReplyBytes >> 20)));
  }
  if (replay_refused_) {
    return failed(Failure(request, "the connection was lost after the request was sent; it is not sent again, "
                                   "as the server may have run it"));
  }
  if (transfer.code != CURLE_OK) {
    // The hook's error stays reachable, so the caller can tell its own
    // sentinel from a failed dial.
    if (hook_error_) return Fail(Error::WithCause(Failure(request, hook_error_.Text()).Text(), hook_error_));
    std::string why = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_->curl_easy_strerror(transfer.code));
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    Error err = Failure(request, why);
    // libcurl's own time limits (connecting) are time-outs like any other.
    if (transfer.code == CURLE_OPERATION_TIMEDOUT) err = Error::WithCause(err.Text(), ContextDeadlineExceeded());
    return failed(std::move(err));
  }
  const long status = transfer.status;
  if (status >= 300 && status < 400) {
    return Fail(Failure(request, fmt::format("the server answered with a redirect (HTTP {}), which is not followed",
                                             status)));
  }
  if (options_.digest && status == 401 && !last_had_challenge_) {
    return Fail(Failure(request, "failed to get WWW-Authenticate header, please check your server configuration"));
  }
  return HttpResponse{status, std::move(body_)};
}

Result<HttpResponse> CurlTransport::Post(const Context& ctx, const HttpRequest& request) {
  if (load_error_) return Fail(Failure(request, load_error_.Text()));
  if (multi_ == nullptr || easy_ == nullptr) return Fail(Failure(request, "cannot start the HTTP client"));
  if (Error done = ctx.Err()) return Fail(Error::WithCause(Failure(request, done.Text()).Text(), done));
  BeginExchange(request);
  char errbuf[CURL_ERROR_SIZE] = {0};
  HeaderList headers(*curl_, request);
  SetRequestOptions(request, headers, errbuf);
  const Transfer transfer = RunTransfer(ctx);
  return Outcome(ctx, request, transfer, errbuf);
}

class BasicAuthTransport final : public HttpTransport {
 public:
  BasicAuthTransport(std::unique_ptr<HttpTransport> base, const std::string& user, const std::string& password)
      : base_(std::move(base)), authorization_("Basic " + Base64Encode(user + ":" + password)) {}
  Result<HttpResponse> Post(const Context& ctx, const HttpRequest& request) override {
    HttpRequest with = request;
    with.headers.emplace_back("Authorization", authorization_);
    return base_->Post(ctx, with);
  }
  bool SetDialHook(OnConnectedCallback hook) override { return base_->SetDialHook(std::move(hook)); }
  bool Poisoned() const override { return base_->Poisoned(); }

 private:
  std::unique_ptr<HttpTransport> base_;
  const std::string authorization_;
};

}  // namespace

std::unique_ptr<HttpTransport> NewCurlTransport(const CurlOptions& options) {
  return std::make_unique<CurlTransport>(options);
}

std::unique_ptr<HttpTransport> WithBasicAuth(std::unique_ptr<HttpTransport> base, const std::string& user,
                                             const std::string& password) {
  return std::make_unique<BasicAuthTransport>(std::move(base), user, password);
}

}  // namespace kestrom::avatica
