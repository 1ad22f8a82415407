/*
 * Loads libkrb5 and libgssapi_krb5 once per process and fills a KerberosApi table with their
 * functions and one GSS-API variable. BindAll binds the table against the two libraries in the
 * order Get lists them: libkrb5 through BindKrb5, then libgssapi_krb5 through BindGssapi. Get
 * keeps the outcome, either the table or the error, in a function-local static. Every later call
 * therefore sees that same outcome.
 */
#include "avatica/kerberos_api.h"

#include "port/shared_library.h"

namespace kestrom::avatica {
namespace {

using port::SharedLibrary;

Status BindKrb5(const SharedLibrary& lib, KerberosApi& api) {
  KESTROM_BIND_SYMBOL(lib, api, krb5_init_context);
  KESTROM_BIND_SYMBOL(lib, api, krb5_init_context_profile);
  KESTROM_BIND_SYMBOL(lib, api, krb5_free_context);
  KESTROM_BIND_SYMBOL(lib, api, krb5_get_error_message);
  KESTROM_BIND_SYMBOL(lib, api, krb5_free_error_message);
  KESTROM_BIND_SYMBOL(lib, api, krb5_cc_resolve);
  KESTROM_BIND_SYMBOL(lib, api, krb5_cc_new_unique);
  KESTROM_BIND_SYMBOL(lib, api, krb5_cc_initialize);
  KESTROM_BIND_SYMBOL(lib, api, krb5_cc_store_cred);
  KESTROM_BIND_SYMBOL(lib, api, krb5_cc_get_principal);
  KESTROM_BIND_SYMBOL(lib, api, krb5_cc_get_name);
  KESTROM_BIND_SYMBOL(lib, api, krb5_cc_close);
  KESTROM_BIND_SYMBOL(lib, api, krb5_cc_destroy);
  KESTROM_BIND_SYMBOL(lib, api, krb5_kt_resolve);
  KESTROM_BIND_SYMBOL(lib, api, krb5_kt_close);
  KESTROM_BIND_SYMBOL(lib, api, krb5_parse_name);
  KESTROM_BIND_SYMBOL(lib, api, krb5_build_principal);
  KESTROM_BIND_SYMBOL(lib, api, krb5_free_principal);
  KESTROM_BIND_SYMBOL(lib, api, krb5_get_init_creds_keytab);
  KESTROM_BIND_SYMBOL(lib, api, krb5_get_credentials);
  KESTROM_BIND_SYMBOL(lib, api, krb5_free_cred_contents);
  KESTROM_BIND_SYMBOL(lib, api, krb5_free_creds);
  KESTROM_BIND_SYMBOL(lib, api, profile_init_path);
  KESTROM_BIND_SYMBOL(lib, api, profile_release);
  return {};
}

// Binds the GSS-API functions and copies the value of the GSS_KRB5_NT_PRINCIPAL_NAME variable,
// stopping at the first symbol that fails to bind.
Status BindGssapi(const SharedLibrary& lib, KerberosApi& api) {
  KESTROM_BIND_SYMBOL(lib, api, gss_acquire_cred_from);
  KESTROM_BIND_SYMBOL(lib, api, gss_release_cred);
  KESTROM_BIND_SYMBOL(lib, api, gss_import_name);
  KESTROM_BIND_SYMBOL(lib, api, gss_release_name);
  KESTROM_BIND_SYMBOL(lib, api, gss_init_sec_context);
  KESTROM_BIND_SYMBOL(lib, api, gss_delete_sec_context);
  KESTROM_BIND_SYMBOL(lib, api, gss_display_status);
  KESTROM_BIND_SYMBOL(lib, api, gss_release_buffer);
  // A variable: its address is bound, its value kept.
  const gss_OID* principal_name = nullptr;
  // For a variable, Bind yields the address of the library's own gss_OID, so principal_name points
  // into the library, not at a function.
  if (Status bound = lib.Bind("GSS_KRB5_NT_PRINCIPAL_NAME", principal_name); !bound) return bound;
  // The table keeps the OID value itself, so callers use it like any other field and never
  // dereference the library's address again.
  api.GSS_KRB5_NT_PRINCIPAL_NAME = *principal_name;
  return {};
}

// libkrb5 first, then libgssapi_krb5.
Status BindAll(std::span<const SharedLibrary> libs, KerberosApi& api) {
  // libs[0] and libs[1] follow the order of the names passed in Get: libkrb5.so.3 first,
  // libgssapi_krb5.so.2 second. If libkrb5 fails to bind, libgssapi is never bound.
  if (Status bound = BindKrb5(libs[0], api); !bound) return bound;
  return BindGssapi(libs[1], api);
}

}  // namespace

// The static below is initialised once under the language's thread-safe rule for local statics:
// the first caller loads, and concurrent callers wait for it.
Result<const KerberosApi*> KerberosApi::Get() {
  // Contexts and credentials made through the table may outlive any owner
  // but the process.
  static const Result<KerberosApi> table =
      port::LoadForProcess<KerberosApi>({"libkrb5.so.3", "libgssapi_krb5.so.2"}, BindAll);
  return port::TableOf(table);
}

}  // namespace kestrom::avatica
