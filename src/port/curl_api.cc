#include "port/curl_api.h"

#include "port/shared_library.h"

namespace kestrom::port {
namespace {

constexpr const char* kSoname = "libcurl.so.4";

// The table with the library its pointers point into.
struct LoadedCurl {
  explicit LoadedCurl(SharedLibrary lib) : library(std::move(lib)) {}
  SharedLibrary library;
  CurlApi api;
};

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

Result<const CurlApi*> Load() {
  Result<SharedLibrary> lib = SharedLibrary::Open(kSoname);
  if (!lib) return Fail(lib.error());
  auto candidate = std::make_unique<LoadedCurl>(std::move(*lib));
  if (Status bound = BindAll(candidate->library, candidate->api); !bound) return Fail(bound.error());
  if (CURLcode code = candidate->api.curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return Fail(std::string("cannot initialise libcurl: ") + candidate->api.curl_easy_strerror(code));
  }
  // Never freed: handles made through the table may outlive any owner
  // but the process.
  static LoadedCurl* loaded = nullptr;
  loaded = candidate.release();
  return &loaded->api;
}

}  // namespace

Result<const CurlApi*> CurlApi::Get() {
  static const Result<const CurlApi*> table = Load();
  return table;
}

}  // namespace kestrom::port
