// The functions of libcurl that the program calls, bound at run time.
//
// The program is not linked against libcurl: CurlApi::Get() loads
// "libcurl.so.4" on its first call, binds every function below and calls
// curl_global_init(CURL_GLOBAL_DEFAULT) once, so that a process that never
// speaks HTTP maps neither libcurl nor the TLS and protocol libraries that
// it pulls in. Callers call through the table under the functions' own
// names, with their own types:
//
//   Result<const port::CurlApi*> curl = port::CurlApi::Get();
//   if (!curl) return Fail(curl.error());  // "cannot load libcurl.so.4: ..."
//   CURL* easy = (*curl)->curl_easy_init();
//
// Failures (kept: every later call returns the same one): "cannot load
// libcurl.so.4: <loader text>", "cannot find <function> in libcurl.so.4:
// <loader text>", "cannot initialise libcurl: <curl's text>".
//
// Lifetime and threading: the table and the library live until the process
// ends. Get() may be called from any thread; the first call does the work,
// concurrent ones wait for it. The table itself is immutable; the rules of
// libcurl for its handles stay the caller's.
//
// Only .cc files that use libcurl include this header (it brings in
// <curl/curl.h> for the types).
#ifndef KESTROM_PORT_CURL_API_H_
#define KESTROM_PORT_CURL_API_H_

#include <curl/curl.h>

#include "base/error.h"

namespace kestrom::port {

struct CurlApi {
  // The loaded table, or why it could not be loaded.
  static Result<const CurlApi*> Get();

  decltype(&::curl_version) curl_version = nullptr;
  decltype(&::curl_global_init) curl_global_init = nullptr;
  decltype(&::curl_easy_init) curl_easy_init = nullptr;
  decltype(&::curl_easy_cleanup) curl_easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) curl_easy_reset = nullptr;
  decltype(&::curl_easy_setopt) curl_easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) curl_easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) curl_easy_strerror = nullptr;
  decltype(&::curl_multi_init) curl_multi_init = nullptr;
  decltype(&::curl_multi_cleanup) curl_multi_cleanup = nullptr;
  decltype(&::curl_multi_setopt) curl_multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) curl_multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) curl_multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) curl_multi_perform = nullptr;
  decltype(&::curl_multi_info_read) curl_multi_info_read = nullptr;
  decltype(&::curl_multi_poll) curl_multi_poll = nullptr;
  decltype(&::curl_multi_wakeup) curl_multi_wakeup = nullptr;
  decltype(&::curl_slist_append) curl_slist_append = nullptr;
  decltype(&::curl_slist_free_all) curl_slist_free_all = nullptr;
};

}  // namespace kestrom::port

#endif  // KESTROM_PORT_CURL_API_H_
