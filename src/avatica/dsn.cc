#include "avatica/dsn.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "base/address_secrets.h"
#include "base/quote.h"
#include "base/strings.h"
#include "base/url.h"

namespace kestrom::avatica {
namespace {

using Params = std::map<std::string, std::string>;

// The first value of each parameter whose pair decodes; pairs that do not
// decode are dropped, and so are pairs holding ";".
Params DecodeQuery(std::string_view query) {
  Params params;
  for (const std::string& piece : Split(query, "&")) {
    if (piece.empty() || piece.find(';') != std::string::npos) continue;
    const size_t eq = piece.find('=');
    const std::string_view raw_name = std::string_view(piece).substr(0, eq);
    const std::string_view raw_value =
        eq == std::string::npos ? std::string_view() : std::string_view(piece).substr(eq + 1);
    Result<std::string> name = QueryUnescape(raw_name);
    Result<std::string> value = QueryUnescape(raw_value);
    if (!name || !value) continue;
    params.emplace(std::move(*name), std::move(*value));  // keeps the first
  }
  return params;
}

// The value of a parameter, or nothing when it is absent or empty.
std::optional<std::string> Param(const Params& params, std::string_view name) {
  auto it = params.find(std::string(name));
  if (it == params.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// A decimal integer, optionally signed, in 64 bits.
Result<int64_t> ParseInt64(const std::string& text) {
  const std::string quoted = Quote(text);
  size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
  if (i == text.size()) return Fail("strconv.ParseInt: parsing " + quoted + ": invalid syntax");
  for (size_t j = i; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') return Fail("strconv.ParseInt: parsing " + quoted + ": invalid syntax");
  }
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE) return Fail("strconv.ParseInt: parsing " + quoted + ": value out of range");
  return static_cast<int64_t>(v);
}

Result<cctz::time_zone> LoadLocation(const std::string& name) {
  if (name == "UTC") return cctz::utc_time_zone();
  if (name == "Local") return cctz::local_time_zone();
  cctz::time_zone tz;
  // Names are zone-database names: no absolute paths or ".." climbing out
  // of the zone directory.
  if (name.empty() || name[0] == '/' || Contains(name, "..") || !cctz::load_time_zone(name, &tz)) {
    return Fail("unknown time zone " + name);
  }
  return tz;
}

// Go-style escaping of a path for writing the URL back: unreserved
// characters and the sub-delimiters that are safe in a path stay.
std::string EscapePath(std::string_view path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("-_.~/:@!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Error InvalidValue(std::string_view name, const Error& reason) {
  return Error::New(fmt::format("invalid value for {}: {}", name, reason.Text()));
}

// A setting read as a signed decimal of 64 bits, then stored by `Store`
// (which may refuse it).
template <Status (*Store)(int64_t, Config&)>
Status ReadNumber(std::string_view name, const std::string& value, Config& cfg) {
  Result<int64_t> n = ParseInt64(value);
  if (!n) return Fail(InvalidValue(name, n.error()));
  return Store(*n, cfg);
}

Status StoreMaxRowsTotal(int64_t n, Config& cfg) {
  cfg.max_rows_total = n;
  return {};
}

// The field is 32 bits wide, as the servers read it: a number beyond that
// keeps its low 32 bits, two's complement (4294967297 becomes 1, 2147483648
// becomes -2147483648). The wrap is intended; nothing larger is refused.
Status StoreFrameMaxSize(int64_t n, Config& cfg) {
  cfg.frame_max_size = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n)));
  return {};
}

// 0 or a single bit up to 8, the number taken as unsigned (so a negative
// one is out of range too).
Status StoreTransactionIsolation(int64_t n, Config& cfg) {
  const uint64_t level = static_cast<uint64_t>(n);
  if (level > 8 || (level != 0 && (level & (level - 1)) != 0)) {
    return Fail(fmt::format("transactionIsolation must be 0, 1, 2, 4 or 8, {} given", n));
  }
  cfg.transaction_isolation = static_cast<uint32_t>(level);
  return {};
}

Status ReadLocation(std::string_view name, const std::string& value, Config& cfg) {
  Result<cctz::time_zone> tz = LoadLocation(value);
  if (!tz) return Fail(InvalidValue(name, tz.error()));
  cfg.location = *tz;
  cfg.location_name = value;
  return {};
}

// The settings that can fail, in the order they are read: the first
// failure ends the parsing, so the order decides which one is reported.
struct SettingParam {
  std::string_view name;
  Status (*read)(std::string_view name, const std::string& value, Config& cfg);
};
constexpr SettingParam kSettingParams[] = {
    {"maxRowsTotal", ReadNumber<StoreMaxRowsTotal>},
    {"frameMaxSize", ReadNumber<StoreFrameMaxSize>},
    {"location", ReadLocation},
    {"transactionIsolation", ReadNumber<StoreTransactionIsolation>},
};

// BASIC and DIGEST: both avaticaUser and avaticaPassword. `written` is the
// authentication value as the text gives it.
Status ReadPasswordAuth(const Params& params, const std::string& written, Config& cfg) {
  auto user = Param(params, "avaticaUser");
  if (!user) return Fail(fmt::format("authentication is set to {}, but avaticaUser is empty", written));
  auto pass = Param(params, "avaticaPassword");
  if (!pass) return Fail(fmt::format("authentication is set to {}, but avaticaPassword is empty", written));
  cfg.avatica_user = *user;
  cfg.avatica_password = *pass;
  return {};
}

// SPNEGO: principal, keytab and krb5Conf together, or a credential cache
// alone.
Status ReadSpnego(const Params& params, Config& cfg) {
  auto principal = Param(params, "principal");
  auto keytab = Param(params, "keytab");
  auto conf = Param(params, "krb5Conf");
  auto cache = Param(params, "krb5CredentialCache");
  const int pkc = (principal ? 1 : 0) + (keytab ? 1 : 0) + (conf ? 1 : 0);
  // The texts are kept as the server-side tools print them, spelling
  // included.
  if (pkc == 0 && !cache) {
    return Fail(
        "when using SPNEGO authetication, you must provide the principal, keytab and krb5Conf parameters or a "
        "krb5TicketCache parameter");
  }
  if (pkc == 1 || pkc == 2) {
    return Fail(
        "when using SPNEGO authentication with a principal and keytab, the principal, keytab and krb5Conf "
        "parameters are required");
  }
  if (pkc == 3 && cache) {
    return Fail(
        "ambigious configuration for SPNEGO authentication: use either principal, keytab and krb5Conf or "
        "krb5TicketCache");
  }
  if (pkc == 0) {
    cfg.krb5_credential_cache = *cache;
    return {};
  }
  std::vector<std::string> parts = Split(*principal, "@");
  if (parts.size() != 2) {
    return Fail(fmt::format(
        "invalid kerberos principal ({}): the principal should be in the format primary/instance@realm where "
        "instance is optional",
        *principal));
  }
  cfg.principal = Krb5Principal{parts[0], parts[1]};
  cfg.keytab = *keytab;
  cfg.krb5_conf = *conf;
  return {};
}

// The HTTP authentication and its credentials; nothing without an
// "authentication" parameter (the credential parameters are then ignored).
Status ReadAuthentication(const Params& params, Config& cfg) {
  auto auth = Param(params, "authentication");
  if (!auth) return {};
  const std::string upper = ToUpper(*auth);
  if (upper == "BASIC") {
    cfg.authentication = Authentication::kBasic;
  } else if (upper == "DIGEST") {
    cfg.authentication = Authentication::kDigest;
  } else if (upper == "SPNEGO") {
    cfg.authentication = Authentication::kSpnego;
  } else {
    return Fail("authentication must be either BASIC, DIGEST or SPNEGO");
  }
  if (cfg.authentication == Authentication::kSpnego) return ReadSpnego(params, cfg);
  return ReadPasswordAuth(params, *auth, cfg);
}

// The URL of the text, or the failure to report: the parser quotes the
// whole text, which is shown without its passwords.
Result<Url> ParseDsnUrl(std::string_view dsn) {
  Result<Url> parsed = ParseUrl(dsn);
  if (!parsed) {
    std::string reason = parsed.error().Text();
    const std::string quoted = Quote(dsn);
    if (size_t at = reason.find(quoted); at != std::string::npos) {
      reason.replace(at, quoted.size(), Quote(HideAddressSecrets(dsn)));
    }
    return Fail("unable to parse DSN: " + reason);
  }
  // An absolute URL or an absolute path.
  if (!parsed->opaque.empty() || (parsed->scheme.empty() && !HasPrefix(parsed->path, "/"))) {
    return Fail("unable to parse DSN: parse " + Quote(HideAddressSecrets(dsn)) + ": invalid URI for request");
  }
  return parsed;
}

// The URL without its user information and its query; the last segment of
// its path names the schema.
void SetEndpoint(const Url& url, Config& cfg) {
  if (!url.path.empty()) cfg.schema = url.path.substr(url.path.rfind('/') + 1);
  cfg.endpoint = url.scheme.empty() ? std::string() : url.scheme + ":";
  if (!url.host.empty() || !url.scheme.empty()) cfg.endpoint += "//" + url.host;
  cfg.endpoint += EscapePath(url.path);
}

}  // namespace

Result<Config> ParseDSN(std::string_view dsn) {
  Result<Url> url = ParseDsnUrl(dsn);
  if (!url) return Fail(url.error());
  const Params params = DecodeQuery(url->raw_query);

  Config cfg;
  for (const SettingParam& setting : kSettingParams) {
    if (auto v = Param(params, setting.name)) {
      if (Status st = setting.read(setting.name, *v, cfg); !st) return Fail(st.error());
    }
  }
  if (auto v = Param(params, "batching")) cfg.batching = *v == "true";
  if (Status st = ReadAuthentication(params, cfg); !st) return Fail(st.error());
  if (auto v = Param(params, "username")) cfg.username = *v;
  if (auto v = Param(params, "password")) cfg.password = *v;
  if (auto v = Param(params, "insecureSkipVerify")) cfg.insecure_skip_verify = *v == "true";
  SetEndpoint(*url, cfg);
  return cfg;
}

}  // namespace kestrom::avatica
