#include "avatica/kerberos_api.h"

#include "port/shared_library.h"

namespace kestrom::avatica {
namespace {

using port::SharedLibrary;

#define KESTROM_BIND(lib, name) \
  if (Status bound = (lib).Bind(#name, api.name); !bound) return bound

Status BindKrb5(const SharedLibrary& lib, KerberosApi& api) {
  KESTROM_BIND(lib, krb5_init_context);
  KESTROM_BIND(lib, krb5_init_context_profile);
  KESTROM_BIND(lib, krb5_free_context);
  KESTROM_BIND(lib, krb5_get_error_message);
  KESTROM_BIND(lib, krb5_free_error_message);
  KESTROM_BIND(lib, krb5_cc_resolve);
  KESTROM_BIND(lib, krb5_cc_new_unique);
  KESTROM_BIND(lib, krb5_cc_initialize);
  KESTROM_BIND(lib, krb5_cc_store_cred);
  KESTROM_BIND(lib, krb5_cc_get_principal);
  KESTROM_BIND(lib, krb5_cc_get_name);
  KESTROM_BIND(lib, krb5_cc_close);
  KESTROM_BIND(lib, krb5_cc_destroy);
  KESTROM_BIND(lib, krb5_kt_resolve);
  KESTROM_BIND(lib, krb5_kt_close);
  KESTROM_BIND(lib, krb5_parse_name);
  KESTROM_BIND(lib, krb5_build_principal);
  KESTROM_BIND(lib, krb5_free_principal);
  KESTROM_BIND(lib, krb5_get_init_creds_keytab);
  KESTROM_BIND(lib, krb5_get_credentials);
  KESTROM_BIND(lib, krb5_free_cred_contents);
  KESTROM_BIND(lib, krb5_free_creds);
  KESTROM_BIND(lib, profile_init_path);
  KESTROM_BIND(lib, profile_release);
  return {};
}

Status BindGssapi(const SharedLibrary& lib, KerberosApi& api) {
  KESTROM_BIND(lib, gss_acquire_cred_from);
  KESTROM_BIND(lib, gss_release_cred);
  KESTROM_BIND(lib, gss_import_name);
  KESTROM_BIND(lib, gss_release_name);
  KESTROM_BIND(lib, gss_init_sec_context);
  KESTROM_BIND(lib, gss_delete_sec_context);
  KESTROM_BIND(lib, gss_display_status);
  KESTROM_BIND(lib, gss_release_buffer);
  // A variable: its address is bound, its value kept.
  const gss_OID* principal_name = nullptr;
  if (Status bound = lib.Bind("GSS_KRB5_NT_PRINCIPAL_NAME", principal_name); !bound) return bound;
  api.GSS_KRB5_NT_PRINCIPAL_NAME = *principal_name;
  return {};
}

#undef KESTROM_BIND

Result<KerberosApi> Load() {
  Result<SharedLibrary> krb5 = SharedLibrary::Open("libkrb5.so.3");
  if (!krb5) return Fail(krb5.error());
  Result<SharedLibrary> gssapi = SharedLibrary::Open("libgssapi_krb5.so.2");
  if (!gssapi) return Fail(gssapi.error());
  KerberosApi api;
  if (Status bound = BindKrb5(*krb5, api); !bound) return Fail(bound.error());
  if (Status bound = BindGssapi(*gssapi, api); !bound) return Fail(bound.error());
  // Contexts and credentials made through the table may outlive any owner
  // but the process.
  krb5->KeepForProcess();
  gssapi->KeepForProcess();
  return api;
}

}  // namespace

Result<const KerberosApi*> KerberosApi::Get() {
  static const Result<KerberosApi> table = Load();
  if (!table) return Fail(table.error());
  return &*table;
}

}  // namespace kestrom::avatica
