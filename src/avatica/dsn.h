// The data-source text of the Avatica driver.
//
//   scheme://host[:port][/path[/schema]][?name=value&...]
//
// ParseDSN reads the text once per connection. The URL without its user
// information and its query is the endpoint that every request is posted
// to; the last path segment names the schema. Parameters (names compared
// exactly, the first value counts, an empty value counts as absent):
// maxRowsTotal, frameMaxSize, location, transactionIsolation, batching,
// authentication (BASIC, DIGEST, SPNEGO) with avaticaUser/avaticaPassword
// or principal/keytab/krb5Conf/krb5CredentialCache, username, password and
// insecureSkipVerify. User information in the URL is never a credential.
//
// Error texts never hold a password: a URL parse error shows the text with
// every password left out.
#ifndef KESTROM_AVATICA_DSN_H_
#define KESTROM_AVATICA_DSN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include <cctz/time_zone.h>

#include "base/error.h"

namespace kestrom::avatica {

enum class Authentication { kNone = 0, kBasic = 1, kDigest = 2, kSpnego = 3 };

struct Krb5Principal {
  std::string username;  // primary, with "/" and the instance when given
  std::string realm;
};

struct Config {
  std::string endpoint;
  int64_t max_rows_total = -1;
  int32_t frame_max_size = -1;
  cctz::time_zone location = cctz::utc_time_zone();
  std::string location_name = "UTC";
  std::string schema;
  uint32_t transaction_isolation = 0;
  bool batching = false;
  Authentication authentication = Authentication::kNone;
  std::string avatica_user;
  std::string avatica_password;
  std::string username;
  std::string password;
  Krb5Principal principal;
  std::string keytab;
  std::string krb5_conf;
  std::string krb5_credential_cache;
  bool insecure_skip_verify = false;
};

Result<Config> ParseDSN(std::string_view dsn);

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_DSN_H_
