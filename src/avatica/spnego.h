// SPNEGO ("Negotiate", RFC 4559) authentication of the driver's requests,
// on MIT Kerberos 5 and GSS-API.
//
// WithKerberosAuth logs in once, when the connection's client is made:
// from a keytab with the given krb5.conf (the ticket-granting ticket is kept
// in a private in-memory cache), or from an existing credential cache file
// (no login). Every request then gets a fresh Negotiate token for the
// service "HTTP/" + the host name of the request's URL (without its port),
// in the realm of the client principal.
//
// Failures: "error reading kerberos ticket cache: <cause>", "error creating
// kerberos client: <cause>", "error reading kerberos config: <cause>",
// "error reading kerberos keytab: <cause>", "error performing kerberos
// login with keytab: <cause>"; per request "error setting SPNEGO header:
// <cause>" (the request is then not sent).
//
// The Kerberos libraries are loaded by the first WithKerberosAuth (see
// avatica/kerberos_api.h); when they cannot be, it fails with "error
// creating kerberos client: cannot load libkrb5.so.3: <loader text>" (or
// libgssapi_krb5.so.2).
#ifndef KESTROM_AVATICA_SPNEGO_H_
#define KESTROM_AVATICA_SPNEGO_H_

#include <memory>
#include <string>

#include "avatica/http_transport.h"
#include "base/error.h"

namespace kestrom::avatica {

Result<std::unique_ptr<HttpTransport>> WithKerberosAuth(std::unique_ptr<HttpTransport> base,
                                                        const std::string& username, const std::string& realm,
                                                        const std::string& keytab, const std::string& krb5_conf,
                                                        const std::string& credential_cache);

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_SPNEGO_H_
