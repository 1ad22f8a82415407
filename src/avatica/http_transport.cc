#include "avatica/http_transport.h"

#include <atomic>
#include <mutex>
#include <string_view>

#include "avatica/base64.h"
#include "base/quote.h"
#include "base/strings.h"
#include "port/curl_api.h"

namespace kestrom::avatica {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kKeepAliveSeconds = 30;
constexpr long kMaxIdleSeconds = 30L * 24 * 3600;  // an idle connection may live 30 days
constexpr long kFastFallbackMillis = 300;
constexpr int kPollMillis = 1000;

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
    std::lock_guard<std::mutex> lock(hook_mu_);
    hook_ = std::move(hook);
    return true;
  }
  bool Poisoned() const override { return poisoned_.load(); }

 private:
  static size_t OnBody(char* data, size_t size, size_t n, void* self) {
    static_cast<CurlTransport*>(self)->body_.append(data, size * n);
    return size * n;
  }
  static size_t OnHeader(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<CurlTransport*>(self);
    std::string_view line(data, size * n);
    if (HasPrefix(line, "HTTP/")) {
      t->last_had_challenge_ = false;
    } else if (HasPrefix(ToLower(line), "www-authenticate:")) {
      t->last_had_challenge_ = true;
    }
    return size * n;
  }
  static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose, struct curl_sockaddr* addr) {
    auto* t = static_cast<CurlTransport*>(self);
    OnConnectedCallback hook;
    {
      std::lock_guard<std::mutex> lock(t->hook_mu_);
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
    return socket(addr->family, addr->socktype, addr->protocol);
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
  std::mutex hook_mu_;
  OnConnectedCallback hook_;
  Error hook_error_;
  bool hook_ran_ = false;
  std::string body_;
  bool last_had_challenge_ = false;
  std::atomic<bool> poisoned_{false};
};

Result<HttpResponse> CurlTransport::Post(const Context& ctx, const HttpRequest& request) {
  if (load_error_) return Fail(Failure(request, load_error_.Text()));
  if (multi_ == nullptr || easy_ == nullptr) return Fail(Failure(request, "cannot start the HTTP client"));
  if (Error done = ctx.Err()) return Fail(Failure(request, done.Text()));
  // Every option is set again for each request; the handle is not reset,
  // so that curl keeps its digest state between requests.
  CURL* h = easy_;
  body_.clear();
  hook_error_ = Error();
  hook_ran_ = false;
  last_had_challenge_ = false;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    headers = curl_->curl_slist_append(headers, (name + ": " + value).c_str());
  }
  headers = curl_->curl_slist_append(headers, "Expect:");  // no 100-continue round trip

  curl_->curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_->curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_->curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl_->curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_->curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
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

  curl_->curl_multi_add_handle(multi_, h);
  // A cancel wakes the poll at once.
  Context::Callback wake = ctx.OnDone([c = curl_, m = multi_] { c->curl_multi_wakeup(m); });
  CURLcode code = CURLE_OK;
  bool finished = false;
  bool canceled = false;
  while (!finished) {
    int running = 0;
    CURLMcode mc = curl_->curl_multi_perform(multi_, &running);
    if (mc != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* msg = curl_->curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        code = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (ctx.Done()) {
      canceled = true;
      break;
    }
    curl_->curl_multi_poll(multi_, nullptr, 0, kPollMillis, nullptr);
  }
  wake.Reset();
  long status = 0;
  curl_->curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_->curl_multi_remove_handle(multi_, h);
  curl_->curl_slist_free_all(headers);

  if (canceled) {
    poisoned_ = true;
    return Fail(Failure(request, ctx.Err().Text()));
  }
  if (code != CURLE_OK) {
    // The hook's error stays reachable, so the caller can tell its own
    // sentinel from a failed dial.
    if (hook_error_) return Fail(Error::WithCause(Failure(request, hook_error_.Text()).Text(), hook_error_));
    std::string why = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_->curl_easy_strerror(code));
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return Fail(Failure(request, why));
  }
  if (status >= 300 && status < 400) {
    return Fail(Failure(request, fmt::format("the server answered with a redirect (HTTP {}), which is not followed",
                                             status)));
  }
  if (options_.digest && status == 401 && !last_had_challenge_) {
    return Fail(Failure(request, "failed to get WWW-Authenticate header, please check your server configuration"));
  }
  return HttpResponse{status, std::move(body_)};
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
