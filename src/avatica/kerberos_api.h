// The functions of MIT Kerberos 5 and its GSS-API that the SPNEGO
// authentication calls, bound at run time.
//
// The program is not linked against these libraries: KerberosApi::Get()
// loads "libkrb5.so.3" and "libgssapi_krb5.so.2" on its first call and
// binds every function below, and the one variable of GSS-API it reads
// (the name type of a Kerberos principal), so that a process that never
// does Kerberos maps neither. Callers call through the table under the
// functions' own names, with their own types.
//
// Failures (kept: every later call returns the same one): "cannot load
// <soname>: <loader text>", "cannot find <symbol> in <soname>: <loader
// text>".
//
// Lifetime and threading: the table and the libraries live until the
// process ends. Get() may be called from any thread; the first call does
// the work, concurrent ones wait for it. The table itself is immutable;
// the rules of the libraries for their contexts stay the caller's.
//
// Only .cc files that use Kerberos include this header (it brings in the
// libraries' headers for the types).
#ifndef KESTROM_AVATICA_KERBEROS_API_H_
#define KESTROM_AVATICA_KERBEROS_API_H_

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5.h>
#include <profile.h>

#include "base/error.h"

namespace kestrom::avatica {

struct KerberosApi {
  // The loaded table, or why it could not be loaded.
  static Result<const KerberosApi*> Get();

  // libkrb5, with its profile (configuration file) reader.
  decltype(&::krb5_init_context) krb5_init_context = nullptr;
  decltype(&::krb5_init_context_profile) krb5_init_context_profile = nullptr;
  decltype(&::krb5_free_context) krb5_free_context = nullptr;
  decltype(&::krb5_get_error_message) krb5_get_error_message = nullptr;
  decltype(&::krb5_free_error_message) krb5_free_error_message = nullptr;
  decltype(&::krb5_cc_resolve) krb5_cc_resolve = nullptr;
  decltype(&::krb5_cc_new_unique) krb5_cc_new_unique = nullptr;
  decltype(&::krb5_cc_initialize) krb5_cc_initialize = nullptr;
  decltype(&::krb5_cc_store_cred) krb5_cc_store_cred = nullptr;
  decltype(&::krb5_cc_get_principal) krb5_cc_get_principal = nullptr;
  decltype(&::krb5_cc_get_name) krb5_cc_get_name = nullptr;
  decltype(&::krb5_cc_close) krb5_cc_close = nullptr;
  decltype(&::krb5_cc_destroy) krb5_cc_destroy = nullptr;
  decltype(&::krb5_kt_resolve) krb5_kt_resolve = nullptr;
  decltype(&::krb5_kt_close) krb5_kt_close = nullptr;
  decltype(&::krb5_parse_name) krb5_parse_name = nullptr;
  decltype(&::krb5_build_principal) krb5_build_principal = nullptr;
  decltype(&::krb5_free_principal) krb5_free_principal = nullptr;
  decltype(&::krb5_get_init_creds_keytab) krb5_get_init_creds_keytab = nullptr;
  decltype(&::krb5_get_credentials) krb5_get_credentials = nullptr;
  decltype(&::krb5_free_cred_contents) krb5_free_cred_contents = nullptr;
  decltype(&::krb5_free_creds) krb5_free_creds = nullptr;
  decltype(&::profile_init_path) profile_init_path = nullptr;
  decltype(&::profile_release) profile_release = nullptr;

  // libgssapi_krb5.
  decltype(&::gss_acquire_cred_from) gss_acquire_cred_from = nullptr;
  decltype(&::gss_release_cred) gss_release_cred = nullptr;
  decltype(&::gss_import_name) gss_import_name = nullptr;
  decltype(&::gss_release_name) gss_release_name = nullptr;
  decltype(&::gss_init_sec_context) gss_init_sec_context = nullptr;
  decltype(&::gss_delete_sec_context) gss_delete_sec_context = nullptr;
  decltype(&::gss_display_status) gss_display_status = nullptr;
  decltype(&::gss_release_buffer) gss_release_buffer = nullptr;
  // The value of the library's variable GSS_KRB5_NT_PRINCIPAL_NAME.
  gss_OID GSS_KRB5_NT_PRINCIPAL_NAME = nullptr;
};

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_KERBEROS_API_H_
