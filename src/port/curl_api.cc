/*
 * Loads libcurl at run time and fills a CurlApi table with its functions, once for the whole
 * process.
 */
#include "port/curl_api.h"

#include "port/shared_library.h"

namespace kestrom::port {
namespace {

constexpr const char* kSoname = "libcurl.so.4";

// Binds every function, then initialises libcurl once for the process.
Status BindCurl(std::span<const SharedLibrary> libs, CurlApi& api) {
  // Only one library name is passed to LoadForProcess, so the span holds just that library.
  const SharedLibrary& lib = libs[0];
  KESTROM_BIND_SYMBOL(lib, api, curl_version);
  KESTROM_BIND_SYMBOL(lib, api, curl_global_init);
  KESTROM_BIND_SYMBOL(lib, api, curl_easy_init);
  KESTROM_BIND_SYMBOL(lib, api, curl_easy_cleanup);
  KESTROM_BIND_SYMBOL(lib, api, curl_easy_reset);
  KESTROM_BIND_SYMBOL(lib, api, curl_easy_setopt);
  KESTROM_BIND_SYMBOL(lib, api, curl_easy_getinfo);
  KESTROM_BIND_SYMBOL(lib, api, curl_easy_strerror);
  KESTROM_BIND_SYMBOL(lib, api, curl_multi_init);
  KESTROM_BIND_SYMBOL(lib, api, curl_multi_cleanup);
  KESTROM_BIND_SYMBOL(lib, api, curl_multi_setopt);
  KESTROM_BIND_SYMBOL(lib, api, curl_multi_add_handle);
  KESTROM_BIND_SYMBOL(lib, api, curl_multi_remove_handle);
  KESTROM_BIND_SYMBOL(lib, api, curl_multi_perform);
  KESTROM_BIND_SYMBOL(lib, api, curl_multi_info_read);
  KESTROM_BIND_SYMBOL(lib, api, curl_multi_poll);
  KESTROM_BIND_SYMBOL(lib, api, curl_multi_wakeup);
  KESTROM_BIND_SYMBOL(lib, api, curl_slist_append);
  KESTROM_BIND_SYMBOL(lib, api, curl_slist_free_all);
  // Global init runs only after every symbol is bound. Its failure is kept in the static table
  // like a load failure, so later Get calls return it without retrying.
  if (CURLcode code = api.curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return Fail(std::string("cannot initialise libcurl: ") + api.curl_easy_strerror(code));
  }
  return {};
}

}  // namespace

Result<const CurlApi*> CurlApi::Get() {
  // Handles made through the table may outlive any owner but the process.
  static const Result<CurlApi> table = LoadForProcess<CurlApi>({kSoname}, BindCurl);
  return TableOf(table);
}

}  // namespace kestrom::port
