#include "port/curl_api.h"

#include "port/shared_library.h"

namespace kestrom::port {
namespace {

constexpr const char* kSoname = "libcurl.so.4";

Status BindAll(const SharedLibrary& lib, CurlApi& api) {
#define KESTROM_BIND(name) \
  if (Status bound = lib.Bind(#name, api.name); !bound) return bound
  KESTROM_BIND(curl_version);
  KESTROM_BIND(curl_global_init);
  KESTROM_BIND(curl_easy_init);
  KESTROM_BIND(curl_easy_cleanup);
  KESTROM_BIND(curl_easy_reset);
  KESTROM_BIND(curl_easy_setopt);
  KESTROM_BIND(curl_easy_getinfo);
  KESTROM_BIND(curl_easy_strerror);
  KESTROM_BIND(curl_multi_init);
  KESTROM_BIND(curl_multi_cleanup);
  KESTROM_BIND(curl_multi_setopt);
  KESTROM_BIND(curl_multi_add_handle);
  KESTROM_BIND(curl_multi_remove_handle);
  KESTROM_BIND(curl_multi_perform);
  KESTROM_BIND(curl_multi_info_read);
  KESTROM_BIND(curl_multi_poll);
  KESTROM_BIND(curl_multi_wakeup);
  KESTROM_BIND(curl_slist_append);
  KESTROM_BIND(curl_slist_free_all);
#undef KESTROM_BIND
  return {};
}

Result<CurlApi> Load() {
  Result<SharedLibrary> lib = SharedLibrary::Open(kSoname);
  if (!lib) return Fail(lib.error());
  CurlApi api;
  if (Status bound = BindAll(*lib, api); !bound) return Fail(bound.error());
  if (CURLcode code = api.curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return Fail(std::string("cannot initialise libcurl: ") + api.curl_easy_strerror(code));
  }
  // Handles made through the table may outlive any owner but the process.
  lib->KeepForProcess();
  return api;
}

}  // namespace

Result<const CurlApi*> CurlApi::Get() {
  static const Result<CurlApi> table = Load();
  if (!table) return Fail(table.error());
  return &*table;
}

}  // namespace kestrom::port
