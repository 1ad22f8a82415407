/*
 * Adds Kerberos Negotiate authentication to an HttpTransport by wrapping it. WithKerberosAuth
 * loads the Kerberos API and logs a KerberosClient in once, either from a keytab into a private
 * memory cache or by opening an existing cache. It then hands that client to Krb5Transport. Each
 * Post parses the request URL, asks the client for a header for its host, and sends a copy of the
 * request with that header through the wrapped transport. Every request shares the client's krb5
 * context and cache, which are used under its mutex.
 */
#include "avatica/spnego.h"

#include "avatica/base64.h"
#include "avatica/kerberos_api.h"
#include "base/mutex.h"
#include "base/url.h"

namespace kestrom::avatica {
namespace {

// The mechanism passed both when acquiring the GSS credential and when starting the security
// context.
gss_OID_desc kSpnegoMech = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

// Uses the library's text for the code when there is one, freed after copying; otherwise just the
// number.
std::string Krb5Message(const KerberosApi& k, krb5_context ctx, krb5_error_code code) {
  const char* msg = k.krb5_get_error_message(ctx, code);
  std::string text = msg != nullptr ? msg : "kerberos error " + std::to_string(code);
  if (msg != nullptr) k.krb5_free_error_message(ctx, msg);
  return text;
}

// Joins the texts of the major status and then of the minor status, skipping a minor of 0.
// gss_display_status can give several texts per code, so the loop continues while its message
// context is non-zero. If nothing could be displayed, the generic text is returned.
std::string GssMessage(const KerberosApi& k, OM_uint32 major, OM_uint32 minor) {
  std::string text;
  for (int type : {GSS_C_GSS_CODE, GSS_C_MECH_CODE}) {
    OM_uint32 code = type == GSS_C_GSS_CODE ? major : minor;
    if (type == GSS_C_MECH_CODE && minor == 0) continue;
    OM_uint32 context = 0;
    do {
      OM_uint32 m = 0;
      gss_buffer_desc buf = GSS_C_EMPTY_BUFFER;
      if (k.gss_display_status(&m, code, type, GSS_C_NO_OID, &context, &buf) != GSS_S_COMPLETE) break;
      if (!text.empty()) text += ": ";
      text.append(static_cast<const char*>(buf.value), buf.length);
      k.gss_release_buffer(&m, &buf);
    } while (context != 0);
  }
  return text.empty() ? "GSS-API failure" : text;
}

// A logged-in Kerberos client: its context, its credential cache and its
// principal.
class KerberosClient {
 public:
  explicit KerberosClient(const KerberosApi& k) : k_(&k) {}
  // Frees only what was made. The factories null the handle whose step failed, and a context that
  // never started means nothing else exists. A cache this client created is destroyed; a cache it
  // only opened is closed and left in place.
  ~KerberosClient() {
    if (ctx_ == nullptr) return;
    if (client_ != nullptr) k_->krb5_free_principal(ctx_, client_);
    if (ccache_ != nullptr) {
      if (owns_cache_) {
        k_->krb5_cc_destroy(ctx_, ccache_);
      } else {
        k_->krb5_cc_close(ctx_, ccache_);
      }
    }
    k_->krb5_free_context(ctx_);
  }

  // Uses the tickets already in the cache and does no login. On any failure, the destructor frees
  // the partly built client.
  static Result<std::unique_ptr<KerberosClient>> FromCache(const KerberosApi& k, const std::string& path) {
    auto c = std::make_unique<KerberosClient>(k);
    if (krb5_error_code code = k.krb5_init_context(&c->ctx_)) {
      c->ctx_ = nullptr;
      return Fail("error creating kerberos client: cannot start Kerberos: " + std::to_string(code));
    }
    // A path without a type prefix is taken as a file cache: "/tmp/cc" becomes "FILE:/tmp/cc",
    // while a name containing ':' is used as given.
    const std::string name = path.find(':') == std::string::npos ? "FILE:" + path : path;
    if (krb5_error_code code = k.krb5_cc_resolve(c->ctx_, name.c_str(), &c->ccache_)) {
      c->ccache_ = nullptr;
      return Fail("error reading kerberos ticket cache: " + Krb5Message(k, c->ctx_, code));
    }
    if (krb5_error_code code = k.krb5_cc_get_principal(c->ctx_, c->ccache_, &c->client_)) {
      c->client_ = nullptr;
      return Fail("error reading kerberos ticket cache: " + Krb5Message(k, c->ctx_, code));
    }
    c->cache_name_ = name;
    return c;
  }

  static Result<std::unique_ptr<KerberosClient>> FromKeytab(const KerberosApi& k, const std::string& username,
                                                            const std::string& realm, const std::string& keytab,
                                                            const std::string& conf) {
    auto c = std::make_unique<KerberosClient>(k);
    profile_t profile = nullptr;
    if (long code = k.profile_init_path(conf.c_str(), &profile); code != 0 || profile == nullptr) {
      return Fail("error reading kerberos config: cannot read " + conf);
    }
    // The file must exist: the profile library skips missing files.
    if (FILE* f = std::fopen(conf.c_str(), "r")) {
      std::fclose(f);
    } else {
      k.profile_release(profile);
      return Fail("error reading kerberos config: open " + conf + ": no such file or directory");
    }
    // The context is built from this configuration instead of the default one; the profile is
    // released whether or not that worked.
    krb5_error_code code = k.krb5_init_context_profile(profile, 0, &c->ctx_);
    k.profile_release(profile);
    if (code != 0) {
      c->ctx_ = nullptr;
      return Fail("error reading kerberos config: " + std::to_string(code));
    }
    krb5_keytab kt = nullptr;
    const std::string kt_name = "FILE:" + keytab;
    // The keytab gets the same existence check, and its name is then given the FILE: type.
    if (FILE* f = std::fopen(keytab.c_str(), "r")) {
      std::fclose(f);
    } else {
      return Fail("error reading kerberos keytab: open " + keytab + ": no such file or directory");
    }
    if ((code = k.krb5_kt_resolve(c->ctx_, kt_name.c_str(), &kt)) != 0) {
      return Fail("error reading kerberos keytab: " + Krb5Message(k, c->ctx_, code));
    }
    // The client principal is username@realm, so "svc" and "CORP" give "svc@CORP".
    const std::string principal = username + "@" + realm;
    if ((code = k.krb5_parse_name(c->ctx_, principal.c_str(), &c->client_)) != 0) {
      c->client_ = nullptr;
      k.krb5_kt_close(c->ctx_, kt);
      return Fail("error performing kerberos login with keytab: " + Krb5Message(k, c->ctx_, code));
    }
    krb5_creds creds{};
    // Gets the initial tickets with the keytab's key; the keytab is closed right after, whatever
    // the outcome.
    code = k.krb5_get_init_creds_keytab(c->ctx_, &creds, c->client_, kt, 0, nullptr, nullptr);
    k.krb5_kt_close(c->ctx_, kt);
    if (code != 0) return Fail("error performing kerberos login with keytab: " + Krb5Message(k, c->ctx_, code));
    // The tickets go into a new, uniquely named memory cache, and each step runs only if the one
    // before succeeded. The credential contents are freed in every case.
    code = k.krb5_cc_new_unique(c->ctx_, "MEMORY", nullptr, &c->ccache_);
    if (code == 0) code = k.krb5_cc_initialize(c->ctx_, c->ccache_, c->client_);
    if (code == 0) code = k.krb5_cc_store_cred(c->ctx_, c->ccache_, &creds);
    k.krb5_free_cred_contents(c->ctx_, &creds);
    if (code != 0) return Fail("error performing kerberos login with keytab: " + Krb5Message(k, c->ctx_, code));
    c->owns_cache_ = true;
    // The full cache name, type included, is what Header later gives GSS-API to find these
    // tickets.
    c->cache_name_ = std::string("MEMORY:") + k.krb5_cc_get_name(c->ctx_, c->ccache_);
    return c;
  }

  // "Negotiate <token>" for the service HTTP/<host>.
  Result<std::string> Header(const std::string& host) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    const krb5_data* realm = krb5_princ_realm(ctx_, client_);
    const std::string realm_text(realm->data, realm->length);
    // Fetch the service ticket with our own configuration; GSS-API then
    // finds it in the cache and needs no KDC of its own.
    krb5_principal server = nullptr;
    // Builds HTTP/<host>@<client realm>: host "db" in realm "CORP" gives HTTP/db@CORP. The
    // credentials returned by krb5_get_credentials are freed at once; only the ticket left in
    // ccache_ is needed.
    krb5_error_code code = k_->krb5_build_principal(ctx_, &server, static_cast<unsigned>(realm_text.size()),
                                                    realm_text.c_str(), "HTTP", host.c_str(), nullptr);
    if (code != 0) return Fail(Krb5Message(*k_, ctx_, code));
    krb5_creds in{};
    in.client = client_;
    in.server = server;
    krb5_creds* out = nullptr;
    code = k_->krb5_get_credentials(ctx_, 0, ccache_, &in, &out);
    k_->krb5_free_principal(ctx_, server);
    if (code != 0) return Fail(Krb5Message(*k_, ctx_, code));
    k_->krb5_free_creds(ctx_, out);

    OM_uint32 minor = 0;
    // The credential store names the client's cache by its full name, so GSS-API reads the tickets
    // from there and not from a default cache.
    gss_key_value_element_desc element = {"ccache", cache_name_.c_str()};
    gss_key_value_set_desc store = {1, &element};
    gss_OID_set_desc mechs = {1, &kSpnegoMech};
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    OM_uint32 major = k_->gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE,
                                                &store, &cred, nullptr, nullptr);
    if (GSS_ERROR(major)) return Fail(GssMessage(*k_, major, minor));
    // The target is imported as a Kerberos principal with the same text as the krb5 step, e.g.
    // "HTTP/db@CORP".
    const std::string target_text = "HTTP/" + host + "@" + realm_text;
    gss_buffer_desc target_buf = {target_text.size(), const_cast<char*>(target_text.data())};
    gss_name_t target = GSS_C_NO_NAME;
    major = k_->gss_import_name(&minor, &target_buf, k_->GSS_KRB5_NT_PRINCIPAL_NAME, &target);
    if (GSS_ERROR(major)) {
      k_->gss_release_cred(&minor, &cred);
      return Fail(GssMessage(*k_, major, minor));
    }
    gss_ctx_id_t gctx = GSS_C_NO_CONTEXT;
    gss_buffer_desc token = GSS_C_EMPTY_BUFFER;
    // One call with no input token yields the initial token. The context is never continued; it is
    // deleted below once the token is encoded.
    major = k_->gss_init_sec_context(&minor, cred, &gctx, target, &kSpnegoMech, 0, 0, GSS_C_NO_CHANNEL_BINDINGS,
                                     GSS_C_NO_BUFFER, nullptr, &token, nullptr, nullptr);
    std::string result;
    std::string failure;
    if (GSS_ERROR(major)) {
      failure = GssMessage(*k_, major, minor);
    } else {
      result = "Negotiate " + Base64Encode(std::string_view(static_cast<const char*>(token.value), token.length));
    }
    // The token, context, target name and credential are released on both outcomes before
    // returning.
    OM_uint32 m = 0;
    k_->gss_release_buffer(&m, &token);
    if (gctx != GSS_C_NO_CONTEXT) k_->gss_delete_sec_context(&m, &gctx, GSS_C_NO_BUFFER);
    k_->gss_release_name(&m, &target);
    k_->gss_release_cred(&m, &cred);
    if (!failure.empty()) return Fail(failure);
    return result;
  }

 private:
  const KerberosApi* k_;
  // One request's Kerberos calls at a time: the library's context and
  // cache below are not for two threads at once. Made before the client
  // is shared, so the pointers themselves are not guarded.
  Mutex mu_;
  krb5_context ctx_ = nullptr;
  krb5_ccache ccache_ = nullptr;
  krb5_principal client_ = nullptr;
  bool owns_cache_ = false;
  std::string cache_name_;
};

class Krb5Transport final : public HttpTransport {
 public:
  Krb5Transport(std::unique_ptr<HttpTransport> base, std::unique_ptr<KerberosClient> client)
      : base_(std::move(base)), client_(std::move(client)) {}
  Result<HttpResponse> Post(const Context& ctx, const HttpRequest& request) override {
    // The URL is parsed on every request. A failure here, or in Header, returns before anything is
    // sent.
    Result<Url> url = ParseUrl(request.url);
    if (!url) return Fail("error setting SPNEGO header: " + url.error().Text());
    Result<std::string> header = client_->Header(url->Hostname());
    if (!header) return Fail("error setting SPNEGO header: " + header.error().Text());
    // The caller's request is copied, so the header is added to this send only.
    HttpRequest with = request;
    with.headers.emplace_back("Authorization", std::move(*header));
    return base_->Post(ctx, with);
  }
  // Dial hooks and the poisoned state belong to the wrapped transport.
  bool SetDialHook(OnConnectedCallback hook) override { return base_->SetDialHook(std::move(hook)); }
  bool Poisoned() const override { return base_->Poisoned(); }

 private:
  std::unique_ptr<HttpTransport> base_;
  std::unique_ptr<KerberosClient> client_;
};

}  // namespace

Result<std::unique_ptr<HttpTransport>> WithKerberosAuth(std::unique_ptr<HttpTransport> base,
                                                        const std::string& username, const std::string& realm,
                                                        const std::string& keytab, const std::string& krb5_conf,
                                                        const std::string& credential_cache) {
  Result<const KerberosApi*> k = KerberosApi::Get();
  if (!k) return Fail("error creating kerberos client: " + k.error().Text());
  // An empty credential_cache selects the keytab login with krb5_conf. Otherwise only
  // credential_cache is used, and username, realm, keytab and krb5_conf are ignored.
  Result<std::unique_ptr<KerberosClient>> client =
      credential_cache.empty() ? KerberosClient::FromKeytab(**k, username, realm, keytab, krb5_conf)
                               : KerberosClient::FromCache(**k, credential_cache);
  if (!client) return Fail(client.error());
  return std::unique_ptr<HttpTransport>(std::make_unique<Krb5Transport>(std::move(base), std::move(*client)));
}

}  // namespace kestrom::avatica
