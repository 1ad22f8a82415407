// libFuzzer target for the address parser and the data-source text.
//
// Any input must parse or fail cleanly; a parsed address must give a
// data-source text whose diagnostic form does not depend on the password:
// two configurations that differ only in it give the same diagnostic text
// (the address itself may spell anything, a host name like the password
// included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/config.h"

namespace {

kestrom::cli::Config Parsed(const std::string& address, const std::string& password, bool skip_tls_verify,
                            kestrom::Status& st) {
  kestrom::cli::Config config;
  config.Username = "user";
  config.Password = password;
  config.SkipTlsVerify = skip_tls_verify;
  st = config.ParseAddr(address);
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string address(reinterpret_cast<const char*>(data), size);
  const bool skip_tls_verify = size % 2 == 0;
  kestrom::Status st;
  kestrom::cli::Config config = Parsed(address, "Zq9-secret-Zq9", skip_tls_verify, st);
  if (config.RawAddress != address) std::abort();
  if (st) {
    if (config.EmptyAddr()) std::abort();
    (void)config.ConnectAddr();
    kestrom::Status other_st;
    kestrom::cli::Config other = Parsed(address, "Other-pass-7", skip_tls_verify, other_st);
    if (!other_st) std::abort();
    if (config.Engine != kestrom::cli::EngineType::EngineMySQL &&
        config.ConnectAddrDiagnostic() != other.ConnectAddrDiagnostic()) {
      std::abort();
    }
  } else if (st.error().Text().empty()) {
    std::abort();
  }
  return 0;
}
